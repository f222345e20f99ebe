/*
 * Drives the shared data object through getSharedData() and checks what it keeps in memory, what
 * it leaves on disk and which notices it gives. The tests work on real files, and a holder is
 * often confined to a block: when the last one goes, the next call has to build a new object from
 * the files. Notice recorders and loggers are set up before the holder, so they also catch what
 * happens while it is built. Start-up archives are unpacked on another thread, so tests that
 * depend on the outcome pump messages until that work has finished. The ring of recent MIDI
 * messages is tested by itself, against counted slots and allocations.
 */
#include <gtest/gtest.h>
#include "TestSupport.h"
#include "AllocationCounter.h"
#include "core/MySharedData.h"
#include "core/DataFolders.h"
#include "params/AutoMod.h"
#include "library/LibraryTestSupport.h"
#include "core/RegularFiles.h"
#include "SpecialFiles.h"
#include <atomic>
#include <iostream>
#include <string_view>
#include <thread>

namespace
{
// Reads the account file straight from disk, past any live object, so a test sees what has been
// saved and not what is merely in memory.
juce::ValueTree readUserFile()
{
    // The flag is not passed on, so a caller that needs a real tree has to check isValid() itself,
    // as the logout test does.
    bool corrupt = false;
    return MySharedData::readTreeFromFile (settingsFolder.getChildFile ("user"), corrupt);
}

// Starts each test that uses it without a settings folder and without an updates folder. Only
// these two are removed here, so a test that writes presets, downloads or files in the user data
// root has to delete them itself. Nothing is cleaned up afterwards: what a test leaves in the
// settings folder stays until the next SetUp.
struct SharedDataTest : ::testing::Test
{
    void SetUp() override
    {
        settingsFolder.deleteRecursively();
        updatesFolder.deleteRecursively();
    }
};
} // namespace

TEST_F (SharedDataTest, HoldersShareOneObjectAndTheNextOneRereadsTheFiles)
{
    {
        // Both pointers live in this block alone. When it ends the object has no holder left,
        // which is what forces the later getSharedData() to read the files again.
        auto a = getSharedData();
        auto b = getSharedData();
        EXPECT_EQ (a.get(), b.get());
        a->getUserData().setProperty ("email", "someone@example.com", nullptr);
    }

    // Read after both holders are gone, so this alone does not tell whether the change or the
    // release wrote the file; the next test looks while a holder is still alive.
    EXPECT_EQ (readUserFile().getProperty ("email").toString(), "someone@example.com");

    auto fresh = getSharedData();
    EXPECT_EQ (fresh->getEmail(), "someone@example.com");
}

TEST_F (SharedDataTest, PropertyChangesInsideTheAccountTreeSaveButNewChildrenDoNot)
{
    auto sd = getSharedData();
    juce::ValueTree child ("profile");
    sd->getUserData().appendChild (child, nullptr);
    // This holds whether the file lacks the child or does not exist yet, because asking an invalid
    // tree for a child gives an invalid tree.
    EXPECT_FALSE (readUserFile().getChildWithName ("profile").isValid());

    // A ValueTree is a handle to a shared node, so this changes the child inside the account tree
    // as well. The save it sets off writes the whole tree, and so brings in the child whose adding
    // saved nothing.
    child.setProperty ("city", "Lyon", nullptr);
    EXPECT_EQ (readUserFile().getChildWithName ("profile").getProperty ("city").toString(), "Lyon");
}

TEST_F (SharedDataTest, LogoutLeavesOnlyTheDirectory)
{
    auto sd = getSharedData();
    // The type of the reply's root differs from that of the account tree; the merge takes the
    // fields and does not depend on that name.
    sd->mergeUserInfo (juce::ValueTree ("r", { { "id", 7 }, { "email", "x@y.z" } }));
    EXPECT_TRUE (sd->isLoggedIn());
    sd->logout();

    const auto saved = readUserFile();
    ASSERT_TRUE (saved.isValid());
    // One property in all, together with the next check, proves that the id and the email are gone
    // and not just blanked.
    EXPECT_EQ (saved.getNumProperties(), 1);
    EXPECT_TRUE (saved.hasProperty ("directory"));
    EXPECT_EQ (saved.getNumChildren(), 0);
    EXPECT_FALSE (sd->isLoggedIn());
    // Without an account the getter falls back to this constant, so callers must compare with it
    // to detect a missing email.
    EXPECT_EQ (sd->getEmail(), MySharedData::noUserEmail);
}

TEST_F (SharedDataTest, MergeKeepsOnlyKnownFieldsAndOneRecordPerProduct)
{
    auto sd = getSharedData();
    // The reply mixes three fields that are to be kept with three that must not be stored. The two
    // children added below do the same one level down: one holds nothing but a token, the other a
    // version beside a license.
    juce::ValueTree reply ("response", { { "id", 7 }, { "name", "Ann" }, { "balance", 3 },
                                         { "token", "session-token" }, { "password", "hunter2" }, { "api_key", "k-123" } });
    reply.appendChild (juce::ValueTree ("userInfo", { { "token", "nested-token" } }), nullptr);
    reply.appendChild (juce::ValueTree ("Vornelle", { { "version", 9.2 }, { "license", "L-1" } }), nullptr);
    sd->mergeUserInfo (reply);

    // The second merge brings the same product with 9.3 instead of 9.2. Appending would leave two
    // children, and keeping the first would leave 9.2; the checks below rule out both.
    reply.getChildWithName ("Vornelle").setProperty ("version", 9.3, nullptr);
    sd->mergeUserInfo (reply);

    const auto user = sd->getUserData();
    EXPECT_EQ (sd->getUserName(), "Ann");
    EXPECT_EQ ((int) user["balance"], 3);
    for (auto* secret : { "token", "password", "api_key" })
        EXPECT_FALSE (user.hasProperty (secret)) << secret;
    EXPECT_FALSE (user.getChildWithName ("userInfo").isValid());

    // The newest version is the one read, and the record is not repeated.
    ASSERT_EQ (user.getNumChildren(), 1);
    EXPECT_EQ ((double) user.getChildWithName ("Vornelle")["version"], 9.3);
    // The single property left is the version, so the license was dropped from the child record
    // too.
    EXPECT_EQ (user.getChildWithName ("Vornelle").getNumProperties(), 1);

    juce::MemoryBlock onDisk;
    ASSERT_TRUE (settingsFolder.getChildFile ("user").loadFileAsData (onDisk));
    // The raw bytes are searched instead of a parsed tree, so a secret would be found under any
    // property name and at any depth. The view does not own the bytes: onDisk has to outlive it.
    const std::string_view bytes (static_cast<const char*> (onDisk.getData()), onDisk.getSize());
    // The control for the loop below: a kept value is found as plain text in this format, so not
    // finding a secret means something.
    EXPECT_NE (bytes.find ("Ann"), std::string_view::npos);
    for (auto* secret : { "session-token", "hunter2", "k-123", "nested-token", "L-1" })
        EXPECT_EQ (bytes.find (secret), std::string_view::npos) << secret;
    sd->logout();
}

