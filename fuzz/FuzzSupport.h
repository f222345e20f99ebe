#pragma once
#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <cstddef>
#include <cstdint>
#include <functional>

class Vornelle_AP;

/** What every fuzz target shares. Before the first input (LLVMFuzzerInitialize, in FuzzSupport.cpp):
    JUCE runs with the fuzzing thread as its message thread; the home folder, the XDG folders, the
    temporary folder and both data roots lie inside one temporary root, removed at exit, so nothing an
    input makes the program write can land anywhere else; the web API's address is a closed port of
    this machine, so nothing an input makes it send can leave; no MIDI port is listed or opened;
    notices and log lines are swallowed; and libFuzzer gets the project's limits (memory, time per
    input, the target's dictionary) unless the command line sets them. */
namespace vnfuzz
{
    /** The temporary root of this process. */
    juce::File root();

    /** One processor for the whole process, made on first use and never activated, so that restored
        sessions apply without waiting for an output fade. */
    Vornelle_AP& processor();

    /** Delivers every message already posted, without waiting for new ones; then aborts (a finding)
        when the processor has turned to the web API, which no reader may make it do. */
    void dispatchPending();

    /** Runs the message loop until the condition holds; false when it still fails after a long wait
        (which then counts as a hang: the target aborts). */
    bool dispatchUntil (const std::function<bool()>& condition, int timeoutMs = 20000);

    /** Waits for the processor's session apply and any load/save job to finish. */
    void waitForProcessor();

    /** Writes the input to a file, creating its folder and replacing what the file held. */
    void writeFile (const juce::File& file, const uint8_t* data, size_t size);
}
