# Unity builds: the product's, the tests' and the benchmarks' sources are compiled in batches, one source
# file including several of ours, so that JUCE's headers (most of the cost of compiling any of them) are
# read once per batch. VORNELLE_UNITY_BUILD=OFF compiles every source on its own.
option(VORNELLE_UNITY_BUILD "Compile the project's sources in batches" ON)
set(VORNELLE_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per batch of a unity build")

# JUCE's own module sources set their options before including the headers: each stays on its own.
get_target_property(vn_juce_modules_dir juce_core INTERFACE_JUCE_MODULE_PATH)
file(GLOB vn_juce_module_sources "${vn_juce_modules_dir}/*/*.cpp" "${vn_juce_modules_dir}/*/*.c")
set_source_files_properties(${vn_juce_module_sources} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)

# The sanitized builds check JUCE's own sources for memory and thread errors but not for undefined
# behaviour: those reports would not be ours to fix, and that instrumentation doubles the time of
# compiling them. Our sources, and JUCE's inline code they use, keep every check.
if(VORNELLE_SANITIZE MATCHES "undefined")
    set_source_files_properties(${vn_juce_module_sources} PROPERTIES COMPILE_OPTIONS "-fno-sanitize=undefined")
endif()

# vornelle_precompile_juce(target [more headers]): the JUCE module headers (and the headers given, such as
# a test framework's) are parsed once for the target instead of once for each of its batches and lone
# sources. VORNELLE_PRECOMPILED_HEADERS=OFF leaves them out.
option(VORNELLE_PRECOMPILED_HEADERS "Precompile the JUCE headers of each target" ON)
function(vornelle_precompile_juce target)
    if(VORNELLE_PRECOMPILED_HEADERS)
        target_precompile_headers(${target} PRIVATE
            <juce_audio_utils/juce_audio_utils.h> <juce_dsp/juce_dsp.h> <juce_gui_extra/juce_gui_extra.h> ${ARGN})
    endif()
endfunction()

# vornelle_unity_build(target [sources that stay on their own]): file-local helpers of those sources
# have the same names as another source's.
# Every target's sources are listed in unity-sources/ of the build folder for the test that finds names two
# sources keep to themselves alike (tools/check-unity-names.py): those meet when a batch joins the two sources,
# which adding or removing any other source can do.
function(vornelle_unity_build target)
    file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/unity-sources/${target}.txt"
         CONTENT "base ${CMAKE_CURRENT_SOURCE_DIR}\nbinary ${CMAKE_BINARY_DIR}\njuce ${vn_juce_modules_dir}\nalone ${ARGN}\nsources $<TARGET_PROPERTY:${target},SOURCES>\n")
    if(VORNELLE_UNITY_BUILD)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VORNELLE_UNITY_BATCH_SIZE})
        if(ARGN)
            set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
    endif()
endfunction()
