#pragma once
#include "PictureFiles.h"
#include <vector>

/*  What is kept of a picture while it is decoded: the part its box shows, at no more than the box's
    size in either direction. A decoder hands over the picture's pixels (premultiplied ARGB), a row at
    a time or the pixels of one pass of an interlaced row, in any order and each pixel once; what lies
    outside the kept part is dropped at once, and where the picture is reduced each kept pixel is the
    average of the picture's pixels that fall on it. Nothing of the picture's own size is made: only
    the kept picture and, while reducing, a sum of four 32-bit counts for each of its pixels. */
class KeptPicture
{
public:
    /** The whole picture at the scale it is kept at, and the part of that which is kept. */
    struct Geometry
    {
        int scaledWidth = 0, scaledHeight = 0;
        juce::Rectangle<int> kept;   // within (0, 0, scaledWidth, scaledHeight)
    };

    /** Where a width x height picture lies in box: a picture is never enlarged, and a picture without
        a box is kept whole at its own size. */
    static Geometry geometryFor (int width, int height, const PictureFiles::Box& box);

    KeptPicture (int width, int height, const PictureFiles::Box& box);

    int getWidth() const noexcept   { return width; }
    int getHeight() const noexcept  { return height; }

    /** Row y of the picture, width pixels. */
    void addRow (int y, const juce::PixelARGB* row);

    /** count pixels of row y, at columns firstX, firstX + step... */
    void addPixels (int y, int firstX, int step, const juce::PixelARGB* pixels, int count);

    /** The kept picture, once every pixel has been given. */
    juce::Image take();

private:
    void add (int keptX, int keptY, const juce::PixelARGB& p) noexcept;

    const int width, height;
    const Geometry geometry;
    const bool reduced;                      // the picture is scaled down, not only cut
    std::vector<int> columnTo, rowTo;        // the kept column and row of each of the picture's, or -1
    std::vector<juce::uint32> columnCount, rowCount;   // how many of the picture's fall on each kept one
    std::vector<juce::uint32> sums;          // while reduced: the sum of each kept pixel's four channels
    juce::Image image;                       // not reduced: the kept picture, written as the rows come
    std::unique_ptr<juce::Image::BitmapData> pixels;

    JUCE_DECLARE_NON_COPYABLE (KeptPicture)
};
