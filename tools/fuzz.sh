#!/usr/bin/env bash
# Runs the fuzz targets longer than the test suite does, one after another, and prints the executions each
# reached. New inputs go to build-asan/fuzz/scratch/<target>/; crashes to build-asan/fuzz/artifacts/.
#
#   tools/fuzz.sh [libFuzzer flags] [target ...]   e.g. tools/fuzz.sh -runs=1000000 state_blob
#   tools/fuzz.sh --seeds                          rewrites fuzz/corpus/ from a real processor
#
# Without flags each target runs 1000000 inputs; without targets, every target runs.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--seeds" ]; then
    tools/sanitize.sh address --build --target fuzz_make_seeds
    exec build-asan/fuzz/fuzz_make_seeds fuzz/corpus
fi

flags=()
targets=()
for a in "$@"; do
    case "$a" in
        -*) flags+=("$a") ;;
        *)  targets+=("$a") ;;
    esac
done
[ ${#flags[@]} -eq 0 ] && flags=(-runs=1000000)
if [ ${#targets[@]} -eq 0 ]; then
    for d in fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi

tools/sanitize.sh address --build $(printf -- '--target fuzz_%s ' "${targets[@]}")

export VORNELLE_FUZZ_ARTIFACTS="$PWD/build-asan/fuzz/artifacts"
for t in "${targets[@]}"; do
    scratch="build-asan/fuzz/scratch/$t"
    mkdir -p "$scratch"
    log="build-asan/fuzz/$t.log"
    echo "== $t"
    if ! "build-asan/fuzz/fuzz_$t" "${flags[@]}" -print_final_stats=1 "$scratch" "fuzz/corpus/$t" >"$log" 2>&1; then
        tail -n 60 "$log"
        echo "== $t FAILED (log: $log)"
        exit 1
    fi
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb|stat::new_units_added)' "$log" || tail -n 5 "$log"
done
