# Clang's thread-safety analysis for every target of the build directory,
# chosen at configure time: BARRIER_GATE_THREAD_SAFETY=ON adds -Wthread-safety,
# which checks the GUARDED_BY / REQUIRES annotations of tools/thread_annotations.h.
# Combined with BARRIER_GATE_WERROR=ON a locking mistake fails the build (the
# debug preset). Included before any target is defined.

option(BARRIER_GATE_THREAD_SAFETY "Check the locking annotations (clang's -Wthread-safety)" OFF)

if(BARRIER_GATE_THREAD_SAFETY)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR
            "BARRIER_GATE_THREAD_SAFETY needs clang as the C++ compiler (CMAKE_CXX_COMPILER=clang++-14)")
    endif()
    add_compile_options(-Wthread-safety)
endif()
