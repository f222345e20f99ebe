/*
 * Exercises the icon combo box, its menu item and the ColorShifter popup with a fresh StyleSheet
 * installed as default look-and-feel for each test. The combo tests feed menu results straight
 * into the box, or render it and read pixels, so no real menu opens. The ColorShifter tests use a
 * plain parent when only values and layout matter, and a desktop window when mouse events must
 * travel through a peer. Where a notification or closing may arrive later, the message loop is
 * pumped before the result is checked.
 */
#include "EditorTestSupport.h"
#include "editor/IconComboBox.h"
#include "editor/ColorShifter.h"

using EditorIconCombo = vntest::StyleSheetTest;

namespace
{
// Counts change messages. A ChangeBroadcaster normally delivers them asynchronously, so pump
// messages before reading the count.
struct IconComboListener : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};
} // namespace

TEST_F (EditorIconCombo, ChoosingTheSelectedItemChangesNothing)
{
    QM_IconComboBox box;
    // An id of -1 asks the box to number the item itself, one above its index: index 0 gets id 1
    // and index 2 gets id 3.
    for (int i : { 61, 87, 93 })
        box.addItem (sheet->getIcon (i), -1, {});

    EXPECT_EQ (box.getItemId (0), 1);
    EXPECT_EQ (box.getItemId (2), 3);

    IconComboListener listener;
    box.addChangeListener (&listener);
    int callbackIndex = -1, callbacks = 0;
    box.onChange = [&] (int index) { callbackIndex = index; ++callbacks; };

    // Menu results are item ids, not indices: 1 stands for index 0, which counts as selected
    // although the test never selected anything.
    box.handleMenuResult (1); // already selected
    box.handleMenuResult (0); // dismissed
    vntest::pumpMessages (20);
    EXPECT_EQ (callbacks, 0);
    EXPECT_EQ (listener.count, 0);

    // Id 3 is index 2, and the callback must receive the index.
    box.handleMenuResult (3);
    vntest::pumpMessages (20);
    EXPECT_EQ (box.getSelectedIndex(), 2);
    EXPECT_EQ (callbackIndex, 2);
    EXPECT_EQ (callbacks, 1);
    EXPECT_EQ (listener.count, 1);
    // The listener is declared after the box and so destroyed before it; unregistering here keeps
    // the box from holding a dangling pointer.
    box.removeChangeListener (&listener);
}

TEST_F (EditorIconCombo, PaintsTheSelectedIconOrOnlyTheBackground)
{
    juce::Component parent;
    parent.setSize (200, 100);
    QM_IconComboBox box;
    parent.addAndMakeVisible (box);
    box.setBounds (0, 0, 120, 30);

    juce::DrawablePath square;
    juce::Path p;
    p.addRectangle (0.0f, 0.0f, 10.0f, 10.0f);
    square.setPath (p);
    square.setFill (juce::Colours::red);
    box.addItem (square, 7, {});

    auto img = vntest::render (box);
    EXPECT_GT (img.getPixelAt (60, 15).getRed(), 200);
    EXPECT_EQ (box.getItemId (0), 7);

    box.setSelectedIndex (5); // out of range: background only
    img = vntest::render (box);
    EXPECT_LT (img.getPixelAt (60, 15).getRed(), 150);
}

TEST_F (EditorIconCombo, MenuItemPaintsIconAndText)
{
    CustomMenuItem item (sheet->getIcon (53), "My Account", false);
    int w = 0, h = 0;
    item.getIdealSize (w, h);
    EXPECT_EQ (h, 25);
    EXPECT_GE (w, 100);
    // With h at 25, the width must hold 29 pixels plus the measured text.
    EXPECT_GE (w, h + 4 + item.getTextFont().getStringWidth (item.text)) << "the text fits beside the icon";
    EXPECT_FLOAT_EQ (item.icon.getStrokeType().getStrokeThickness(), 1.0f);

    item.setSize (160, 25);
    juce::Image img (juce::Image::ARGB, 160, 25, true);
    {
        juce::Graphics g (img);
        // An opaque black ground gives untouched pixels a brightness of 0, so anything above the
        // 0.2 threshold was painted by the item.
        g.fillAll (juce::Colours::black);
        item.paint (g);
    }
    vntest::savePng (img, "menu-item");

    // The right edge x1 is excluded: (2, 23) scans columns 2 to 22 over the full height.
    auto anyLit = [&] (int x0, int x1)
    {
        for (int y = 0; y < 25; ++y)
            for (int x = x0; x < x1; ++x)
                if (img.getPixelAt (x, y).getBrightness() > 0.2f)
                    return true;
        return false;
    };
    EXPECT_TRUE (anyLit (2, 23));   // icon
    EXPECT_TRUE (anyLit (30, 120)); // text
}

TEST_F (EditorIconCombo, ColorShifterRebuildsThePaletteOncePerDrag)
{
    // Each rebuild sends a look-and-feel change through the popup's window: count them.
    struct Counter : juce::Component
    {
        void lookAndFeelChanged() override { ++changes; }
        int changes = 0;
    } counter;

    auto* shifter = new ColorShifter (juce::Colours::teal);
    // Becomes null if the shifter is deleted along the way, which makes the final delete harmless.
    juce::Component::SafePointer<ColorShifter> safe (shifter);
    shifter->stopTimer();   // the test has no keyboard focus to keep it open
    shifter->setSize (150, 150);
    // A look-and-feel change is passed down to child components, so a child can count the
    // rebuilds.
    shifter->addAndMakeVisible (counter);
    counter.setBounds (0, 0, 1, 1);
    shifter->addToDesktop (0);
    shifter->setVisible (true);

    const juce::Point<float> background (75.0f, 2.0f);   // above the sliders
    ASSERT_EQ (shifter->getComponentAt (background.toInt()), shifter);
    vntest::sendMouseThroughPeer (*shifter, background, true);
    // Reset after the press, so that only the drag is counted. The next event has the button still
    // down 4 pixels further right, which makes it a drag.
    counter.changes = 0;
    vntest::sendMouseThroughPeer (*shifter, background + juce::Point<float> (4.0f, 0.0f), true);
    EXPECT_EQ (counter.changes, 1);
    vntest::sendMouseThroughPeer (*shifter, background + juce::Point<float> (4.0f, 0.0f), false);

    // The counter lives on the stack, so it is detached before its heap-allocated parent is
    // deleted.
    shifter->removeChildComponent (&counter);
    delete safe.getComponent();
}

