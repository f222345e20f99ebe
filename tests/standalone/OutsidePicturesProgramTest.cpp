#include <gtest/gtest.h>
#include "TestSupport.h"
#include "TestXServer.h"
#include "ProgramRun.h"
#include "online/ApiStandIn.h"
#include "core/HostilePictures.h"
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

/*  Pictures and files from outside, met by the real program as a user meets them: the news page of the
    account panel showing entries whose pictures are far larger than anything the program shows, or
    local paths (a real picture file, a FIFO) that a reply names, with a FIFO named like a start-up
    archive in the user data root. The window stays responsive, the memory bounded, nothing named by
    the reply is opened, and a quit does not wait for a picture still on its way. */

namespace
{
/** A whole PNG of width x height pixels, all black, one bit a pixel: a small file (about 33 KB at
    16384 x 16384) whose decoded picture is large (1 GB at four bytes a pixel). */
juce::MemoryBlock blackPng (int width, int height)
{
    juce::MemoryOutputStream out;
    const auto chunk = [&out] (const char* type, const juce::MemoryBlock& data)
    {
        juce::MemoryOutputStream whole;
        whole.write (type, 4);
        whole << data;
        out.writeIntBigEndian ((int) data.getSize());
        out << whole.getMemoryBlock();

        juce::uint32 crc = 0xffffffffu;
        const auto* p = static_cast<const juce::uint8*> (whole.getData());
        for (size_t i = 0; i < whole.getDataSize(); ++i)
        {
            crc ^= p[i];
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) != 0 ? 0xedb88320u ^ (crc >> 1) : crc >> 1;
        }
        out.writeIntBigEndian ((int) (crc ^ 0xffffffffu));
    };

    out.write ("\x89PNG\r\n\x1a\n", 8);

    juce::MemoryOutputStream header;
    header.writeIntBigEndian (width);
    header.writeIntBigEndian (height);
    const char depthAndKind[] = { 1, 0, 0, 0, 0 };   // one bit, grey, deflate, no filter, not interlaced
    header.write (depthAndKind, sizeof (depthAndKind));
    chunk ("IHDR", header.getMemoryBlock());

    juce::MemoryOutputStream compressed;
    {
        juce::GZIPCompressorOutputStream zlib (compressed, 9);   // the zlib format PNG keeps its rows in
        const juce::MemoryBlock row ((size_t) (1 + (width + 7) / 8), true);   // filter 0, then the pixels
        for (int y = 0; y < height; ++y)
            zlib.write (row.getData(), row.getSize());
    }
    chunk ("IDAT", compressed.getMemoryBlock());
    chunk ("IEND", {});
    return out.getMemoryBlock();
}

/** Names of the files of a folder that were opened or read since the watch began. */
struct OpenWatch
{
    explicit OpenWatch (const juce::File& folder)
        : fd (inotify_init1 (IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd >= 0)
            watching = inotify_add_watch (fd, folder.getFullPathName().toRawUTF8(), IN_OPEN | IN_ACCESS) >= 0;
    }

    ~OpenWatch()
    {
        if (fd >= 0)
            ::close (fd);
    }

    juce::StringArray opened()
    {
        juce::StringArray names;
        alignas (inotify_event) char buffer[4096];

        for (;;)
        {
            const auto got = ::read (fd, buffer, sizeof (buffer));
            if (got <= 0)
                break;

            for (ssize_t at = 0; at < got;)
            {
                const auto* event = reinterpret_cast<const inotify_event*> (buffer + at);
                if (event->len > 0)
                    names.addIfNotAlreadyThere (event->name);
                at += (ssize_t) (sizeof (inotify_event) + event->len);
            }
        }
        return names;
    }

    int fd = -1;
    bool watching = false;
};

