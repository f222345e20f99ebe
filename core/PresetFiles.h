#pragma once
#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <functional>

/** Display form of a name: words split at "_", white space and lower-to-upper case changes, each word
    capitalised, joined by single spaces. Preset names are stored and preset files named in this form. */
juce::String prettifyName (const juce::String& text);

/** A stored "/" path made native (the identity where "/" is the separator). */
juce::String toNativePath (const juce::String& path);

/** Appends a text picture of a tree to a file (two spaces of indent per level). */
void dumpTree (const juce::ValueTree& tree, const juce::File& file, int depth = 0);

/** Whether the user may use a preset: free core content, owned presets, owned samples, or a sample the
    user produced himself. */
bool isPresetUsable (const juce::ValueTree& preset, int userId);

/** Reading, writing and finding ".fx" preset files. Names that reach a path (from files, host blobs or
    the server) always go through safeName, and every path built from them is checked to lie inside the
    folder it was built from. Nothing here deletes a file that could not be read. */
namespace PresetFiles
{
    /** Largest preset file that is read at all. */
    constexpr juce::int64 maxFileSize = 8 * 1024 * 1024;

    /** Display form of a name that is also usable as one file or folder name: no separators, no
        characters that file systems refuse, no leading or trailing dots, never "." or "..". Names made
        of ordinary characters come out exactly as prettifyName gives them. Empty when nothing is left. */
    juce::String safeName (const juce::String& name);

    /** True when file lies somewhere below folder (both taken as absolute, normalised paths). */
    bool isInside (const juce::File& file, const juce::File& folder);

    /** folder/<safe pack>/<safe name>.fx (or folder/<safe name>.fx for an empty pack); an empty file
        when a name has no safe form or the result would lie outside folder. */
    juce::File fileFor (const juce::File& folder, const juce::String& pack, const juce::String& name);

    /** Parses a preset file. Returns the "Preset" tree, or an invalid tree with a short reason in error
        when the file is missing, too large, refused by PresetXml::parse or has no child element.
        The file is never touched. */
    juce::ValueTree read (const juce::File& file, juce::String* error = nullptr);

    /** The XML text of a preset tree as it is stored (declaration, default text format). */
    juce::String toText (const juce::ValueTree& preset);

    /** Writes a preset tree as XML through a temporary file that then replaces target, and sets the
        modification time to now. On failure the old file is left as it was and false is returned. */
    bool write (const juce::ValueTree& preset, const juce::File& target, juce::String* error = nullptr);

    /** Writes text through a temporary file that then replaces target. */
    bool replaceWithText (const juce::File& target, const juce::String& text);

    /** Every file named <safe name>.fx below the user folder (recursively); when there is none, below
        the common folder. Of several the most recently modified, of equally recent ones the first found.
        An empty file when none exists. */
    juce::File find (const juce::File& userProductFolder, const juce::File& commonProductFolder,
                     const juce::String& name);

    /** Renames a file within its folder. A change of letter case alone goes through a temporary name, so
        that a case-insensitive file system never sees the target as an existing file. An existing
        different file is never overwritten. */
    bool renameInFolder (const juce::File& file, const juce::String& newFileName);

    /** Brings the ".fx" files below a product folder into display form and adds their names to list (once,
        case-sensitive) under listLock. A file whose display-form twin already exists in its folder is
        removed only when both hold the same bytes; otherwise it is left alone and listed by the twin.
        Returns false when stopped by shouldExit. */
    bool collectPresetNames (const juce::File& productFolder, juce::StringArray& list,
                             const juce::CriticalSection& listLock, const std::function<bool()>& shouldExit);

    /** The entry to load when stepping from the loaded preset: starts after (or before) it, wraps round,
        visits every entry once and returns the first for which exists is true; -1 when none. */
    int stepIndex (const juce::StringArray& list, const juce::String& loadedName, bool forward,
                   const std::function<bool (const juce::String&)>& exists);
}
