# Sourced by tools/idle-cpu.sh and tools/startup-cpu.sh: runs the built standalone program on a virtual
# display of its own (Xvfb, with openbox or twm when one is installed), with its data roots in a
# temporary folder, and reads its CPU time from /proc.
#
# Settings (environment): VORNELLE_BUILD_DIR (build), VORNELLE_SCREEN (1366x768), VORNELLE_PROGRAM (the
# built program), VORNELLE_WINDOW_TITLE (the title of the program's main window), VORNELLE_WM (a window
# manager command, "none" for none), VORNELLE_PROGRAM_CPUS (a taskset CPU list the program alone is
# pinned to, so that the display and the window manager do not share its cores).

VORNELLE_BUILD_DIR="${VORNELLE_BUILD_DIR:-build}"
VORNELLE_PROGRAM="${VORNELLE_PROGRAM:-$VORNELLE_BUILD_DIR/Vornelle_artefacts/Release/Standalone/Vornelle}"
VORNELLE_SCREEN="${VORNELLE_SCREEN:-1366x768}"
WINDOW_TITLE="${VORNELLE_WINDOW_TITLE:-QM Vornelle}"
CLOCK_TICKS=$(getconf CLK_TCK)

display_pid=""; wm_pid=""; program_pid=""; work_dir=""

cleanup_display()
{
    # Each step goes on whatever the one before returned (a killed process's wait fails, which
    # would end a caller under set -e here and leave the display running).
    { [ -n "$program_pid" ] && kill -KILL "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null; } || true
    { [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null; } || true
    { [ -n "$display_pid" ] && kill "$display_pid" 2>/dev/null && wait "$display_pid" 2>/dev/null; } || true
    [ -n "$work_dir" ] && rm -rf "$work_dir"
    program_pid=""; wm_pid=""; display_pid=""; work_dir=""
}

# Starts Xvfb on a free display number and, when there is one, a window manager. Sets DISPLAY.
start_display()
{
    command -v Xvfb >/dev/null || { echo "Xvfb is missing (tools/setup-deps.sh installs it)" >&2; return 1; }
    [ -x "$VORNELLE_PROGRAM" ] || { echo "$VORNELLE_PROGRAM is missing: build it with tools/build.sh --target Vornelle_Standalone" >&2; return 1; }

    work_dir=$(mktemp -d /tmp/vornelle-display.XXXXXX)
    Xvfb -displayfd 1 -screen 0 "${VORNELLE_SCREEN}x24" -nolisten tcp -noreset > "$work_dir/display" 2>/dev/null &
    display_pid=$!
    local number=""
    for _ in $(seq 200); do
        number=$(head -n1 "$work_dir/display" 2>/dev/null || true)
        [ -n "$number" ] && break
        sleep 0.05
    done
    [ -n "$number" ] || { echo "Xvfb did not start" >&2; return 1; }
    export DISPLAY=":$number"

    local wm="${VORNELLE_WM:-}"
    if [ -z "$wm" ]; then
        if command -v openbox >/dev/null; then wm="openbox"
        elif command -v twm >/dev/null; then wm="twm"
        else wm="none"; fi
    fi
    if [ "$wm" != "none" ]; then
        $wm > /dev/null 2>&1 &
        wm_pid=$!
        sleep 1
    else
        # A window manager creates these atoms; the program's windows use them (the server keeps them:
        # it does not reset).
        xprop -root -f VORNELLE_ATOMS 32a -set VORNELLE_ATOMS \
            "WM_PROTOCOLS,WM_TAKE_FOCUS,WM_DELETE_WINDOW,_NET_WM_PING,WM_CHANGE_STATE,WM_STATE,_NET_WM_WINDOW_TYPE,_NET_WM_STATE,_NET_WM_STATE_HIDDEN" \
            >/dev/null 2>&1 || true
    fi
    window_manager="$wm"
}

# Starts the program with fresh data roots; the web API points at a closed local port and no browser
# opens, so nothing leaves the machine. Sets program_pid.
start_program()
{
    local roots="$work_dir/roots.$RANDOM"
    mkdir -p "$roots/user" "$roots/common"
    VORNELLE_USER_ROOT="$roots/user" VORNELLE_COMMON_ROOT="$roots/common" \
    VORNELLE_API_URL="${VORNELLE_API_URL:-http://127.0.0.1:9/}" VORNELLE_NO_BROWSER=1 \
        ${VORNELLE_PROGRAM_CPUS:+taskset -c "$VORNELLE_PROGRAM_CPUS"} "$VORNELLE_PROGRAM" > "$roots/output.txt" 2>&1 &
    program_pid=$!
}

stop_program()
{
    [ -n "$program_pid" ] || return 0
    kill -TERM "$program_pid" 2>/dev/null
    for _ in $(seq 200); do
        kill -0 "$program_pid" 2>/dev/null || break
        sleep 0.05
    done
    kill -KILL "$program_pid" 2>/dev/null
    wait "$program_pid" 2>/dev/null || true
    program_pid=""
}

# The id of the program's main window once it is mapped (viewable), or nothing.
viewable_window()
{
    local id
    id=$(xwininfo -root -tree 2>/dev/null | awk -v t="\"$WINDOW_TITLE\"" 'index($0, t) { print $1; exit }')
    [ -n "$id" ] || return 1
    xwininfo -id "$id" 2>/dev/null | grep -q "Map State: IsViewable" || return 1
    echo "$id"
}

# CPU time of the whole process (every thread, those that ended included) in milliseconds.
process_cpu_ms()
{
    local fields
    fields=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null) || return 1
    set -- $fields
    echo $(( (${12} + ${13}) * 1000 / CLOCK_TICKS ))
}

# CPU time of the live threads in milliseconds, to a microsecond (the scheduler's nanosecond run times):
# the process's total above counts whole clock ticks, 10 ms each, too coarse for a start of about 100 ms.
# A thread that has ended is not counted.
threads_cpu_ms_exact()
{
    cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ ns += $1 } END { printf "%.3f\n", ns / 1e6 }'
}

