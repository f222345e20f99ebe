#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup-deps.sh
tools/build.sh
cd "${VORNELLE_BUILD_DIR:-build}"
# Editor tests need an X display; a virtual one serves where there is none.
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    exec xvfb-run -a -s "-screen 0 1920x1080x24" ctest --output-on-failure --parallel "${VORNELLE_JOBS:-$(nproc)}" "$@"
fi
exec ctest --output-on-failure --parallel "${VORNELLE_JOBS:-$(nproc)}" "$@"
