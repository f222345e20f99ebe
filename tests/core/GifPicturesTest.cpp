/*
 * Checks the GIF decoder against files built in memory by GifSpec, both small ones with known
 * pixels and large random ones. A file goes through PictureFiles::decode or straight to
 * GifPictures::decode, and the test compares the picture and the problem text that come back: a
 * good file gives pixels and an empty text, a refused one an invalid image and the reason. Further
 * tests cover files cut at many places, the stop callback, and the refusal of huge sizes before
 * memory is taken for them.
 */
#include <gtest/gtest.h>
#include "core/GifPictures.h"
#include "core/PictureFiles.h"
#include "core/GifWriting.h"
#include "AllocationCounter.h"
#include <random>

namespace
{
using vntest::GifSpec;
using vntest::gifRed, vntest::gifGreen, vntest::gifBlue, vntest::gifWhite, vntest::gifBlack;

/** The picture as rows of letters: R, G, B, W, K (black), '.' transparent, '?' anything else. */
juce::String gifLetters (const juce::Image& image)
{
    // An invalid image has no rows, so it gives an empty string. The cases that expect a refusal
    // rely on this.
    juce::String rows;
    for (int y = 0; y < image.getHeight(); ++y)
    {
        if (y > 0)
            rows << "|";

        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            const auto rgb = c.getARGB() & 0xffffffu;
            // Transparency is decided first, because a transparent pixel may still carry a colour.
            // A partly transparent one is never right here and becomes '?'.
            rows << (c.getAlpha() == 0 ? "." : c.getAlpha() != 255 ? "?"
                     : rgb == gifRed ? "R" : rgb == gifGreen ? "G" : rgb == gifBlue ? "B" : rgb == gifWhite ? "W" : rgb == gifBlack ? "K" : "?");
        }
    }
    return rows;
}

// Starts from the default picture, a 2 x 2 image with the colours red, green, blue and white at
// indices 0 to 3, and lets the caller change just what its case is about.
template <typename Change>
juce::MemoryBlock gifWith (Change&& change)
{
    GifSpec spec;
    change (spec);
    return spec.bytes();
}

// Keeps the first bytes of a file. The length is limited to what the block holds, so a large value
// copies the whole file.
juce::MemoryBlock gifCut (const juce::MemoryBlock& m, size_t keep)  { return { m.getData(), juce::jmin (keep, m.getSize()) }; }
} // namespace

