#!/usr/bin/env bash
# Configures and builds everything (program, VST3, tests, benchmarks) into build/.
# VORNELLE_BUILD_DIR, VORNELLE_BUILD_TYPE and VORNELLE_CMAKE_ARGS (extra configure arguments) choose
# another build, as tools/sanitize.sh does. VORNELLE_CONFIGURE=0 builds a configured folder without
# configuring it again (tools/test.sh, while ctest reads the folder). VORNELLE_JOBS sets the compile jobs
# (the cores by default; tools/ctest.sh takes VORNELLE_TEST_JOBS for the tests run at once).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR="${VORNELLE_BUILD_DIR:-build}"
JOBS="${VORNELLE_JOBS:-$(nproc)}"
read -r -a EXTRA_ARGS <<< "${VORNELLE_CMAKE_ARGS:-}"

# Lets ccache share objects between checkouts in different folders: paths on the command line are taken
# relative to the checkout, and __FILE__ too (-fmacro-prefix-map, CMakeLists.txt). ccache's default direct
# mode, which falls back to the preprocessor's output on a miss: the unity batches include our sources by
# their full paths, so a batch's direct hash differs from one folder to another while its preprocessed text
# does not. Depend mode (CCACHE_DEPEND) has no such fallback: with it every batch missed in another checkout.
# No include_file_mtime/ctime sloppiness: a header changed while a build reads it is never cached stale.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros}"

# Ninja, where installed, for a new build folder: it compiles a target's sources while the targets it
# links are still being built (make waits for each to end, leaving cores idle behind its slowest source).
# A folder configured before keeps its generator.
GENERATOR=()
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ] && command -v ninja >/dev/null; then
    GENERATOR=(-G Ninja)
fi

if [ "${VORNELLE_CONFIGURE:-1}" != 0 ] || [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    cmake -S . -B "$BUILD_DIR" "${GENERATOR[@]}" -DCMAKE_BUILD_TYPE="${VORNELLE_BUILD_TYPE:-Release}" "${EXTRA_ARGS[@]}" >/dev/null
fi
cmake --build "$BUILD_DIR" --parallel "$JOBS" "$@"
