#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite: first the normal Release
# build, then the sanitized one (address + undefined behaviour + leaks, with the fuzz corpora; see
# tools/sanitize.sh). VORNELLE_SANITIZED=0 skips the second run.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup-deps.sh
tools/build.sh
tools/ctest.sh "${VORNELLE_BUILD_DIR:-build}" "$@"
if [ "${VORNELLE_SANITIZED:-1}" != "0" ]; then
    (unset VORNELLE_BUILD_DIR; exec tools/sanitize.sh address "$@")
fi
