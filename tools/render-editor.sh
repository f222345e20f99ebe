#!/usr/bin/env bash
# Renders the top bar, a settings window with a notice and the other editor widgets to PNG files
# in /tmp/vornelle-editor (uses a virtual display when there is none). Builds the tests first.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/build.sh --target VornelleTests >/dev/null
cd "${VORNELLE_BUILD_DIR:-build}"
run=(./tests/VornelleTests --gtest_filter='EditorRender*:EditorStyleDrawing.WidgetGallery*:EditorStyleSheetIcons.IconSheet*')
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    xvfb-run -a -s "-screen 0 1920x1080x24" "${run[@]}" >/dev/null
else
    "${run[@]}" >/dev/null
fi
ls -1 /tmp/vornelle-editor/*.png
