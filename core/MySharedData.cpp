#include "MySharedData.h"
#include "core/StopAndWait.h"
#include "core/SessionTree.h"
#include "core/DataFolders.h"
#include "core/Notice.h"
#include "core/RegularFiles.h"
#include "library/LibraryManager.h"
#include "library/PackInstaller.h"
#include "params/AutoMod.h"
#include "core/MidiPorts.h"
#include "editor/StyleSheet.h"
#include "core/PluginScanner.h"
#include "online/AccountData.h"
#include <cerrno>
#include <mutex>
#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
 #include <cstdio>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

const juce::String MySharedData::noUserEmail = "nobody@users.quenmark.invalid";
const juce::String MySharedData::productsPageUrl = "https://www.quenmark.com/products";

namespace
{
enum CommandIds { managePlugins = 204, downloadPlugins = 208 };

juce::CriticalSection& adminLock()
{
    static juce::CriticalSection lock;
    return lock;
}

/** Guards the creation of the device manager (there is one shared data object at a time). */
std::mutex& deviceManagerLock()
{
    static std::mutex lock;
    return lock;
}

/** The device manager when one was created; null before (any thread). */
juce::AudioDeviceManager* existingDeviceManager (const MySharedData& shared)
{
    const std::lock_guard<std::mutex> sl (deviceManagerLock());
    return shared.deviceManager.get();
}

juce::StringArray& adminList()
{
    static juce::StringArray list { "admin@quenmark.com" };
    return list;
}

/** Creates a temporary file beside target for its owner alone before a byte goes in, so that nobody
    else can open it meanwhile, and fills it; false when that fails. */
bool writeOwnerOnlyTemporary (const juce::TemporaryFile& temp, const std::function<bool (juce::OutputStream&)>& write)
{
   #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    const int fd = ::open (temp.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    ::close (fd);
   #endif

    juce::FileOutputStream out (temp.getFile(), 16384);
    if (! out.openedOk() || ! write (out))
        return false;
    out.flush();
    return ! out.getStatus().failed();
}

/** Writes a file through a temporary one made for its owner alone; the rename gives the file these
    permissions. The old file stays on failure, and a folder in the file's place is never replaced. */
bool writeForOwnerOnly (const juce::File& file, const std::function<bool (juce::OutputStream&)>& write)
{
    if (RegularFiles::isFolder (file) || ! file.getParentDirectory().createDirectory())
        return false;

    juce::TemporaryFile temp (file);
    if (! writeOwnerOnlyTemporary (temp, write))
        return false;

    // In place of an older file, or of a FIFO, a socket or a link at its name.
    return RegularFiles::moveInPlaceOf (temp.getFile(), file);
}

/** Why a settings or account file was not read: what is at its name, when that is not a file. */
juce::String whyNotReadable (const juce::File& file)
{
    const auto kind = RegularFiles::whatIsAt (file);
    return RegularFiles::isSpecial (kind) ? " (" + file.getFullPathName() + " " + RegularFiles::describe (kind) + ")" : juce::String();
}

/** Moves a folder that stands at the name of an account or settings file out of the file's way, to the
    first free name beside it ("user (moved aside)", "user (moved aside 2)", ...), with all it holds (a
    link to a folder is moved itself, never what it names), so that the file can be written in its
    place. Never deletes or replaces anything. The folder's new place, or nothing when it could not be
    moved. */
juce::File moveFolderAside (const juce::File& file)
{
    const auto parent = file.getParentDirectory();

    for (int number = 1; number <= 1000; ++number)
    {
        const auto target = parent.getChildFile (file.getFileName() + " (moved aside"
                                                 + (number > 1 ? " " + juce::String (number) : juce::String()) + ")");
        if (target.exists() || target.isSymbolicLink())
            continue;

        const auto from = file.getFullPathName(), to = target.getFullPathName();
       #if JUCE_LINUX && defined (RENAME_NOREPLACE)
        // Never in place of something made at that name meanwhile (a plain rename would replace an empty folder).
        if (::renameat2 (AT_FDCWD, from.toRawUTF8(), AT_FDCWD, to.toRawUTF8(), RENAME_NOREPLACE) == 0)
            return target;
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS)
            return {};
       #endif
        return ::rename (from.toRawUTF8(), to.toRawUTF8()) == 0 ? target : juce::File();
    }

