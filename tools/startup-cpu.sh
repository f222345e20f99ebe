#!/usr/bin/env bash
# Prints how much CPU the standalone program uses before its window is visible: it starts the built
# program on a virtual display of its own (tools/program-on-display.sh), polls the display until the
# program's main window is mapped, and reads the program's CPU time (all threads) at that moment. It
# also prints the wall-clock time to the window and the CPU time once the first frame is drawn.
#
#   tools/startup-cpu.sh              five starts and their medians
#   tools/startup-cpu.sh --runs 9
#
# Times are in seconds; the machine's load average is printed with them (a busy machine inflates them).
# tools/plain-juce-cpu.sh measures the program and a plain JUCE program in turns.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/program-on-display.sh

runs=5
read_runs_option "$@"

trap cleanup_display EXIT
start_display

cpu_at_map=(); wall_at_map=(); cpu_at_frame=()
for run in $(seq "$runs"); do
    measure_start
    stop_program || true
    mapped_cpu=$start_cpu_ms; mapped_wall=$start_wall_ms; frame_cpu=$frame_cpu_ms
    printf 'start %d: CPU before the window is visible %s s, window after %s s, CPU at the first frame %s s\n' \
        "$run" "$(echo "$mapped_cpu" | ms_to_s)" "$(echo "$mapped_wall" | ms_to_s)" "$(echo "$frame_cpu" | ms_to_s)"
    cpu_at_map+=("$mapped_cpu"); wall_at_map+=("$mapped_wall"); cpu_at_frame+=("$frame_cpu")
done

echo "median over $runs starts: CPU before the window $(printf '%s\n' "${cpu_at_map[@]}" | median | ms_to_s) s," \
     "window after $(printf '%s\n' "${wall_at_map[@]}" | median | ms_to_s) s," \
     "CPU at the first frame $(printf '%s\n' "${cpu_at_frame[@]}" | median | ms_to_s) s" \
     "(load average $(load_average), window manager: $window_manager)"