/** The highest resident memory the process has had, in megabytes (-1 once it has ended). */
double peakResidentMegabytes (int pid)
{
    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString()))
        if (line.startsWith ("VmHWM:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getDoubleValue() / 1024.0;
    return -1.0;
}

/** How far the most different pixel of a picture is from its first one (the sum of the differences of
    red, green and blue): a box showing only its background stays near 0. */
int colourSpread (const juce::Image& image)
{
    int most = 0;
    const auto first = image.getPixelAt (0, 0);
    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
        {
            const auto p = image.getPixelAt (x, y);
            most = juce::jmax (most, std::abs ((int) p.getRed() - first.getRed()) + std::abs ((int) p.getGreen() - first.getGreen())
                                       + std::abs ((int) p.getBlue() - first.getBlue()));
        }
    return most;
}

/** Share of the sampled pixels of two pictures of one size that differ visibly. */
double changedShare (const juce::Image& a, const juce::Image& b)
{
    if (! a.isValid() || a.getBounds() != b.getBounds())
        return 1.0;

    int changed = 0, sampled = 0;
    for (int y = 0; y < a.getHeight(); y += 2)
        for (int x = 0; x < a.getWidth(); x += 2, ++sampled)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            if (std::abs ((int) p.getRed() - q.getRed()) + std::abs ((int) p.getGreen() - q.getGreen())
                  + std::abs ((int) p.getBlue() - q.getBlue()) > 24)
                ++changed;
        }
    return (double) changed / sampled;
}

/** Opens the account panel as a user does, through the main menu (its button at the top right of the
    page) and its first item, "My Account"; the panel's full-screen window, or 0. A menu takes a click
    only on an item the pointer has been over, and not in its first moments: the pointer rests on the
    item until the menu shows it highlighted, and the click is given again while the menu stays. */
unsigned long openAccountPanel (const vntest::TestXServer& x, unsigned long window)
{
    const auto bounds = x.getWindowBounds (window);
    x.click ({ bounds.getRight() - 15, bounds.getY() + 35 });
    unsigned long menu = 0;
    if (! vntest::waitUntil ([&] { menu = x.findWindow ("menu"); return menu != 0; }, vntest::stepDeadlineMs))
        return 0;

    const auto menuBounds = x.getWindowBounds (menu);
    const auto item = menuBounds.getPosition() + juce::Point<int> (55, 12);
    const auto before = x.grab (menu);
    x.movePointer (item);
    vntest::waitUntil ([&] { return changedShare (before, x.grab (menu)) > 0.02; }, vntest::stepDeadlineMs);

    unsigned long panel = 0;
    double lastClick = 0.0;
    vntest::waitUntil ([&]
    {
        panel = x.findWindow ("Screen");
        if (panel == 0 && x.findWindow ("menu") != 0 && juce::Time::getMillisecondCounterHiRes() - lastClick > 1000.0)
        {
            x.click (item);
            lastClick = juce::Time::getMillisecondCounterHiRes();
        }
        return panel != 0;
    }, vntest::stepDeadlineMs);
    return panel;
}

/** Where the account panel's parts are on the screen: the panel (the account page at 1.25 times its
    size under its title bar) is centred on a full-screen window, so each part lies at a fixed offset
    from the screen's centre. */
struct AccountPanelOnScreen
{
    explicit AccountPanelOnScreen (juce::Rectangle<int> screen) : centre (screen.getCentre()) {}

    juce::Point<int> myAccountSection() const { return centre + juce::Point<int> (-294, -116); }
    juce::Point<int> newsSection() const      { return centre + juce::Point<int> (-323, 30); }
    /** The picture box of the news page's nth entry (the first three, the third in part). */
    juce::Rectangle<int> newsPicture (int n) const
    {
        return juce::Rectangle<int> (centre.x - 70, centre.y - 184 + n * 186, 150, n < 2 ? 150 : 70);
    }
    /** The page to the right of the sections, which changes with the section chosen. */
    juce::Rectangle<int> page() const { return { centre.x - 80, centre.y - 200, 420, 400 }; }

    juce::Point<int> centre;
};
} // namespace

