#pragma once
#include <cstddef>
#include <cstdint>
#include <juce_core/juce_core.h>

/*  Fuzz entry points for the library's files and for pack installation, in libFuzzer's form (each
    returns 0; a broken rule aborts). Each input is written below a temporary root of its own, which
    is removed afterwards; nothing else is touched. Seed corpora are in corpus/, one folder per
    entry point, written by writeLibrarySeedCorpus.

    fuzzLibraryFile  corpus/library_file  a selector byte (which of the six library files) and the
                                          file's bytes: reading it either gives a tree of that
                                          file's kind that reads back the same once written, or
                                          moves the file aside unchanged; the file is never lost.
    fuzzPackInstall  corpus/pack_zip      an archive's bytes: installing it writes only regular
                                          preset, picture and audio files, only inside the root's
                                          folders, never into a "User" pack, and leaves no staging
                                          files; a refused archive writes nothing. */
int fuzzLibraryFile (const uint8_t* data, size_t size);
int fuzzPackInstall (const uint8_t* data, size_t size);

/** Writes the seed corpora (library_file/, pack_zip/) below folder. */
void writeLibrarySeedCorpus (const juce::File& folder);
