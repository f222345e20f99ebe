#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite: first the normal Release
# build, then the sanitized ones (see tools/sanitize.sh): address + undefined behaviour + leaks over the
# whole suite with the fuzz corpora, and the thread sanitizer over the tests where threads meet.
# VORNELLE_SANITIZED chooses the sanitized runs: "address thread" (the default), "address", or 0 for none.
# Each stage ends with one line saying how long it took.
#
# The build stage builds what the tests need; the rest (the benchmarks) and each sanitized build are
# built while the tests before them run, at the idle scheduling class: the build takes the moments the
# tests leave a core idle (waiting for a program's window, a server, a timer) and yields to them at once,
# and its stage is the time the tests then still wait for it. VORNELLE_BUILD_BESIDE_TESTS=0 builds each
# in its own stage instead, after the tests before it.
set -euo pipefail
cd "$(dirname "$0")/.."

stage() {
    local name="$1" start=$SECONDS
    shift
    "$@"
    echo "stage ${name} took $(( SECONDS - start )) s"
}

lowest_priority=(nice -n 19)
if command -v chrt >/dev/null && chrt --idle 0 true 2>/dev/null; then
    lowest_priority=(chrt --idle 0)
fi

build_pid=""
build_log=""
build_started=0
stop_build() {
    [ -n "$build_pid" ] && kill -- "-$build_pid" 2>/dev/null
    [ -n "$build_log" ] && rm -f "$build_log"
    return 0
}
trap stop_build EXIT

# The build of start_build: the sanitized build of kind $1, and first, with "rest" as $2, the rest of
# the Release build; the command to run them with (a scheduling class) follows.
build_rest_and_sanitized() {
    bash -c 'set -e
        if [ "$2" = rest ]; then VORNELLE_CONFIGURE=0 "${@:3}" tools/build.sh; fi
        if [ -n "$1" ]; then unset VORNELLE_BUILD_DIR; "${@:3}" tools/sanitize.sh "$1" --build; fi' _ "$@"
}

# Starts build_rest_and_sanitized $1 $2 in the background, in a session of its own (so that it can be
# stopped whole); or, without building beside the tests, leaves it to finish_build.
pending=()
start_build() {
    build_started=$SECONDS
    if [ "${VORNELLE_BUILD_BESIDE_TESTS:-1}" = 0 ]; then
        pending=("$1" "${2:-}")
        return
    fi
    build_log=$(mktemp)
    setsid bash -c "$(declare -f build_rest_and_sanitized); build_rest_and_sanitized \"\$@\"" \
        _ "$1" "${2:-}" "${lowest_priority[@]}" >"$build_log" 2>&1 &
    build_pid=$!
}

# Waits for the build started last and shows its output (or runs it now).
finish_build() {
    if [ ${#pending[@]} -gt 0 ]; then
        local now=("${pending[@]}")
        pending=()
        build_rest_and_sanitized "${now[@]}"
        return
    fi
    local result=0
    wait "$build_pid" || result=$?
    build_pid=""
    cat "$build_log"
    rm -f "$build_log"
    build_log=""
    echo "(the build took $(( SECONDS - build_started )) s from its start beside the tests)"
    return $result
}

sanitized="${VORNELLE_SANITIZED:-address thread}"
[ "$sanitized" = "1" ] && sanitized="address thread"
[ "$sanitized" = "0" ] && sanitized=""
read -r -a kinds <<< "$sanitized"

tools/setup-deps.sh
stage build tools/build.sh --target VornelleTests
start_build "${kinds[0]:-}" rest
stage tests tools/ctest.sh "${VORNELLE_BUILD_DIR:-build}" "$@"
[ ${#kinds[@]} -eq 0 ] && stage rest-build finish_build

for index in "${!kinds[@]}"; do
    kind="${kinds[$index]}"
    stage "$kind-build" finish_build
    next=$(( index + 1 ))
    [ $next -lt ${#kinds[@]} ] && start_build "${kinds[$next]}"
    (unset VORNELLE_BUILD_DIR
     stage "$kind-tests" tools/sanitize.sh "$kind" --test "$@")
done