TEST (StandaloneProgram, PicturesAndFilesFromOutsideHoldNeitherTheWindowNorItsMemoryNorTheQuit)
{
    vntest::TestXServer x;
    ASSERT_TRUE (x.isRunning());
    ASSERT_TRUE (x.canUsePointer()) << "the XTest library is needed";
    vntest::ApiStandIn server;
    ASSERT_TRUE (server.isRunning());

    // Outside the program's folders: a real picture of 16384 x 16384 and a FIFO nobody writes to, both
    // named by the news reply. In the user data root, a FIFO named like a start-up archive.
    const auto root = vntest::TestDataRoots::base().getChildFile ("standalone-outside-pictures");
    const auto outside = root.getChildFile ("outside");
    const auto huge = blackPng (16384, 16384);
    std::unique_ptr<OpenWatch> watch;

    server.setReply ("media/news/huge.png", vntest::ApiStandIn::Reply::withBytes (huge, "image/png"));
    // A picture on a slow line that never stalls: 200 bytes a second, so that it is still on its way
    // whenever the test looks (the whole of it would take over an hour).
    vntest::ApiStandIn::Reply slow;
    slow.size = 1 << 20;
    slow.contentType = "image/png";
    slow.trickleBytes = 200;
    slow.trickleMs = 1000;
    server.setReply ("media/news/slow.png", slow);
    const auto entry = [] (const juce::String& headline, const juce::String& picture)
    {
        return "{\"headline\": \"" + headline + "\", \"body\": \"b\", \"news_image\": \"" + picture + "\"}";
    };
    // The first three entries are on the screen, the other two just below it: all their pictures are wanted.
    server.setReply ("marketing/get_news/", vntest::ApiStandIn::Reply::withBody (
        "[" + entry ("Packs", server.baseUrl() + "media/news/packs.jpg") + ", "
            + entry ("Huge", server.baseUrl() + "media/news/huge.png") + ", "
            + entry ("Local", outside.getChildFile ("local.png").getFullPathName()) + ", "
            + entry ("Fifo", outside.getChildFile ("fifo.png").getFullPathName()) + ", "
            + entry ("Slow", server.baseUrl() + "media/news/slow.png") + "]"));
    // Whether the slow picture's latest request is on its way (its status sent, its body coming).
    const auto slowOnItsWay = [&]
    {
        const auto sent = server.requestsTo ("media/news/slow.png");
        return ! sent.isEmpty() && sent.getLast().status != 0 && sent.getLast().outcome == "pending";
    };

    const auto previous = juce::SystemStats::getEnvironmentVariable ("VORNELLE_API_URL", {});
    setenv ("VORNELLE_API_URL", server.baseUrl().toRawUTF8(), 1);
    vntest::RunningProgram program (x.getDisplayName(), root, {}, true, [&]
    {
        outside.createDirectory();
        EXPECT_TRUE (outside.getChildFile ("local.png").replaceWithData (huge.getData(), huge.getSize()));
        EXPECT_EQ (::mkfifo (outside.getChildFile ("fifo.png").getFullPathName().toRawUTF8(), 0600), 0);
        root.getChildFile ("user").createDirectory();
        EXPECT_EQ (::mkfifo (root.getChildFile ("user/x.zip").getFullPathName().toRawUTF8(), 0600), 0);
        watch = std::make_unique<OpenWatch> (outside);
    });
    setenv ("VORNELLE_API_URL", previous.toRawUTF8(), 1);
    ASSERT_TRUE (program.started);
    ASSERT_TRUE (watch->watching);

    unsigned long window = 0;
    vntest::waitUntil ([&] { window = x.findWindow (vntest::windowTitle); return window != 0 || ! program.isRunning(); }, vntest::stepDeadlineMs);
    ASSERT_NE (window, 0u) << program.getOutput();
    ASSERT_TRUE (vntest::waitUntil ([&] { return vntest::countColours (x.grab (window)) > 20; }, vntest::stepDeadlineMs));

    // The FIFO among the start-up archives is refused with a notice, which goes before the panel opens
    // (it would cover the pictures).
    const juce::String notice ("Install Failed: x.zip: the archive is a FIFO");
    EXPECT_TRUE (vntest::waitUntil ([&] { return x.findWindow (notice) != 0 || ! program.isRunning(); }, vntest::stepDeadlineMs)
                 && x.findWindow (notice) != 0) << program.getOutput();
    ASSERT_TRUE (vntest::waitUntil ([&] { return x.findWindow (notice) == 0; }, vntest::stepDeadlineMs));

    const auto panel = openAccountPanel (x, window);
    ASSERT_NE (panel, 0u) << x.describeWindows();
    const AccountPanelOnScreen shown (x.getWindowBounds (panel));
    ASSERT_TRUE (vntest::waitUntil ([&] { return vntest::countColours (x.grabScreen (shown.page())) > 5; }, vntest::stepDeadlineMs));
    // The server's pictures are fetched: the good one shows, the huge one is refused from its header. A
    // click that came before the panel took clicks is given again until the pictures are asked for.
    const auto answered = [&] (const juce::String& path)
    {
        const auto sent = server.requestsTo (path);
        return ! sent.isEmpty() && sent[0].outcome == "answered";
    };
    double lastClick = 0.0;
    ASSERT_TRUE (vntest::waitUntil ([&]
    {
        if (server.requestsTo ("media/news/huge.png").isEmpty() && juce::Time::getMillisecondCounterHiRes() - lastClick > 5000.0)
        {
            x.click (shown.newsSection());
            lastClick = juce::Time::getMillisecondCounterHiRes();
        }
        return (answered ("media/news/huge.png") && answered ("media/news/packs.jpg") && slowOnItsWay()) || ! program.isRunning();
    }, vntest::stepDeadlineMs)) << program.getOutput();

    // The window answers while the pictures are handled and one is still on its way: a click on
    // another section shows it. A window that waited for the slow picture would not answer before
    // the deadline.
    {
        const auto before = x.grabScreen (shown.page());
        x.click (shown.myAccountSection());
        ASSERT_TRUE (vntest::waitUntil ([&] { return changedShare (before, x.grabScreen (shown.page())) > 0.05; }, vntest::stepDeadlineMs));
        x.click (shown.newsSection());
    }

    const juce::String refusal ("not shown: the picture is too large (16384 x 16384 pixels)");
    EXPECT_TRUE (vntest::waitUntil ([&] { return program.getOutput().contains (refusal) || ! program.isRunning(); }, vntest::stepDeadlineMs)
                 && program.getOutput().contains (refusal)) << program.getOutput();

    // On the screen: the server's good picture in the first box (many colours), the huge one's box and
    // the local picture's box empty (the box's plain background).
    EXPECT_TRUE (vntest::waitUntil ([&] { return colourSpread (x.grabScreen (shown.newsPicture (0))) > 200; }, vntest::stepDeadlineMs));
    vntest::saveShot (x.grabScreen ({ 0, 0, 1280, 1024 }), "outside-pictures");
    for (int n : { 1, 2 })
        EXPECT_LT (colourSpread (x.grabScreen (shown.newsPicture (n))), 40) << "entry " << n;

    // A decoded 16384 x 16384 picture takes a gigabyte; the program with its pictures takes a fraction.
    const auto peakMb = peakResidentMegabytes (program.pid);
    EXPECT_GT (peakMb, 0.0);
    EXPECT_LT (peakMb, 400.0) << "resident memory peaked at " << peakMb << " MB";

    // A quit does not wait for a picture on its way: the program ends and hangs up on the slow picture
    // (asked for anew when the news came back), which would have taken over an hour.
    ASSERT_TRUE (vntest::waitUntil ([&] { return slowOnItsWay() || ! program.isRunning(); }, vntest::stepDeadlineMs)
                 && program.isRunning()) << program.getOutput();
    const auto slowRequest = server.requestsTo ("media/news/slow.png").size() - 1;
    const auto slowOutcome = [&] { return server.requestsTo ("media/news/slow.png")[slowRequest].outcome; };
    ASSERT_EQ (::kill (program.pid, SIGTERM), 0);
    ASSERT_TRUE (program.waitForExit (vntest::stepDeadlineMs)) << "still running; the slow picture: " << slowOutcome();
    EXPECT_EQ (program.getExitCode(), 0) << program.getOutput();
    EXPECT_TRUE (vntest::waitUntil ([&] { return slowOutcome() != "pending"; }, vntest::stepDeadlineMs));
    EXPECT_EQ (slowOutcome(), "client closed");

    // Neither the local picture nor the FIFO that the reply named was ever opened.
    const auto opened = watch->opened();
    EXPECT_TRUE (opened.isEmpty()) << opened.joinIntoString (", ");
    root.deleteRecursively();
}

