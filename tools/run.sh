#!/usr/bin/env bash
# Installs what is missing, builds, and starts the standalone program.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup-deps.sh
tools/build.sh --target Vornelle_Standalone
exec "${VORNELLE_BUILD_DIR:-build}/Vornelle_artefacts/Release/Standalone/Vornelle" "$@"