TEST_F (EditorIconCombo, ColorShifterStartsFromTheSeedAndRebuildsThePalette)
{
    juce::Component parent;
    parent.setSize (300, 300);
    const auto seed = juce::Colour::fromHSV (0.3f, 0.9f, 0.4f, 1.0f);

    auto owned = std::make_unique<ColorShifter> (seed);
    auto* shifter = owned.get();
    parent.addAndMakeVisible (shifter);
    shifter->setBounds (75, 0, 150, 150);

    EXPECT_NEAR (shifter->hueSlider.getValue(), 0.3, 0.01);
    EXPECT_NEAR (shifter->saturationSlider.getValue(), 0.66, 1e-6); // limited
    EXPECT_NEAR (shifter->brightnessSlider.getValue(), 0.4, 0.01);

    // Here s is 142 / 3, about 47.33. The hue slider's top is 27.67, cut to 27, and the brightness
    // slider's is 122.33, cut to 122.
    const float s = (150.0f - 8.0f) / 3.0f;
    EXPECT_EQ (shifter->hueSlider.getBounds(), juce::Rectangle<int> (10, (int) (s * 0.5f + 4.0f), 130, 15));
    EXPECT_EQ (shifter->brightnessSlider.getY(), (int) (s * 2.5f + 4.0f));

    // Synchronous notification runs the slider's listeners before setValue returns, so the seed
    // and the sheet can be checked without pumping.
    shifter->hueSlider.setValue (0.75, juce::sendNotificationSync);
    // Brightness is read back from the slider because the colours are compared exactly, while the
    // slider was only checked to be within 0.01 of 0.4.
    const auto applied = juce::Colour::fromHSV (0.75f, 0.66f, (float) shifter->brightnessSlider.getValue(), 1.0f);
    EXPECT_EQ (shifter->getSeed(), applied);
    EXPECT_EQ (sheet->findColour (VnColourIds::seed), applied);

    // Readable numbers in the value boxes, not every digit of the double.
    shifter->saturationSlider.setValue (0.2307692, juce::sendNotificationSync);
    EXPECT_EQ (shifter->saturationSlider.getTextFromValue (shifter->saturationSlider.getValue()), "0.23");
    EXPECT_EQ (shifter->brightnessSlider.getTextFromValue (0.4), "0.40");

    vntest::savePng (vntest::render (*shifter), "color-shifter");
}

TEST_F (EditorIconCombo, ColorShifterStaysUntilEscapeOrAClickOutsideIt)
{
    juce::Component parent;
    parent.setBounds (100, 100, 300, 300);
    parent.setOpaque (true);
    parent.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    parent.setVisible (true);

    std::unique_ptr<ColorShifter> owned;   // let go of when it says it has closed
    // Closing runs onClose, which resets the owner and deletes the shifter; the returned
    // SafePointer then turns null, and that is what the waits below look for.
    auto open = [&parent, &owned]
    {
        owned = std::make_unique<ColorShifter> (juce::Colours::darkblue);
        auto* shifter = owned.get();
        shifter->onClose = [&owned] { owned.reset(); };
        parent.addAndMakeVisible (shifter);
        shifter->setBounds (75, 0, 150, 150);
        return juce::Component::SafePointer<ColorShifter> (shifter);
    };

    // Positions are relative to the parent's window. The shifter covers x 75 to 224 and y 0 to
    // 149, so (150, 60) is inside it, while (20, 250) misses it but still lands in the same
    // window.
    auto press = [&parent] (juce::Point<float> where)
    {
        auto* peer = parent.getPeer();
        ASSERT_NE (peer, nullptr);
        const auto now = juce::Time::currentTimeMillis();
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, where,
                                juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, now);
        // The release carries a time 10 ms later, completing the click so that the next press
        // starts with the button up.
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, where, juce::ModifierKeys(), 0.0f, 0.0f, now + 10);
    };

    // Left alone, without the keyboard focus, it stays well past several timer ticks.
    auto shifter = open();
    vntest::pumpMessages (1000);
    ASSERT_NE (shifter.getComponent(), nullptr);

    // A press inside it (on a slider) keeps it; one beside it closes it.
    press ({ 150.0f, 60.0f });
    vntest::pumpMessages (300);
    ASSERT_NE (shifter.getComponent(), nullptr);

    press ({ 20.0f, 250.0f });
    EXPECT_TRUE (vntest::pumpUntil ([&] { return shifter.getComponent() == nullptr; }));
    EXPECT_EQ (parent.getNumChildComponents(), 0);

    // Escape closes it too.
    shifter = open();
    // Called directly, so the test needs no keyboard focus; true means the key was consumed.
    EXPECT_TRUE (shifter->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_TRUE (vntest::pumpUntil ([&] { return shifter.getComponent() == nullptr; }));
}
