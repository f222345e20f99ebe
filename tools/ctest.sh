#!/usr/bin/env bash
# Runs ctest in a build folder: tools/ctest.sh <build folder> [ctest arguments]. Editor tests need an X
# display; a virtual one serves where there is none.
set -euo pipefail
cd "$1"
shift
args=(--output-on-failure --parallel "${VORNELLE_JOBS:-$(nproc)}" "$@")
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    exec xvfb-run -a -s "-screen 0 1920x1080x24" ctest "${args[@]}"
fi
exec ctest "${args[@]}"
