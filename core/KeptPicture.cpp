/*
 * Shrinks or cuts a picture to a box while its pixels arrive, so the full-size picture is never
 * held here. The constructor fixes the scale and the kept rectangle, then builds two tables that
 * send source columns and rows to kept ones. Pixels come as whole rows or spaced runs, in any
 * order, and are summed per channel or, at 1:1 scale, written straight to the image. Taking the
 * image comes last and once, since it gives up the storage; its averages hold only if each source
 * pixel was added exactly once.
 */
#include "KeptPicture.h"
#include <cstring>

KeptPicture::Geometry KeptPicture::geometryFor (int w, int h, const PictureFiles::Box& box)
{
    Geometry g { w, h, { 0, 0, w, h } };

    // Without a usable box or picture size, the result stays the whole picture at its own scale.
    if (! box.hasSize() || w <= 0 || h <= 0)
        return g;

    // The product is formed in 64 bits, as two large sides can overflow an int; the floor of 1
    // keeps a very thin picture from vanishing.
    const auto scaled = [] (int side, juce::int64 num, juce::int64 den) { return juce::jmax (1, (int) ((juce::int64) side * num / den)); };

    if (box.fit == PictureFiles::Fit::whole)
    {
        // Reduced so that both sides fit, the side that fits last exactly.
        if (w > box.width || h > box.height)
        {
            // Cross-multiplying compares the two aspect ratios without rounding. For 4000x3000 in
            // 800x800, 3200000 > 2400000, so the width becomes 800 and the height 3000 * 800 /
            // 4000 = 600.
            if ((juce::int64) w * box.height > (juce::int64) h * box.width)
            {
                g.scaledWidth = box.width;
                g.scaledHeight = juce::jmin (box.height, scaled (h, box.width, w));
            }
            else
            {
                g.scaledHeight = box.height;
                g.scaledWidth = juce::jmin (box.width, scaled (w, box.height, h));
            }
        }

        g.kept = { g.scaledWidth, g.scaledHeight };
        return g;
    }

    // The shorter side to the box's shorter side: reduced when larger; when smaller, the box shows the
    // picture enlarged, of which the part within the box is kept at the picture's own scale.
    const int boxShorter = juce::jmin (box.width, box.height), shorter = juce::jmin (w, h);
    int keptWidth, keptHeight;

    if (boxShorter < shorter)
    {
        g.scaledWidth = scaled (w, boxShorter, shorter);
        g.scaledHeight = scaled (h, boxShorter, shorter);
        keptWidth = juce::jmin (g.scaledWidth, box.width);
        keptHeight = juce::jmin (g.scaledHeight, box.height);
    }
    else
    {
        // Rounds up so that a partly visible column or row is kept: 160x90 in a 301x200 box shows
        // 301 * 90 / 200 = 135.45 columns, so 136 are kept.
        const auto shown = [&] (int boxSide, int side) { return (int) juce::jmin ((juce::int64) side, ((juce::int64) boxSide * shorter + boxShorter - 1) / boxShorter); };
        keptWidth = shown (box.width, w);
        keptHeight = shown (box.height, h);
    }

    const bool centred = box.fit == PictureFiles::Fit::fillCentred;
    // 1600x900 in a 300x300 box scales to 533x300; centred, the kept part starts at column (533 -
    // 300) / 2 = 116, otherwise at 0.
    g.kept = { centred ? (g.scaledWidth - keptWidth) / 2 : 0, centred ? (g.scaledHeight - keptHeight) / 2 : 0, keptWidth, keptHeight };
    return g;
}

