#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup-deps.sh
tools/build.sh
cd "${VORNELLE_BUILD_DIR:-build}"
ctest --output-on-failure --parallel "${VORNELLE_JOBS:-$(nproc)}" "$@"