TEST_F (SharedDataTest, SecretsAnEarlierVersionStoredAreDroppedWhenTheAccountIsRead)
{
    juce::ValueTree stored ("userData", { { "id", 42 }, { "email", "ada@example.com" }, { "directory", "/tmp" },
                                          { "token", "session-token" }, { "password", "hunter2" } });
    stored.appendChild (juce::ValueTree ("Vornelle", { { "version", 9.2 }, { "license", "L-1" } }), nullptr);
    // Written before there is a holder, so that building the object has to read this file. The
    // license inside the product's child checks that the clean-up goes below the top level.
    ASSERT_TRUE (MySharedData::writeTreeToFile (stored, settingsFolder.getChildFile ("user")));

    {
        auto sd = getSharedData();
        const auto user = sd->getUserData();
        EXPECT_EQ (sd->getUserID(), 42);
        EXPECT_EQ (sd->getEmail(), "ada@example.com");
        EXPECT_EQ (user["directory"].toString(), "/tmp");
        EXPECT_EQ ((double) user.getChildWithName ("Vornelle")["version"], 9.2);
        EXPECT_FALSE (user.hasProperty ("token"));
        EXPECT_FALSE (user.hasProperty ("password"));
        EXPECT_FALSE (user.getChildWithName ("Vornelle").hasProperty ("license"));
    }

    // Written again when the last holder goes, without them.
    juce::MemoryBlock onDisk;
    ASSERT_TRUE (settingsFolder.getChildFile ("user").loadFileAsData (onDisk));
    const std::string_view bytes (static_cast<const char*> (onDisk.getData()), onDisk.getSize());
    // Again a value that must be found, so that the searches for the secrets are known to work on
    // these bytes.
    EXPECT_NE (bytes.find ("ada@example.com"), std::string_view::npos);
    for (auto* secret : { "session-token", "hunter2", "L-1" })
        EXPECT_EQ (bytes.find (secret), std::string_view::npos) << secret;
}

TEST_F (SharedDataTest, AccountAndSettingsFilesAreForTheirOwnerOnly)
{
    // Files an earlier version left readable by everybody, one of them unreadable.
    const auto userFile = settingsFolder.getChildFile ("user");
    const auto wide = MySharedData::getSettingsFile ("Wide");
    const auto broken = MySharedData::getSettingsFile ("Broken Wide");
    ASSERT_TRUE (MySharedData::writeTreeToFile (juce::ValueTree ("userData", { { "email", "ada@example.com" } }), userFile));
    ASSERT_TRUE (MySharedData::writeTreeToFile (juce::ValueTree ("Wide", { { "a", 1 } }), wide));
    ASSERT_TRUE (broken.replaceWithText ("not a tree"));
    // Done after all three writes, since a write sets the mode itself. 0644 lets group and others
    // read, which is the state to be narrowed.
    for (const auto& f : { userFile, wide, broken })
        ASSERT_EQ (::chmod (f.getFullPathName().toRawUTF8(), 0644), 0);

    vntest::NoticeRecorder notices;
    auto sd = getSharedData();
    EXPECT_EQ (vntest::permissionsOf (userFile), 0600);   // narrowed when read
    EXPECT_EQ ((int) sd->getSettings ("Wide")["a"], 1);
    EXPECT_EQ (vntest::permissionsOf (wide), 0600);
    sd->getSettings ("Broken Wide");
    // The file name ends in .settings, and replacing that extension with .settings.unreadable
    // gives the name of the kept copy. The copy holds the same data, so it has to be as narrow as
    // the original.
    EXPECT_EQ (vntest::permissionsOf (broken.withFileExtension (".settings.unreadable")), 0600);

    // Every write makes them so, whatever the process's file mode mask.
    const auto previousMask = ::umask (0);
    // Changing a property saves the account file by itself; the settings file needs the explicit
    // save on the next line.
    sd->getUserData().setProperty ("name", "Ada", nullptr);
    EXPECT_TRUE (sd->saveSettingsTree ("Fresh"));
    ::umask (previousMask);
    EXPECT_EQ (vntest::permissionsOf (userFile), 0600);
    EXPECT_EQ (vntest::permissionsOf (MySharedData::getSettingsFile ("Fresh")), 0600);
    EXPECT_EQ (readUserFile()["name"].toString(), "Ada");
    sd->logout();
}

// A folder where the account or a settings file belongs is the user's: it is moved aside with all it
// holds, the user is told, and the file is written in its place. Found when the file is read (at start)
// or when it is written (a folder made meanwhile).
TEST_F (SharedDataTest, AFolderWhereTheAccountOrSettingsAreIsMovedAsideToldAndTheFileWrittenInItsPlace)
{
    // The first round puts the folders there before the object is built, so reading meets them.
    // The second makes them once both files have been looked for, so that saving meets them.
    for (const bool madeMeanwhile : { false, true })
    {
        SCOPED_TRACE (madeMeanwhile ? "made while the program runs" : "there at start");
        settingsFolder.deleteRecursively();
        const auto userFile = settingsFolder.getChildFile ("user"), settingsFile = MySharedData::getSettingsFile ("Odd");
        // An ASSERT that fails in here returns from the lambda and not from the test, which then
        // goes on and fails at the later checks.
        const auto makeFolders = [&]
        {
            for (const auto& f : { userFile, settingsFile })
            {
                ASSERT_TRUE (f.getChildFile ("inside").createDirectory());
                ASSERT_TRUE (f.getChildFile ("inside").getChildFile ("keep.txt").replaceWithText ("kept " + f.getFileName()));
            }
        };
        // An earlier folder moved aside keeps its name: this one takes the next.
        ASSERT_TRUE (settingsFolder.getChildFile ("user (moved aside)").createDirectory());
        ASSERT_TRUE (settingsFolder.getChildFile ("user (moved aside)").getChildFile ("older.txt").replaceWithText ("older"));
        // The plain "(moved aside)" name of the account is taken by the older folder, so the
        // number 2 is expected. Nothing was moved aside for the settings, so they get the name
        // without a number.
        const auto userAside = settingsFolder.getChildFile ("user (moved aside 2)");
        const auto settingsAside = settingsFolder.getChildFile ("Odd.settings (moved aside)");

        if (! madeMeanwhile)
            makeFolders();

        // Set up before the holder, because the account is read while the object is built and its
        // notice would otherwise be missed.
        vntest::NoticeRecorder notices;
        {
            auto sd = getSharedData();
            // This request also makes the object look for the settings file now. In the second
            // round that has to happen before makeFolders(), or the folder would be met by the
            // read and told in the other wording.
            EXPECT_EQ (sd->getSettings ("Odd").getNumProperties(), 0);
            if (madeMeanwhile)
                makeFolders();

            // What the user sets in this run: a setting, and the sign-in.
            sd->getSettings ("Odd").setProperty ("size", 3, nullptr);
            EXPECT_TRUE (sd->saveSettingsTree ("Odd"));
            sd->mergeUserInfo (juce::ValueTree ("reply", { { "id", 7 }, { "email", "ada@example.com" } }));
        }

        // Fetched after the block, so notices given when the last holder goes are among them.
        const auto told = notices.get();
        // A folder met while saving has cost nothing, so the notice says only where it is kept.
        // One met while reading also tells what could not be read and what follows from that.
        if (madeMeanwhile)
        {
            for (const auto& [file, aside] : { std::pair { userFile, userAside }, std::pair { settingsFile, settingsAside } })
                EXPECT_TRUE (told.contains ("A folder was in the way of " + file.getFullPathName() + "; it is kept as "
                                            + aside.getFullPathName() + ".")) << told.joinIntoString ("\n");
        }
        else
        {
            EXPECT_TRUE (told.contains ("Your account data could not be read (" + userFile.getFullPathName() + " is a folder); you may need to sign in again."
                                        " The folder is kept as " + userAside.getFullPathName() + ".")) << told.joinIntoString ("\n");
            EXPECT_TRUE (told.contains ("The settings of Odd could not be read (" + settingsFile.getFullPathName() + " is a folder); the defaults are used."
                                        " The folder is kept as " + settingsAside.getFullPathName() + ".")) << told.joinIntoString ("\n");
        }
        // Two files, two notices: the later reads and saves of the same run must not report a
        // folder again.
        EXPECT_EQ (told.size(), 2) << told.joinIntoString ("\n");

        // The folders with all they held, and the earlier one as it was.
        EXPECT_EQ (userAside.getChildFile ("inside/keep.txt").loadFileAsString(), "kept user");
        EXPECT_EQ (settingsAside.getChildFile ("inside/keep.txt").loadFileAsString(), "kept Odd.settings");
        EXPECT_EQ (settingsFolder.getChildFile ("user (moved aside)/older.txt").loadFileAsString(), "older");

        // The files in their place, which the next start reads without a word.
        EXPECT_EQ (RegularFiles::whatIsAt (userFile), RegularFiles::Kind::regular);
        EXPECT_EQ (RegularFiles::whatIsAt (settingsFile), RegularFiles::Kind::regular);

        vntest::NoticeRecorder again;
        {
            auto sd = getSharedData();
            // The size and the id were set after the folders had been met, so finding them in a
            // new object proves that the saves reached the new files.
            EXPECT_EQ ((int) sd->getSettings ("Odd")["size"], 3);
            EXPECT_EQ (sd->getUserID(), 7);
            EXPECT_EQ (sd->getEmail(), "ada@example.com");
            sd->logout();
        }
        EXPECT_TRUE (again.get().isEmpty()) << again.get().joinIntoString ("\n");
    }
}

