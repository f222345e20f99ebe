# Flags of the sanitized builds. Included after project(); see VORNELLE_SANITIZE and VORNELLE_FUZZ in the
# top-level CMakeLists.txt and tools/sanitize.sh, which configures such a build.

if(VORNELLE_FUZZ AND NOT VORNELLE_SANITIZE)
    set(VORNELLE_SANITIZE "address,undefined" CACHE STRING "" FORCE)
endif()

if(NOT VORNELLE_SANITIZE)
    return()
endif()

if(VORNELLE_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The fuzz targets need clang (configure with CC=clang CXX=clang++)")
endif()

message(STATUS "Sanitizers: ${VORNELLE_SANITIZE}")

# A modest optimisation level keeps the build and the instrumented suite fast enough while stack traces
# still name every frame; line tables only, full debug information would double the link time.
add_compile_options(-fsanitize=${VORNELLE_SANITIZE} -fno-omit-frame-pointer -O1 -g1)
add_link_options(-fsanitize=${VORNELLE_SANITIZE})


if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Debian's JUCE headers warn a lot under clang; none of it is ours to fix.
    add_compile_options(-Wno-unused-command-line-argument -Wno-deprecated-declarations)
endif()

if(VORNELLE_FUZZ)
    # libFuzzer's coverage goes into the code that the fuzz executables run (the product's target, JUCE
    # included, and fuzz/), not into the tests or the plug-in's wrappers: there it would only slow their
    # compiling and running. Only the fuzz executables link libFuzzer's main.
    set(VORNELLE_FUZZ_COVERAGE -fsanitize=fuzzer-no-link)
    # Its table of instrumented places holds an address per edge: over a million relocations that the
    # loader would apply at every start of a position-independent executable (a third of a short
    # test's time). Fixed-address executables have them resolved when linked.
    string(APPEND CMAKE_EXE_LINKER_FLAGS " -no-pie")
endif()

# Every executable of a sanitized build gets the run-time defaults (fail on any report, suppressions).
find_program(VN_LLVM_SYMBOLIZER NAMES llvm-symbolizer llvm-symbolizer-14
             PATHS /usr/lib/llvm-14/bin NO_DEFAULT_PATH)
find_program(VN_LLVM_SYMBOLIZER NAMES llvm-symbolizer llvm-symbolizer-14)
add_library(VornelleSanitizerOptions OBJECT "${CMAKE_CURRENT_SOURCE_DIR}/tools/sanitizer/SanitizerOptions.cpp")
target_compile_definitions(VornelleSanitizerOptions PRIVATE
    VN_SUPPRESSIONS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tools/sanitizer")
if(VN_LLVM_SYMBOLIZER)
    target_compile_definitions(VornelleSanitizerOptions PRIVATE VN_SYMBOLIZER="${VN_LLVM_SYMBOLIZER}")
endif()