// Members are initialised in declaration order, so geometry has to be declared before reduced,
// which reads it.
KeptPicture::KeptPicture (int w, int h, const PictureFiles::Box& box)
    : width (w), height (h), geometry (geometryFor (w, h, box)),
      reduced (geometry.scaledWidth != w || geometry.scaledHeight != h)
{
    const auto kept = geometry.kept;

    // Each of the picture's columns and rows goes to the kept one it falls on, if any.
    const auto map = [] (int count, int scaledCount, int first, int keptCount, std::vector<int>& to, std::vector<juce::uint32>& onEach)
    {
        to.resize ((size_t) count);
        onEach.assign ((size_t) keptCount, 0);

        for (int i = 0; i < count; ++i)
        {
            // With 1600 columns scaled to 533 and first at 116, column 348 gives 115 - 116 = -1
            // and is cut, while column 349 gives 0.
            const auto k = (int) ((juce::int64) i * scaledCount / count) - first;
            to[(size_t) i] = k >= 0 && k < keptCount ? k : -1;

            if (k >= 0 && k < keptCount)
                ++onEach[(size_t) k];
        }
    };

    map (w, geometry.scaledWidth, kept.getX(), kept.getWidth(), columnTo, columnCount);
    map (h, geometry.scaledHeight, kept.getY(), kept.getHeight(), rowTo, rowCount);

    if (reduced)
    {
        sums.assign ((size_t) kept.getWidth() * (size_t) kept.getHeight() * 4, 0);
    }
    else
    {
        // Cleared at the start, so pixels that never arrive stay transparent.
        image = juce::Image (juce::Image::ARGB, kept.getWidth(), kept.getHeight(), true, juce::SoftwareImageType());
        pixels = std::make_unique<juce::Image::BitmapData> (image, juce::Image::BitmapData::readWrite);
    }
}

void KeptPicture::add (int keptX, int keptY, const juce::PixelARGB& p) noexcept
{
    if (reduced)
    {
        auto* sum = sums.data() + ((size_t) keptY * (size_t) geometry.kept.getWidth() + (size_t) keptX) * 4;
        sum[0] += p.getAlpha();
        sum[1] += p.getRed();
        sum[2] += p.getGreen();
        sum[3] += p.getBlue();
    }
    else
    {
        *reinterpret_cast<juce::PixelARGB*> (pixels->getPixelPointer (keptX, keptY)) = p;
    }
}

void KeptPicture::addRow (int y, const juce::PixelARGB* row)
{
    if (reduced)
    {
        addPixels (y, 0, 1, row, width);
    }
    else if (y >= 0 && y < height && rowTo[(size_t) y] >= 0)
    {
        // Only cut: the kept columns of the row, as they are.
        const auto kept = geometry.kept;
        // The scale is 1:1 here, so the kept columns are one unbroken run; row must hold the full
        // picture width.
        std::memcpy (pixels->getLinePointer (rowTo[(size_t) y]), row + kept.getX(), (size_t) kept.getWidth() * sizeof (juce::PixelARGB));
    }
}

// The source is packed: source[i] belongs to column firstX + i * step, so firstX 4 and step 8 fill
// columns 4, 12, 20. firstX must not be negative, as only the right edge is checked.
void KeptPicture::addPixels (int y, int firstX, int step, const juce::PixelARGB* source, int count)
{
    if (y < 0 || y >= height || rowTo[(size_t) y] < 0)
        return;

    const int keptY = rowTo[(size_t) y];

    for (int i = 0, x = firstX; i < count && x < width; ++i, x += step)
        if (const int keptX = columnTo[(size_t) x]; keptX >= 0)
            add (keptX, keptY, source[i]);
}

juce::Image KeptPicture::take()
{
    if (! reduced)
    {
        // The pixel access refers to the image's data, so it is released before the image is
        // handed over.
        pixels.reset();
        return std::move (image);
    }

    // Each kept pixel the average of those that fell on it: premultiplied colours average to
    // premultiplied colours.
    const int w = geometry.kept.getWidth(), h = geometry.kept.getHeight();
    juce::Image out (juce::Image::ARGB, w, h, false, juce::SoftwareImageType());
    juce::Image::BitmapData data (out, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < h; ++y)
    {
        const auto* sum = sums.data() + (size_t) y * (size_t) w * 4;

        for (int x = 0; x < w; ++x, sum += 4)
        {
            // The divisor comes from the tables, not from what was added, so a missing pixel
            // counts as transparent.
            const auto n = columnCount[(size_t) x] * rowCount[(size_t) y];
            // Rounds to nearest: a sum of 1000 over 6 pixels gives 1003 / 6 = 167. The same
            // rounding on each channel keeps colours from exceeding alpha, as premultiplied pixels
            // require.
            const auto mean = [n] (juce::uint32 s) { return (juce::uint8) ((s + n / 2) / juce::jmax (1u, n)); };
            reinterpret_cast<juce::PixelARGB*> (data.getPixelPointer (x, y))->setARGB (mean (sum[0]), mean (sum[1]), mean (sum[2]), mean (sum[3]));
        }
    }

    sums = {};
    return out;
}