TEST (GifPictures, TheFirstImageIsDecodedOntoItsScreenOrRefusedAtItsFirstInconsistency)
{
    GifSpec plain;
    const auto whole = plain.bytes();

    // The pixels are null for a file that must be refused, and the problem is empty for one that
    // must be shown.
    struct Case { const char* what; juce::MemoryBlock bytes; const char* pixels; const char* problem; };
    // With a code size of 2, codes 0 to 3 are colours, 4 clears the table, 5 ends the data and 6
    // is the first entry to be made. So after 4, 0 the code 6 is just allowed and 7 is not, and
    // directly after a clear 6 has nothing to build on. Byte 25 is where the first block starts:
    // 13 bytes of header and screen description, then 4 colours of 3 bytes. A size that is too
    // large is reported as the larger of screen and image on each side, hence 20000 x 2.
    const Case cases[] = {
        { "a 2 x 2 with the screen's colours", whole, "RG|BW", "" },
        { "a 2 x 2 in GIF87a", [&] { auto m = whole; static_cast<char*> (m.getData())[4] = '7'; return m; }(),
          "RG|BW", "" },
        // Rows come as 0, then 2 (the third pass), then 1 and 3 (the fourth).
        { "an interlaced 4-row image", gifWith ([] (GifSpec& s) { s.height = s.screenHeight = 4; s.interlaced = true;
                                                                  s.indices = { 0, 0, 1, 1, 2, 2, 3, 3 }; }),
          "RR|BB|GG|WW", "" },
        // Rows 0 and 8, then 4, then 2 and 6, then the odd ones.
        { "an interlaced 10-row image", gifWith ([] (GifSpec& s) { s.width = s.screenWidth = 1; s.height = s.screenHeight = 10; s.interlaced = true;
                                                                   s.indices = { 0, 0, 0, 2, 2, 1, 3, 1, 3, 1 }; }),
          "R|G|B|W|R|G|B|W|R|G", "" },
        { "an image with a table of its own", gifWith ([] (GifSpec& s) { s.imageColours = { gifWhite, gifBlack };
                                                                          // The image's own table takes the place of the
                                                                          // screen's, so 0 and 1 now mean white and black.
                                                                          s.indices = { 0, 1, 1, 0 }; }),
          "WK|KW", "" },
        { "a transparent index", gifWith ([] (GifSpec& s) { s.transparentIndex = 1; s.indices = { 0, 1, 1, 0 }; }),
          "R.|.R", "" },
        { "an image placed within its screen", gifWith ([] (GifSpec& s) { s.screenWidth = s.screenHeight = 3; s.left = 1; s.top = 2;
                                                                          // Two pixels go to columns 1 and 2 of row 2. The
                                                                          // rest of the screen is not covered and stays
                                                                          // transparent.
                                                                          s.height = 1; s.indices = { 0, 1 }; }),
          "...|...|.RG", "" },
        { "an image reaching past its screen", gifWith ([] (GifSpec& s) { s.left = s.top = 1; }), "..|.R", "" },
        { "an image far outside its screen", gifWith ([] (GifSpec& s) { s.left = 60000; }), "..|..", "" },
        // Clear, a literal, then the entry not made yet (the literal twice), then a literal.
        { "codes naming table entries", gifWith ([] (GifSpec& s) { s.codes = { 4, 0, 6, 0, 5 }; }), "RR|RR", "" },
        { "codes that go on after the image is full", gifWith ([] (GifSpec& s) { s.codes = { 4, 0, 1, 2, 3, 3, 3, 5 }; }),
          "RG|BW", "" },
        { "a clear code within the data", gifWith ([] (GifSpec& s) { s.codes = { 4, 0, 6, 4, 0, 0, 5 }; }), "RR|RR", "" },

        { "data cut short", gifCut (whole, whole.getSize() - 4), nullptr, "the picture's data end early" },
        { "data that end before the image is full", gifWith ([] (GifSpec& s) { s.codes = { 4, 0, 1, 5 }; }),
          nullptr, "the picture's data end early" },
        { "a code beyond the table", gifWith ([] (GifSpec& s) { s.codes = { 4, 0, 7, 5 }; }),
          nullptr, "the picture's data use a code that is not defined" },
        { "a table entry as the first code after a clear", gifWith ([] (GifSpec& s) { s.codes = { 4, 6, 0, 0, 0, 5 }; }),
          nullptr, "the picture's data use a code that is not defined" },
        // The table starts as a clear code leaves it; an encoder need not write one first.
        { "data that do not start with a clear code", gifWith ([] (GifSpec& s) { s.codes = { 0, 1, 2, 3, 5 }; }), "RG|BW", "" },
        { "table entries named with no clear code first", gifWith ([] (GifSpec& s) { s.codes = { 0, 6, 6, 5 }; }), "RR|RR", "" },
        { "an index beyond its colour table", gifWith ([] (GifSpec& s) { s.screenColours = { gifRed, gifGreen }; }),
          nullptr, "the picture uses a colour its table does not have" },
        { "no colour table at all", gifWith ([] (GifSpec& s) { s.screenColours.clear(); }),
          nullptr, "the picture has no colour table" },
        { "a code size of 1", gifWith ([] (GifSpec& s) { s.minimumWidth = 1; s.indices = { 0, 1, 1, 0 }; }),
          nullptr, "the picture's code size is not valid" },
        { "a code size of 9", gifWith ([] (GifSpec& s) { s.minimumWidth = 9; }),
          nullptr, "the picture's code size is not valid" },
        { "an image without a width", gifWith ([] (GifSpec& s) { s.width = 0; s.indices.clear(); }),
          nullptr, "the picture has no size" },
        { "an image without a height", gifWith ([] (GifSpec& s) { s.height = 0; s.indices.clear(); }),
          nullptr, "the picture has no size" },
        { "a screen without a size", gifWith ([] (GifSpec& s) { s.screenWidth = s.screenHeight = 0; }),
          nullptr, "the picture has no size" },
        { "a header over the budget", gifWith ([] (GifSpec& s) { s.screenWidth = s.width = 4097; s.screenHeight = s.height = 4096; }),
          nullptr, "the picture is too large (4097 x 4096 pixels)" },
        { "an image over the budget on a small screen", gifWith ([] (GifSpec& s) { s.width = 20000; s.height = 1; }),
          nullptr, "the picture is too large (20000 x 2 pixels)" },
        { "a byte where a block belongs", [&] { auto m = whole; static_cast<char*> (m.getData())[25] = 'x'; return m; }(),
          nullptr, "not a picture the program reads" },
        { "a file cut inside its image's colour table",
          gifCut (gifWith ([] (GifSpec& s) { s.imageColours = { gifWhite, gifBlack }; }), 45), nullptr, "not a picture the program reads" },
    };

    for (const auto& c : cases)
    {
        // Names the case in each failure message, as the loop's checks share the same lines.
        SCOPED_TRACE (c.what);
        juce::String problem;
        const auto image = PictureFiles::decode (c.bytes.getData(), c.bytes.getSize(), {}, {}, &problem);
        EXPECT_EQ (problem, c.problem);
        EXPECT_EQ (gifLetters (image), c.pixels != nullptr ? c.pixels : "");
        // The format is the same for opaque pictures as for those with transparent pixels.
        if (image.isValid())
            EXPECT_EQ (image.getFormat(), juce::Image::ARGB);
    }
}