TEST_F (SharedDataTest, ASocketOrABrokenLinkWhereTheAccountOrSettingsAreIsToldAndTheNextSaveReplacesIt)
{
    using vntest::special::What;

    for (const auto what : { What::socket, What::fifo, What::linkLoop, What::danglingLink })
    {
        SCOPED_TRACE (vntest::special::describe (what));
        // Each kind starts from an empty folder, since the previous round left regular files at
        // both paths.
        settingsFolder.deleteRecursively();
        const auto userFile = settingsFolder.getChildFile ("user"), settingsFile = MySharedData::getSettingsFile ("Odd");
        ASSERT_TRUE (vntest::special::make (what, userFile));
        ASSERT_TRUE (vntest::special::make (what, settingsFile));
        const vntest::special::RemovedAfter removed { { userFile, settingsFile } };
        // Taken before the object exists, because the save later puts a regular file at this path.
        // Both paths were made the same way, so one description serves for both notices.
        const auto isThere = RegularFiles::describe (RegularFiles::whatIsAt (userFile));

        vntest::NoticeRecorder notices;
        {
            auto sd = getSharedData();
            // An unreadable settings file gives an empty tree and not an invalid one, so the
            // property can be set on it at once.
            EXPECT_EQ (sd->getSettings ("Odd").getNumProperties(), 0);
            sd->getSettings ("Odd").setProperty ("size", 3, nullptr);
            EXPECT_TRUE (sd->saveSettingsTree ("Odd"));
            // No explicit save is needed for the account: the change to its tree writes the file,
            // in place of what was there.
            sd->getUserData().setProperty ("name", "Ada", nullptr);
        }

        const auto told = notices.get();
        EXPECT_TRUE (told.contains ("Your account data could not be read (" + userFile.getFullPathName() + " " + isThere
                                    + "); you may need to sign in again.")) << told.joinIntoString ("\n");
        EXPECT_TRUE (told.contains ("The settings of Odd could not be read (" + settingsFile.getFullPathName() + " " + isThere
                                    + "); the defaults are used.")) << told.joinIntoString ("\n");

        // Replaced by files, which the next start reads without a word.
        EXPECT_EQ (RegularFiles::whatIsAt (userFile), RegularFiles::Kind::regular);
        EXPECT_EQ (RegularFiles::whatIsAt (settingsFile), RegularFiles::Kind::regular);
        EXPECT_FALSE (settingsFolder.getChildFile ("user.gone").exists());   // nothing written through a link

        vntest::NoticeRecorder again;
        {
            auto sd = getSharedData();
            EXPECT_EQ ((int) sd->getSettings ("Odd")["size"], 3);
            EXPECT_EQ (sd->getUserData()["name"].toString(), "Ada");
            sd->logout();
        }
        EXPECT_TRUE (again.get().isEmpty()) << again.get().joinIntoString ("\n");
    }
}

TEST_F (SharedDataTest, AdminCheckIsAnExactCaseInsensitiveMatch)
{
    // The list is set and read through the class, not through an object, so it outlasts this
    // test's holder and has to be put back at the end.
    const auto previous = MySharedData::getAdminAccounts();
    MySharedData::setAdminAccounts ({ "boss@quenmark.com" });
    auto sd = getSharedData();

    // The first two differ only in case and must match. The next has a character too many in front
    // and the fourth continues after the name, so a search for the text or a comparison of one end
    // would wrongly accept them. An empty email must not match either.
    const std::pair<const char*, bool> cases[] = {
        { "BOSS@Quenmark.com", true },
        { "boss@quenmark.com", true },
        { "xboss@quenmark.com", false },
        { "boss@quenmark.com.evil.net", false },
        { "", false },
    };
    for (auto& [email, expected] : cases)
    {
        sd->getUserData().setProperty ("email", email, nullptr);
        EXPECT_EQ (sd->isAdminUser(), expected) << email;
    }
    sd->logout();
    // Logging out removes the email, and the right goes with it, although the list of accounts is
    // still set.
    EXPECT_FALSE (sd->isAdminUser());
    MySharedData::setAdminAccounts (previous);
}

TEST_F (SharedDataTest, SettingsAreReadOnceAndKeptAfterTheFileGoes)
{
    // The root's type is deliberately not the product's name: the tree handed out below has the
    // type TestProduct, whatever the file says.
    juce::ValueTree stored ("whatever", { { "armToRec", true } });
    const auto file = MySharedData::getSettingsFile ("TestProduct");
    ASSERT_TRUE (MySharedData::writeTreeToFile (stored, file));

    auto sd = getSharedData();
    auto s = sd->getSettings ("TestProduct");
    EXPECT_TRUE (s.hasType ("TestProduct"));
    EXPECT_TRUE ((bool) s.getProperty ("armToRec"));

    // With the file gone, the value read next can only come from memory.
    file.deleteFile();
    EXPECT_TRUE ((bool) sd->getSettings ("TestProduct").getProperty ("armToRec"));
    // For a ValueTree, == asks whether both handles refer to the same node. So each request hands
    // out the one shared tree, not an equal copy, and a change by one user is seen by the others.
    EXPECT_EQ (sd->getSettings ("TestProduct"), s);
    // A name without a file gives an empty tree, so callers can read their defaults from it
    // without a special case.
    EXPECT_EQ (sd->getSettings ("Unknown").getNumProperties(), 0);
}

TEST_F (SharedDataTest, SettingsNamesNeverLeaveTheSettingsFolder)
{
    // Two names climb upwards, one contains a separator and one looks like a Windows path.
    // isAChildOf also accepts deeper descendants, so this checks that the file stays inside the
    // folder, not that it lies directly in it.
    for (auto name : { "../../evil", "..", "a/b", "C:\\x" })
        EXPECT_TRUE (MySharedData::getSettingsFile (name).isAChildOf (settingsFolder)) << name;
}

