/*
 * Works out the program's folder paths and a Mel-scaled frequency mapping while statics are
 * initialised. One FolderSet object holds every path, and the public constants are references into
 * it, so rebuilding the set in place changes what they show. The order of the definitions matters:
 * the folder set comes before the references, and the Mel values come before the skew power and
 * the range that use them.
 */
#include "DataFolders.h"
#include <cmath>
#include <cstdlib>

namespace
{
// A variable that is unset, blank or holds a relative path gives the fallback.
juce::File rootFromEnvironment (const char* variable, const juce::File& fallback)
{
    if (const char* value = std::getenv (variable))
    {
        const juce::String path = juce::String::fromUTF8 (value).trim();

        if (juce::File::isAbsolutePath (path))
            return juce::File (path);
    }

    return fallback;
}

struct FolderSet
{
    FolderSet() { build(); }

    // Assigns to the existing File objects, which keeps the references below valid. Each root has
    // to be set before the children derived from it.
    void build()
    {
        commonRoot      = rootFromEnvironment ("VORNELLE_COMMON_ROOT", DataFolders::defaultCommonRoot());
        commonPresets   = commonRoot.getChildFile ("Presets");
        commonDownloads = commonRoot.getChildFile ("Downloads");
        userRoot        = rootFromEnvironment ("VORNELLE_USER_ROOT", DataFolders::defaultUserRoot());
        userDownloads   = userRoot.getChildFile ("Downloads");
        settings        = userRoot.getChildFile ("Settings");
        updates         = userRoot.getChildFile ("Updates");
        library         = userRoot.getChildFile ("Library");
        userPresets     = userRoot.getChildFile ("Presets");
    }

    juce::File commonRoot, commonPresets, commonDownloads,
               userRoot, userDownloads, settings, updates, library, userPresets;
};

FolderSet folders;

double melOf (double hz) { return 2595.0 * std::log10 (1.0 + hz / 700.0); }
} // namespace

const juce::File& commonDataRoot        = folders.commonRoot;
const juce::File& commonPresetsFolder   = folders.commonPresets;
const juce::File& commonDownloadsFolder = folders.commonDownloads;
const juce::File& userDataRoot          = folders.userRoot;
const juce::File& userDownloadsFolder   = folders.userDownloads;
const juce::File& settingsFolder        = folders.settings;
const juce::File& updatesFolder         = folders.updates;
const juce::File& libraryFolder         = folders.library;
const juce::File& userPresetsFolder     = folders.userPresets;

const juce::StringArray audioFileExtensions { ".wav", ".aif", ".aiff", ".flac", ".mp3" };
const juce::StringArray imageFileExtensions { ".jpg", ".jpeg", ".png" };

const double m20    = melOf (20.0);
const double m20000 = melOf (20000.0);
const double m800   = melOf (800.0);
// Solves p^power = 0.5 for the 800 Hz position p: Mel values of about 32, 859 and 3817 give p =
// 0.219 and a power of about 0.456.
const float melSkewPower = (float) (std::log (0.5) / std::log ((m800 - m20) / (m20000 - m20)));

static juce::NormalisableRange<float> makeMelRange()
{
    juce::NormalisableRange<float> range (
        20.0f, 20000.0f,
        [] (float, float, float proportion)
        {
            // Undoes the skew first, then inverts the Mel formula: 0.5 becomes about 0.219, which
            // is 859 Mel or 800 Hz.
            double x = juce::jlimit (0.0f, 1.0f, proportion);
            if (melSkewPower != 1.0f)
                x = std::pow (x, 1.0 / (double) melSkewPower);
            return (float) ((std::pow (10.0, (m20 + (m20000 - m20) * x) / 2595.0) - 1.0) * 700.0);
        },
        [] (float, float, float hz)
        {
            double d = (2595.0 * std::log10 ((double) hz / 700.0 + 1.0) - m20) / (m20000 - m20);
            // Clamped before the power, since a frequency under 20 Hz makes d negative and a
            // fractional power of that is not a number.
            d = juce::jlimit (0.0, 1.0, d);
            return (float) (melSkewPower != 1.0f ? std::pow (d, (double) melSkewPower) : d);
        });
    range.interval = 0.1f;
    range.skew = 1.0f;
    range.symmetricSkew = false;
    return range;
}

const juce::NormalisableRange<float> melFrequencyRange = makeMelRange();

namespace DataFolders
{
juce::File defaultUserRoot()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
               .getChildFile ("Application Support").getChildFile ("Quenmark Software");
}

juce::File defaultCommonRoot()
{
    return juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory)
               .getChildFile ("Application Support").getChildFile ("Quenmark Software");
}

juce::File desktopFolder()
{
    // Read on each call, so unlike the folder constants it follows a change of the variable
    // without a refresh.
    return rootFromEnvironment ("VORNELLE_DESKTOP", juce::File::getSpecialLocation (juce::File::userDesktopDirectory));
}

void refreshFromEnvironment() { folders.build(); }
} // namespace DataFolders
