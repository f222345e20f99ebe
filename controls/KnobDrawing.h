#pragma once
#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <memory>

/** Angles of the rotary knob, in JUCE's convention (radians, clockwise from 12 o'clock): the knob
    sweeps 3/2 pi starting at 5/4 pi. */
namespace KnobAngles
{
constexpr float sweep = 4.712389f;
constexpr float start = 3.9269907f;

inline float forProportion (float p) noexcept   { return p * sweep + start; }

/** The body frame showing an angle: 0 at the start of the sweep, 127 at its end. */
inline int frameFor (float angle) noexcept
{
    return juce::jlimit (0, 127, juce::roundToInt ((angle - start) / sweep * 127.0f));
}
}

/** The knob body pre-rendered at 128 rotations, shared by every knob of the process, together
    with the four knob drawings parsed once from their embedded SVG text. It exists while any knob
    exists (getSharedKnobCache). Message thread only. */
struct SharedKnobCache
{
    static constexpr int numFrames = 128;
    static constexpr int frameSize = 80;

    enum Drawing { track = 0, body, lighting, pointer, numDrawings };

    SharedKnobCache();

    /** The parsed drawing of a role; null when its text could not be parsed. */
    const juce::Drawable* getDrawing (int role) const;

    /** The body drawing drawn into an 80 x 80 master image (transparent without a drawing). */
    static void drawMaster (juce::Image& master, const juce::Drawable* bodyDrawing);

    /** Renders the 128 frames from an 80 x 80 master image of the body and marks them rendered. */
    void renderFrames (const juce::Image& master);

    /** The embedded SVG text of a role ("knob_track.svg", "knob.svg", "knob_highlights.svg",
        "knob_highlights_rot.svg"). */
    static juce::String getDrawingText (int role);

    std::array<juce::Image, numFrames> frames;
    bool rendered = false;

private:
    std::array<std::unique_ptr<juce::Drawable>, numDrawings> drawings;
};

/** The live cache, or a new one when no knob holds one. Knobs are made on the message thread;
    the lock only keeps the sharing itself sound. */
std::shared_ptr<SharedKnobCache> getSharedKnobCache();

/** One cached picture layer of a knob, re-rendered only when marked dirty. */
struct KnobLayer
{
    bool dirty = true;
    std::unique_ptr<juce::Drawable> working;      // this knob's copy of the drawing
    juce::Image image { juce::Image::ARGB, 50, 50, true };
    float lastAngle = -1.0f;
    int lastFrame = -1;
    juce::Colour lastColour;
};

/** The area a drawing was made for (an SVG drawing's view box), which rendering fits to the
    knob. */
juce::Rectangle<float> getDrawingArea (const juce::Drawable& drawing);

/** Recolours an image in place: every pixel with some alpha takes colour c's hue and saturation
    and keeps its own brightness and alpha (black c: grey). */
void recolourImage (juce::Image& image, juce::Colour c);