    return {};
}

/** Moves a folder found where an account or settings file belongs out of its way (moveFolderAside) and
    says where it went, as the last sentence of a notice. */
juce::String whatBecameOfTheFolder (const juce::File& file)
{
    if (const auto keptAs = moveFolderAside (file); keptAs != juce::File())
        return " The folder is kept as " + keptAs.getFullPathName() + ".";

    return " The folder could not be moved out of the way: nothing will be saved there.";
}

/** Before an account or settings file is written: a folder that has come to stand at its name since it
    was read is moved out of the way, and the user told (what, e.g. "Settings", names the file's kind).
    False, with nothing written, when the folder cannot be moved. */
bool makeWayForFile (const juce::File& file, const juce::String& what)
{
    if (! RegularFiles::isFolder (file))
        return true;

    if (const auto keptAs = moveFolderAside (file); keptAs != juce::File())
    {
        showNotice ("A folder was in the way of " + file.getFullPathName() + "; it is kept as " + keptAs.getFullPathName() + ".");
        return true;
    }

    showNotice (what + " not saved: a folder is in the way of " + file.getFullPathName());
    return false;
}

/** Gives a finished file the name target when nothing has that name yet; never replaces what is there. */
bool nameWithoutReplacing (const juce::File& source, const juce::File& target)
{
   #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    // A new link fails on any existing name (a link included) instead of replacing it.
    if (::link (source.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
        return true;
    if (errno == EEXIST)
        return false;
   #endif
    // A file system without hard links.
    return ! target.exists() && ! target.isSymbolicLink() && source.moveFileTo (target);
}

/** Keeps a copy of an unreadable account or settings file beside it, for its owner alone. Each copy
    has a name of its own: the first name given ("user.unreadable"), then the same with a number
    ("user (2).unreadable", ...), so a later unreadable file never replaces the copy of an earlier one.
    The same bytes are kept once: a file that stays unreadable over several starts gives one copy. */
void keepUnreadableCopy (const juce::File& file, const juce::File& firstCopy)
{
    juce::MemoryBlock data;
    if (! RegularFiles::read (file, data))
        return;

    const auto folder = firstCopy.getParentDirectory();
    const auto stem = firstCopy.getFileNameWithoutExtension(), extension = firstCopy.getFileExtension();
    const auto isCopyName = [&] (const juce::String& name)
    {
        if (name == firstCopy.getFileName())
            return true;
        if (! name.startsWith (stem + " (") || ! name.endsWith (")" + extension))
            return false;
        const auto number = name.substring (stem.length() + 2, name.length() - extension.length() - 1);
        return number.isNotEmpty() && number.containsOnly ("0123456789");
    };

    for (const auto& kept : folder.findChildFiles (juce::File::findFiles, false))
    {
        juce::MemoryBlock keptData;
        if (isCopyName (kept.getFileName()) && ! kept.isSymbolicLink() && kept.getSize() == (juce::int64) data.getSize()
            && RegularFiles::read (kept, keptData) && keptData == data)
            return;
    }

    if (! folder.createDirectory())
        return;

    juce::TemporaryFile temp (firstCopy);
    if (! writeOwnerOnlyTemporary (temp, [&data] (juce::OutputStream& out) { return data.isEmpty() || out.write (data.getData(), data.getSize()); }))
        return;

    for (int number = 1; number <= 10000; ++number)
    {
        const auto target = number == 1 ? firstCopy : folder.getChildFile (stem + " (" + juce::String (number) + ")" + extension);
        if (target.exists() || target.isSymbolicLink())
            continue;
        if (nameWithoutReplacing (temp.getFile(), target))
        {
            juce::Logger::writeToLog ("An unreadable file was kept as " + target.getFullPathName());
            return;
        }
    }
}
} // namespace

//==============================================================================
void MySharedData::RecentMidi::push (const juce::uint8* raw, int numBytes) noexcept
{
    if (raw == nullptr || numBytes <= 0)
        return;

    write (slots[claim (1)], raw, numBytes);
    countPushed (1);
}

void MySharedData::RecentMidi::push (const juce::MidiBuffer& events) noexcept
{
    int total = 0;
    for (const auto meta : events)
        total += meta.numBytes > 0 ? 1 : 0;
    if (total == 0)
        return;

    // Pushed one by one, all but the newest size events would be overwritten within this call: the
    // ring moves on by all of them, and only the newest are written, where they would have landed.
    const int count = juce::jmin (total, (int) size);
    int skip = total - count;
    int index = (claim (total) + skip) % size;

    for (const auto meta : events)
    {
        if (meta.numBytes <= 0 || skip-- > 0)
            continue;
        write (slots[index], meta.data, meta.numBytes);
        index = (index + 1) % size;
    }

    countPushed (count);
}

int MySharedData::RecentMidi::claim (int count) noexcept
{
    int index = writeIndex.load (std::memory_order_relaxed), next;
    do { next = (index + count) % size; }
    while (! writeIndex.compare_exchange_weak (index, next, std::memory_order_relaxed));
    return index;
}

void MySharedData::RecentMidi::write (Slot& slot, const juce::uint8* raw, int numBytes) noexcept
{
    const int n = juce::jmin (numBytes, (int) maxBytes);

    // The claim makes this writer the slot's only one (until size more pushes wrap around to it),
    // so the sequence moves by plain stores: odd while the bytes change, even again after.
    const auto sequence = slot.sequence.load (std::memory_order_relaxed);
    slot.sequence.store (sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    std::memcpy (slot.data, raw, (size_t) n);
    if (raw[0] == 0xf0 && n == maxBytes && numBytes > maxBytes)
        slot.data[maxBytes - 1] = 0xf7;     // keep a truncated SysEx well formed
    slot.numBytes = n;
    slot.sequence.store (sequence + 2, std::memory_order_release);
}

void MySharedData::RecentMidi::countPushed (int count) noexcept
{
    // Stops counting once the ring is full (readers clamp to size).
    if (numPushed.load (std::memory_order_relaxed) < size)
        numPushed.fetch_add (count, std::memory_order_relaxed);
}

juce::MidiMessage MySharedData::RecentMidi::get (int index) const
{
    return getReceived (index).value_or (juce::MidiMessage());
}

std::optional<juce::MidiMessage> MySharedData::RecentMidi::getReceived (int index) const
{
    const auto& slot = slots[juce::jlimit (0, size - 1, index)];
    uint8_t copy[maxBytes];
    int n = 0;

    for (;;)
    {
        const auto before = slot.sequence.load (std::memory_order_acquire);
        if ((before & 1u) == 0)
        {
            n = slot.numBytes;
            std::memcpy (copy, slot.data, sizeof (copy));
            std::atomic_thread_fence (std::memory_order_acquire);
            if (slot.sequence.load (std::memory_order_relaxed) == before)
                break;
        }
        std::this_thread::yield();
    }

    if (n <= 0)
        return std::nullopt;
    return juce::MidiMessage (copy, juce::jlimit (1, (int) maxBytes, n));
}

juce::Array<juce::MidiMessage> MySharedData::RecentMidi::getAll() const
{
    juce::Array<juce::MidiMessage> all;
    for (int i = 0; i < size; ++i)
        all.add (get (i));
    return all;
}

//==============================================================================
void MySharedData::setCurrentFormat (double sampleRate, int blockSize) noexcept
{
    const auto rate = (float) sampleRate;
    juce::uint32 rateBits = 0;
    std::memcpy (&rateBits, &rate, sizeof (rateBits));
    currentFormat.store (((juce::uint64) rateBits << 32) | (juce::uint32) blockSize, std::memory_order_release);
}

double MySharedData::getCurrentSampleRate() const noexcept
{
    const auto rateBits = (juce::uint32) (currentFormat.load (std::memory_order_acquire) >> 32);
    float rate = 0.0f;
    std::memcpy (&rate, &rateBits, sizeof (rate));
    return (double) rate;
}

int MySharedData::getCurrentBlockSize() const noexcept
{
    return (int) (juce::uint32) (currentFormat.load (std::memory_order_acquire) & 0xffffffffu);
}

void MySharedData::publishDeviceSetup() noexcept
{
    setCurrentFormat (deviceSetup.sampleRate, deviceSetup.bufferSize);
}

bool MySharedData::isRunningInAuval()
{
    const auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileName();
    return exe.containsIgnoreCase ("auval");    // also matches "auvaltool"
}

MySharedData::MySharedData()
{
    deviceSetup.sampleRate = 44100.0;
    deviceSetup.bufferSize = 512;
    publishDeviceSetup();

    const bool auval = isRunningInAuval();

    if (! auval)
    {
        prepareStyleSheet();
        directory = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
        commandManager = std::make_unique<juce::ApplicationCommandManager>();
        commandManager->registerAllCommandsForTarget (this);
        commandManager->setFirstCommandTarget (this);
    }

    libraryManager = std::make_unique<LibraryManager>();

    knownPlugins.addChangeListener (this);
    formatManager.addFormat (new juce::VST3PluginFormat());   // only VST3: this build has no VST2 SDK
    {
        auto scanner = std::make_unique<CustomPluginScanner>();
        pluginScanner = scanner.get();
        knownPlugins.setCustomScanner (std::move (scanner));
    }

    {
        const auto listFile = userDataRoot.getChildFile ("plugins_nonNative.xml");
        userDataRoot.createDirectory();
        juce::MemoryBlock listData;
        if (RegularFiles::read (listFile, listData))
            if (auto xml = juce::parseXML (listData.toString()))
                knownPlugins.recreateFromXml (*xml);
    }

    // Test and fuzz runs keep fatal signals for their own handlers (a report with the stack, a saved
    // input): this one writes the crash log and then ends the process without either.
    static std::atomic<bool> crashHandlerInstalled { false };
    if (juce::SystemStats::getEnvironmentVariable ("VORNELLE_NO_CRASH_HANDLER", {}).isEmpty()
        && ! crashHandlerInstalled.exchange (true))
        juce::SystemStats::setApplicationCrashHandler (writeCrashLog);

    userData.addListener (this);
    loadUserData();

    // Installers left from an earlier run go before anything can download a new one: emptied later,
    // beside the window, the folder could lose an installer the update panel has just fetched.
    for (auto& f : updatesFolder.findChildFiles (juce::File::findFiles, false))
        f.deleteFile();

    // Start-up archives can hold hundreds of megabytes: they are unpacked beside the window, never
    // before it.
    struct StartupFilesThread final : juce::Thread
    {
        explicit StartupFilesThread (MySharedData& d) : juce::Thread ("Start-up Packs"), data (d) {}
        ~StartupFilesThread() override { StopAndWait::thread (*this); }   // stops between blocks and files
        void run() override { data.processStartupFiles ([this] { return threadShouldExit(); }); }
        MySharedData& data;
    };

    startupFilesThread = std::make_unique<StartupFilesThread> (*this);
    startupFilesThread->startThread (juce::Thread::Priority::low);

    // Written through one bitmap: a pixel at a time, each write would map the image again. Eight
    // pixels come from each step of a 64-bit generator (xorshift64*, seeded anew in every run): the
    // first frame shows the texture, and a call per pixel cost more than the rest of its making.
    noiseTexture = juce::Image (juce::Image::SingleChannel, 256, 256, false);
    {
        const juce::Image::BitmapData pixels (noiseTexture, juce::Image::BitmapData::writeOnly);
        auto state = (juce::uint64) juce::Random().nextInt64() | 1u;
        for (int y = 0; y < pixels.height; ++y)
        {
            auto* row = pixels.getLinePointer (y);
            for (int x = 0; x < pixels.width; x += 8)
            {
                state ^= state >> 12;
                state ^= state << 25;
                state ^= state >> 27;
                auto bits = state * 0x2545f4914f6cdd1dull;
                for (int b = x; b < juce::jmin (x + 8, pixels.width); ++b, bits >>= 8)
                    row[b * pixels.pixelStride] = (juce::uint8) bits;
            }
        }
    }
}

const juce::Image& MySharedData::getEdgeMask()
{
    if (! edgeMask.isValid())
    {
        edgeMask = juce::Image (juce::Image::SingleChannel, 128, 128, true);
        drawEdgeMask (edgeMask);
    }
    return edgeMask;
}

MySharedData::~MySharedData()
{
    startupFilesThread.reset();
    knownPlugins.dispatchPendingMessages();   // a change not yet written goes to the file now
    knownPlugins.removeChangeListener (this);
    if (deviceManager != nullptr)
        deviceManager->removeChangeListener (this);
    userData.removeListener (this);

    saveUserData();

    libraryManager.reset();
    commandManager.reset();
    deviceManager.reset();
}

void MySharedData::drawEdgeMask (juce::Image& image)
{
    image.clear (image.getBounds());
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);

    for (int i = 0; i < 10; ++i)
    {
        const float alpha = (float) ((i + 1) / 10.0 * (i + 1) / 10.0);
        g.setOpacity (alpha);
        const float xy = 1.5f * (float) i, size = 128.0f - 3.0f * (float) i;
        g.fillRoundedRectangle (xy, xy, size, size, 24.0f - (float) i);
    }
}

//==============================================================================
juce::String MySharedData::getEmail() const
{
    return userData.hasProperty ("email") ? userData.getProperty ("email").toString() : noUserEmail;
}

juce::String MySharedData::getUserName() const
{
    if (userData.hasProperty ("name"))
        return userData.getProperty ("name").toString();
    if (userData.hasProperty ("user_name"))
        return userData.getProperty ("user_name").toString();
    return {};
}

int MySharedData::getUserID() const
{
    return (int) userData.getProperty ("id", -1);
}

void MySharedData::setAdminAccounts (const juce::StringArray& emails)
{
    const juce::ScopedLock sl (adminLock());
    adminList() = emails;
}

juce::StringArray MySharedData::getAdminAccounts()
{
    const juce::ScopedLock sl (adminLock());
    return adminList();
}

bool MySharedData::isAdminUser() const
{
    // Exact address match (a substring test would let "xadmin@..." or "admin@x.com.evil" through).
    const auto email = getEmail().trim();
    if (email.isEmpty() || email == noUserEmail)
        return false;

    for (auto& admin : getAdminAccounts())
        if (admin.trim().equalsIgnoreCase (email))
            return true;

    return false;
}

void MySharedData::logout()
{
    suppressSave = true;
    userData.removeAllProperties (nullptr);
    userData.removeAllChildren (nullptr);
    suppressSave = false;
    saveUserData();
}

void MySharedData::mergeUserInfo (const juce::ValueTree& reply)
{
    // The account data goes to the "user" file as it is: only the fields the account knows are taken
    // from a reply, never a password, a session token or anything else the server adds.
    const auto kept = AccountData::keptFields (reply);

    for (int i = 0; i < kept.getNumProperties(); ++i)
    {
        const auto name = kept.getPropertyName (i);
        userData.setProperty (name, kept.getProperty (name), nullptr);
    }

    // An installed product's record is updated in place: the account has one per product.
    for (const auto& product : kept)
    {
        if (auto existing = userData.getChildWithName (product.getType()); existing.isValid())
            existing.copyPropertiesFrom (product, nullptr);
        else
            userData.appendChild (product.createCopy(), nullptr);
    }
}

void MySharedData::setBalance (double balance)
{
    userData.setProperty ("balance", balance, nullptr);
}

void MySharedData::saveUserData()
{
    if (juce::Time::getMillisecondCounter() < 10000)
        return;

    suppressSave = true;
    userData.setProperty ("directory", directory.getFullPathName(), nullptr);
    suppressSave = false;

    const auto file = settingsFolder.getChildFile ("user");
    if (! makeWayForFile (file, "Account data"))
        return;

    if (! writeTreeToFile (userData, file))
        juce::Logger::writeToLog ("Could not write the user data file " + file.getFullPathName());
}

void MySharedData::loadUserData()
{
    const auto file = settingsFolder.getChildFile ("user");
    juce::ValueTree loaded;

    if (const auto kind = RegularFiles::whatIsAt (file); RegularFiles::isSpecial (kind))
    {
        // A FIFO, a socket or a broken link in its place: nothing to read, and the next save puts a
        // file there.
        showNotice ("Your account data could not be read" + whyNotReadable (file) + "; you may need to sign in again.");
    }
    else if (kind == RegularFiles::Kind::folder)
    {
        // Nothing to read either; the folder is the user's and is kept, out of the way of the next save.
        showNotice ("Your account data could not be read (" + file.getFullPathName() + " is a folder); you may need to sign in again."
                    + whatBecameOfTheFolder (file));
    }
    else if (kind != RegularFiles::Kind::regular)
    {
        settingsFolder.createDirectory();
    }
    else
    {
        keepToOwner (file);   // written by an earlier version for everybody to read
        bool corrupt = false;
        loaded = readTreeFromFile (file, corrupt);

        if (corrupt || (loaded.isValid() && ! loaded.hasType ("userData")))
        {
            // Keep a copy of the unreadable file: the next save replaces "user".
            keepUnreadableCopy (file, file.getSiblingFile ("user.unreadable"));
            showNotice ("Your account data could not be read; you may need to sign in again.");
            loaded = {};
        }
    }

    // What a merge would keep, and the program's own "directory": a file written by an earlier version
    // may hold a password, a session token or other fields of a reply, which the next save leaves out.
    juce::ValueTree kept ("userData");

    if (loaded.isValid())
    {
        kept = AccountData::keptFields (loaded);

        if (const auto dir = loaded.getProperty ("directory"); dir.isString())
            kept.setProperty ("directory", dir, nullptr);
    }

    suppressSave = true;
    userData.removeAllProperties (nullptr);
    userData.removeAllChildren (nullptr);
    userData.copyPropertiesAndChildrenFrom (kept, nullptr);
    suppressSave = false;

    const auto dir = userData.getProperty ("directory").toString();
    if (dir.isNotEmpty() && juce::File::isAbsolutePath (dir) && juce::File (dir).exists())
        directory = juce::File (dir);
}

//==============================================================================
juce::File MySharedData::getSettingsFile (const juce::String& name)
{
    auto safe = juce::File::createLegalFileName (name).trim();
    if (safe.containsOnly ("."))
        safe = "_";
    return settingsFolder.getChildFile (safe + ".settings");
}

juce::ValueTree MySharedData::getSettings (const juce::String& name)
{
    const juce::Identifier type (name.isNotEmpty() ? name : juce::String ("Settings"));
    auto tree = allSettings.getChildWithName (type);

    if (tree.isValid())
        return tree;

    tree = juce::ValueTree (type);
    allSettings.appendChild (tree, nullptr);

    const auto file = getSettingsFile (name);
    if (const auto kind = RegularFiles::whatIsAt (file); RegularFiles::isSpecial (kind))
    {
        showNotice ("The settings of " + name + " could not be read" + whyNotReadable (file) + "; the defaults are used.");
    }
    else if (kind == RegularFiles::Kind::folder)
    {
        showNotice ("The settings of " + name + " could not be read (" + file.getFullPathName() + " is a folder); the defaults are used."
                    + whatBecameOfTheFolder (file));
    }
    else if (kind == RegularFiles::Kind::regular)
    {
        keepToOwner (file);
        bool corrupt = false;
        const auto loaded = readTreeFromFile (file, corrupt);

        if (loaded.isValid())
            tree.copyPropertiesAndChildrenFrom (loaded, nullptr);
        else if (corrupt)
        {
            keepUnreadableCopy (file, file.withFileExtension (".settings.unreadable"));
            showNotice ("The settings of " + name + " could not be read; the defaults are used.");
        }
    }

    return tree;
}

bool MySharedData::saveSettingsTree (const juce::String& name)
{
    return saveSettingsFile (getSettings (name), getSettingsFile (name));
}

bool MySharedData::saveSettingsFile (const juce::ValueTree& tree, const juce::File& file)
{
    if (! makeWayForFile (file, "Settings"))
        return false;

    if (writeTreeToFile (tree, file))
        return true;

    juce::Logger::writeToLog ("Could not write the settings file " + file.getFullPathName());
    return false;
}

bool MySharedData::keepToOwner (const juce::File& file)
{
   #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    struct stat info {};
    const auto name = file.getFullPathName();
    const auto* path = name.toRawUTF8();

    if (::lstat (path, &info) != 0 || ! S_ISREG (info.st_mode))
        return false;

    return (info.st_mode & (S_IRWXG | S_IRWXO)) == 0 || ::chmod (path, info.st_mode & S_IRWXU) == 0;
   #else
    return file.existsAsFile();
   #endif
}

bool MySharedData::writeTreeToFile (const juce::ValueTree& tree, const juce::File& file)
{
    return writeForOwnerOnly (file, [&tree] (juce::OutputStream& out) { tree.writeToStream (out); return true; });
}

bool MySharedData::writeTextToFile (const juce::String& text, const juce::File& file)
{
    if (! file.getParentDirectory().createDirectory())
        return false;

    juce::TemporaryFile temp (file);
    if (! temp.getFile().replaceWithText (text))
        return false;
    return RegularFiles::moveInPlaceOf (temp.getFile(), file);   // in place of a file, FIFO, socket or link there
}

juce::ValueTree MySharedData::readTreeFromFile (const juce::File& file, bool& corrupt)
{
    corrupt = false;
    if (! file.existsAsFile())
        return {};

    juce::MemoryBlock data;
    if (! RegularFiles::read (file, data))
    {
        corrupt = true;
        return {};
    }

    // Checked first: a hostile count or length must not make the reader allocate or loop without end.
    auto tree = SessionTree::readBinary (data.getData(), data.getSize());

    // A truncated stream can still yield a partial tree: accept only what writes back to the same bytes.
    if (tree.isValid())
    {
        juce::MemoryOutputStream check;
        tree.writeToStream (check);
        if (check.getDataSize() != data.getSize()
            || std::memcmp (check.getData(), data.getData(), data.getSize()) != 0)
            tree = {};
    }

    corrupt = ! tree.isValid();
    return tree;
}

//==============================================================================
juce::AudioDeviceManager& MySharedData::getDeviceManager()
{
    // A processor built on a host's thread and the message thread may both ask first: one of them
    // creates it, the other waits and gets the same one.
    const std::lock_guard<std::mutex> sl (deviceManagerLock());
    if (deviceManager == nullptr)
    {
        deviceManager = std::make_unique<juce::AudioDeviceManager>();
        deviceManager->addChangeListener (this);
    }
    return *deviceManager;
}

juce::String MySharedData::applicationSettingsName() const
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        return app->getApplicationName();
    return {};
}

