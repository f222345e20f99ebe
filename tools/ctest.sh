#!/usr/bin/env bash
# Runs ctest in a build folder: tools/ctest.sh <build folder> [ctest arguments]. Editor tests need an X
# display; a virtual one serves where there is none. VORNELLE_TEST_JOBS sets how many tests run at once
# (VORNELLE_JOBS is the compile jobs of tools/build.sh).
set -euo pipefail
cd "$1"
shift
# Many tests spend much of their time waiting (for a program's window, a server's reply, a timer): two
# more tests than cores keep the cores busy, which on a two-core machine takes about a quarter off the
# sanitized runs.
args=(--output-on-failure --parallel "${VORNELLE_TEST_JOBS:-$(( $(nproc) + 2 ))}" "$@")
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    exec xvfb-run -a -s "-screen 0 1920x1080x24" ctest "${args[@]}"
fi
exec ctest "${args[@]}"
