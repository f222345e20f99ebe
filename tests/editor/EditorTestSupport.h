#pragma once
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include "editor/StyleSheet.h"
#include "TestSupport.h"

namespace vntest
{
/** Installs a fresh StyleSheet as the default look-and-feel for one test. */
struct StyleSheetTest : ::testing::Test
{
    void SetUp() override
    {
        sheet = std::make_unique<StyleSheet>();
        juce::LookAndFeel::setDefaultLookAndFeel (sheet.get());
    }

    void TearDown() override
    {
        pumpMessages (10);
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        sheet.reset();
    }

    std::unique_ptr<StyleSheet> sheet;
};

/** Holds one object in storage of its own. After destroy() its bytes are overwritten, so a call that
    still reaches the gone object (a listener left registered, a reply delivered late) crashes at once
    instead of passing by chance. */
template <typename T>
struct PoisonedAfterUse
{
    template <typename... Args>
    T& make (Args&&... args)  { object = new (storage) T (std::forward<Args> (args)...); return *object; }

    void destroy()
    {
        object->~T();
        object = nullptr;
        std::memset (storage, 0xff, sizeof (storage));
    }

    alignas (T) unsigned char storage[sizeof (T)];
    T* object = nullptr;
};

/** Writes an image where people can look at it: /tmp/vornelle-editor/<name>.png */
inline juce::File savePng (const juce::Image& image, const juce::String& name)
{
    auto dir = juce::File ("/tmp/vornelle-editor");
    dir.createDirectory();
    auto file = dir.getChildFile (name + ".png");
    // Test processes run in parallel (and in several checkouts): each writes its own temporary file
    // and moves it into place.
    juce::TemporaryFile temp (file);
    {
        juce::FileOutputStream out (temp.getFile());
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
    temp.overwriteTargetFileWithTemporary();
    return file;
}

/** How many pixels of an area differ from a colour (drawn content shows as a difference from the background). */
inline int pixelsDifferentFrom (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
{
    int n = 0;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y) != background)
                ++n;
    return n;
}

/** Renders a component into a fresh transparent image at scale 1. */
inline juce::Image render (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

/** Draws with a paint callback into a transparent ARGB image. */
template <typename Fn>
juce::Image paintInto (int w, int h, Fn&& fn)
{
    juce::Image img (juce::Image::ARGB, w, h, true);
    juce::Graphics g (img);
    fn (g);
    return img;
}

/** True when every pixel of the image is fully transparent (nothing was drawn). */
inline bool isBlank (const juce::Image& img)
{
    for (int y = 0; y < img.getHeight(); ++y)
        for (int x = 0; x < img.getWidth(); ++x)
            if (img.getPixelAt (x, y).getAlpha() != 0)
                return false;
    return true;
}

inline bool near (float a, float b, float tol = 0.02f) { return std::abs (a - b) <= tol; }

/** Hue distance on the circle. */
inline float hueDistance (float a, float b)
{
    float d = std::abs (a - b);
    return juce::jmin (d, 1.0f - d);
}

/** A left-button mouse event on c at pos: a press, or the release that follows it. */
inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> pos, bool down = true)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    return juce::MouseEvent (source, pos, down ? juce::ModifierKeys::leftButtonModifier : juce::ModifierKeys(),
                             1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, juce::Time::getCurrentTime(), pos,
                             juce::Time::getCurrentTime(), 1, false);
}
/** Sends a mouse event through the component's desktop window, as the windowing system does: a
    press, drag or release reaches the component under pos and every mouse listener on the way.
    The component must be on the desktop. */
inline void sendMouseThroughPeer (juce::Component& c, juce::Point<float> pos, bool buttonDown)
{
    auto* peer = c.getPeer();
    jassert (peer != nullptr);
    if (peer == nullptr)
        return;

    static juce::int64 time = juce::Time::currentTimeMillis();
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, pos,
                            buttonDown ? juce::ModifierKeys::leftButtonModifier : juce::ModifierKeys(),
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            time += 20);
}

/** Whether JUCE asks the display for the pointer's position on its timer, as it does ten times a
    second while any desktop-wide mouse listener exists. */
inline bool desktopPollsThePointer()
{
    // The timer is a private base of the desktop; a C-style cast reaches it.
    return ((juce::Timer*) &juce::Desktop::getInstance())->isTimerRunning();
}
} // namespace vntest
