#!/usr/bin/env bash
# Prints what the modulation rack adds to the standalone program's idle CPU, beside a second copy of
# the program that never opens its rack, both measured over the same seconds (so that the machine's
# changing load moves both alike). Each copy runs on a virtual display of its own with its own window
# manager and its own data roots (tools/program-on-display.sh), 1600 x 1000 by default, maximised with
# a double click on its title bar: every click and key goes to the one display, so nothing done to one
# copy can reach the other, and neither hides the other's window.
# Phases: first neither rack opened; then, as a user would, the rack copy opens its rack with the top
# bar's button, turns the rack's empty slot into an LFO and adds an envelope follower, an envelope, a
# step sequencer and a curve modulator (the "+" button, then the kind's tile in the new slot; the meta
# modulators sit in the rack's meta panel from the start), measured with the row of frames scrolled to
# its end and to its start; last it hides the rack again (its modulators kept). Nothing plays and no
# audio device is open.
# Each figure is the rack copy's CPU less the never-opened copy's over the same seconds, in points of
# one core: positive when the rack copy costs more. The first phase shows what the two copies differ
# by with nothing done (the noise of the measure); each later phase's figure less the first's is what
# the rack adds. The CPU is each process's own, read from the scheduler's per-thread run times
# (/proc/<pid>/task/*/schedstat, in nanoseconds) of that pid.
#
#   tools/rack-idle-cpu.sh                       one run, one 20 s measure of each phase
#   tools/rack-idle-cpu.sh --repeat 3 --runs 2   two runs with fresh copies (the copy started first
#                                                opens its rack in the first run, the other in the
#                                                next), three measures of each phase in each
#   tools/rack-idle-cpu.sh --cpus 7              both copies pinned to core 7 (the displays are not)
#   tools/rack-idle-cpu.sh --shot DIR            saves both screens at each phase into DIR
#   tools/rack-idle-cpu.sh --threads             the rack copy's threads' CPU time in each measure
#
# The machine's load average is printed with the figures (a busy machine inflates them).
set -euo pipefail
cd "$(dirname "$0")/.."
export VORNELLE_SCREEN="${VORNELLE_SCREEN:-1600x1000}"
source tools/program-on-display.sh

seconds=20; settle=5; repeat=1; threads=0; shot=""; runs=1
while [ $# -gt 0 ]; do
    measure_option "$@"
    if [ "$option_width" -gt 0 ]; then shift "$option_width"
    elif [ "$1" = --shot ]; then shot="$2"; mkdir -p "$shot"; shift 2
    elif [ "$1" = --runs ]; then runs="$2"; shift 2
    elif [ "$1" = --cpus ]; then export VORNELLE_PROGRAM_CPUS="$2"; shift 2
    else echo "unknown argument: $1" >&2; exit 2; fi
done

# The editor's natural layout (as the standalone program test knows it): the page under the top
# bar is 758 x 797, the rack adds 154; the window's content shows it as large as it fits, centred,
# under the window's 20 px title bar and inside its border (1 px when maximised).
natural_width=758; natural_height=797; rack_height=154
window_x=0; window_y=0; window_w=0; window_h=0

read_window_bounds()
{
    local info
    info=$(xwininfo -id "$window")
    window_x=$(awk '/Absolute upper-left X/ { print $NF }' <<< "$info")
    window_y=$(awk '/Absolute upper-left Y/ { print $NF }' <<< "$info")
    window_w=$(awk '/Width:/ { print $NF }' <<< "$info")
    window_h=$(awk '/Height:/ { print $NF }' <<< "$info")
}

# The screen point of a point of the natural layout (x, y), the rack shown or not (1/0).
layout_point()
{
    local lx="$1" ly="$2" with_rack="$3"
    read_window_bounds
    awk -v lx="$lx" -v ly="$ly" -v wx="$window_x" -v wy="$window_y" -v ww="$window_w" -v wh="$window_h" \
        -v nw="$natural_width" -v nh="$(( natural_height + with_rack * rack_height ))" 'BEGIN {
        cx = wx + 1; cy = wy + 21; cw = ww - 2; ch = wh - 22
        s = cw / nw; if (ch / nh < s) s = ch / nh
        ax = cx + (cw - nw * s) / 2
        printf "%d %d", ax + lx * s + 0.5, cy + ly * s + 0.5 }'
}

click_layout()
{
    # shellcheck disable=SC2046
    xdotool mousemove $(layout_point "$@") click 1
    sleep 1
}

