/*
 * Keeps presets, held as value trees, in .fx files, and turns preset names into file names and
 * back into list entries. Saving goes from tree to XML text to a temporary file that then takes
 * the target's place; loading checks the file and its parsed content before handing back a tree.
 * The same cleaning of names serves when a path is built, a preset is looked up and a product
 * folder is listed, so these steps agree on one spelling. Listing also changes the disk, since it
 * renames files to that spelling and removes identical copies.
 */
#include "core/PresetFiles.h"
#include "core/PresetXml.h"
#include "core/RegularFiles.h"
#include <unordered_set>

//==============================================================================
juce::String prettifyName (const juce::String& text)
{
    // Here `last` is the last character written, not the last one read, so skipped separators
    // leave it alone. "my_bigPad" becomes "My Big Pad": the underscore starts the second word, the
    // step from g to P the third.
    juce::String out;
    out.preallocateBytes ((size_t) text.getNumBytesAsUTF8() + 8);
    bool newWord = true;
    juce::juce_wchar last = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (c == '_' || juce::CharacterFunctions::isWhitespace (c))
        {
            newWord = true;
            continue;
        }

        // Only a capital after a small letter starts a word, so a run such as "LFO" stays whole.
        if (last != 0 && juce::CharacterFunctions::isUpperCase (c) && juce::CharacterFunctions::isLowerCase (last))
            newWord = true;

        if (newWord)
        {
            // No space before the first word, even when the input starts with a separator.
            if (out.isNotEmpty() && ! juce::CharacterFunctions::isWhitespace (last))
                out << ' ';

            last = juce::CharacterFunctions::toUpperCase (c);
            out << juce::String::charToString (last);
            newWord = false;
        }
        else
        {
            out << juce::String::charToString (c);
            last = c;
        }
    }

    return out;
}

juce::String toNativePath (const juce::String& path)
{
    const auto sep = juce::File::getSeparatorString();
    auto result = path.replace ("/", sep);

   #if JUCE_WINDOWS
    // A path rooted at a separator names no drive on Windows: "/Presets/A.fx" becomes
    // "C:\Presets\A.fx".
    if (result.startsWith (sep))
        result = "C:" + result;
   #endif

    return result;
}

void dumpTree (const juce::ValueTree& tree, const juce::File& file, int depth)
{
    const auto indent = juce::String::repeatedString ("  ", depth);
    juce::String text;
    text << indent << "<" << tree.getType().toString() << ">\r\n";

    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        const auto& value = tree.getProperty (name);
        text << indent << "  " << name.toString() << " [isObject: " << (value.isObject() ? 1 : 0)
             << "] = " << value.toString() << "\r\n";
    }

    // The node's opening part must reach the file before the recursion below, as each call appends
    // its own text. Earlier content of the file is kept.
    file.appendText (text, false, false, "\r\n");

    for (const auto& child : tree)
        dumpTree (child, file, depth + 1);

    file.appendText (indent + "</" + tree.getType().toString() + ">\r\n", false, false, "\r\n");
}

bool isPresetUsable (const juce::ValueTree& preset, int userId)
{
    // The defaults lean towards refusal: a missing "dirty" counts as dirty and a missing "price"
    // as 1, so a preset lacking both is not let through here.
    if (! (bool) preset.getProperty ("dirty", true))
        if ((int) preset.getProperty ("price", 1) == 0 || preset.getProperty ("pack").toString() == "Core")
            return true;

    if ((bool) preset.getProperty ("owned", false))
        return true;

    // Without an "asset" child this is an invalid tree, whose getProperty returns the default
    // given, so the two checks below need no validity test.
    const auto asset = preset.getChildWithName ("asset");

    if ((bool) asset.getProperty ("owned", false))
        return true;

    return (int) asset.getProperty ("producer_id", -11) == userId;
}

//==============================================================================
namespace PresetFiles
{
juce::String safeName (const juce::String& name)
{
    // Characters that separate paths or that common file systems refuse become word breaks.
    juce::String cleaned;
    cleaned.preallocateBytes ((size_t) name.getNumBytesAsUTF8() + 4);

    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        const bool refused = c < 32 || c == 127 || juce::String ("/\\:*?\"<>|").containsChar (c);
        cleaned << (refused ? juce::String (" ") : juce::String::charToString (c));
    }

    auto trimDots = [] (juce::String s)
    {
        while (s.startsWithChar ('.') || s.startsWithChar (' '))
            s = s.substring (1);

        while (s.endsWithChar ('.') || s.endsWithChar (' '))
            s = s.dropLastCharacters (1);

        return s;
    };

    // Trimming is needed on both sides of prettifyName, because dropping underscores can expose
    // new dots: "pad_." passes the first trim, becomes "Pad ." and ends as "Pad".
    auto result = trimDots (prettifyName (trimDots (cleaned)));