TEST (GifPictures, LargeImagesComeOutAsTheyWentIn)
{
    // Random indices use every table entry up to the largest code width, where the table stops growing
    // until a clear (or goes on full, with no clear at all); interlacing passes over every row in four.
    std::mt19937 random (50);
    struct Case { int width, height, minimumWidth; bool interlaced, clearWhenFull; };
    const Case cases[] = { { 160, 120, 8, false, false }, { 160, 120, 8, true, true }, { 13, 29, 2, true, false },
                           { 300, 1, 3, false, true }, { 1, 23, 4, true, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height) + " from " + juce::String (1 << c.minimumWidth) + " colours"
                      + (c.interlaced ? ", interlaced" : "") + (c.clearWhenFull ? ", cleared when full" : ""));
        GifSpec spec;
        spec.screenWidth = spec.width = c.width;
        spec.screenHeight = spec.height = c.height;
        spec.minimumWidth = c.minimumWidth;
        spec.interlaced = c.interlaced;
        spec.screenColours.clear();
        // One colour for each index the code size allows. The top byte is left clear because the
        // comparison below adds the full alpha itself.
        for (int i = 0; i < (1 << c.minimumWidth); ++i)
            spec.screenColours.push_back ((juce::uint32) random() & 0xffffff);

        // Runs of one index and stretches of noise: long strings and a full table both.
        std::vector<int> rows ((size_t) (c.width * c.height));
        // Pixels are taken in groups of 40: even groups repeat one index, odd ones are random.
        // With 256 colours, pixels 80 to 119 are all index 2 and 120 to 159 are noise.
        for (size_t i = 0; i < rows.size(); ++i)
            rows[i] = (i / 40) % 2 == 0 ? (int) (i / 40) % (1 << c.minimumWidth) : (int) (random() % (1u << c.minimumWidth));

        // The file holds the rows in the order it sends them.
        std::vector<int> order;
        // Each pair is a pass's first row and its step. For 23 rows the first pass sends 0, 8, 16,
        // the second 4, 12, 20, the third 2, 6, 10 and so on, and the last the odd rows.
        const auto passes = c.interlaced ? std::vector<std::pair<int, int>> { { 0, 8 }, { 4, 8 }, { 2, 4 }, { 1, 2 } }
                                         : std::vector<std::pair<int, int>> { { 0, 1 } };
        for (const auto& [start, step] : passes)
            for (int y = start; y < c.height; y += step)
                order.push_back (y);

        std::vector<int> sent;
        for (const int y : order)
            sent.insert (sent.end(), rows.begin() + y * c.width, rows.begin() + (y + 1) * c.width);
        // The passes together must send each row once; a wrong pass list would show here and not
        // look like a decoder fault.
        ASSERT_EQ (sent.size(), rows.size());
        spec.codes = vntest::gifCompressed (sent, c.minimumWidth, c.clearWhenFull);
        // With 8 bits the table begins at entry 258 and ends at 4096, gaining about one entry per
        // code, so it is full after some 3840 codes. More than 8192 codes therefore run well
        // beyond that point.
        if (c.minimumWidth == 8)   // enough codes to fill the table
            ASSERT_GT (spec.codes.size(), (size_t) (2 * 4096));

        const auto bytes = spec.bytes();
        juce::String problem;
        const auto image = PictureFiles::decode (bytes.getData(), bytes.getSize(), {}, {}, &problem);
        ASSERT_TRUE (image.isValid()) << problem;
        ASSERT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, c.width, c.height));

        // Wrong pixels are counted and reported once; a check for each would give up to 19200
        // messages for one fault.
        int wrong = 0;
        // Colours are compared, not indices, because the random table may hold the same colour
        // twice.
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                if (image.getPixelAt (x, y).getARGB() != (0xff000000u | spec.screenColours[(size_t) rows[(size_t) (y * c.width + x)]]))
                    ++wrong;
        EXPECT_EQ (wrong, 0);
    }
}

