#!/usr/bin/env bash
# Runs the fuzz targets longer than the test suite does and prints, for each, the executions it reached.
# New inputs go to build-asan/fuzz/scratch/<target>/, crashes and hangs to build-asan/fuzz/artifacts/,
# each target's output to build-asan/fuzz/<target>.log.
#
#   tools/fuzz.sh [--jobs N] [--no-build] [libFuzzer flags] [target ...]
#   tools/fuzz.sh --seeds                  rewrites the processor's seed corpora from a real processor
#
# A limit is a libFuzzer flag: -runs=N (inputs per target; 1000000 when no flag is given) or
# -max_total_time=SECONDS (per target), e.g. tools/fuzz.sh --jobs 2 -max_total_time=600.
# Without targets every target in fuzz/corpus/ runs; --jobs N runs N of them at a time (default 1).
# Exits non-zero when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--seeds" ]; then
    tools/sanitize.sh address --build --target fuzz_make_seeds
    exec build-asan/fuzz/fuzz_make_seeds fuzz/corpus
fi

jobs=1
build=1
flags=()
targets=()
while [ $# -gt 0 ]; do
    case "$1" in
        --jobs) jobs="$2"; shift ;;
        --jobs=*) jobs="${1#--jobs=}" ;;
        --no-build) build=0 ;;
        -*) flags+=("$1") ;;
        *)  targets+=("$1") ;;
    esac
    shift
done
[ ${#flags[@]} -eq 0 ] && flags=(-runs=1000000)
if [ ${#targets[@]} -eq 0 ]; then
    for d in fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi

if [ "$build" = 1 ]; then
    tools/sanitize.sh address --build $(printf -- '--target fuzz_%s ' "${targets[@]}")
fi

export VORNELLE_FUZZ_ARTIFACTS="$PWD/build-asan/fuzz/artifacts"

# The processor needs an X display; without one a virtual display of this run's own serves (never
# somebody else's: the toolkit would otherwise fall back to display :0).
if [ -z "${DISPLAY:-}" ] && [ -z "${VORNELLE_FUZZ_UNDER_XVFB:-}" ] && command -v xvfb-run >/dev/null; then
    VORNELLE_FUZZ_UNDER_XVFB=1 exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" --no-build --jobs "$jobs" \
        "${flags[@]}" "${targets[@]}"
fi

run_target() {
    local t="$1" scratch="build-asan/fuzz/scratch/$1" log="build-asan/fuzz/$1.log"
    mkdir -p "$scratch"
    if "build-asan/fuzz/fuzz_$t" "${flags[@]}" -print_final_stats=1 "$scratch" "fuzz/corpus/$t" >"$log" 2>&1; then
        echo "ok" >"$log.result"
    else
        echo "FAILED" >"$log.result"
    fi
}

running=0
for t in "${targets[@]}"; do
    echo "== $t started"
    run_target "$t" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
done
wait

failed=0
printf '%-14s %12s %9s %6s %8s  %s\n' target executions exec/s new rss_mb result
for t in "${targets[@]}"; do
    log="build-asan/fuzz/$t.log"
    stat() { grep -m1 "^stat::$1:" "$log" | awk '{print $2}' || true; }
    result="$(cat "$log.result" 2>/dev/null || echo FAILED)"
    printf '%-14s %12s %9s %6s %8s  %s\n' "$t" "$(stat number_of_executed_units)" "$(stat average_exec_per_sec)" \
        "$(stat new_units_added)" "$(stat peak_rss_mb)" "$result"
    if [ "$result" != "ok" ]; then
        failed=1
        echo "---- $t (log: $log)"
        grep -E 'ERROR|SUMMARY|vnfuzz:|Test unit written|ALARM|==[0-9]+==' "$log" | head -n 20 || tail -n 20 "$log"
    fi
done
exit "$failed"
