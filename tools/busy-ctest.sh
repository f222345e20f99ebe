#!/usr/bin/env bash
# Runs a ctest selection beside busy processes, as on a loaded machine: a test that counts what happens
# in a span of wall time, or gives a timer or a program too little time, fails here.
#
#   tools/busy-ctest.sh <build folder> [ctest arguments]
#   e.g. taskset -c 2-7 tools/busy-ctest.sh build -R 'StandaloneProgram|Vst3Host' --repeat until-fail:3
#
# Starts twice as many busy processes as the cores it may use (nproc honours taskset's mask; the
# processes inherit it), runs tools/ctest.sh with the arguments given, and stops every busy process
# however the run ends. VORNELLE_BUSY sets another number of busy processes.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

if [ $# -lt 1 ] || [ ! -d "$1" ]; then
    echo "usage: $0 <build folder> [ctest arguments]" >&2
    exit 2
fi

busy="${VORNELLE_BUSY:-$(( 2 * $(nproc) ))}"
pids=()
run=""
# shellcheck disable=SC2317  # called by the traps below
stop() {
    local pid
    # ctest first (a signal ends the run at once), then every busy process.
    if [ -n "$run" ]; then
        kill -TERM -- "-$run" 2>/dev/null || true
        wait "$run" 2>/dev/null || true
        run=""
    fi
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    pids=()
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

for (( i = 0; i < busy; ++i )); do
    # A loop of the shell's own: it runs without a system call, as a compiler mostly does.
    ( trap - EXIT INT TERM; while :; do :; done ) &
    pids+=("$!")
done
echo "busy-ctest: ${busy} busy processes on $(nproc) cores" >&2

start=$SECONDS
# In the background, in a process group of its own, and waited for: a signal to this script stops
# the run (ctest and the tests it started) at once.
set -m
"$here/ctest.sh" "$@" &
run=$!
set +m
status=0
wait "$run" || status=$?
run=""
echo "busy-ctest: ctest ended with ${status} after $(( SECONDS - start )) s beside ${busy} busy processes" >&2
exit "$status"
