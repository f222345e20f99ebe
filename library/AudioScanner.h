#pragma once
#include <juce_core/juce_core.h>

class LibraryManager;

/** The thread "Audio Scanner": walks its folders and their sub-folders once and records every audio
    file the library can open, files of at least LibraryManager::trackSeconds as tracks, shorter
    ones as samples. It starts walking only once the library files have been read, so the reader
    never replaces what it records.

    Each file is opened without the library lock; the lock is taken only to put that file's record in
    place. Symbolic links are followed, but a folder already walked (however it was reached) is not
    walked again, so link cycles end. Files directly in a folder named "Pelorane" and files whose
    name ends in "_p" (previews) are skipped, as are files that cannot be opened or report no
    usable sample rate. */
class AudioScanner : public juce::Thread
{
public:
    AudioScanner (LibraryManager& library, const juce::StringArray& folders);

    /** Asks the thread to stop and waits for it; it stops at the next file. */
    ~AudioScanner() override;

    void run() override;

    /** Deepest folder nesting that is walked. */
    static constexpr int maxDepth = 64;

private:
    void scanFile (const juce::File& file);

    LibraryManager& library;
    const juce::StringArray folders;
    juce::StringArray extensions;   // lower case, with the dot

    JUCE_DECLARE_NON_COPYABLE (AudioScanner)
};
