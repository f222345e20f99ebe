#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite: first the normal Release
# build, then the sanitized ones (see tools/sanitize.sh): address + undefined behaviour + leaks over the
# whole suite with the fuzz corpora, and the thread sanitizer over the tests where threads meet.
# VORNELLE_SANITIZED chooses the sanitized runs: "address thread" (the default), "address", or 0 for none.
# Each stage ends with one line saying how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."

stage() {
    local name="$1" start=$SECONDS
    shift
    "$@"
    echo "stage ${name} took $(( SECONDS - start )) s"
}

tools/setup-deps.sh
stage build tools/build.sh
stage tests tools/ctest.sh "${VORNELLE_BUILD_DIR:-build}" "$@"

sanitized="${VORNELLE_SANITIZED:-address thread}"
[ "$sanitized" = "1" ] && sanitized="address thread"
[ "$sanitized" = "0" ] && sanitized=""
for kind in $sanitized; do
    (unset VORNELLE_BUILD_DIR
     stage "$kind-build" tools/sanitize.sh "$kind" --build
     stage "$kind-tests" tools/sanitize.sh "$kind" --test "$@")
done