    // The cut may fall just after a space, hence the trimEnd.
    if (result.length() > 120)
        result = result.substring (0, 120).trimEnd();

    return result;
}

bool isInside (const juce::File& file, const juce::File& folder)
{
    // True at any depth below the folder, but not for the folder itself.
    return folder != juce::File() && file != juce::File() && file.isAChildOf (folder);
}

juce::File fileFor (const juce::File& folder, const juce::String& pack, const juce::String& name)
{
    // With pack "my_pack" and name "warm/pad" the result is "My Pack/Warm Pad.fx" under the
    // folder. An empty File means that no usable path exists, so callers must check for it.
    const auto stem = safeName (name);

    if (stem.isEmpty() || folder == juce::File())
        return {};

    auto dir = folder;

    if (pack.isNotEmpty())
    {
        const auto packName = safeName (pack);

        // A pack name with nothing left after cleaning is refused; falling back to the folder
        // itself would file the preset outside its pack.
        if (packName.isEmpty())
            return {};

        dir = folder.getChildFile (packName);
    }

    const auto file = dir.getChildFile (stem + ".fx");
    return isInside (file, folder) ? file : juce::File();
}

namespace
{
    void setError (juce::String* error, const juce::String& text)
    {
        if (error != nullptr)
            *error = text;
    }
}

juce::ValueTree read (const juce::File& file, juce::String* error)
{
    if (! file.existsAsFile())
    {
        setError (error, "file not found");
        return {};
    }

    // Checked before the text is loaded, so an oversized file does not fill memory.
    if (file.getSize() > maxFileSize)
    {
        setError (error, "file too large");
        return {};
    }

    juce::String text;

    {
        const auto in = RegularFiles::open (file);

        if (in == nullptr)
        {
            setError (error, "file cannot be opened");
            return {};
        }

        text = in->readEntireStreamAsString();
    }

    juce::String reason;
    auto tree = PresetXml::parse (text, reason);

    if (! tree.isValid())
    {
        setError (error, "not valid XML (" + reason + ")");
        return {};
    }

    // A root element with properties but no children is also rejected.
    if (tree.getNumChildren() == 0)
    {
        setError (error, "no preset content");
        return {};
    }

    return tree;
}

juce::String toText (const juce::ValueTree& preset)
{
    // An invalid tree gives no XML; the empty text then makes write report "nothing to write".
    if (const auto xml = preset.createXml())
        return xml->toString();

    return {};
}

bool replaceWithText (const juce::File& target, const juce::String& text)
{
    if (target == juce::File() || RegularFiles::isFolder (target) || ! target.getParentDirectory().createDirectory())
        return false;

    // The temporary file sits beside the target, so the final move stays in one folder. On an
    // early return its destructor deletes it, and the old target is still intact.
    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);

    {
        juce::FileOutputStream out (temp.getFile());

        if (! out.openedOk())
            return false;

        // JUCE opens an existing file for appending, so leftovers are cut off first.
        out.setPosition (0);
        out.truncate();

        if (! out.writeText (text, false, false, nullptr))
            return false;

        // Output is buffered, so a full disk may show only once flushed; the status is read after
        // that.
        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    // The text was written as UTF-8 without a byte order mark or line-ending changes, so the
    // closed file must have exactly this many bytes.
    if (temp.getFile().getSize() != (juce::int64) text.getNumBytesAsUTF8())
        return false;

    return RegularFiles::moveInPlaceOf (temp.getFile(), target);   // in place of a file, FIFO, socket or link there
}

bool write (const juce::ValueTree& preset, const juce::File& target, juce::String* error)
{
    const auto text = toText (preset);

    if (text.isEmpty())
    {
        setError (error, "nothing to write");
        return false;
    }

    if (! replaceWithText (target, text))
    {
        setError (error, "cannot write " + target.getFullPathName());
        return false;
    }

    // find picks the newest of several matches by this time. A failure to set it does not fail the
    // save.
    target.setLastModificationTime (juce::Time::getCurrentTime());
    return true;
}

juce::File find (const juce::File& userProductFolder, const juce::File& commonProductFolder, const juce::String& name)
{
    const auto stem = safeName (name);

    if (stem.isEmpty())
        return {};

    const auto fileName = stem + ".fx";

    // The order matters: a match in the user folder wins even when the common folder holds a newer
    // one.
    for (const auto& folder : { userProductFolder, commonProductFolder })
    {
        if (! folder.isDirectory())
            continue;

        const auto found = folder.findChildFiles (juce::File::findFiles, true, fileName, juce::File::FollowSymlinks::yes);

        if (found.isEmpty())
            continue;

        auto best = found.getFirst();
        auto bestTime = best.getLastModificationTime();

        for (int i = 1; i < found.size(); ++i)
        {
            const auto t = found.getReference (i).getLastModificationTime();

            // Strictly newer, so on equal times the file found first stays.
            if (t > bestTime)
            {
                best = found.getReference (i);
                bestTime = t;
            }
        }

        return best;
    }

    return {};
}