namespace
{
/** The CPU time of the program's picture decoders (its threads named "Picture decode"), in seconds,
    from the scheduler's count of each thread's time on a core. */
double pictureDecodersCpuSeconds (int pid)
{
    double ns = 0.0;
    for (const auto& task : juce::RangedDirectoryIterator (juce::File ("/proc/" + juce::String (pid) + "/task"), false, "*", juce::File::findDirectories))
        if (task.getFile().getChildFile ("comm").loadFileAsString().trim() == "Picture decode")
            ns += task.getFile().getChildFile ("schedstat").loadFileAsString().upToFirstOccurrenceOf (" ", false, false).getDoubleValue();
    return ns / 1.0e9;
}

/** A field of the process's status (VmRSS:, VmHWM:...) in megabytes (-1 once it has ended). */
double statusMegabytes (int pid, const char* field)
{
    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString()))
        if (line.startsWith (field))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getDoubleValue() / 1024.0;
    return -1.0;
}
} // namespace

TEST (StandaloneProgram, NewsPicturesCostNoMoreThanTheirBudgetAndAreKeptAtTheirBoxSize)
{
    // The news page's entries, each a picture within the download cap: a valid one of 16384 x 1024
    // (64 MB decoded) twice, a JPEG whose every block costs the most to decode (4 s without a budget),
    // an arithmetic-coded one and one that needs 128 MB of libjpeg's memory. All five entries are near
    // enough to the screen to be decoded at once.
    vntest::TestXServer x;
    ASSERT_TRUE (x.isRunning());
    ASSERT_TRUE (x.canUsePointer()) << "the XTest library is needed";
    vntest::ApiStandIn server;
    ASSERT_TRUE (server.isRunning());

    struct Entry { const char* shape; const char* path; };
    const Entry entries[] = { { "png-wide", "media/news/wide-1.png" }, { "jpeg-restarts-progressive", "media/news/restarts.jpg" },
                              { "jpeg-arith-progressive-cmyk", "media/news/arithmetic.jpg" }, { "jpeg-progressive-cmyk", "media/news/cmyk.jpg" },
                              { "png-wide", "media/news/wide-2.png" } };
    juce::StringArray listed;
    for (const auto& e : entries)
    {
        const auto bytes = vntest::findPictureShape (e.shape)->make();
        server.setReply (e.path, vntest::ApiStandIn::Reply::withBytes (bytes, juce::String (e.path).endsWith (".png") ? "image/png" : "image/jpeg"));
        listed.add ("{\"headline\": \"" + juce::String (e.shape) + "\", \"body\": \"b\", \"news_image\": \"" + server.baseUrl() + e.path + "\"}");
    }
    server.setReply ("marketing/get_news/", vntest::ApiStandIn::Reply::withBody ("[" + listed.joinIntoString (", ") + "]"));

    const auto root = vntest::TestDataRoots::base().getChildFile ("standalone-news-pictures");
    const auto previous = juce::SystemStats::getEnvironmentVariable ("VORNELLE_API_URL", {});
    setenv ("VORNELLE_API_URL", server.baseUrl().toRawUTF8(), 1);
    vntest::RunningProgram program (x.getDisplayName(), root);
    setenv ("VORNELLE_API_URL", previous.toRawUTF8(), 1);
    ASSERT_TRUE (program.started);

    unsigned long window = 0;
    vntest::waitUntil ([&] { window = x.findWindow (vntest::windowTitle); return window != 0 || ! program.isRunning(); }, vntest::stepDeadlineMs);
    ASSERT_NE (window, 0u) << program.getOutput();
    ASSERT_TRUE (vntest::waitUntil ([&] { return vntest::countColours (x.grab (window)) > 20; }, vntest::stepDeadlineMs));

    const auto panel = openAccountPanel (x, window);
    ASSERT_NE (panel, 0u) << x.describeWindows();
    const AccountPanelOnScreen shown (x.getWindowBounds (panel));
    ASSERT_TRUE (vntest::waitUntil ([&] { return vntest::countColours (x.grabScreen (shown.page())) > 5; }, vntest::stepDeadlineMs));
    const auto residentBefore = statusMegabytes (program.pid, "VmRSS:");
    const auto decodersBefore = pictureDecodersCpuSeconds (program.pid);

    // The news section, clicked again until the pictures are asked for; then each refusal is told.
    double lastClick = 0.0;
    ASSERT_TRUE (vntest::waitUntil ([&]
    {
        if (server.requestsTo (entries[0].path).isEmpty() && juce::Time::getMillisecondCounterHiRes() - lastClick > 5000.0)
        {
            x.click (shown.newsSection());
            lastClick = juce::Time::getMillisecondCounterHiRes();
        }
        return ! server.requestsTo (entries[0].path).isEmpty() || ! program.isRunning();
    }, vntest::stepDeadlineMs)) << program.getOutput();

    const auto told = [&program] (const juce::String& reason)
    {
        const auto lines = juce::StringArray::fromLines (program.getOutput());
        return (int) std::count_if (lines.begin(), lines.end(), [&] (const juce::String& line) { return line.contains ("not shown: " + reason); });
    };
    const juce::String overBudget ("the picture takes more than 1 s of CPU time to decode"),
                       arithmetic ("the picture is arithmetic-coded, which the program does not decode"),
                       memory ("the picture needs more memory to decode than a picture is given (56 MB)");
    EXPECT_TRUE (vntest::waitUntil ([&] { return (told (overBudget) == 1 && told (arithmetic) == 1 && told (memory) == 1) || ! program.isRunning(); },
                                    vntest::stepDeadlineMs)) << program.getOutput();

    // The wide pictures show their first stripes (red, then green) in their boxes.
    EXPECT_TRUE (vntest::waitUntil ([&] { return colourSpread (x.grabScreen (shown.newsPicture (0))) > 200; }, vntest::stepDeadlineMs));
    vntest::saveShot (x.grabScreen ({ 0, 0, 1280, 1024 }), "news-pictures");

    // The decoders' CPU: the picture refused at its budget at most a second and a half, the arithmetic-
    // coded one and the one beyond the memory next to nothing, the two wide ones half a second each.
    const auto decodersCpu = pictureDecodersCpuSeconds (program.pid) - decodersBefore;
    EXPECT_LT (decodersCpu, 1.5 + 2 * 0.5 + 0.5) << "the picture decoders took " << decodersCpu << " s of CPU";

    // The pictures kept are of their boxes' size: the page holds next to nothing more than before them,
    // and while they were decoded the program stayed well under 250 MB.
    const auto residentAfter = statusMegabytes (program.pid, "VmRSS:"), peak = statusMegabytes (program.pid, "VmHWM:");
    EXPECT_LT (residentAfter - residentBefore, 40.0) << residentBefore << " MB before the news, " << residentAfter << " MB after";
    EXPECT_LT (peak, 250.0) << "resident memory peaked at " << peak << " MB";

    EXPECT_EQ (::kill (program.pid, SIGTERM), 0);
    ASSERT_TRUE (program.waitForExit (120000)) << program.getOutput();
    EXPECT_EQ (program.getExitCode(), 0) << program.getOutput();
    root.deleteRecursively();
}
