#include <gtest/gtest.h>
#include "TestSupport.h"
#include "state/StateTestSupport.h"
#include "core/PictureDecoder.h"
#include "core/PresetFiles.h"
#include "core/RegularFiles.h"
#include "core/SessionTree.h"
#include "library/PackInstaller.h"
#include "library/LibraryFiles.h"
#include "SpecialFiles.h"
#include <sys/stat.h>
#include <atomic>
#include <thread>

namespace
{
juce::MemoryBlock encodePicture (juce::ImageFileFormat&& format, int w, int h)
{
    juce::Image image (juce::Image::RGB, w, h, true);
    image.clear (image.getBounds(), juce::Colours::orange);
    juce::MemoryOutputStream out;
    format.writeImageToStream (image, out);
    return out.getMemoryBlock();
}

juce::MemoryBlock pngOf (int w, int h)   { return encodePicture (juce::PNGImageFormat(), w, h); }
juce::MemoryBlock jpegOf (int w, int h)  { return encodePicture (juce::JPEGImageFormat(), w, h); }

/** A whole 1 x 1 GIF (a colour table, a graphic control extension, one image). */
juce::MemoryBlock gif()
{
    static const unsigned char bytes[] = { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xff, 0xff, 0xff, 0, 0, 0,
                                           '!', 0xf9, 4, 1, 0, 0, 0, 0, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 'D', 1, 0, ';' };
    return { bytes, sizeof (bytes) };
}

juce::uint8* writableBytes (juce::MemoryBlock& m)  { return static_cast<juce::uint8*> (m.getData()); }

void putBigEndian (juce::uint8* p, juce::uint32 v, int n)
{
    for (int i = n; --i >= 0; v >>= 8)
        p[i] = (juce::uint8) v;
}

/** A PNG whose first chunk declares w x h, with its checksum made right again (the pixel data stays). */
juce::MemoryBlock pngDeclaring (int w, int h)
{
    auto png = pngOf (8, 8);
    auto* p = writableBytes (png);
    putBigEndian (p + 16, (juce::uint32) w, 4);
    putBigEndian (p + 20, (juce::uint32) h, 4);
    juce::uint32 crc = 0xffffffffu;
    for (int i = 12; i < 29; ++i)
    {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) != 0 ? 0xedb88320u ^ (crc >> 1) : crc >> 1;
    }
    putBigEndian (p + 29, crc ^ 0xffffffffu, 4);
    return png;
}

/** A JPEG whose frame header declares w x h. */
juce::MemoryBlock jpegDeclaring (int w, int h)
{
    auto jpeg = jpegOf (8, 8);
    auto* p = writableBytes (jpeg);
    for (size_t i = 2; i + 9 < jpeg.getSize(); ++i)
        if (p[i] == 0xff && p[i + 1] == 0xc0)
        {
            putBigEndian (p + i + 5, (juce::uint32) h, 2);
            putBigEndian (p + i + 7, (juce::uint32) w, 2);
            break;
        }
    return jpeg;
}

/** The GIF with its image declaring w x h (the screen stays 1 x 1). */
juce::MemoryBlock gifDeclaring (int w, int h)
{
    auto g = gif();
    auto* p = writableBytes (g);
    p[32] = (juce::uint8) w; p[33] = (juce::uint8) (w >> 8);
    p[34] = (juce::uint8) h; p[35] = (juce::uint8) (h >> 8);
    return g;
}

juce::MemoryBlock cut (const juce::MemoryBlock& m, size_t keep)  { return { m.getData(), juce::jmin (keep, m.getSize()) }; }

juce::String describeHeader (const PictureFiles::Header& h)
{
    const char* names[] = { "unknown", "png", "jpeg", "gif" };
    return juce::String (names[(int) h.format]) + " " + juce::String (h.width) + "x" + juce::String (h.height);
}

