# Instrumentation for every target of the build directory, chosen at configure
# time. Included before any target is defined, so that the libraries, both
# programs and the tests all carry it.
#
# BARRIER_GATE_SANITIZE=address: AddressSanitizer (with leak detection) and
#   UndefinedBehaviorSanitizer; undefined behaviour ends the program like a
#   memory error does, instead of printing and going on.
# BARRIER_GATE_SANITIZE=thread: ThreadSanitizer.
# BARRIER_GATE_FUZZ=ON: coverage for libFuzzer (clang only) and the fuzz
#   targets in tests/fuzz/; combine it with BARRIER_GATE_SANITIZE=address.

set(BARRIER_GATE_SANITIZE "" CACHE STRING "Sanitizer for every target: address (with undefined) or thread")
set_property(CACHE BARRIER_GATE_SANITIZE PROPERTY STRINGS "" address thread)
option(BARRIER_GATE_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

if(BARRIER_GATE_SANITIZE STREQUAL "address")
    # float-cast-overflow is named on its own: GCC leaves it out of "undefined".
    set(barrier_gate_sanitizer_flags
        -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all)
elseif(BARRIER_GATE_SANITIZE STREQUAL "thread")
    set(barrier_gate_sanitizer_flags -fsanitize=thread)
elseif(NOT BARRIER_GATE_SANITIZE STREQUAL "")
    message(FATAL_ERROR "BARRIER_GATE_SANITIZE must be address, thread or empty, not '${BARRIER_GATE_SANITIZE}'")
endif()
if(barrier_gate_sanitizer_flags)
    add_compile_options(${barrier_gate_sanitizer_flags} -fno-omit-frame-pointer)
    add_link_options(${barrier_gate_sanitizer_flags})
endif()

if(BARRIER_GATE_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "BARRIER_GATE_FUZZ needs clang as the C++ compiler (CMAKE_CXX_COMPILER=clang++-14)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