# CPU time per live thread, in milliseconds: "name (thread id)<tab>ms" lines (threads may share a name).
thread_cpu_ms()
{
    local task name fields
    for task in /proc/$1/task/*; do
        name=$(cat "$task/comm" 2>/dev/null) || continue
        fields=$(sed 's/^.*) //' "$task/stat" 2>/dev/null) || continue
        set -- $fields
        echo "$name (${task##*/})	$(( (${12} + ${13}) * 1000 / CLOCK_TICKS ))"
    done
}

# Waits until the program's main window is viewable (polling every $1 s, 0.05 by default, for at most
# 30 s) and prints its id; fails when the program ends or no window shows.
wait_for_window()
{
    local interval="${1:-0.05}" polls id
    polls=$(awk -v i="$interval" 'BEGIN { printf "%d", 30 / i }')
    for _ in $(seq "$polls"); do
        id=$(viewable_window) && { echo "$id"; return 0; }
        kill -0 "$program_pid" 2>/dev/null || { echo "the program ended before its window showed" >&2; return 1; }
        sleep "$interval"
    done
    echo "no window after 30 s" >&2
    return 1
}

# The running program's CPU use over $1 seconds, in percent of one core. With a file as $2, the CPU
# time of each of its threads over that time is written there ("name ms" lines).
idle_percent()
{
    local before after
    [ -n "${2:-}" ] && thread_cpu_ms "$program_pid" | sort > "$work_dir/threads.before"
    before=$(process_cpu_ms "$program_pid")
    sleep "$1"
    after=$(process_cpu_ms "$program_pid")
    if [ -n "${2:-}" ]; then
        thread_cpu_ms "$program_pid" | sort > "$work_dir/threads.after"
        join -t "$(printf '\t')" -a 2 "$work_dir/threads.before" "$work_dir/threads.after" \
            | awk -F'\t' '{ d = (NF == 3 ? $3 - $2 : $2); if (d > 0) printf "  %-32s %6d ms\n", $1, d }' > "$2"
    fi
    percent_of_core "$before" "$after" "$1"
}