void MySharedData::initAudioDevice (int numInputs, int numOutputs)
{
    auto& dm = getDeviceManager();
    auto* device = dm.getCurrentAudioDevice();

    if (numInputs < 0)
        numInputs = device != nullptr ? device->getActiveInputChannels().countNumberOfSetBits() : 1;
    if (numOutputs < 0)
        numOutputs = device != nullptr ? device->getActiveOutputChannels().countNumberOfSetBits() : 2;

    const auto name = applicationSettingsName();

    if (name.isNotEmpty())
    {
        const auto saved = getSettings (name).getProperty ("audioDevice").toString();
        if (saved.isNotEmpty())
            if (auto xml = juce::parseXML (saved))
                dm.initialise (numInputs, numOutputs, xml.get(), true, {}, nullptr);
    }

    if (dm.getCurrentAudioDevice() == nullptr)
        audioDeviceError = dm.initialise (numInputs, numOutputs, nullptr, true, {}, nullptr);
    else
        audioDeviceError.clear();

    dm.getAudioDeviceSetup (deviceSetup);
    publishDeviceSetup();
}

juce::String MySharedData::getAudioDeviceStatus()
{
    juce::StringArray lines;

    if (getDeviceManager().getCurrentAudioDevice() == nullptr)
        lines.add ("No audio device is open" + (audioDeviceError.isNotEmpty() ? ": " + audioDeviceError : juce::String()));
    if (MidiPorts::get().getAvailableInputs().isEmpty())
        lines.add ("No MIDI input device found");
    if (getDeviceManager().getDefaultMidiOutputIdentifier().isEmpty())
        lines.add ("No MIDI output chosen: notes go nowhere");

    return lines.joinIntoString ("\n");
}