TEST (GifPictures, AStopEndsTheDecodeBetweenRows)
{
    GifSpec spec;
    spec.screenWidth = spec.width = 8;
    spec.screenHeight = spec.height = 64;
    spec.indices.assign (8 * 64, 1);
    const auto bytes = spec.bytes();

    int asked = 0;
    juce::String problem;
    // The callback asks for the stop on its second call. A count of exactly 2 shows that the
    // decoder left at once and did not ask again.
    EXPECT_FALSE (GifPictures::decode (bytes.getData(), bytes.getSize(), {}, [&] { return ++asked == 2; }, problem).isValid());
    EXPECT_EQ (problem, "stopped");
    EXPECT_EQ (asked, 2);
}

TEST (GifPictures, AFileCutAnywhereInItsDataIsReadNoFurtherThanItsEnd)
{
    // Data over several sub-blocks. Each cut is decoded from the whole file, from a copy whose bytes
    // after the cut are changed, and from a copy of only the bytes before it: a decoder that reads past
    // the cut sees the first two differ (and the sanitizers see it read past the third).
    std::mt19937 random (55);
    GifSpec spec;
    spec.screenWidth = spec.width = 60;
    spec.screenHeight = spec.height = 40;
    // Random indices hardly compress: 2400 pixels of 2 bits are 600 bytes, enough to spread the
    // data over three sub-blocks.
    spec.indices.resize (60 * 40);
    for (auto& i : spec.indices)
        i = (int) (random() % 4);
    spec.codes = vntest::gifCompressed (spec.indices, 2, true);
    const auto whole = spec.bytes();
    const auto layout = GifPictures::readLayout (static_cast<const juce::uint8*> (whole.getData()), whole.getSize());
    ASSERT_TRUE (layout.valid);
    ASSERT_GT (whole.getSize() - layout.dataStart, (size_t) 2 * 256);   // three sub-blocks or more

    juce::String wholeProblem;
    const auto wholeLetters = gifLetters (PictureFiles::decode (whole.getData(), whole.getSize(), {}, {}, &wholeProblem));
    // The uncut file has to decode, or the comparisons with its letters below would mean nothing.
    ASSERT_EQ (wholeProblem, "");

    int shown = 0;
    // Starts one byte into the image data, so header and colour table are whole in each cut and
    // only the data can fall short.
    for (size_t cut = layout.dataStart + 1; cut < whole.getSize(); ++cut)
    {
        SCOPED_TRACE ("cut at " + juce::String ((int) cut) + " of " + juce::String ((int) whole.getSize()));
        auto changed = whole;
        auto* after = static_cast<juce::uint8*> (changed.getData());
        // Inverting the bits makes sure that each byte after the cut differs from the original.
        for (size_t i = cut; i < changed.getSize(); ++i)
            after[i] = (juce::uint8) ~after[i];

        juce::String problem, problemChanged;
        // Both calls are told the length up to the cut, although their buffers go on after it.
        const auto letters = gifLetters (PictureFiles::decode (whole.getData(), cut, {}, {}, &problem));
        const auto lettersChanged = gifLetters (PictureFiles::decode (changed.getData(), cut, {}, {}, &problemChanged));
        ASSERT_EQ (problem, problemChanged);
        ASSERT_EQ (letters, lettersChanged);

        const juce::MemoryBlock exact (whole.getData(), cut);
        juce::String problemExact;
        EXPECT_EQ (gifLetters (PictureFiles::decode (exact.getData(), exact.getSize(), {}, {}, &problemExact)), letters);
        EXPECT_EQ (problemExact, problem);

        // Before the last code the data end early; from there on the picture is all there.
        if (problem.isEmpty())
        {
            ++shown;
            EXPECT_EQ (letters, wholeLetters);
        }
        else
        {
            EXPECT_EQ (problem, "the picture's data end early");
            // The cuts grow longer, so once one has shown the picture no later one may fail again.
            EXPECT_EQ (shown, 0);
        }
    }
    EXPECT_GT (shown, 0);
    // Only the last few bytes can be missing without harm, as they hold no pixels: the end code,
    // the empty block that closes the data and the file's trailer.
    EXPECT_LT (shown, 8);
}