# CPU use between two readings in milliseconds ($1, $2) taken $3 seconds apart, in percent of one core.
percent_of_core()
{
    awk -v a="$1" -v b="$2" -v s="$3" 'BEGIN { printf "%.2f\n", (b - a) / (s * 10) }'
}

# Starts the program once and sets start_cpu_ms (CPU time of its threads when its window became visible,
# to a microsecond), start_wall_ms (wall time to the window) and frame_cpu_ms (CPU time, read the same
# way, at the first frame: when the window shows more than a handful of colours; 0 when none came within
# 12 s). The program is left running.
measure_start()
{
    local start window colours
    start=$(date +%s%N)
    start_program
    window=$(wait_for_window 0.005) || return 1
    start_cpu_ms=$(threads_cpu_ms_exact "$program_pid")
    start_wall_ms=$(( ($(date +%s%N) - start) / 1000000 ))
    frame_cpu_ms=0
    for _ in $(seq 600); do
        colours=$(xwd -silent -id "$window" 2>/dev/null | convert xwd:- -format %k info: 2>/dev/null || echo 0)
        if [ "${colours:-0}" -gt 20 ]; then frame_cpu_ms=$(threads_cpu_ms_exact "$program_pid"); break; fi
        sleep 0.02
    done
}

ms_to_s() { awk '{ printf "%.3f\n", $1 / 1000 }'; }

median()
{
    sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) exit; if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

load_average() { cut -d' ' -f1-3 /proc/loadavg; }

# Measures the program's CPU over a number of seconds: prints "idle CPU over N s: P% of one core (...)"
# and, with a second argument of 1, each thread's CPU time over that window. Sets measured_percent.
measure_idle_cpu()
{
    local seconds="$1" threads="${2:-0}" label="${3:-idle CPU}" thread_file=""
    [ "$threads" = 1 ] && thread_file="$work_dir/threads.txt"
    measured_percent=$(idle_percent "$seconds" "$thread_file")
    echo "$label over ${seconds} s: ${measured_percent}% of one core (load average $(load_average), window manager: $window_manager)"
    if [ "$threads" = 1 ]; then cat "$thread_file"; fi
}

# Reads the arguments of a script that counts runs: "--runs N" into runs; any other argument ends the script.
read_runs_option()
{
    while [ $# -gt 0 ]; do
        case "$1" in
            --runs) runs="$2"; shift 2 ;;
            *) echo "unknown argument: $1" >&2; exit 2 ;;
        esac
    done
}

# Reads one of the measuring options at the front of the arguments (--seconds N, --settle N, --repeat N,
# --threads) into seconds, settle, repeat or threads; sets option_width to the number of arguments
# it took, 0 for an argument that is none of them.
measure_option()
{
    option_width=2
    case "$1" in
        --seconds) seconds="$2" ;;
        --settle)  settle="$2" ;;
        --repeat)  repeat="$2" ;;
        --threads) threads=1; option_width=1 ;;
        *) option_width=0 ;;
    esac
}

# The position of a window (its upper-left corner) as "x y", and its size as "width height".
window_position()
{
    xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x, y }'
}
window_size()
{
    xwininfo -id "$1" | awk '/Width:/ { w = $NF } /Height:/ { h = $NF } END { print w, h }'
}

# Waits for a visible window of that name and prints its id.
wait_for_named_window()
{
    local id
    for _ in $(seq 400); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1) && [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.05
    done
    echo "no window \"$1\" showed" >&2
    return 1
}
