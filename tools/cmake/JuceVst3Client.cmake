# JUCE 7.0.5's VST3 client copies each input bus's channel mapping (which holds a vector) in every
# block: one allocation and one free on the host's audio thread per block. A VST3 target given to
# vornelle_fix_juce_vst3_client compiles its wrapper against a copy of that header which takes the
# mapping by reference; a JUCE without the copy is used as it is. The header includes nothing, so the
# copy can live in a folder of its own, ahead of JUCE's modules on the include path.
function(vornelle_fix_juce_vst3_client target)
    set(original "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/juce_VST3Common.h")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${original}")
    file(READ "${original}" text)
    string(REPLACE "const auto mapping = map[busIndex];" "const auto& mapping = map[busIndex];" fixed "${text}")
    if(fixed STREQUAL text)
        return()
    endif()

    set(dir "${CMAKE_CURRENT_BINARY_DIR}/juce-fixes")
    file(WRITE "${dir}/written/juce_VST3Common.h" "${fixed}")
    # Copied only when it differs, so that a new configure run recompiles nothing.
    configure_file("${dir}/written/juce_VST3Common.h"
                   "${dir}/include/juce_audio_processors/format_types/juce_VST3Common.h" COPYONLY)
    target_include_directories(${target} BEFORE PRIVATE "${dir}/include")
endfunction()
