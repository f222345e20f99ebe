#!/usr/bin/env bash
# Prints the CPU the standalone program spends on two replies at the size cap (8 MiB), met as a user
# meets them: the news page's reply, which comes each time the account panel opens. It starts the
# stand-in web API (tools/api-standin) and the built program on a virtual display of its own
# (tools/program-on-display.sh, without a window manager) and, once the program has started and gone
# quiet, opens the account panel through the main menu, closes it and opens it again, waiting each
# time until the reply has been answered and the program is quiet again. The program's CPU time over
# that (every thread, the ended ones too) is read in turns with the stand-in's small canned reply and
# with one at the cap (news records of text fields, as large as the program reads); the figure per
# reply is half the difference of the medians (the panel's own cost is in both).
#
#   tools/reply-cpu.sh              five runs of each kind and the medians
#   tools/reply-cpu.sh --runs 9
#
# Times are in seconds; the machine's load average is printed with them (a busy machine inflates them).
set -euo pipefail
cd "$(dirname "$0")/.."
# The screen of the program's tests, where the page shows at its natural size.
export VORNELLE_WM="${VORNELLE_WM:-none}" VORNELLE_SCREEN="${VORNELLE_SCREEN:-1280x1024}"
source tools/program-on-display.sh

runs=5
read_runs_option "$@"
command -v xdotool >/dev/null || { echo "xdotool is missing" >&2; exit 1; }

# The system's python3 (a version manager's shim costs seconds a call on a loaded machine).
python=/usr/bin/python3
[ -x "$python" ] || python=python3

server_pid=""
cleanup()
{
    { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null; } || true
    cleanup_display
}
trap cleanup EXIT
start_display

"$python" tools/api-standin/server.py --port-file "$work_dir/port" > /dev/null 2>&1 &
server_pid=$!
for _ in $(seq 200); do [ -s "$work_dir/port" ] && break; sleep 0.05; done
[ -s "$work_dir/port" ] || { echo "the stand-in server did not start" >&2; exit 1; }
base="http://127.0.0.1:$(cat "$work_dir/port")/"
export VORNELLE_API_URL="$base"

# The news reply at the cap: a list of records of text fields as large as the reader takes.
"$python" - "$work_dir" <<'EOF'
import json, sys
cap = 8 * 1024 * 1024 - 64
blurb = ("A warm evolving pad with a slow filter sweep, soft detuned saws and a long tail; "
         "plays well under chords and in the low register, made for ambient sets. ")
def records(make, open_, close):
    parts, size, i = [], len(open_) + len(close), 0
    while True:
        text = json.dumps(make(i))
        if size + len(text) + 2 > cap:
            break
        parts.append(text); size += len(text) + 2; i += 1
    return open_ + ", ".join(parts) + close
news = records(lambda i: {"id": i, "headline": "News %d" % i, "body": blurb + blurb, "action": "Read more",
                          "action_url": "https://example.com/news/%d" % i}, "[", "]")
with open(sys.argv[1] + "/news.plan", "w") as f:
    json.dump({"path": "marketing/get_news/", "body": news}, f)
EOF

control() { curl -sf -X POST -H 'Content-Type: application/json' --data-binary "$2" "${base}__control/$1" > /dev/null; }

# Whether the stand-in has answered $2 requests to the path $1 since its last reset.
answered()
{
    curl -sf "${base}__control/log" | "$python" -c "import json, sys
sys.exit(0 if sum(r['path'] == sys.argv[1] and r['outcome'] == 'answered' for r in json.load(sys.stdin)) >= int(sys.argv[2]) else 1)" "$1" "$2"
}

wait_until_answered()
{
    local end=$(( SECONDS + 60 ))
    while [ "$SECONDS" -lt "$end" ]; do
        answered "$1" "$2" && return 0
        kill -0 "$program_pid" 2>/dev/null || { echo "the program ended" >&2; return 1; }
        sleep 0.1
    done
    echo "no reply to $1 within 60 s" >&2
    return 1
}

