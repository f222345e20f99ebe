#pragma once
#include <juce_core/juce_core.h>
#include <juce_audio_basics/juce_audio_basics.h>

/*  Fixed places where every deliverable keeps its files, the program's file-extension lists and the
    Mel-scaled frequency range. All are built during static initialisation; nothing here creates a folder.

    The two roots are JUCE's user and common application-data folders / "Application Support" /
    "Quenmark Software". The environment variables VORNELLE_USER_ROOT and VORNELLE_COMMON_ROOT, when set,
    replace them (the test suite points them at a temporary folder). */

extern const juce::File& commonDataRoot;
extern const juce::File& commonPresetsFolder;
extern const juce::File& commonDownloadsFolder;
extern const juce::File& userDataRoot;
extern const juce::File& userDownloadsFolder;
extern const juce::File& settingsFolder;
extern const juce::File& updatesFolder;
extern const juce::File& libraryFolder;
extern const juce::File& userPresetsFolder;

/** Lower case, with the dot. */
extern const juce::StringArray audioFileExtensions;
extern const juce::StringArray imageFileExtensions;

/** Mel values of 20 Hz, 20 kHz and 800 Hz, and the skew power that puts 800 Hz at the middle of the range. */
extern const double m20, m20000, m800;
extern const float melSkewPower;

/** 20..20000 Hz, interval 0.1, mapped on the Mel scale with 800 Hz at 0.5. */
extern const juce::NormalisableRange<float> melFrequencyRange;

namespace DataFolders
{
/** The root folders JUCE gives on this machine, ignoring the environment. */
juce::File defaultUserRoot();
juce::File defaultCommonRoot();

/** The user's desktop, where the administrator's content tools write; VORNELLE_DESKTOP replaces it. */
juce::File desktopFolder();

/** Re-reads VORNELLE_USER_ROOT / VORNELLE_COMMON_ROOT and rebuilds every folder constant from them.
    Only for start-up code that sets the variables after static initialisation (the test main). */
void refreshFromEnvironment();
} // namespace DataFolders