//==============================================================================
void MySharedData::registerPluginInstance (InternalPlugin* plugin)
{
    if (plugin == nullptr || isRunningInAuval())
        return;
    const juce::ScopedLock sl (liveProcessorsLock);
    liveProcessors.addIfNotAlreadyThere (plugin);
}

void MySharedData::deregisterPluginInstance (InternalPlugin* plugin)
{
    const juce::ScopedLock sl (liveProcessorsLock);
    liveProcessors.removeAllInstancesOf (plugin);
}

juce::Array<InternalPlugin*> MySharedData::getLiveProcessors() const
{
    const juce::ScopedLock sl (liveProcessorsLock);
    return liveProcessors;
}

void MySharedData::prepareStyleSheet()
{
    if (isRunningInAuval() || StyleSheet::getDefault() != nullptr)
        return;
    // The style sheet deletes itself at shutdown (it is DeletedAtShutdown).
    juce::LookAndFeel::setDefaultLookAndFeel (new StyleSheet());
}

//==============================================================================
void MySharedData::processStartupFiles (const std::function<bool()>& shouldExit)
{
    const std::lock_guard<std::mutex> sl (startupFilesLock);

    // The archives in the root go through the same checks as downloaded packs.
    PackInstaller::installStartupArchives (shouldExit);
}