TEST (GifPictures, APictureBeyondTheBoundsIsRefusedBeforeAnythingOfItsSizeIsMade)
{
    struct Case { const char* what; int screenWidth, screenHeight, width, height; const char* problem; };
    const Case cases[] = {
        { "a screen and image one pixel wider than the side limit", 16385, 2, 16385, 2, "the picture is too large (16385 x 2 pixels)" },
        { "a screen over the pixel budget", 4097, 4096, 1, 1, "the picture is too large (4097 x 4096 pixels)" },
        { "an image over the side limit on a small screen", 2, 2, 16385, 1, "the picture is too large (16385 x 2 pixels)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Only the sizes are changed and the indices stay those of the small picture, so the
        // refusal has to come from the sizes and not from missing data.
        const auto bytes = gifWith ([&] (GifSpec& s) { s.screenWidth = c.screenWidth; s.screenHeight = c.screenHeight;
                                                       s.width = c.width; s.height = c.height; });
        juce::String problem;
        // Made after the file's bytes, so that building them is not counted.
        vntest::AllocationCounter counter;
        EXPECT_FALSE (GifPictures::decode (bytes.getData(), bytes.getSize(), {}, {}, problem).isValid());
        // Read straight after the decode, before the checks below can allocate anything
        // themselves.
        const auto largest = counter.largest();
        EXPECT_EQ (problem, c.problem);

        // Nothing near a row of the picture (16385 pixels of 4 bytes) was made.
        if (vntest::countsCAllocations())
            EXPECT_LT (largest, (size_t) 16384);
    }
}

TEST (GifPictures, ClearCodesThatMakeNoPixelsAnswerAStop)
{
    // A 2 x 2 picture whose data are a hundred thousand clear codes and then its pixels.
    GifSpec spec;
    // Code 4 clears the table and makes no pixel, so a decoder that asked only after finished rows
    // would run through all of these without asking once.
    spec.codes.assign (100000, 4);
    spec.codes.insert (spec.codes.end(), { 0, 1, 2, 3, 5 });
    const auto bytes = spec.bytes();

    int asks = 0;
    juce::String problem;
    // The count starts at 1, so this callback never asks for a stop; it only counts how often it
    // is called.
    const auto image = GifPictures::decode (bytes.getData(), bytes.getSize(), {}, [&] { return ++asks == 0; }, problem);
    EXPECT_EQ (gifLetters (image), "RG|BW") << problem;
    // At least one question for every 4096 codes: 100000 / 4096 is 24 in whole numbers.
    EXPECT_GE (asks, 100000 / 4096);

    // Without the reset the count would already be past 3 and the stop would never be asked for.
    asks = 0;
    EXPECT_FALSE (GifPictures::decode (bytes.getData(), bytes.getSize(), {}, [&] { return ++asks == 3; }, problem).isValid());
    EXPECT_EQ (problem, "stopped");
    EXPECT_EQ (asks, 3);
}
