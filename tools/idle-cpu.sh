#!/usr/bin/env bash
# Prints the standalone program's CPU use while it is idle: it starts the built program on a virtual
# display of its own (tools/program-on-display.sh), waits until its window shows and the start-up work
# has settled, then reads its CPU time over a measuring window (20 s by default).
#
#   tools/idle-cpu.sh                 one 20 s measure
#   tools/idle-cpu.sh --repeat 3      three consecutive 20 s measures and their median
#   tools/idle-cpu.sh --seconds 10 --settle 10 --threads
#
# --threads also lists the CPU time of each thread over the last measure. The figure is percent of one
# core; the machine's load average is printed with it (a busy machine inflates it).
# tools/plain-juce-cpu.sh measures the program and a plain JUCE program in turns.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/program-on-display.sh

seconds=20; settle=5; repeat=1; threads=0
while [ $# -gt 0 ]; do
    case "$1" in
        --seconds) seconds="$2"; shift 2 ;;
        --settle)  settle="$2"; shift 2 ;;
        --repeat)  repeat="$2"; shift 2 ;;
        --threads) threads=1; shift ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done

trap cleanup_display EXIT
start_display
start_program
wait_for_window 0.05 >/dev/null
sleep "$settle"

results=()
for run in $(seq "$repeat"); do
    thread_file=""
    [ "$threads" = 1 ] && thread_file="$work_dir/threads.txt"
    percent=$(idle_percent "$seconds" "$thread_file")
    results+=("$percent")
    echo "idle CPU over ${seconds} s: ${percent}% of one core (load average $(load_average), window manager: $window_manager)"
    [ "$threads" = 1 ] && cat "$thread_file"
done

if [ "$repeat" -gt 1 ]; then
    echo "median: $(printf '%s\n' "${results[@]}" | median)%"
fi
stop_program || true
