#pragma once
#include "library/PresetBrowserLayout.h"
#include "library/PresetSavePanel.h"