# The rack (natural layout): 750 wide at (4, 799); its meta panel takes 120, the row of frames is a
# viewport of 622 from x 124 + 4 (no MIDI modulator, so no MIDI panel). An open frame is 250 wide
# with 2 between frames and a 20 px "+" after the last; the row is centred while it fits, and once
# it does not, the "+" scrolls it to its end and a scroll bar takes the row's bottom.
rack_x=4; rack_y=799; view_x=128; view_w=622; row_h=150; scrollbar=18

# Sets frame_x (layout x of the last frame), plus_x and editor_h for n frames.
frame_geometry()
{
    local n="$1" total=$(( 20 + 252 * $1 ))
    if [ "$total" -le "$view_w" ]; then
        frame_x=$(( rack_x + view_x + view_w / 2 - total / 2 + 252 * (n - 1) ))
        editor_h=$(( row_h - 24 ))
    else
        frame_x=$(( rack_x + view_x + view_w - 272 ))
        editor_h=$(( row_h - scrollbar - 24 ))
    fi
    plus_x=$(( frame_x + 252 ))
}

# Clicks a kind's tile in the empty slot of the last of n frames (tiles: meta adsr lfo / env seq curve).
choose_kind()
{
    local n="$1" tile="$2" point
    frame_geometry "$n"
    point=$(awk -v fx="$frame_x" -v fy="$rack_y" -v eh="$editor_h" -v i="$tile" 'BEGIN {
        ew = 242; c = (eh - 4) / 2; if ((ew - 8) / 3 < c) c = (ew - 8) / 3
        x0 = (ew - (3 * c + 8)) / 2; y0 = (eh - (2 * c + 4)) / 2
        printf "%.1f %.1f", fx + 4 + x0 + (i % 3) * (c + 4) + c / 2, fy + 22 + y0 + int(i / 3) * (c + 4) + c / 2 }')
    # shellcheck disable=SC2086
    click_layout $point 1
}

add_frame()
{
    frame_geometry "$1"
    click_layout "$(( plus_x + 10 ))" "$(( rack_y + row_h / 2 ))" 1
}

# Two copies, each with its display, window manager, data roots and program: the settings of
# tools/program-on-display.sh are kept per copy, and use_copy makes one of them current.
copy_settings=(DISPLAY display_pid wm_pid program_pid work_dir window)
save_copy()
{
    local name
    for name in "${copy_settings[@]}"; do eval "copy_$1_$name=\${$name:-}"; done
}
use_copy()
{
    local name
    for name in "${copy_settings[@]}"; do eval "$name=\${copy_$1_$name:-}"; done
    export DISPLAY
}
stop_copies()
{
    local copy
    for copy in first second; do
        use_copy "$copy"; cleanup_display; window=""; save_copy "$copy"
    done
}
trap stop_copies EXIT

# The program's window on the current display, once it shows, checked to be that program's own.
program_window()
{
    local id owner
    id=$(wait_for_window 0.1) || return 1
    owner=$(xdotool getwindowpid "$id" 2>/dev/null || true)
    [ "$owner" = "$program_pid" ] || { echo "the window $id on $DISPLAY is not program $program_pid's (it is ${owner:-nobody}'s)" >&2; return 1; }
    echo "$id"
}
maximise()
{
    local screen_w="${VORNELLE_SCREEN%x*}"
    sleep 2   # its first frame drawn: a busy machine's program takes its time
    for _ in 1 2 3 4 5; do
        read_window_bounds
        xdotool mousemove "$(( window_x + window_w / 2 ))" "$(( window_y + 8 ))" click --repeat 2 --delay 80 1
        for _ in $(seq 50); do
            sleep 0.2
            read_window_bounds
            [ "$window_w" = "$screen_w" ] && return 0
        done
    done
    echo "the window on $DISPLAY did not maximise" >&2
    return 1
}
# The pointer rests on the title bar, away from the rack.
rest_pointer()
{
    read_window_bounds
    xdotool mousemove "$(( window_x + window_w / 2 ))" "$(( window_y + 8 ))"
}

# Each copy's screen as a picture in the --shot folder: run<N>-<phase>-<rack|plain>.png.
screenshots()
{
    [ -n "$shot" ] || return 0
    use_copy "$rack_copy";  import -window root "$shot/run$run-$1-rack.png"
    use_copy "$plain_copy"; import -window root "$shot/run$run-$1-plain.png"
    use_copy "$rack_copy"
}

# CPU time of a process's live threads in nanoseconds, as the scheduler counts it.
process_cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ ns += $1 } END { printf "%.0f\n", ns }'; }   # %d stops at 2^31 in mawk
points_of_core() { awk -v a="$1" -v b="$2" -v s="$3" 'BEGIN { printf "%.2f", (b - a) / (s * 1e7) }'; }

