#!/usr/bin/env bash
# Runs a ctest selection beside busy processes, as on a loaded machine: a test that counts what happens
# in a span of wall time, or gives a timer or a program too little time, fails here.
#
#   tools/busy-ctest.sh <build folder> [ctest arguments]
#   e.g. taskset -c 2-7 tools/busy-ctest.sh build -R 'StandaloneProgram|Vst3Host' --repeat until-fail:3
#
# Loads the cores it may use (nproc honours taskset's mask; the processes inherit it) as a busy shared
# machine does, at a load of several times the cores: per core, VORNELLE_BUSY_SPIN (default 4) processes that
# only compute, VORNELLE_BUSY_MEMORY (default 1) that stream through 64 MiB each (evicting the caches and
# contending for memory as compilers and linkers do), and one loop that starts short processes one after
# another (a shell's `true` and Python's start, so that starting a program is slow too). Then runs
# tools/ctest.sh with the arguments given, and stops every busy process however the run ends.
# VORNELLE_BUSY overrides the number of computing processes in all.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

if [ $# -lt 1 ] || [ ! -d "$1" ]; then
    echo "usage: $0 <build folder> [ctest arguments]" >&2
    exit 2
fi

cores="$(nproc)"
busy="${VORNELLE_BUSY:-$(( ${VORNELLE_BUSY_SPIN:-4} * cores ))}"
memory="$(( ${VORNELLE_BUSY_MEMORY:-1} * cores ))"
python="$(command -v python3 || true)"
script=$$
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
    # A loop of the shell's own: it runs without a system call, as a compiler mostly does (and every
    # 100000 turns asks whether this script still runs: a busy process outlives no run, even a killed one).
    ( trap - EXIT INT TERM; while kill -0 "$script" 2>/dev/null; do for (( j = 0; j < 100000; ++j )); do :; done; done ) &
    pids+=("$!")
done
for (( i = 0; i < memory; ++i )); do
    # Reads and writes 64 MiB over and over: far more than any cache holds.
    if [ -n "$python" ]; then
        ( trap - EXIT INT TERM
          exec "$python" -c 'import os
b, parent = bytearray(64 << 20), os.getppid()
while os.getppid() == parent:
    b[:] = bytes(len(b))
    b[::4096] = b"\x01" * (len(b) // 4096)' ) &
    else
        ( trap - EXIT INT TERM; while kill -0 "$script" 2>/dev/null; do head -c 67108864 /dev/zero | cat > /dev/null; done ) &
    fi
    pids+=("$!")
done
for (( i = 0; i < cores; ++i )); do
    # Short processes one after another, as a build's and a test suite's start by the thousand.
    ( trap - EXIT INT TERM
      while kill -0 "$script" 2>/dev/null; do
          /bin/true
          if [ -n "$python" ]; then "$python" -c pass; fi
      done ) &
    pids+=("$!")
done
echo "busy-ctest: ${busy} computing, ${memory} memory-streaming and ${cores} process-starting loops on ${cores} cores" >&2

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
echo "busy-ctest: ctest ended with ${status} after $(( SECONDS - start )) s beside ${#pids[@]} busy processes" >&2
exit "$status"
