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
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/program-on-display.sh

runs=5
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) runs="$2"; shift 2 ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done

trap cleanup_display EXIT
start_display

cpu_at_map=(); wall_at_map=(); cpu_at_frame=()
for run in $(seq "$runs"); do
    start=$(date +%s%N)
    start_program
    window=""
    for _ in $(seq 6000); do
        window=$(viewable_window) && break
        kill -0 "$program_pid" 2>/dev/null || { echo "the program ended before its window showed" >&2; exit 1; }
        sleep 0.005
    done
    [ -n "$window" ] || { echo "no window after 30 s" >&2; exit 1; }
    mapped_cpu=$(process_cpu_ms "$program_pid")
    mapped_wall=$(( ($(date +%s%N) - start) / 1000000 ))

    # The first frame: the window shows more than a handful of colours.
    frame_cpu=""
    for _ in $(seq 600); do
        colours=$(xwd -silent -id "$window" 2>/dev/null | convert xwd:- -format %k info: 2>/dev/null || echo 0)
        if [ "${colours:-0}" -gt 20 ]; then frame_cpu=$(process_cpu_ms "$program_pid"); break; fi
        sleep 0.02
    done

    printf 'start %d: CPU before the window is visible %.3f s, window after %.3f s, CPU at the first frame %s s\n' \
        "$run" "$(awk -v v="$mapped_cpu" 'BEGIN { print v / 1000 }')" "$(awk -v v="$mapped_wall" 'BEGIN { print v / 1000 }')" \
        "$(awk -v v="${frame_cpu:-0}" 'BEGIN { printf "%.3f", v / 1000 }')"
    cpu_at_map+=("$mapped_cpu"); wall_at_map+=("$mapped_wall"); cpu_at_frame+=("${frame_cpu:-0}")
    stop_program || true
done

ms_to_s() { awk '{ printf "%.3f\n", $1 / 1000 }'; }
echo "median over $runs starts: CPU before the window $(printf '%s\n' "${cpu_at_map[@]}" | median | ms_to_s) s," \
     "window after $(printf '%s\n' "${wall_at_map[@]}" | median | ms_to_s) s," \
     "CPU at the first frame $(printf '%s\n' "${cpu_at_frame[@]}" | median | ms_to_s) s" \
     "(load average $(load_average), window manager: $window_manager)"
