# strict_warnings: -Wshadow and -Wconversion, for the targets whose code is
# clean with them. A target links it PRIVATE, so that the options apply to its
# own sources and not to what links the target. Clang's -Wconversion also
# covers sign conversions, which GCC's does not in C++: a target joins when it
# compiles clean with both compilers (the fuzz and thread-safety builds use
# clang).

add_library(strict_warnings INTERFACE)
target_compile_options(strict_warnings INTERFACE -Wshadow -Wconversion)

# barrier_gate_strict_warnings(TARGET...): each target links strict_warnings.
function(barrier_gate_strict_warnings)
    foreach(target IN LISTS ARGN)
        target_link_libraries(${target} PRIVATE strict_warnings)
    endforeach()
endfunction()
