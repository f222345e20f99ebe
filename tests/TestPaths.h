#pragma once

// The folders of the checkout and build these tests run from, defined in a source the build generates
// (CMakeLists.txt). The names stay those of the definitions they replace.
extern const char vornelleSourceDir[];
extern const char vornelleVst3Path[];
extern const char vornelleStandalonePath[];
extern const char vornelleTestPluginsDir[];

#define VORNELLE_SOURCE_DIR vornelleSourceDir
#define VORNELLE_VST3_PATH vornelleVst3Path
#define VORNELLE_STANDALONE_PATH vornelleStandalonePath
#define VORNELLE_TEST_PLUGINS_DIR vornelleTestPluginsDir
