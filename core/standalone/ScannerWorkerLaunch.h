#pragma once
#include <juce_core/juce_core.h>

/** The command-line id that makes the standalone program a plug-in scan worker. */
extern const char* const scannerWorkerId;

/** True when the command line carries the scanner id: the process is then a scan worker and does
    nothing else. This build has no scan worker yet, so such a process says so and quits at once. */
bool launchScannerWorker (const juce::String& commandLine);
