#!/usr/bin/env bash
# Builds the test suite with sanitizers (clang) and runs it; any sanitizer report fails the test it
# happens in. Suppressions, for reports inside JUCE only, are in tools/sanitizer/.
#
#   tools/sanitize.sh [address|thread] [ctest arguments]
#   tools/sanitize.sh [address|thread] --build [build arguments]    only builds (e.g. --target fuzz_midi_map)
#   tools/sanitize.sh [address|thread] --test [ctest arguments]      only runs the tests of a finished build
#
# address (the default): address and undefined-behaviour sanitizers with leak checking, in build-asan/.
#   Runs the whole suite, and replays and briefly runs every fuzz target (tests fuzz.*; tools/fuzz.sh
#   runs them longer).
# thread: the thread sanitizer, in build-tsan/. Runs the tests where the audio, message, load/save and
#   worker threads meet: player, processor and state, modulation, hosting and the standalone program.
#
# Both run each test suite in one process (VORNELLE_TESTS_BY_SUITE): a sanitized process costs about half a
# second to start and end, over a thousand times. Of the tests that start the real program (StandaloneProgram),
# only a few run here, those where the program's own start, threads and end meet what the sanitizers see:
# it opens and closes cleanly (all its static and shared data freed, leaks checked at its exit), starts as
# the plug-in scanner, talks to the web API from its worker, saves at its end and loads at its next start,
# and ends from a signal. The others check its window's sizes and drawing, its start-up notices and packs,
# its idle wake-ups and how soon it ends while a large reply is read: code that the in-process editor,
# window, library and web client tests run here too (the web transfer's own stop among them); under a
# sanitizer they would only take minutes each. All of them run in the Release stage.
set -euo pipefail
cd "$(dirname "$0")/.."

kind="${1:-address}"
[ $# -gt 0 ] && shift

program_tests="StandaloneProgram.OpensItsWindowOnAMachineWithoutDevicesAndClosesCleanly;\
StandaloneProgram.ScannerIdOpensNoWindowAndBuildsNoSharedData;\
StandaloneProgram.TalksToTheWebApiNamedInItsSetting;\
StandaloneProgram.RemembersKeyAndScaleAcrossARestart;\
StandaloneProgram.ASignalToEndItSavesAndEndsAsTheCloseButtonDoes"
common=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVORNELLE_BUILD_BENCH=OFF -DVORNELLE_TESTS_BY_SUITE=ON)
case "$kind" in
    address)
        export VORNELLE_BUILD_DIR=build-asan
        export VORNELLE_CMAKE_ARGS="${common[*]} -DVORNELLE_SANITIZE=address,undefined -DVORNELLE_FUZZ=ON -DVORNELLE_ONLY_TESTS=$program_tests"
        select=()
        ;;
    thread)
        export VORNELLE_BUILD_DIR=build-tsan
        # Suites where threads meet (downloads and library replies: the web client's worker and the
        # message thread); the pure DSP and drawing suites add nothing here, and allocations are not
        # counted under this sanitizer (its runtime owns operator new). Only the test sources of these
        # suites are compiled (VORNELLE_TEST_SUITES, tests/CMakeLists.txt).
        suites='Notice|AudioPath|StripFixture|ModList|Processor|SharedData|Transport|Vst3|GenericMidiAdaptor|LaunchpadLeds|LedQueue|MidiSendQueue|PlayerFixture|QuickPresses|RealtimeEventsFixture|ADSRMod|AutoMod|ModLinks|SyncModStates|MetaMod|ModLifetime|CurveMod|EnvFollMod|LockFreeQueue|DeferredReleasePool|SeqMod|WaveGen|Wavetable|MidiLearner|MidiParam|ParameterValueObject|Standalone|Preset|SessionLayout|Downloads|LibraryReplies|SettingsFile|MessageThread'
        export VORNELLE_CMAKE_ARGS="${common[*]} -DVORNELLE_SANITIZE=thread -DVORNELLE_FUZZ=OFF -DVORNELLE_TEST_SUITES=$suites -DVORNELLE_ONLY_TESTS=$program_tests"
        select=(-R "^($suites)[A-Za-z]*\.")
        ;;
    *)
        echo "usage: $0 [address|thread] [ctest arguments]" >&2
        exit 2
        ;;
esac

export VORNELLE_BUILD_TYPE=RelWithDebInfo
if [ "${1:-}" = "--build" ]; then
    shift
    exec tools/build.sh "$@"
fi
if [ "${1:-}" = "--test" ]; then
    shift
else
    tools/build.sh
fi
exec tools/ctest.sh "$VORNELLE_BUILD_DIR" "${select[@]}" "$@"