TEST_F (SharedDataTest, CorruptFilesKeepDefaultsAreReportedAndNotDeleted)
{
    // SetUp has removed the folder, and these files are written directly instead of through
    // writeTreeToFile, so it has to be made first.
    settingsFolder.createDirectory();
    const auto userFile = settingsFolder.getChildFile ("user");
    ASSERT_TRUE (userFile.replaceWithText ("this is not a value tree"));
    const auto settingsFile = MySharedData::getSettingsFile ("Broken");
    juce::MemoryOutputStream good;
    juce::ValueTree ("x", { { "a", 1 }, { "b", "some text here" } }).writeToStream (good);
    // Half of a valid stream starts correctly and ends partway, unlike the account file above,
    // which is wrong from its first byte.
    ASSERT_TRUE (settingsFile.replaceWithData (good.getData(), good.getDataSize() / 2));   // truncated

    vntest::NoticeRecorder notices;
    {
        auto sd = getSharedData();
        // The account falls back to an empty tree of the usual type, with -1 standing for no user.
        EXPECT_TRUE (sd->getUserData().hasType ("userData"));
        EXPECT_EQ (sd->getUserID(), -1);
        EXPECT_EQ (sd->getSettings ("Broken").getNumProperties(), 0);
        // Looked at while the holder is alive: reading a damaged settings file leaves it in its
        // place.
        EXPECT_TRUE (settingsFile.existsAsFile());
    }
    // One notice for each damaged file.
    EXPECT_EQ (notices.get().size(), 2);
    EXPECT_EQ (settingsFolder.getChildFile ("user.unreadable").loadFileAsString(), "this is not a value tree");
}

// Each unreadable file is the user's data: a later one is kept beside the copy of an earlier one, and
// a file that stays unreadable over several starts is kept once.
TEST_F (SharedDataTest, EveryUnreadableFileKeepsACopyOfItsOwn)
{
    // Each file is paired with what makes the object read it. The account is read while the object
    // is built, so nothing more is needed; a settings file is read when it is first asked for.
    const std::pair<juce::File, std::function<void (MySharedData&)>> cases[] = {
        { settingsFolder.getChildFile ("user"), [] (MySharedData&) {} },
        { MySharedData::getSettingsFile ("Broken"), [] (MySharedData& sd) { sd.getSettings ("Broken"); } },
    };

    for (const auto& entry : cases)
    {
        const auto& file = entry.first;
        const auto& read = entry.second;
        settingsFolder.deleteRecursively();
        // One call is one start of the program: it puts the content in place, builds the object
        // and releases it again on return. The recorder is there so the notices have somewhere to
        // go; they are not checked here.
        const auto startWith = [&] (const juce::String& content)
        {
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
            ASSERT_TRUE (file.replaceWithText (content));
            vntest::NoticeRecorder notices;
            auto sd = getSharedData();
            read (*sd);
        };
        startWith ("first unreadable content");
        startWith ("second unreadable content");
        // The same content as at the start before, which must not lead to a third copy.
        startWith ("second unreadable content");

        juce::StringArray kept;
        // Copies are found by their ending and compared by content, so the test does not rely on
        // how a second copy is named.
        for (const auto& f : settingsFolder.findChildFiles (juce::File::findFiles, false, "*.unreadable"))
        {
            kept.add (f.loadFileAsString());
            EXPECT_EQ (vntest::permissionsOf (f), 0600) << f.getFileName();
        }
        // The order in which a folder lists its files is not fixed, so the contents are sorted
        // before the comparison.
        kept.sort (false);
        EXPECT_EQ (kept, juce::StringArray ({ "first unreadable content", "second unreadable content" })) << file.getFileName();
    }
}

TEST_F (SharedDataTest, DeviceChangeWithoutRateWritesNothing)
{
    auto sd = getSharedData();
    auto& dm = sd->getDeviceManager();
    // Called directly, as the manager's own change message would do, so there is no need to wait
    // for the message loop.
    sd->changeListenerCallback (&dm);
    // SetUp removed the folder, so a .settings file found here could only have been written since.
    EXPECT_FALSE (settingsFolder.findChildFiles (juce::File::findFiles, false, "*.settings").size() > 0);
    EXPECT_DOUBLE_EQ (sd->deviceSetup.sampleRate, 44100.0);
}

// A processor built on a host's thread and the message thread may both be the first to ask for the
// shared data and its device manager: they get one of each (under the thread sanitizer: without a race).
TEST_F (SharedDataTest, FirstRequestsFromTwoThreadsGetOneObjectAndOneDeviceManager)
{
    // The pointers are declared inside the loop, so each round ends without a holder and the next
    // one races for the first request again.
    for (int round = 0; round < 3; ++round)
    {
        std::shared_ptr<MySharedData> got[2];
        juce::AudioDeviceManager* managers[2] {};
        std::atomic<int> ready { 0 };
        std::vector<std::thread> threads;

        for (int i = 0; i < 2; ++i)
            threads.emplace_back ([&, i]
            {
                // A starting gate: each thread counts itself and spins until both are there, so
                // that the two requests fall as close together as possible.
                for (++ready; ready.load() < 2;) {}
                // Each thread writes to a slot of its own, and the slots are read after the join,
                // so the test itself adds no race. The index is captured by value because the loop
                // variable moves on while the threads run.
                got[i] = getSharedData();
                managers[i] = &got[i]->getDeviceManager();
            });
        for (auto& t : threads)
            t.join();

        ASSERT_NE (got[0], nullptr);
        EXPECT_EQ (got[0], got[1]);
        EXPECT_EQ (managers[0], managers[1]);
    }
}

TEST_F (SharedDataTest, ProcessorsRegisterOnce)
{
    auto sd = getSharedData();
    // There is no plugin at this address; it serves as a distinct value to be listed. Nothing that
    // runs while it is registered may use it as a plugin, and it has to be deregistered before the
    // object goes.
    auto* fake = reinterpret_cast<InternalPlugin*> (sd.get());
    sd->registerPluginInstance (fake);
    sd->registerPluginInstance (fake);
    EXPECT_EQ (sd->getLiveProcessors().size(), 1);
    // One removal empties the list although there were two registrations: they are not counted.
    sd->deregisterPluginInstance (fake);
    EXPECT_TRUE (sd->getLiveProcessors().isEmpty());
}