/** A FIFO that nobody writes to: opening it to read would wait for a writer without end. */
juce::File makeFifo (const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    EXPECT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);
    return file;
}
} // namespace

TEST (PictureFiles, HeadersGiveTheSizeTheDecoderMakes)
{
    struct Case { const char* what; juce::MemoryBlock bytes; juce::String header; };
    const auto png = pngOf (37, 21), jpeg = jpegOf (37, 21);
    auto sosFirst = jpegOf (8, 8);   // a scan before any frame header
    writableBytes (sosFirst)[3] = 0xda;

    const Case cases[] = {
        { "a PNG", png, "png 37x21" },
        { "a JPEG", jpeg, "jpeg 37x21" },
        { "a GIF", gif(), "gif 1x1" },
        { "a PNG cut inside its first chunk", cut (png, 20), "unknown 0x0" },
        { "a JPEG cut before its frame header", cut (jpeg, 20), "unknown 0x0" },
        { "a GIF cut before its image", cut (gif(), 25), "unknown 0x0" },
        // An image without a width or a height gives no size, whatever the screen's.
        { "a GIF whose image has no width", gifDeclaring (0, 1), "gif 0x0" },
        { "a GIF whose image has no height", gifDeclaring (1, 0), "gif 0x0" },
        { "a JPEG with a scan before its frame", sosFirst, "unknown 0x0" },
        { "text", juce::MemoryBlock ("not a picture", 13), "unknown 0x0" },
        { "nothing", juce::MemoryBlock(), "unknown 0x0" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto header = PictureFiles::readHeader (c.bytes.getData(), c.bytes.getSize());
        EXPECT_EQ (describeHeader (header), c.header);

        // Where the header is read and gives a size, the decoder makes a picture of exactly that size.
        juce::String problem;
        const auto image = PictureFiles::decode (c.bytes.getData(), c.bytes.getSize(), {}, {}, &problem);
        EXPECT_EQ (image.isValid(), header.format != PictureFiles::Format::unknown && header.width > 0 && header.height > 0) << problem;
        if (header.format == PictureFiles::Format::gif && header.width == 0)
            EXPECT_EQ (problem, "the picture has no size");
        if (image.isValid())
            EXPECT_EQ (juce::String (image.getWidth()) + "x" + juce::String (image.getHeight()), c.header.fromFirstOccurrenceOf (" ", false, false));
    }
}

TEST (PictureFiles, PicturesBeyondTheBudgetAreRefusedWithoutDecoding)
{
    struct Case { const char* what; juce::MemoryBlock bytes; bool refused; };
    const Case cases[] = {
        { "a PNG of 16384 x 16384", pngDeclaring (16384, 16384), true },
        { "a JPEG of 16384 x 16384", jpegDeclaring (16384, 16384), true },
        { "a GIF whose image is 65535 x 65535 on a small screen", gifDeclaring (65535, 65535), true },
        { "a PNG of 5000 x 4000", pngDeclaring (5000, 4000), true },
        { "a PNG of 1 x 20000", pngDeclaring (1, 20000), true },
        { "a PNG of 4096 x 4096", pngDeclaring (4096, 4096), false },
        { "a PNG of 1 x 16000", pngDeclaring (1, 16000), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto header = PictureFiles::readHeader (c.bytes.getData(), c.bytes.getSize());
        EXPECT_EQ (PictureFiles::refusalFor (header).contains ("too large"), c.refused) << PictureFiles::refusalFor (header);

        if (c.refused)
        {
            // Refused from the header: the decoder, which would make the whole picture first, never runs.
            juce::String problem;
            EXPECT_FALSE (PictureFiles::decode (c.bytes.getData(), c.bytes.getSize(), {}, {}, &problem).isValid());
            EXPECT_TRUE (problem.startsWith ("the picture is too large")) << problem;
        }
    }
}

TEST (PictureFiles, AStopEndsTheWork)
{
    // Told to stop while the decoder reads: it ends there, with no picture.
    const auto png = pngOf (400, 200);
    int asked = 0;
    juce::String problem;
    const auto stopped = PictureFiles::decode (png.getData(), png.getSize(), {}, [&] { return ++asked > 2; }, &problem);
    EXPECT_FALSE (stopped.isValid());
    EXPECT_EQ (problem, "stopped");
}

TEST (PictureFiles, ADamagedPictureEndsItsDecodeWithNoPicture)
{
    // A PNG's errors end its decode: none may return into the decoder (which then jumps into a frame
    // that has ended and crashes the program).
    const auto png = pngOf (64, 64);
    auto damagedData = png;
    for (size_t i = 41; i < damagedData.getSize() - 12; ++i)
        writableBytes (damagedData)[i] ^= 0x5a;
    auto badChunk = png;
    writableBytes (badChunk)[37] = 0;   // the second chunk's name

    // libjpeg fills what a JPEG lacks, so a cut-off one may show; a damaged PNG never does.
    struct Case { const char* what; juce::MemoryBlock bytes; bool mayShow; const char* problem; };
    const Case cases[] = {
        { "a PNG cut in half", cut (png, png.getSize() / 2), false, "the picture's data end early" },
        { "a PNG whose data is damaged", damagedData, false, nullptr },
        { "a PNG with a chunk of no name", badChunk, false, nullptr },
        { "a JPEG cut after its header", cut (jpegOf (64, 64), 400), true, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::String problem;
        const auto image = PictureFiles::decode (c.bytes.getData(), c.bytes.getSize(), {}, {}, &problem);
        EXPECT_TRUE (c.mayShow || ! image.isValid());
        if (! image.isValid())
            EXPECT_FALSE (problem.isEmpty());
        if (c.problem != nullptr)
            EXPECT_EQ (problem, c.problem);
    }
}

TEST (PictureFiles, TheDecoderHandsResultsToTheMessageThreadAndNothingOnceItsRequestIsGone)
{
    vntest::ScratchFolder dir;
    const auto good = dir.file ("good.png"), huge = dir.file ("huge.png");
    for (auto [file, bytes] : { std::make_pair (good, pngOf (30, 20)), std::make_pair (huge, pngDeclaring (16384, 16384)) })
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    auto decoder = PictureDecoder::getShared();
    juce::Image first, second;
    int calls = 0;
    auto a = decoder->decode (good, {}, [&] (const juce::Image& i) { first = i; ++calls; });
    auto b = decoder->decode (huge, {}, [&] (const juce::Image& i) { second = i; ++calls; });
    auto dropped = decoder->decode (good, {}, [&] (const juce::Image&) { ADD_FAILURE() << "a dropped request was answered"; });
    dropped.reset();

    ASSERT_TRUE (vntest::pumpUntil ([&] { return calls == 2 && decoder->getNumQueued() == 0; }));
    EXPECT_EQ (first.getBounds(), juce::Rectangle<int> (0, 0, 30, 20));
    EXPECT_FALSE (second.isValid());
    vntest::pumpMessages (100);
}

namespace
{
/** A decode function for the decoder's own tests: a file named "slow..." decodes until its stop
    check says stop (or the test lets it go), any other at once. It counts what began and what
    ended by its stop. */
struct SlowPictures
{
    PictureDecoder::DecodeFunction function()
    {
        return [this] (const juce::File& file, const PictureFiles::Box&, const PictureDecoder::StopCheck& shouldStop, juce::String& problem)
        {
            if (! file.getFileName().startsWith ("slow"))
                return juce::Image (juce::Image::RGB, 4, 2, true);

            ++begun;
            while (! shouldStop() && ! letGo)
                juce::Thread::sleep (1);

            if (shouldStop())
                ++stopped;
            problem = "stopped";
            return juce::Image();
        };
    }

    ~SlowPictures() { letGo = true; }   // a decoder that never stops them is not left hanging

    std::atomic<int> begun { 0 }, stopped { 0 };
    std::atomic<bool> letGo { false };
};

/** Destroys the decoder on a thread of its own and waits for that with a deadline only a hang
    reaches; then lets every slow picture go, so a decoder that waits for one without stopping it
    fails the test instead of holding it. */
bool decoderGoesWhileSlowPicturesRun (std::unique_ptr<PictureDecoder>& decoder, SlowPictures& slow)
{
    std::atomic<bool> gone { false };
    std::thread destroyer ([&] { decoder.reset(); gone = true; });
    const bool inTime = vntest::pumpUntil ([&] { return gone.load(); }, 60000);
    slow.letGo = true;
    destroyer.join();
    return inTime;
}
} // namespace

TEST (PictureDecoder, ASlowPictureHoldsNoOtherAndItsOwnersGoingStopsIt)
{
    SlowPictures slow;
    auto decoder = PictureDecoder::create (slow.function(), 3);
    int shown = 0;
    bool slowShown = false;

    auto slowRequest = decoder->decode (juce::File ("/nowhere/slow.png"), {}, [&] (const juce::Image&) { slowShown = true; });
    ASSERT_TRUE (vntest::pumpUntil ([&] { return slow.begun == 1; }));

    // Asked after the slow one: each is shown while it still decodes.
    std::vector<std::unique_ptr<PictureDecoder::Pending>> others;
    for (int i = 0; i < 4; ++i)
        others.push_back (decoder->decode (juce::File ("/nowhere/news" + juce::String (i) + ".png"), {},
                                           [&] (const juce::Image& image) { shown += image.isValid() ? 1 : 0; }));

    EXPECT_TRUE (vntest::pumpUntil ([&] { return shown == 4; }));
    EXPECT_EQ (slow.stopped.load(), 0);
    EXPECT_EQ (decoder->getNumQueued(), 1);

    // Its owner goes (a page closed): the decode stops at its next step, and nothing is shown.
    slowRequest.reset();
    EXPECT_TRUE (vntest::pumpUntil ([&] { return slow.stopped == 1; }));
    EXPECT_TRUE (vntest::pumpUntil ([&] { return decoder->getNumQueued() == 0; }));
    vntest::pumpMessages (50);
    EXPECT_FALSE (slowShown);
    EXPECT_TRUE (decoderGoesWhileSlowPicturesRun (decoder, slow));
}

TEST (PictureDecoder, EverySlowPictureStopsWhenTheDecoderGoesAndNoneWaitingBegins)
{
    SlowPictures slow;
    auto decoder = PictureDecoder::create (slow.function(), 3);
    std::vector<std::unique_ptr<PictureDecoder::Pending>> requests;
    for (int i = 0; i < 5; ++i)
        requests.push_back (decoder->decode (juce::File ("/nowhere/slow" + juce::String (i) + ".jpg"), {},
                                             [] (const juce::Image&) { ADD_FAILURE() << "a stopped picture was shown"; }));

    // Three decode, two wait for a worker.
    ASSERT_TRUE (vntest::pumpUntil ([&] { return slow.begun == 3; }));
    EXPECT_EQ (decoder->getNumQueued(), 5);

    EXPECT_TRUE (decoderGoesWhileSlowPicturesRun (decoder, slow));
    EXPECT_EQ (slow.stopped.load(), 3);
    EXPECT_EQ (slow.begun.load(), 3);
    vntest::pumpMessages (50);
}

TEST (PictureDecoder, ARequestThatGoesBeforeItsTurnIsNeverDecoded)
{
    SlowPictures slow;
    auto decoder = PictureDecoder::create (slow.function(), 1);
    auto first = decoder->decode (juce::File ("/nowhere/slow-first.png"), {}, [] (const juce::Image&) {});
    ASSERT_TRUE (vntest::pumpUntil ([&] { return slow.begun == 1; }));

    // What the second's owner gave it (a page's pieces) is let go with the request, here on the
    // message thread, not later on a worker when its turn comes.
    auto pagePiece = std::make_shared<int> (0);
    auto second = decoder->decode (juce::File ("/nowhere/slow-second.png"), {}, [pagePiece] (const juce::Image&) {});
    bool shown = false;
    auto third = decoder->decode (juce::File ("/nowhere/third.png"), {}, [&] (const juce::Image&) { shown = true; });
    second.reset();
    EXPECT_EQ (pagePiece.use_count(), 1);
    EXPECT_EQ (decoder->getNumQueued(), 2);

    first.reset();
    EXPECT_TRUE (vntest::pumpUntil ([&] { return shown; }));
    EXPECT_EQ (slow.begun.load(), 1);   // the second was dropped unbegun
    EXPECT_TRUE (decoderGoesWhileSlowPicturesRun (decoder, slow));
}

TEST (RegularFiles, OnlyRegularFilesAreOpenedAndASpecialFileNeverBlocks)
{
    vntest::ScratchFolder dir;
    const auto regular = dir.write ("regular.txt", "text");
    const auto fifo = makeFifo (dir.file ("fifo"));
    const auto linkToRegular = dir.file ("link-to-regular"), linkToFifo = dir.file ("link-to-fifo");
    ASSERT_TRUE (regular.createSymbolicLink (linkToRegular, true));
    ASSERT_TRUE (fifo.createSymbolicLink (linkToFifo, true));

    struct Case { const char* what; juce::File file; bool regular; };
    const Case cases[] = {
        { "a regular file", regular, true },
        { "a link to a regular file", linkToRegular, true },
        { "a FIFO", fifo, false },
        { "a link to a FIFO", linkToFifo, false },
        { "a folder", dir.file (""), false },
        { "a device", juce::File ("/dev/zero"), false },
        { "nothing", dir.file ("missing"), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::MemoryBlock data;
        EXPECT_EQ (RegularFiles::isRegular (c.file), c.regular);
        EXPECT_EQ (RegularFiles::open (c.file) != nullptr, c.regular);
        EXPECT_EQ (RegularFiles::read (c.file, data), c.regular);
        EXPECT_EQ (data.toString(), c.regular ? "text" : "");
    }

    juce::MemoryBlock data;
    EXPECT_FALSE (RegularFiles::read (regular, data, 3));   // larger than allowed
}

TEST (RegularFiles, EveryReaderOfAFileFoundOnDiskPassesOverAFifo)
{
    // Each reader is given a FIFO of the name it looks for; none may wait for a writer.
    vntest::ScratchFolder dir;
    const auto fifo = [&] (const char* name) { return makeFifo (dir.file (name)); };

    juce::String problem;
    EXPECT_FALSE (PictureFiles::decodeFile (fifo ("picture.png"), {}, {}, &problem).isValid());
    EXPECT_EQ (problem, "the picture file is a FIFO");

    const auto outcome = PackInstaller::install (fifo ("x.zip"), { dir.file ("Presets"), dir.file ("Downloads"), {} });
    EXPECT_FALSE (outcome.installed);
    EXPECT_EQ (outcome.problem, "the archive is a FIFO");

    juce::String error;
    EXPECT_FALSE (PresetFiles::read (fifo ("preset.fx"), &error).isValid());
    EXPECT_FALSE (SessionTree::readBinaryFile (fifo ("session"), &error).isValid());
}

TEST (RegularFiles, EachKindOfThingAtAPathIsToldApartAndDescribed)
{
    using vntest::special::What;
    using Kind = RegularFiles::Kind;

    // What is at a path, as the refusals and log lines tell it: "the archive is a FIFO"...
    vntest::ScratchFolder dir;
    const auto regular = dir.write ("regular.txt", "text");
    const auto folder = dir.file ("folder");
    ASSERT_TRUE (folder.createDirectory());
    vntest::special::RemovedAfter removed;
    const auto made = [&] (What what, const char* name)
    {
        const auto f = dir.file (name);
        EXPECT_TRUE (vntest::special::make (what, f)) << name;
        removed.files.add (f);
        return f;
    };
    const auto linkTo = [&] (const juce::File& target, const char* name)
    {
        const auto f = dir.file (name);
        EXPECT_EQ (::symlink (target.getFullPathName().toRawUTF8(), f.getFullPathName().toRawUTF8()), 0) << name;
        removed.files.add (f);
        return f;
    };

    struct Case { const char* what; juce::File file; Kind kind; const char* told; };
    const Case cases[] = {
        { "a regular file",            regular,                                Kind::regular,      "is a regular file" },
        { "a link to a regular file",  linkTo (regular, "to-regular"),         Kind::regular,      "is a regular file" },
        { "a folder",                  folder,                                 Kind::folder,       "is a folder" },
        { "a link to a folder",        linkTo (folder, "to-folder"),           Kind::folder,       "is a folder" },
        { "a FIFO",                    made (What::fifo, "fifo"),              Kind::fifo,         "is a FIFO" },
        { "a socket",                  made (What::socket, "socket"),          Kind::socket,       "is a socket" },
        { "a device",                  juce::File ("/dev/null"),               Kind::device,       "is a device" },
        { "a link to a device",        made (What::device, "to-device"),       Kind::device,       "is a device" },
        { "a dangling link",           made (What::danglingLink, "dangling"),  Kind::danglingLink, "is a link to nothing" },
        { "a link loop",               made (What::linkLoop, "loop"),          Kind::linkLoop,     "is a link that leads back to itself" },
        { "nothing",                   dir.file ("missing"),                   Kind::nothing,      "does not exist" },
        { "nothing below a file",      regular.getChildFile ("inside"),        Kind::nothing,      "does not exist" },
        { "an unreachable path",       vntest::special::unreachableBelow (dir.file ("")), Kind::unreachable, "cannot be reached" },
        { "a link to an unreachable path", made (What::unreachable, "far"),    Kind::unreachable,  "cannot be reached" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (RegularFiles::whatIsAt (c.file), c.kind);
        EXPECT_EQ (RegularFiles::describe (RegularFiles::whatIsAt (c.file)), c.told);
        EXPECT_EQ (RegularFiles::isRegular (c.file), c.kind == Kind::regular);
        EXPECT_EQ (RegularFiles::isFolder (c.file), c.kind == Kind::folder);
        EXPECT_EQ (RegularFiles::isSpecial (c.kind), c.kind != Kind::regular && c.kind != Kind::folder && c.kind != Kind::nothing);
    }
}

TEST (RegularFiles, WhatIsThereInsteadOfAFileIsToldAsItIsAndNeverRead)
{
    using vntest::special::What;
    using Kind = RegularFiles::Kind;

    // Each reader of a file found on disk, given something else of the file's name, says what it is.
    struct Case { What what; Kind kind; const char* picture; const char* archive; const char* library; };
    const Case cases[] = {
        { What::nothing,      Kind::nothing,      "the picture file does not exist",
                              "the archive is missing", nullptr },
        { What::fifo,         Kind::fifo,         "the picture file is a FIFO",
                              "the archive is a FIFO", "it is a FIFO" },
        { What::socket,       Kind::socket,       "the picture file is a socket",
                              "the archive is a socket", "it is a socket" },
        { What::linkLoop,     Kind::linkLoop,     "the picture file is a link that leads back to itself",
                              "the archive is a link that leads back to itself", "it is a link that leads back to itself" },
        { What::danglingLink, Kind::danglingLink, "the picture file is a link to nothing",
                              "the archive is a link to nothing", "it is a link to nothing" },
        { What::folder,       Kind::folder,       "the picture file is a folder",
                              "the archive is a folder", nullptr },
        { What::device,       Kind::device,       "the picture file is a device",
                              "the archive is a device", "it is a device" },
        { What::unreachable,  Kind::unreachable,  "the picture file cannot be reached",
                              "the archive cannot be reached", "it cannot be reached" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (vntest::special::describe (c.what));
        vntest::ScratchFolder dir;
        const auto picture = dir.file ("picture.png"), archive = dir.file ("x.zip"), library = dir.file ("Library/Samples");
        for (const auto& f : { picture, archive, library })
            ASSERT_TRUE (vntest::special::make (c.what, f));
        const vntest::special::RemovedAfter removed { { picture, archive, library } };

        EXPECT_EQ (RegularFiles::whatIsAt (picture), c.kind);
        EXPECT_EQ (RegularFiles::isFolder (picture), c.what == What::folder);
        EXPECT_EQ (RegularFiles::isRegular (picture), false);

        juce::String problem;
        EXPECT_FALSE (PictureFiles::decodeFile (picture, {}, {}, &problem).isValid());
        EXPECT_EQ (problem, c.picture);

        const auto outcome = PackInstaller::install (archive, { dir.file ("Presets"), dir.file ("Downloads"), {} });
        EXPECT_FALSE (outcome.installed);
        EXPECT_EQ (outcome.problem, c.archive);

        // The library moves what is not its file aside (the link itself, never what it names); its
        // next write then puts a file there.
        const auto aside = dir.file ("Aside");
        const auto loaded = LibraryFiles::load (library, "Samples", aside);
        EXPECT_FALSE (loaded.tree.isValid());

        if (c.library == nullptr)
        {
            EXPECT_EQ (loaded.outcome, LibraryFiles::Outcome::missing);
            continue;
        }

        EXPECT_EQ (loaded.problem, c.library);
        EXPECT_EQ (loaded.outcome, LibraryFiles::Outcome::keptAside);
        // Moved as it is (a link that named its own old path now names nothing).
        EXPECT_EQ (RegularFiles::whatIsAt (loaded.keptAs), c.what == What::linkLoop ? Kind::danglingLink : c.kind);
        const vntest::special::RemovedAfter removedAside { { loaded.keptAs } };
        EXPECT_EQ (RegularFiles::whatIsAt (library), Kind::nothing);
        EXPECT_TRUE (LibraryFiles::write (library, juce::ValueTree ("Samples")));
        EXPECT_EQ (RegularFiles::whatIsAt (library), Kind::regular);
    }
}

TEST (RegularFiles, AWriteReplacesASpecialFileItselfAndNeverAFolder)
{
    using vntest::special::What;

    // A written file takes the place of what is at its name, except a folder; nothing is written
    // through a link.
    for (const auto what : { What::fifo, What::socket, What::linkLoop, What::danglingLink, What::folder })
    {
        SCOPED_TRACE (vntest::special::describe (what));
        vntest::ScratchFolder dir;
        const auto session = dir.file ("session"), preset = dir.file ("preset.fx");
        ASSERT_TRUE (vntest::special::make (what, session));
        ASSERT_TRUE (vntest::special::make (what, preset));
        const vntest::special::RemovedAfter removed { { session, preset } };

        const bool folder = what == What::folder;
        EXPECT_EQ (SessionTree::writeBinaryFile (juce::ValueTree ("Session", { { "a", 1 } }), session), ! folder);
        EXPECT_EQ (PresetFiles::replaceWithText (preset, "text"), ! folder);
        EXPECT_EQ (RegularFiles::whatIsAt (session), folder ? RegularFiles::Kind::folder : RegularFiles::Kind::regular);
        EXPECT_EQ (RegularFiles::whatIsAt (preset), folder ? RegularFiles::Kind::folder : RegularFiles::Kind::regular);
        EXPECT_FALSE (dir.file ("session.gone").exists());   // not through the dangling link
        if (! folder)
            EXPECT_EQ ((int) SessionTree::readBinaryFile (session)["a"], 1);
    }
}