# Measures both copies over the same seconds, --repeat times; each line gives the rack copy's CPU,
# the never-opened copy's and the rack copy's less the other's. The differences are kept per phase.
declare -A differences
measure()
{
    local phase="$1" r0 p0 r1 p1 r p d
    for _ in $(seq "$repeat"); do
        [ "$threads" = 1 ] && thread_cpu_ms "$rack_pid" | sort > "$work_dir/threads.before"
        r0=$(process_cpu_ns "$rack_pid"); p0=$(process_cpu_ns "$plain_pid")
        sleep "$seconds"
        p1=$(process_cpu_ns "$plain_pid"); r1=$(process_cpu_ns "$rack_pid")
        kill -0 "$rack_pid" && kill -0 "$plain_pid" || { echo "a copy ended during the measure" >&2; exit 1; }
        r=$(points_of_core "$r0" "$r1" "$seconds"); p=$(points_of_core "$p0" "$p1" "$seconds")
        d=$(awk -v a="$r" -v b="$p" 'BEGIN { printf "%.2f", a - b }')
        printf '  run %d, %-28s rack copy %5.2f%%, never-opened copy %5.2f%%, difference %+.2f (load average %s)\n' \
            "$run" "$phase:" "$r" "$p" "$d" "$(load_average)"
        if [ "$threads" = 1 ]; then
            thread_cpu_ms "$rack_pid" | sort > "$work_dir/threads.after"
            join -t "$(printf '\t')" "$work_dir/threads.before" "$work_dir/threads.after" \
                | awk -F'\t' '{ d = $3 - $2; if (d > 0) printf "      %-32s %6d ms\n", $1, d }'
        fi
        differences[$phase]+="$d "
    done
}

summary()
{
    local values
    values=$(tr ' ' '\n' <<< "${differences[$1]}" | grep -v '^$')
    printf '%-28s median %+.2f, from %+.2f to %+.2f (%d measures)\n' "$1:" \
        "$(median <<< "$values")" "$(sort -g <<< "$values" | head -n1)" "$(sort -g <<< "$values" | tail -n1)" \
        "$(wc -l <<< "$values")"
}

phases=("never opened" "open, row at its end" "open, row at its start" "opened then hidden")
for run in $(seq "$runs"); do
    # One after the other: two starts at once on one core can leave a window unmapped.
    for copy in first second; do
        start_display
        start_program
        save_copy "$copy"
        window=$(program_window)
        maximise
        rest_pointer
        save_copy "$copy"
    done
    # The copy started first opens its rack in odd runs, the other in even ones.
    if [ $(( run % 2 )) = 1 ]; then rack_copy=first; plain_copy=second; else rack_copy=second; plain_copy=first; fi
    use_copy "$plain_copy"; plain_pid="$program_pid"
    use_copy "$rack_copy";  rack_pid="$program_pid"
    echo "run $run: the rack copy is pid $rack_pid on $DISPLAY, the never-opened copy pid $plain_pid on" \
         "$(use_copy "$plain_copy"; echo "$DISPLAY"), windows ${window_w}x${window_h} on ${VORNELLE_SCREEN} screens," \
         "programs on CPUs ${VORNELLE_PROGRAM_CPUS:-any}"
    sleep "$settle"
    screenshots never-opened
    measure "${phases[0]}"

    click_layout 72.5 12.5 0          # the top bar's "Automation & Mods" button
    sleep 1
    tiles=(2 3 1 4 5)                 # lfo, env fol, adsr, Seq, Curve
    for n in 1 2 3 4 5; do
        [ "$n" -gt 1 ] && add_frame "$(( n - 1 ))"
        choose_kind "$n" "${tiles[$(( n - 1 ))]}"
    done
    # Measured with the row scrolled to its end (as the "+" left it: the envelope, the step
    # sequencer and the curve in view), then to its start (the LFO, the follower and the envelope),
    # the wheel turned over the rack.
    rest_pointer
    sleep "$settle"
    screenshots open-end
    measure "${phases[1]}"

    # shellcheck disable=SC2046
    xdotool mousemove $(layout_point 400 "$(( rack_y + 40 ))" 1) click --repeat 20 --delay 30 4
    rest_pointer
    sleep "$settle"
    screenshots open-start
    measure "${phases[2]}"

    click_layout 72.5 12.5 1          # the same button, the rack shown
    rest_pointer
    sleep "$settle"
    screenshots hidden
    measure "${phases[3]}"
    stop_copies
done

echo "The rack copy's CPU less the never-opened copy's over the same seconds, in points of one core" \
     "(positive: the rack copy costs more; load average $(load_average)):"
for phase in "${phases[@]}"; do summary "$phase"; done
