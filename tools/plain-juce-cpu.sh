#!/usr/bin/env bash
# Measures the standalone program beside a plain JUCE standalone program (bench/standalone-peer: JUCE's
# own standalone window around an empty editor of the program's window size), in turns on one virtual
# display (tools/program-on-display.sh), and prints both and their ratio:
#   idle: CPU over a measuring window once the window shows and start-up has settled (percent of a core);
#   start: CPU before the window is visible (seconds), with the wall time to the window, and CPU until
#     its first frame is on the screen. A program draws its first frame as its window is mapped, so the
#     first figure depends on how soon after the mapping it is read (the plain program scans the
#     system's fonts for its title in that frame); the second does not: once the frame shows, both idle.
# Builds the peer into build-standalone-peer/ when it is missing.
#
#   tools/plain-juce-cpu.sh                      3 idle turns of 20 s and 5 starts each, medians
#   tools/plain-juce-cpu.sh --turns 5 --seconds 10 --settle 5 --starts 7
#   tools/plain-juce-cpu.sh --idle-only | --start-only
#   tools/plain-juce-cpu.sh --together           idle: both programs run at once and are measured over the
#                                                same seconds, so a change in the machine's load between
#                                                turns moves both figures alike; they take turns in front
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/program-on-display.sh

turns=3; seconds=20; settle=5; starts=5; do_idle=1; do_start=1; together=0
while [ $# -gt 0 ]; do
    case "$1" in
        --turns)      turns="$2"; shift 2 ;;
        --seconds)    seconds="$2"; shift 2 ;;
        --settle)     settle="$2"; shift 2 ;;
        --starts)     starts="$2"; shift 2 ;;
        --idle-only)  do_start=0; shift ;;
        --start-only) do_idle=0; shift ;;
        --together)   together=1; shift ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done

PEER_DIR="${VORNELLE_PEER_BUILD_DIR:-build-standalone-peer}"
PEER="$PEER_DIR/VornelleStandalonePeer_artefacts/Release/Standalone/Vornelle Standalone Peer"
if [ ! -x "$PEER" ]; then
    echo "building the plain JUCE program into $PEER_DIR ..."
    cmake -S bench/standalone-peer -B "$PEER_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$PEER_DIR" --parallel "${VORNELLE_JOBS:-3}" >/dev/null
fi

PRODUCT="$VORNELLE_PROGRAM"; PRODUCT_TITLE="$WINDOW_TITLE"
product_pid=""
trap '[ -n "$product_pid" ] && kill -KILL "$product_pid" 2>/dev/null; cleanup_display' EXIT
start_display

# The peer keeps its settings under $HOME/.config: a home of its own in the temporary folder.
mkdir -p "$work_dir/peer-home"
peer_size=""
use_product() { VORNELLE_PROGRAM="$PRODUCT"; WINDOW_TITLE="$PRODUCT_TITLE"; }
use_peer()    { VORNELLE_PROGRAM="$PEER"; WINDOW_TITLE="Vornelle Standalone Peer"; }
start_peer()  { HOME="$work_dir/peer-home" VORNELLE_PEER_EDITOR_SIZE="$peer_size" "$@"; }

# The peer's editor gets the size that makes its window (JUCE's title bar of 26 px and a 1 px border
# around the editor) as large as the program's window at start.
use_product
start_program
window=$(wait_for_window 0.05)
read -r w h < <(xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')
stop_program || true
peer_size="$((w - 2))x$((h - 28))"
echo "program window ${w}x${h}; the plain JUCE program's editor $peer_size"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "-" }'; }