void MySharedData::askBackgroundWorkToStop()
{
    if (startupFilesThread != nullptr)
        startupFilesThread->signalThreadShouldExit();

    libraryManager->askThreadsToStop();
}

bool MySharedData::isProcessingStartupFiles() const
{
    return startupFilesThread != nullptr && startupFilesThread->isThreadRunning();
}

//==============================================================================
void MySharedData::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    commands.add (managePlugins, downloadPlugins);
}

void MySharedData::getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    if (commandID == managePlugins)
        result.setInfo ("Manage Plugins", "Manage the plugin list", "General", 0);
    else if (commandID == downloadPlugins)
        result.setInfo ("Download Plugins", {}, "General", 0);
}

bool MySharedData::perform (const InvocationInfo& info)
{
    if (info.commandID == managePlugins)
    {
        new PluginListWindow();   // deletes itself when closed
        return true;
    }

    if (info.commandID == downloadPlugins)
    {
        juce::URL (productsPageUrl).launchInDefaultBrowser();
        return true;
    }

    return false;
}

//==============================================================================
void MySharedData::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (auto* dm = existingDeviceManager (*this); dm != nullptr && source == dm)
    {
        juce::AudioDeviceManager::AudioDeviceSetup setup;
        dm->getAudioDeviceSetup (setup);

        if (setup.sampleRate == 0)
            return;

        deviceSetup = setup;
        publishDeviceSetup();
        midiInputs = juce::MidiInput::getAvailableDevices();
        midiOutputs = juce::MidiOutput::getAvailableDevices();

        const auto name = applicationSettingsName();
        if (auto xml = dm->createStateXml())
        {
            if (name.isNotEmpty())
            {
                getSettings (name).setProperty ("audioDevice", xml->toString(), nullptr);
                saveSettingsTree (name);
            }
        }
        return;
    }

    if (source == &knownPlugins)
    {
        if (auto xml = knownPlugins.createXml())
            if (! writeTextToFile (xml->toString(), userDataRoot.getChildFile ("plugins_nonNative.xml")))
                juce::Logger::writeToLog ("Could not write the plug-in list");
    }
}

void MySharedData::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&)
{
    if (suppressSave)
        return;

    if (tree == userData || tree.isAChildOf (userData))
        saveUserData();
}

void MySharedData::setSelectedMod (AutoMod* mod)
{
    if (selectedMod.get() == mod)
        return;
    selectedMod = mod;
    sendChangeMessage();
}

//==============================================================================
void writeCrashLog (void*)
{
    const auto trace = juce::SystemStats::getStackBacktrace().trim();
    if (trace.isEmpty())
        return;

    const auto file = userDataRoot.getChildFile ("crashLog");
    file.deleteFile();
    userDataRoot.createDirectory();
    const auto text = juce::StringArray::fromLines (trace).joinIntoString ("\r\n");
    file.replaceWithText (text, false, false, "\r\n");
}

//==============================================================================
std::shared_ptr<MySharedData> getSharedData()
{
    // Building the shared data reads files and may take a while: a second thread waits here without
    // spinning, then shares what the first one built.
    static std::mutex lock;
    static std::weak_ptr<MySharedData> holder;

    const std::lock_guard<std::mutex> sl (lock);

    if (auto existing = holder.lock())
        return existing;

    auto created = std::make_shared<MySharedData>();
    holder = created;
    return created;
}