# Waits until the program has used at most 8% of a core (its idle use is about 4%) in each of two
# seconds in a row (at most 60 s).
wait_until_quiet()
{
    local before after quiet=0
    for _ in $(seq 60); do
        before=$(process_cpu_ms "$program_pid")
        sleep 1
        after=$(process_cpu_ms "$program_pid")
        if [ $(( after - before )) -le 80 ]; then quiet=$(( quiet + 1 )); else quiet=0; fi
        [ "$quiet" -ge 2 ] && return 0
    done
    echo "the program did not go quiet within 60 s" >&2
    return 1
}

# Opens the account panel through the main menu (its button at the top right of the page, "My
# Account" its first item) and waits for its nth news reply and for the program to go quiet. A menu
# takes a click only on an item the pointer has rested on, and not in its first moments: the pointer
# rests there first, and the click is given again while the menu stays.
open_account_panel()
{
    local position size menu end
    read -r -a position <<< "$(window_position "$window")"
    read -r -a size <<< "$(window_size "$window")"
    xdotool mousemove "$(( position[0] + size[0] - 15 ))" "$(( position[1] + 35 ))" click 1
    menu=$(wait_for_named_window menu) || return 1
    read -r -a position <<< "$(window_position "$menu")"
    xdotool mousemove "$(( position[0] + 55 ))" "$(( position[1] + 12 ))"
    end=$(( SECONDS + 60 ))
    while ! xdotool search --onlyvisible --name '^Screen$' > /dev/null 2>&1; do
        [ "$SECONDS" -lt "$end" ] || { echo "the account panel did not open" >&2; return 1; }
        sleep 0.5
        xdotool search --onlyvisible --name '^menu$' > /dev/null 2>&1 && xdotool click 1
    done
    wait_until_answered "marketing/get_news/" "$1" || return 1
    wait_until_quiet
}

# One run: the program started and quiet, then the account panel opened, closed (Escape) and opened
# again, each time fetching the news. Prints the program's CPU time over the two openings in
# milliseconds.
measure_run()
{
    local before panel
    start_program
    window=$(wait_for_window) || return 1
    wait_until_answered "usage/start_session/" 1 || return 1
    # The first frame drawn (more than a handful of colours) before the menu is used.
    for _ in $(seq 600); do
        [ "$(xwd -silent -id "$window" 2>/dev/null | convert xwd:- -format %k info: 2>/dev/null || echo 0)" -gt 20 ] && break
        sleep 0.05
    done
    wait_until_quiet || return 1

    before=$(process_cpu_ms "$program_pid")
    open_account_panel 1 || return 1
    panel=$(wait_for_named_window Screen) || return 1
    xdotool mousemove 640 512 key Escape
    for _ in $(seq 400); do
        xdotool search --onlyvisible --name '^Screen$' > /dev/null 2>&1 || break
        sleep 0.05
    done
    open_account_panel 2 || return 1
    echo $(( $(process_cpu_ms "$program_pid") - before ))
    stop_program || true
}

plain=(); capped=()
for run in $(seq "$runs"); do
    for kind in plain capped; do
        control reset '{}'
        if [ "$kind" = capped ]; then
            control reply "@$work_dir/news.plan"
        fi
        cpu=$(measure_run || { stop_program || true; exit 1; }) || exit 1
        printf 'run %d, %s replies: CPU %s s\n' "$run" "$kind" "$(echo "$cpu" | ms_to_s)"
        if [ "$kind" = plain ]; then plain+=("$cpu"); else capped+=("$cpu"); fi
    done
done

plain_median=$(printf '%s\n' "${plain[@]}" | median)
capped_median=$(printf '%s\n' "${capped[@]}" | median)
echo "median over $runs runs: $(echo "$plain_median" | ms_to_s) s with two small replies, $(echo "$capped_median" | ms_to_s) s with two at the cap;" \
     "per reply at the cap $(awk -v a="$plain_median" -v b="$capped_median" 'BEGIN { printf "%.3f", (b - a) / 2000 }') s of CPU" \
     "(load average $(load_average))"