if [ "$do_idle" = 1 ] && [ "$together" = 1 ]; then
    product_idle=(); peer_idle=()
    for turn in $(seq "$turns"); do
        # The window shown last lies over the other and has the focus, which changes what a program
        # does at idle: the two take turns at it.
        if [ $((turn % 2)) = 1 ]; then
            use_product; start_program; wait_for_window 0.05 >/dev/null; product_pid=$program_pid
            use_peer; start_peer start_program; wait_for_window 0.05 >/dev/null; peer_pid=$program_pid
        else
            use_peer; start_peer start_program; wait_for_window 0.05 >/dev/null; peer_pid=$program_pid
            use_product; start_program; wait_for_window 0.05 >/dev/null; product_pid=$program_pid
            program_pid=$peer_pid
        fi
        sleep "$settle"
        a0=$(process_cpu_ms "$product_pid"); b0=$(process_cpu_ms "$peer_pid")
        sleep "$seconds"
        a1=$(process_cpu_ms "$product_pid"); b1=$(process_cpu_ms "$peer_pid")
        stop_program || true
        program_pid=$product_pid; stop_program || true
        product_pid=""
        a=$(percent_of_core "$a0" "$a1" "$seconds"); b=$(percent_of_core "$b0" "$b1" "$seconds")
        product_idle+=("$a"); peer_idle+=("$b")
        echo "turn $turn, together ($([ $((turn % 2)) = 1 ] && echo "plain JUCE" || echo program) in front): program idle ${a}%," \
             "plain JUCE ${b}% over ${seconds} s (load average $(load_average))"
    done
    a=$(printf '%s\n' "${product_idle[@]}" | median); b=$(printf '%s\n' "${peer_idle[@]}" | median)
    echo "idle together, medians of $turns: program ${a}%, plain JUCE ${b}%, ratio $(ratio "$a" "$b")"
elif [ "$do_idle" = 1 ]; then
    product_idle=(); peer_idle=()
    for turn in $(seq "$turns"); do
        for who in product peer; do
            "use_$who"
            if [ "$who" = peer ]; then start_peer start_program; else start_program; fi
            wait_for_window 0.05 >/dev/null
            sleep "$settle"
            percent=$(idle_percent "$seconds")
            stop_program || true
            if [ "$who" = peer ]; then peer_idle+=("$percent"); else product_idle+=("$percent"); fi
            echo "turn $turn: $who idle ${percent}% over ${seconds} s (load average $(load_average))"
        done
    done
    a=$(printf '%s\n' "${product_idle[@]}" | median); b=$(printf '%s\n' "${peer_idle[@]}" | median)
    echo "idle, medians of $turns: program ${a}%, plain JUCE ${b}%, ratio $(ratio "$a" "$b")"
fi

if [ "$do_start" = 1 ]; then
    product_cpu=(); peer_cpu=(); product_wall=(); peer_wall=(); product_frame=(); peer_frame=()
    for run in $(seq "$starts"); do
        for who in product peer; do
            "use_$who"
            if [ "$who" = peer ]; then start_peer measure_start; else measure_start; fi
            stop_program || true
            if [ "$who" = peer ]; then peer_cpu+=("$start_cpu_ms"); peer_wall+=("$start_wall_ms"); peer_frame+=("$frame_cpu_ms")
            else product_cpu+=("$start_cpu_ms"); product_wall+=("$start_wall_ms"); product_frame+=("$frame_cpu_ms"); fi
            echo "start $run: $who CPU before the window $(echo "$start_cpu_ms" | ms_to_s) s, window after $(echo "$start_wall_ms" | ms_to_s) s," \
                 "CPU at its first frame $(echo "$frame_cpu_ms" | ms_to_s) s (load average $(load_average))"
        done
    done
    a=$(printf '%s\n' "${product_cpu[@]}" | median); b=$(printf '%s\n' "${peer_cpu[@]}" | median)
    echo "start, medians of $starts: CPU before the window: program $(echo "$a" | ms_to_s) s, plain JUCE $(echo "$b" | ms_to_s) s, ratio $(ratio "$a" "$b");" \
         "window after: program $(printf '%s\n' "${product_wall[@]}" | median | ms_to_s) s, plain JUCE $(printf '%s\n' "${peer_wall[@]}" | median | ms_to_s) s"
    a=$(printf '%s\n' "${product_frame[@]}" | median); b=$(printf '%s\n' "${peer_frame[@]}" | median)
    echo "start, medians of $starts: CPU until the first frame: program $(echo "$a" | ms_to_s) s, plain JUCE $(echo "$b" | ms_to_s) s, ratio $(ratio "$a" "$b")"
fi
echo "(screen $VORNELLE_SCREEN, window manager: $window_manager)"