TEST_F (SharedDataTest, CommandsAndImages)
{
    auto sd = getSharedData();
    juce::Array<juce::CommandID> ids;
    sd->getAllCommands (ids);
    // Comparing the arrays checks the order of the commands as well as their number.
    EXPECT_EQ (ids, juce::Array<juce::CommandID> ({ 204, 208 }));
    juce::ApplicationCommandInfo info (204);
    sd->getCommandInfo (204, info);
    EXPECT_EQ (info.shortName, "Manage Plugins");
    // An unknown command is declined, which lets the caller pass it on to another target.
    EXPECT_FALSE (sd->perform (juce::ApplicationCommandTarget::InvocationInfo (999)));

    const auto& edgeMask = sd->getEdgeMask();
    EXPECT_EQ (edgeMask.getWidth(), 128);
    // The corner is fully transparent and the middle, 64 of 128 each way, fully opaque.
    EXPECT_EQ (edgeMask.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (edgeMask.getPixelAt (64, 64).getAlpha(), 255);
    EXPECT_EQ (sd->noiseTexture.getWidth(), 256);
}

namespace
{
/** The notices that tell of a refused archive. */
juce::StringArray failures (vntest::NoticeRecorder& notices)
{
    // Picked by prefix because the recorder also holds other notices, such as the one that an
    // archive is being installed. Their order is kept, so a joined text can be compared as a
    // whole.
    juce::StringArray told;
    for (const auto& n : notices.get())
        if (n.startsWith ("Install Failed"))
            told.add (n);
    return told;
}

/** Notes the thread each start-up archive is unpacked on (from its log line) while it is the logger. */
struct StartupPackLog : juce::Logger
{
    // The logger is global to the process, so the previous one is remembered here and put back by
    // the destructor. Two such loggers must therefore end in the reverse order of their making.
    StartupPackLog() : previous (juce::Logger::getCurrentLogger())  { juce::Logger::setCurrentLogger (this); }
    ~StartupPackLog() override                                    { juce::Logger::setCurrentLogger (previous); }

    void logMessage (const juce::String& message) override
    {
        if (message.contains ("unpacked at start"))
        {
            // Lines arrive on the unpacking thread while the test reads the result on its own, so
            // both sides take the lock.
            const juce::ScopedLock sl (lock);
            onMessageThread.add (juce::MessageManager::getInstance()->isThisTheMessageThread());
        }
    }

    bool unpackedOffTheMessageThread()
    {
        const juce::ScopedLock sl (lock);
        // False as long as nothing was noted, so a start that unpacked no archive at all cannot
        // pass for one that did it on the right thread.
        return ! onMessageThread.isEmpty() && ! onMessageThread.contains (true);
    }

    juce::String describe()
    {
        const juce::ScopedLock sl (lock);
        // Counts for the failure message: entries of true and false would give "2 unpacked, 1 of
        // them on the message thread".
        int onIt = 0;
        for (auto b : onMessageThread)
            onIt += b ? 1 : 0;
        return juce::String (onMessageThread.size()) + " unpacked, " + juce::String (onIt) + " of them on the message thread";
    }

    juce::Logger* previous;
    juce::CriticalSection lock;
    // One entry for each matching line, true when it was logged on the message thread; guarded by
    // lock.
    juce::Array<bool> onMessageThread;
};
} // namespace

TEST (SharedDataStartup, PacksUnpackOnlyContentOverwritingAtEveryStartAndUpdatesAreEmptied)
{
    userDataRoot.createDirectory();
    updatesFolder.createDirectory();
    // Something for the start to clear away: the updates folder has to be empty afterwards.
    ASSERT_TRUE (updatesFolder.getChildFile ("old-installer.bin").replaceWithText ("x"));
    ASSERT_TRUE (settingsFolder.createDirectory());
    // An account to be protected: the archive below carries a Settings/user entry that would
    // replace it.
    ASSERT_TRUE (MySharedData::writeTreeToFile (juce::ValueTree ("userData", { { "email", "keep@me.com" } }),
                                                settingsFolder.getChildFile ("user")));
    const auto preset = userPresetsFolder.getChildFile ("Vornelle/Pack/A.fx");
    ASSERT_TRUE (preset.getParentDirectory().createDirectory());
    // A file already at the place of the archive's preset, so that finding the new text shows it
    // was overwritten and not skipped.
    ASSERT_TRUE (preset.replaceWithText ("an older version"));

    const auto payload = vntest::bytesOfText ("payload");
    const auto zip = userDataRoot.getChildFile ("pack.zip");
    // The first two entries belong to folders an archive may fill. The other three aim at the
    // account, the crash log and the plugin list, and must be passed over without the archive
    // being refused.
    const auto bytes = vntest::makeZip ({ { "Presets/Vornelle/Pack/A.fx", vntest::bytesOfText (vntest::presetText ("A", "Pack")) },
                                          { "Downloads/clip.wav", payload }, { "Settings/user", payload },
                                          { "crashLog", payload }, { "plugins_nonNative.xml", payload } });
    ASSERT_TRUE (zip.replaceWithData (bytes.getData(), bytes.getSize()));

    vntest::NoticeRecorder notices;
    // Declared before sd and so destroyed after it: the logger stays in place until this holder
    // has been released.
    StartupPackLog log;
    auto sd = getSharedData();

    // Unpacked beside the message thread, which goes on meanwhile; the user is told what is installed.
    ASSERT_TRUE (vntest::pumpUntil ([&] { return ! sd->isProcessingStartupFiles(); }));
    EXPECT_TRUE (log.unpackedOffTheMessageThread()) << log.describe();
    EXPECT_TRUE (notices.get().contains ("Installing pack.zip"));
    EXPECT_EQ (preset.loadFileAsString(), vntest::presetText ("A", "Pack"));
    EXPECT_EQ (userDownloadsFolder.getChildFile ("clip.wav").loadFileAsString(), "payload");
    EXPECT_EQ (sd->getEmail(), "keep@me.com");
    EXPECT_FALSE (userDataRoot.getChildFile ("crashLog").exists());
    // Compared with the payload instead of checked for absence, because the program keeps its own
    // plugin list in this file.
    EXPECT_NE (userDataRoot.getChildFile ("plugins_nonNative.xml").loadFileAsString(), "payload");
    EXPECT_TRUE (zip.existsAsFile());
    EXPECT_EQ (updatesFolder.getNumberOfChildFiles (juce::File::findFiles), 0);

    // The archive stays, so the next start unpacks it again over what is there.
    ASSERT_TRUE (preset.replaceWithText ("changed since"));
    // Called directly, it does its work before it returns, so the preset can be checked at once
    // without pumping messages.
    sd->processStartupFiles();
    EXPECT_EQ (preset.loadFileAsString(), vntest::presetText ("A", "Pack"));
    // The entries that were passed over do not count as a failed install.
    EXPECT_TRUE (failures (notices).isEmpty()) << notices.get().joinIntoString ("\n");

    sd->logout();
    zip.deleteFile();
    userPresetsFolder.deleteRecursively();
    userDownloadsFolder.deleteRecursively();
}

namespace
{
/** Holds the start-up packs' thread inside its install (at the log line of an entry it skips, before
    anything is placed) until that thread is asked to stop; prints every line. */
struct HoldInstallUntilStopped : juce::Logger
{
    HoldInstallUntilStopped() : previous (juce::Logger::getCurrentLogger())  { juce::Logger::setCurrentLogger (this); }
    ~HoldInstallUntilStopped() override                                    { juce::Logger::setCurrentLogger (previous); }

    void logMessage (const juce::String& message) override
    {
        // This object takes the previous logger's place, so without this the lines would be lost
        // for the length of the test.
        juce::Logger::outputDebugString (message);

        // Null on a thread that was not started as a juce::Thread, and such a thread has no stop
        // request to wait for.
        auto* thread = juce::Thread::getCurrentThread();

        // The order matters: the exchange comes last, so the flag is set only by a matching line
        // on a thread that can be held. It returns the old value, so the first such line stays and
        // later ones pass straight through.
        if (! message.contains (": skipped ") || thread == nullptr || held.exchange (true))
            return;

        // The deadline is reached only when the stop never comes.
        const auto deadline = juce::Time::getMillisecondCounter() + 120000;
        // Leaves as soon as the thread is asked to stop. It looks every 2 ms, so the quit is
        // hardly delayed and the wait uses little of a core.
        while (! thread->threadShouldExit() && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (2);
    }

    juce::Logger* previous;
    // Set by the install's thread and polled by the test, hence atomic.
    std::atomic<bool> held { false };
};
} // namespace

TEST (SharedDataStartup, AQuitDuringTheStartUpInstallPlacesNothingAndTheNextStartInstallsThePack)
{
    // Sixteen files and one entry the install passes over (where the thread is held).
    std::vector<std::pair<juce::String, juce::MemoryBlock>> entries { { "notes.txt", vntest::bytesOfText ("not installed") } };
    // The places where the files should turn up: eight presets and eight clips, sixteen in all.
    // The skipped note is not among them.
    juce::Array<juce::File> placed;
    for (int i = 0; i < 8; ++i)
    {
        const auto name = "P" + juce::String (i);
        entries.push_back ({ "Presets/Vornelle/Quit/" + name + ".fx", vntest::bytesOfText (vntest::presetText (name, "Quit")) });
        entries.push_back ({ "Downloads/quit/clip" + juce::String (i) + ".wav", vntest::bytesOfText ("clip") });
        placed.add (userPresetsFolder.getChildFile ("Vornelle/Quit/" + name + ".fx"));
        placed.add (userDownloadsFolder.getChildFile ("quit/clip" + juce::String (i) + ".wav"));
    }
    const auto countPlaced = [&] { int n = 0; for (const auto& f : placed) n += f.existsAsFile() ? 1 : 0; return n; };

    userDataRoot.createDirectory();
    const auto zip = userDataRoot.getChildFile ("quit.zip");
    const auto bytes = vntest::makeZip (entries);
    ASSERT_TRUE (zip.replaceWithData (bytes.getData(), bytes.getSize()));
    // Nothing may be there beforehand, or the counts below would not speak of this install.
    ASSERT_EQ (countPlaced(), 0);

    {
        // Made before the holder so that it sees the install's first lines, and destroyed after
        // it, so the logger is not taken away from a thread that is still being stopped.
        HoldInstallUntilStopped hold;
        auto sd = getSharedData();
        // From here the thread is known to be inside the install, waiting, so the quit on the next
        // line cannot come too early or too late.
        ASSERT_TRUE (vntest::pumpUntil ([&] { return hold.held.load(); }));
        sd.reset();   // the quit: its stop reaches the install, which takes back whatever it did
    }

    EXPECT_EQ (countPlaced(), 0);
    EXPECT_TRUE (zip.existsAsFile());

    // The next start installs it whole.
    {
        // The holding logger ended with the block above, so this start runs through unhindered.
        auto sd = getSharedData();
        ASSERT_TRUE (vntest::pumpUntil ([&] { return ! sd->isProcessingStartupFiles(); }));
        EXPECT_EQ (countPlaced(), 16);
    }

    zip.deleteFile();
    userPresetsFolder.deleteRecursively();
    userDownloadsFolder.deleteRecursively();
}

TEST (SharedDataStartup, WhatIsAtAnArchivesNameInsteadOfAFileIsToldAsItIs)
{
    using vntest::special::What;
    userDataRoot.createDirectory();

    // JUCE's listing takes a socket for a folder: it is still seen, and said to be a socket.
    struct Case { What what; const char* name; const char* notice; };
    // Each kind of special file gets a name of its own, so that its notice can be told from the
    // others in a single start.
    const Case cases[] = {
        { What::socket,       "socket.zip",  "Install Failed: socket.zip: the archive is a socket" },
        { What::fifo,         "fifo.zip",    "Install Failed: fifo.zip: the archive is a FIFO" },
        { What::linkLoop,     "loop.zip",    "Install Failed: loop.zip: the archive is a link that leads back to itself" },
        { What::danglingLink, "nothing.zip", "Install Failed: nothing.zip: the archive is a link to nothing" },
        { What::device,       "device.zip",  "Install Failed: device.zip: the archive is a device" },
        { What::unreachable,  "far.zip",     "Install Failed: far.zip: the archive cannot be reached" },
    };
    vntest::special::RemovedAfter removed;
    for (const auto& c : cases)
    {
        ASSERT_TRUE (vntest::special::make (c.what, userDataRoot.getChildFile (c.name))) << c.name;
        // Listed one at a time, right after each was made, so a failure halfway still leaves the
        // earlier ones noted for removal.
        removed.files.add (userDataRoot.getChildFile (c.name));
    }

    // A regular file that refuses to be opened (where this machine has one to offer).
    const auto unopenable = userDataRoot.getChildFile ("unopenable.zip");
    // Not every machine can provide such a file, so the result decides whether its notice is
    // expected. The guard below deletes the file on every way out of the test.
    const bool withUnopenable = vntest::special::makeUnopenable (unopenable);
    const juce::ScopeGuard removeUnopenable { [&] { unopenable.deleteFile(); } };
    if (! withUnopenable)
        std::cout << "[ NOTE     ] no regular file that cannot be opened here: that refusal is not tried\n";

    // Before the holder again: the refusals come from the thread that the start sets going.
    vntest::NoticeRecorder notices;
    auto sd = getSharedData();
    ASSERT_TRUE (vntest::pumpUntil ([&] { return ! sd->isProcessingStartupFiles(); }));
    const auto told = failures (notices);
    for (const auto& c : cases)
        EXPECT_TRUE (told.contains (c.notice)) << c.notice << "\n" << told.joinIntoString ("\n");
    if (withUnopenable)
        EXPECT_TRUE (told.contains ("Install Failed: unopenable.zip: the archive cannot be opened")) << told.joinIntoString ("\n");
}

TEST (SharedDataStartup, AHostilePackWritesNothingStaysAndIsReportedOncePerRun)
{
    using vntest::bytesOfText;
    using vntest::makeZip;

    auto sd = getSharedData();
    // The start's own pass has to be over first, so that each archive below is handled by the
    // direct calls alone.
    ASSERT_TRUE (vntest::pumpUntil ([&] { return ! sd->isProcessingStartupFiles(); }));
    // Where the links of some cases lead. It lies apart from the folders an archive may fill, so a
    // file found in it can only have come through a link.
    const auto outside = vntest::TestDataRoots::base().getChildFile ("outside-the-user-root");
    // A faultless preset that stands first in most of the archives. If it were placed before the
    // bad entry is noticed, the search for written files would find it.
    const auto good = std::make_pair (juce::String ("Presets/Vornelle/Pads/Good.fx"), bytesOfText (vntest::presetText ("Good", "Pads")));
    const auto clip = [] (const char* path, int size = 100) { juce::MemoryBlock b ((size_t) size); b.fillWith ('a'); return std::make_pair (juce::String (path), b); };
    // Puts a link into the user data root before the archive is handled. The parent folder has to
    // exist first, and true replaces whatever is already at that name.
    const auto linkTo = [&] (const juce::String& place, const juce::File& target)
    {
        const auto link = userDataRoot.getChildFile (place);
        link.getParentDirectory().createDirectory();
        EXPECT_TRUE (target.createSymbolicLink (link, true));
    };

    juce::MemoryBlock noise (5000), silence (3 * 1024 * 1024);
    // A fixed seed gives the same bytes in each run, so a failure can be repeated.
    juce::Random (7).fillBitsRandomly (noise.getData(), noise.getSize());
    silence.fillWith (0);

    // The name becomes part of the archive's file name and the reason is the end of the expected
    // notice. make() returns the archive's bytes and may also put links on disk, so it has to run
    // after the folders have been cleared.
    struct Case { const char* name; const char* reason; std::function<juce::MemoryBlock()> make; };
    // Entries are counted from 0, so in "size-lie" entry 1, after the good preset, holds 5000
    // bytes and is made to declare 10. "bomb" packs 3 MiB of zeros, which shrink to almost
    // nothing. In "case-duplicate" two names differ only in case, and the notice quotes the
    // second.
    const Case cases[] = {
        { "link-then-file", "it holds a link or a special file: Presets/Vornelle/Pads/readme.fx", [&]
            {
                // The first entry's content is a path in the outside folder, which becomes the
                // link's target once the entry is marked as a link. The second has the same name,
                // so writing it through that link would land outside. The link is the reason
                // expected, not the repeated name.
                auto z = makeZip ({ { "Presets/Vornelle/Pads/readme.fx", bytesOfText (outside.getChildFile ("readme.fx").getFullPathName()) },
                                    { "Presets/Vornelle/Pads/readme.fx", bytesOfText (vntest::presetText ("Readme", "Pads")) } }, 0);
                vntest::markAsLink (z, 0);
                return z;
            } },
        { "link-folder", "it would write through a link: Presets/Vornelle/Pads", [&]
            { linkTo ("Presets/Vornelle/Pads", outside); return makeZip ({ good }); } },
        { "link-file", "it would write through a link: Downloads/media/clip.wav", [&]
            { linkTo ("Downloads/media/clip.wav", outside.getChildFile ("clip.wav")); return makeZip ({ good, clip ("Downloads/media/clip.wav") }); } },
        { "bomb", "an entry unpacks out of proportion to its size: Downloads/media/silence.wav", [&]
            { return makeZip ({ good, { "Downloads/media/silence.wav", silence } }, 9); } },
        { "size-lie", "an entry holds more than it declares: Downloads/media/liar.wav", [&]
            { auto z = makeZip ({ good, clip ("Downloads/media/liar.wav", 5000) }); vntest::declareSize (z, 1, 10); return z; } },
        { "damaged", "an entry is damaged: Downloads/media/noise.wav", [&]
            { auto z = makeZip ({ good, { "Downloads/media/noise.wav", noise } }, 0); vntest::damage (z, noise, 1000, 10); return z; } },
        { "duplicate", "two entries have the same name: Downloads/media/kick.wav", [&]
            { return makeZip ({ good, clip ("Downloads/media/kick.wav", 10), clip ("Downloads/media/kick.wav", 20) }); } },
        { "case-duplicate", "two entries have the same name: Downloads/media/kick.WAV", [&]
            { return makeZip ({ good, clip ("Downloads/media/Kick.wav"), clip ("Downloads/media/kick.WAV") }); } },
        { "not-text", "an entry's name is not valid text", [&]
            { auto z = makeZip ({ good, clip ("Presets/Vornelle/Pads/Bad#x.fx") }); vntest::replaceByte (z, '#', '\xc0'); return z; } },
        { "up-and-out", "an entry's path leaves its folder: Presets/../Settings/x.fx", [&]
            { return makeZip ({ good, clip ("Presets/../Settings/x.fx") }); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Empty, whatever other tests of the process left there: all that is found afterwards is this pack's.
        userPresetsFolder.deleteRecursively();
        userDownloadsFolder.deleteRecursively();
        outside.deleteRecursively();
        // Made anew for each case, because links are to lead to a folder that exists and is empty.
        ASSERT_TRUE (outside.createDirectory());
        const auto archive = userDataRoot.getChildFile ("startup-" + juce::String (c.name) + ".zip");
        // After the clearing above, which would otherwise remove the links that some cases have
        // just made.
        const auto bytes = c.make();
        ASSERT_TRUE (archive.replaceWithData (bytes.getData(), bytes.getSize()));

        vntest::NoticeRecorder notices;
        const auto told = "Install Failed: " + archive.getFileName() + ": " + c.reason;

        // Told at the first start of the run, and not again at a second shared data of the same run.
        sd->processStartupFiles();
        // Comparing the joined text as a whole demands exactly one failure with exactly this
        // wording.
        EXPECT_EQ (failures (notices).joinIntoString ("\n"), told);
        sd->processStartupFiles();
        // The recorder still holds the first notice, so an equal text means that the second pass
        // added none.
        EXPECT_EQ (failures (notices).joinIntoString ("\n"), told);

        juce::StringArray written;
        // Links are neither followed nor counted, as the case itself may have made them. The
        // outside folder is searched in its own right, so a file written through a link is still
        // found.
        for (const auto& folder : { userPresetsFolder, userDownloadsFolder, outside })
            for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
                if (! f.isSymbolicLink())
                    written.add (f.getFullPathName());

        EXPECT_TRUE (written.isEmpty()) << written.joinIntoString (", ");
        // The place that the "up-and-out" entry's path would lead to.
        EXPECT_FALSE (settingsFolder.getChildFile ("x.fx").exists());
        EXPECT_TRUE (archive.existsAsFile());

        // An archive left behind would be taken up again by the next case's passes.
        archive.deleteFile();
        userPresetsFolder.deleteRecursively();
        userDownloadsFolder.deleteRecursively();
    }

    outside.deleteRecursively();
}

TEST (SharedDataStartup, ABrokenPackIsSkippedAndTheOthersStillUnpack)
{
    userDataRoot.createDirectory();
    // By name the good archive stands between the two bad ones, so it shows whether a bad one
    // before or after it gets in the way.
    const auto broken = userDataRoot.getChildFile ("a-broken.zip");
    const auto truncated = userDataRoot.getChildFile ("c-truncated.zip");
    const auto good = userDataRoot.getChildFile ("b-pack.zip");
    ASSERT_TRUE (broken.replaceWithText ("this is not a zip archive"));

    // The builder reads the source file when the archive is written out, so the temporary file has
    // to last until then.
    juce::TemporaryFile src;
    ASSERT_TRUE (src.getFile().replaceWithText ("payload"));
    juce::ZipFile::Builder builder;
    builder.addFile (src.getFile(), 0, "Downloads/pack-clip.wav");
    juce::MemoryOutputStream zipData;
    ASSERT_TRUE (builder.writeToStream (zipData, nullptr));
    ASSERT_TRUE (good.replaceWithData (zipData.getData(), zipData.getDataSize()));
    // A zip keeps its directory at the end, so the first half begins like a proper archive but
    // cannot be listed.
    ASSERT_TRUE (truncated.replaceWithData (zipData.getData(), zipData.getDataSize() / 2));

    auto sd = getSharedData();
    ASSERT_TRUE (vntest::pumpUntil ([&] { return ! sd->isProcessingStartupFiles(); }));
    EXPECT_EQ (userDownloadsFolder.getChildFile ("pack-clip.wav").loadFileAsString(), "payload");
    EXPECT_TRUE (broken.existsAsFile());     // archives are left where they are
    EXPECT_TRUE (truncated.existsAsFile());

    // The holder goes first, so no object is left that could be using the archives when they are
    // deleted.
    sd.reset();
    for (auto f : { broken, truncated, good })
        f.deleteFile();
    userDownloadsFolder.getChildFile ("pack-clip.wav").deleteFile();
}

TEST (SharedDataRecentMidi, RingStartsEmptyAndKeepsTheLastTwentyWithoutAllocating)
{
    // A new ring holds nothing: no slot may pass for a message that arrived.
    MySharedData::RecentMidi ring;
    EXPECT_EQ (ring.getNumHeld(), 0);
    for (int i = 0; i < MySharedData::RecentMidi::size; ++i)
        EXPECT_FALSE (ring.getReceived (i).has_value()) << "slot " << i;

    ring.push (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 90));
    EXPECT_EQ (ring.getNumHeld(), 1);
    ASSERT_TRUE (ring.getReceived (0).has_value());
    EXPECT_EQ (ring.getReceived (0)->getNoteNumber(), 60);
    EXPECT_FALSE (ring.getReceived (1).has_value());

    const auto cc = juce::MidiMessage::controllerEvent (1, 7, 100);
    // A SysEx of 100 bytes: the start byte, 98 data bytes below 0x80 and the end byte. It is built
    // before the counter starts, since a message this long takes memory of its own.
    uint8_t big[100] = { 0xf0 };
    for (int i = 1; i < 99; ++i) big[i] = (uint8_t) (i & 0x7f);
    big[99] = 0xf7;
    const juce::MidiMessage sysex (big, 100);

    {
        // Counts within this block, which does nothing but push: 24 short messages and the long
        // one.
        vntest::AllocationCounter counter;
        for (int i = 0; i < 24; ++i)
            ring.push (cc);
        ring.push (sysex);
        EXPECT_EQ (counter.count(), 0u);
    }

    // One note, 24 controllers and the SysEx make 26 pushes into 20 slots, so the next slot to be
    // written is 26 - 20 = 6.
    EXPECT_EQ (ring.getWriteIndex(), 6);
    EXPECT_EQ (ring.getNumHeld(), MySharedData::RecentMidi::size);
    EXPECT_TRUE (ring.get (4).isController());
    // The last push went to the slot before the write index, 5, and the controller before it to
    // slot 4.
    EXPECT_TRUE (ring.get (5).isSysEx());
    // A message longer than a slot is cut to the slot's size, which is how it can be kept without
    // allocating.
    EXPECT_EQ (ring.get (5).getRawDataSize(), MySharedData::RecentMidi::maxBytes);
    EXPECT_EQ (ring.getAll().size(), 20);
}

TEST (SharedDataRecentMidi, ABlockPushedAtOnceLeavesTheRingAsPushingEachEventDoes)
{
    // A table of rings already part full (start) and blocks of n events, one a long SysEx: the
    // block push claims the slots of the newest events only, which must leave the same ring.
    struct Case { int start, n; };
    // The cases cover an empty block, a block that leaves free slots, one that ends exactly at the
    // last slot (7 + 13 = 20) and one of a full ring's length that wraps. The last two are longer
    // than the ring: with 27 events the first 7 must not survive, with 45 the first 25.
    for (const auto c : { Case { 0, 0 }, Case { 0, 3 }, Case { 7, 13 }, Case { 18, 20 }, Case { 5, 27 }, Case { 19, 45 } })
    {
        MySharedData::RecentMidi oneByOne, atOnce;
        for (int i = 0; i < c.start; ++i)
        {
            const auto early = juce::MidiMessage::noteOn (1, i, (juce::uint8) 1);
            oneByOne.push (early);
            atOnce.push (early);
        }

        juce::MidiBuffer block;
        uint8_t big[40] = { 0xf0 };
        for (int i = 1; i < 39; ++i) big[i] = (uint8_t) i;
        big[39] = 0xf7;
        for (int i = 0; i < c.n; ++i)
        {
            // The SysEx is the last event but one, so it is among the newest 20 even in the
            // longest block. The others carry i as their controller number, so an event in the
            // wrong slot is noticed.
            const auto m = i == c.n - 2 ? juce::MidiMessage (big, 40) : juce::MidiMessage::controllerEvent (1 + i % 16, i, 64);
            // The buffer sorts by position, and i as the position keeps the events in the order in
            // which the other ring receives them.
            block.addEvent (m, i);
            oneByOne.push (m);
        }

        // Started after the block and the first ring are complete, so it counts the block push
        // alone.
        vntest::AllocationCounter counter;
        atOnce.push (block);
        EXPECT_EQ (counter.count(), 0u);

        const auto where = "start " + std::to_string (c.start) + ", events " + std::to_string (c.n);
        EXPECT_EQ (atOnce.getWriteIndex(), oneByOne.getWriteIndex()) << where;
        EXPECT_EQ (atOnce.getNumHeld(), oneByOne.getNumHeld()) << where;
        for (int i = 0; i < MySharedData::RecentMidi::size; ++i)
        {
            const auto a = atOnce.getReceived (i), b = oneByOne.getReceived (i);
            ASSERT_EQ (a.has_value(), b.has_value()) << where << ", slot " << i;
            if (a.has_value())
            {
                // Stops the test when the lengths differ, so the comparison of bytes below cannot
                // read beyond the shorter message.
                ASSERT_EQ (a->getRawDataSize(), b->getRawDataSize()) << where << ", slot " << i;
                EXPECT_EQ (std::memcmp (a->getRawData(), b->getRawData(), (size_t) a->getRawDataSize()), 0) << where << ", slot " << i;
            }
        }
    }
}

TEST_F (SharedDataTest, PluginListChangesAreWrittenToItsFile)
{
    const auto listFile = userDataRoot.getChildFile ("plugins_nonNative.xml");
    listFile.deleteFile();
    {
        auto sd = getSharedData();
        juce::PluginDescription d;
        d.name = "Some Synth";
        d.pluginFormatName = "VST3";
        d.fileOrIdentifier = "/plugins/Some Synth.vst3";
        d.uniqueId = 42;
        sd->knownPlugins.addType (d);
        // The list is written in answer to a change message, so the message loop has to run before
        // the file can appear. The holder must stay alive until then.
        ASSERT_TRUE (vntest::pumpUntil ([&] { return listFile.existsAsFile(); }));
    }
    auto fresh = getSharedData();
    // The new object has read the file: the one type in it comes from there, as nothing has been
    // added since.
    EXPECT_EQ (fresh->knownPlugins.getNumTypes(), 1);
    fresh->knownPlugins.clear();
    // Clearing the list sets off another write. It is given time to happen before the file is
    // deleted, or it could put the file back afterwards.
    vntest::pumpMessages (100);
    listFile.deleteFile();
}

TEST_F (SharedDataTest, CrashLogHoldsTheBacktraceWithWindowsLineEnds)
{
    const auto file = userDataRoot.getChildFile ("crashLog");
    file.deleteFile();
    writeCrashLog (nullptr);
    ASSERT_TRUE (file.existsAsFile());
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.isNotEmpty());
    EXPECT_TRUE (text.contains ("\r\n"));
    // With the pairs taken out, a line feed that remains would be one without its carriage return.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));
    file.deleteFile();
}

TEST_F (SharedDataTest, SelectedModulatorIsAWeakRecordThatBroadcastsChanges)
{
    auto sd = getSharedData();
    struct Counter : juce::ChangeListener
    {
        int count = 0;
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    } counter;
    sd->addChangeListener (&counter);

    {
        AutoMod::Ptr mod (new AutoMod());
        sd->setSelectedMod (mod.get());
        // Selecting the same modulator again changes nothing, so one notification is expected for
        // both calls.
        sd->setSelectedMod (mod.get());
        // Listeners are called from the message loop, so the count is still 0 until it has run.
        vntest::pumpMessages (30);
        EXPECT_EQ (counter.count, 1);
        EXPECT_EQ (sd->selectedMod.get(), mod.get());
    }
    // The Ptr in the block was the modulator's owner. The record did not keep it alive and now
    // reads as null instead of pointing to a deleted object.
    EXPECT_EQ (sd->selectedMod.get(), nullptr);
    // The counter is declared after sd and so destroyed before it; it has to be taken off the list
    // while it still exists.
    sd->removeChangeListener (&counter);
}
