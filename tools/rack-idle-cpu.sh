#!/usr/bin/env bash
# Prints what the modulation rack adds to the standalone program's idle CPU, open and once hidden
# again, beside a program whose rack was never opened, measured over the same seconds (so that the
# machine's changing load moves both alike). It starts two copies of the built program on a virtual
# display of its own (tools/program-on-display.sh), 1600 x 1000 by default, each maximised with a
# double click on its title bar: the peer, which never opens its rack, behind, and the measured one
# in front. Both are measured with neither rack opened (what being in front costs); then, as a user
# would, the front one opens the rack with the top bar's button, turns the rack's empty slot into an
# LFO and adds an envelope follower, an envelope, a step sequencer and a curve modulator (the "+"
# button, then the kind's tile in the new slot), and both are measured again, with the row of frames
# scrolled to its end and to its start; last it hides the rack and both are measured once more.
# Each figure is the front program's CPU less the peer's over the same seconds; what the rack adds
# is that less the first one's. Nothing plays and no audio device is open. The meta modulators sit
# in the rack's meta panel from the start.
#
#   tools/rack-idle-cpu.sh                       one 20 s measure of each
#   tools/rack-idle-cpu.sh --repeat 3            three of each (medians)
#   tools/rack-idle-cpu.sh --shot rack.png       also saves screenshots of the open rack (rack-end.png, rack-start.png)
#
# Figures are percent of one core; the difference is in points of a core. The machine's load
# average is printed with them (a busy machine inflates them).
set -euo pipefail
cd "$(dirname "$0")/.."
export VORNELLE_SCREEN="${VORNELLE_SCREEN:-1600x1000}"
source tools/program-on-display.sh

seconds=20; settle=5; repeat=1; threads=0; shot=""
while [ $# -gt 0 ]; do
    measure_option "$@"
    if [ "$option_width" -gt 0 ]; then shift "$option_width"
    elif [ "$1" = --shot ]; then shot="$2"; shift 2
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

# The front program's CPU less the peer's over the same seconds (median of --repeat measures).
measure()
{
    local label="$1" results=() a0 b0 a1 b1 a b
    for _ in $(seq "$repeat"); do
        a0=$(process_cpu_ms "$program_pid"); b0=$(process_cpu_ms "$peer_pid")
        sleep "$seconds"
        a1=$(process_cpu_ms "$program_pid"); b1=$(process_cpu_ms "$peer_pid")
        a=$(percent_of_core "$a0" "$a1" "$seconds"); b=$(percent_of_core "$b0" "$b1" "$seconds")
        echo "$label over the same ${seconds} s: ${a}% of one core, the never-opened peer ${b}% (load average $(load_average))"
        results+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a - b }')")
    done
    measured_median=$(printf '%s\n' "${results[@]}" | median)
}

# The window of the program started last (both have the same title), maximised by a double click on
# its title bar.
program_window()
{
    local id=""
    for _ in $(seq 600); do
        id=$(xdotool search --onlyvisible --pid "$program_pid" --name "^${WINDOW_TITLE}\$" 2>/dev/null | head -n1) && [ -n "$id" ] && break
        sleep 0.05
    done
    [ -n "$id" ] || { echo "no window after 30 s" >&2; return 1; }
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
    echo "the window did not maximise" >&2
    return 1
}

peer_pid=""
trap '{ [ -n "$peer_pid" ] && kill -KILL "$peer_pid" 2>/dev/null; } || true; cleanup_display' EXIT
start_display
start_program
window=$(program_window)
maximise
peer_pid="$program_pid"
start_program
window=$(program_window)
maximise
echo "window ${window_w}x${window_h} on a ${VORNELLE_SCREEN} screen"
xdotool mousemove "$(( window_x + window_w / 2 ))" "$(( window_y + 8 ))"
sleep "$settle"
measure "neither rack opened"
closed="$measured_median"

click_layout 72.5 12.5 0          # the top bar's "Automation & Mods" button
sleep 1
tiles=(2 3 1 4 5)                 # lfo, env fol, adsr, Seq, Curve
for n in 1 2 3 4 5; do
    [ "$n" -gt 1 ] && add_frame "$(( n - 1 ))"
    choose_kind "$n" "${tiles[$(( n - 1 ))]}"
done
# Measured twice: with the row scrolled to its end (as the "+" left it: the envelope, the step
# sequencer and the curve in view), then scrolled to its start (the LFO, the follower and the
# envelope), the wheel turned over the rack. The pointer rests on the title bar, away from the rack.
rest_pointer()
{
    read_window_bounds
    xdotool mousemove "$(( window_x + window_w / 2 ))" "$(( window_y + 8 ))"
    sleep "$settle"
}
rest_pointer
[ -n "$shot" ] && import -window root "${shot%.png}-end.png"
measure "rack open, row at its end"
open_end="$measured_median"

# shellcheck disable=SC2046
xdotool mousemove $(layout_point 400 "$(( rack_y + 40 ))" 1) click --repeat 20 --delay 30 4
rest_pointer
[ -n "$shot" ] && import -window root "${shot%.png}-start.png"
measure "rack open, row at its start"
open_start="$measured_median"

# Hidden again (its modulators kept).
click_layout 72.5 12.5 1
rest_pointer
measure "rack hidden again"
hidden="$measured_median"

open=$(printf '%s\n%s\n' "$open_end" "$open_start" | sort -n | tail -n1)
points() { awk -v a="$closed" -v b="$1" 'BEGIN { printf "%.2f", b - a }'; }
echo "beside the never-opened peer: ${closed} points with neither rack opened, ${open_end} and ${open_start}" \
     "with the rack open (row at its end, at its start), ${hidden} once hidden again: the open rack adds" \
     "$(points "$open") points of a core at most, the hidden rack $(points "$hidden") (load average $(load_average))"
stop_program || true