bool renameInFolder (const juce::File& file, const juce::String& newFileName)
{
    const auto target = file.getSiblingFile (newFileName);

    // Compared as strings, which respect letter case; File's own comparison ignores it on Windows
    // and macOS and would skip a case-only rename.
    if (target.getFullPathName() == file.getFullPathName())
        return true;

    if (target.getFileName().equalsIgnoreCase (file.getFileName()))
    {
        // Same name but for letter case: on a case-insensitive file system the target "exists" and is
        // this very file, so go through a temporary name and never delete anything.
        const auto temp = file.getSiblingFile (file.getFileNameWithoutExtension() + ".renaming"
                                                   + juce::String::toHexString (juce::Random::getSystemRandom().nextInt())
                                                   + file.getFileExtension());

        if (! file.moveFileTo (temp))
            return false;

        if (temp.moveFileTo (target))
            return true;

        // The second move failed, so the original name is put back.
        temp.moveFileTo (file);
        return false;
    }

    // moveFileTo would replace an existing target, so a taken name is refused.
    if (target.exists())
        return false;

    return file.moveFileTo (target);
}

namespace
{
    bool sameContent (const juce::File& a, const juce::File& b)
    {
        if (a.getSize() != b.getSize())
            return false;

        juce::MemoryBlock ma, mb;
        // A file that cannot be read counts as different, which keeps the caller from deleting it.
        return RegularFiles::read (a, ma) && RegularFiles::read (b, mb) && ma == mb;
    }
}

bool collectPresetNames (const juce::File& productFolder, juce::StringArray& list,
                         const juce::CriticalSection& listLock, const std::function<bool()>& shouldExit)
{
    // A missing folder is a completed scan with nothing in it; false is returned only when
    // shouldExit asked to stop.
    if (! productFolder.isDirectory())
        return true;

    // The paths are gathered first because the second loop renames and deletes files in the very
    // folders being walked.
    juce::Array<juce::File> files;

    for (const auto& entry : juce::RangedDirectoryIterator (productFolder, true, "*.fx", juce::File::findFiles))
    {
        if (shouldExit != nullptr && shouldExit())
            return false;

        files.add (entry.getFile());
    }

    // Names collect here without the lock, which is taken only for the final merge, so slow disk
    // work does not block the list's users and a stopped scan leaves the list unchanged.
    juce::StringArray found;

    for (const auto& file : files)
    {
        if (shouldExit != nullptr && shouldExit())
            return false;

        const auto base = file.getFileNameWithoutExtension();
        const auto display = safeName (base);

        if (display.isEmpty())
            continue;

        if (display != base)
        {
            const auto twin = file.getSiblingFile (display + ".fx");
            // Where the file system ignores case, the "twin" of "warm Pad.fx" is that same file;
            // comparing it with itself would match and delete the only copy.
            const bool caseOnly = display.equalsIgnoreCase (base);

            if (! caseOnly && twin.existsAsFile())
            {
                // The display-form twin is already listed under the same name; an identical copy is
                // redundant, a different one is left for the user.
                if (sameContent (file, twin))
                    file.deleteFile();
            }
            else if (! renameInFolder (file, display + ".fx"))
            {
                // Still under its old name, the file would not be found by its display name, so it
                // is not listed.
                continue;
            }
        }

        found.add (display);
    }

    const juce::ScopedLock sl (listLock);
    // Seeded with the current entries, the set drops repeats both against the list and within the
    // new names, while the list keeps its order.
    std::unordered_set<juce::String> present (list.begin(), list.end());

    for (const auto& name : found)
        if (present.insert (name).second)
            list.add (name);

    return true;
}

int stepIndex (const juce::StringArray& list, const juce::String& loadedName, bool forward,
               const std::function<bool (const juce::String&)>& exists)
{
    const int n = list.size();

    if (n == 0)
        return -1;

    // An unknown name gives -1, so stepping forward starts at 0. With 4 entries, going back from
    // index 0 starts at (4 + 0 - 1) % 4 = 3.
    const int k = list.indexOf (loadedName, true);
    int start = forward ? (k + 1) % n : (n + k - 1) % n;   // remainders toward zero, as C++ gives them

    if (start < 0)
        start += n;

    for (int step = 0; step < n; ++step)
    {
        // The double remainder keeps the index in range going backwards: with n = 4, start 1 and
        // step 3, -2 becomes 2. The loop visits each entry once, a loaded one last, so its own
        // index comes back if it alone exists.
        const int i = ((start + (forward ? step : -step)) % n + n) % n;

        if (exists == nullptr || exists (list[i]))
            return i;
    }

    return -1;
}
} // namespace PresetFiles
