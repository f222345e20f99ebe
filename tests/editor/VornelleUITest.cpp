#include "EditorTestSupport.h"
#include "editor/VornelleUI.h"
#include "core/Vornelle_AP.h"
#include "core/MySharedData.h"
#include "launchpad/FakeMidiPorts.h"
#include "launchpad/PlayerTestSupport.h"

using vntest::pumpMessages;

namespace
{
struct LaunchpadPage : vntest::StyleSheetTest
{
    void SetUp() override
    {
        StyleSheetTest::SetUp();
        ports.setOutputs ({ "Midi Through Port-0" });
        processor = std::make_unique<Vornelle_AP>();
        EXPECT_TRUE (vntest::startPlayer (*processor, playHead));
        page = std::make_unique<VornelleUI> (processor.get());
        page->resized();
    }

    void TearDown() override
    {
        page.reset();
        processor.reset();
        StyleSheetTest::TearDown();
    }

    juce::MidiBuffer block (std::initializer_list<juce::MidiMessage> in = {}) { return vntest::playBlock (*processor, in); }

    static std::vector<std::pair<bool, int>> notes (const juce::MidiBuffer& midi) { return vntest::notesIn (midi); }


    vntest::FakeMidiPorts ports;
    vntest::StillPlayHead playHead;
    std::unique_ptr<Vornelle_AP> processor;
    std::unique_ptr<VornelleUI> page;
};
} // namespace

TEST_F (LaunchpadPage, BuildsAtItsNaturalSizeWithASquareGridOfPadsAndButtons)
{
    EXPECT_EQ (page->getName(), "QM Vornelle");
    EXPECT_EQ (page->getBounds(), juce::Rectangle<int> (0, 0, 750, 770));
    EXPECT_EQ (page->keyChooser.getBounds(), juce::Rectangle<int> (4, 4, 50, 20));
    EXPECT_EQ (page->octaveChooser.getBounds(), juce::Rectangle<int> (54, 4, 50, 20));
    EXPECT_EQ (page->scaleChooser.getBounds(), juce::Rectangle<int> (104, 4, 100, 20));
    EXPECT_EQ (page->inputMeter->getBounds(), juce::Rectangle<int> (229, 4, 4, 20));
    EXPECT_EQ (page->outputMeter->getBounds(), juce::Rectangle<int> (243, 4, 4, 20));

    // side = min (770 - 28, 750) = 742; cell = 74
    auto& grid = *page->grid;
    EXPECT_EQ (grid.getComponentID(), "projectHolder");
    EXPECT_EQ (grid.getBounds(), juce::Rectangle<int> (4, 26, 742, 742));
    EXPECT_EQ (grid.pads[0]->getBounds(), juce::Rectangle<int> (74, 74, 74, 74));
    EXPECT_EQ (grid.pads[63]->getBounds(), juce::Rectangle<int> (8 * 74, 8 * 74, 74, 74));
    EXPECT_EQ (grid.top[0]->getBounds(), juce::Rectangle<int> (74, 0, 74, 74));
    EXPECT_EQ (grid.bottom[7]->getBounds(), juce::Rectangle<int> (8 * 74, 742 - 74, 74, 74));
    EXPECT_EQ (grid.left[0]->getBounds(), juce::Rectangle<int> (0, 74, 74, 74));
    EXPECT_EQ (grid.right[7]->getBounds(), juce::Rectangle<int> (742 - 74, 8 * 74, 74, 74));
    EXPECT_EQ (grid.top[0]->getShape(), 3);
    EXPECT_EQ (processor->getPad (10)->buttonMode.load(), 2);

    // Pads are labelled by their parameter, whatever the scale.
    EXPECT_EQ (grid.pads[0]->getOrCreateParam()->getName (100), "P0");
    EXPECT_EQ (grid.pads[63]->getOrCreateParam()->getName (100), "P63");

    const auto img = vntest::render (*page);
    vntest::savePng (img, "launchpad-page");

    // A pad shows its scale colour near its centre: the root pad (bottom left, note 48) is the most saturated.
    const auto root = processor->getPad (56)->getValueObject()->getColour();
    const auto centre = img.getPixelAt (grid.getX() + 74 + 37, grid.getY() + 8 * 74 + 20);
    EXPECT_LT (vntest::hueDistance (centre.getHue(), root.getHue()), 0.08f);
}

TEST_F (LaunchpadPage, AWidePageKeepsTheGridSquare)
{
    page->setSize (1200, 500);
    EXPECT_EQ (page->grid->getBounds(), juce::Rectangle<int> (600 - 236, 26, 472, 472));
    page->setSize (300, 900);
    EXPECT_EQ (page->grid->getWidth(), 300);
    EXPECT_EQ (page->grid->getHeight(), 300);
}

TEST_F (LaunchpadPage, ChoosersWriteBaseNoteAndMaskAndShowThemBack)
{
    page->octaveChooser.setSelectedId (2, juce::sendNotificationSync);   // "-1"
    page->keyChooser.setSelectedItemIndex (4, juce::sendNotificationSync); // "E "
    EXPECT_EQ (processor->baseNote.load(), 40);
    page->updateFromProcessor();
    EXPECT_EQ (page->octaveChooser.getText(), "-1");
    EXPECT_EQ (page->keyChooser.getText(), "E ");

    page->scaleChooser.setSelectedId (1453, juce::sendNotificationSync);
    EXPECT_EQ (processor->scaleMask.load(), 1453);
    EXPECT_EQ (processor->padToNote (56), 40);

    struct Case { int base; const char* octave; const char* key; };
    const Case shown[] = { { 115, "5", "G " }, { 48, "0", "C " }, { 24, "-2", "C " }, { 119, "5", "B " }, { 20, "", "Ab" }, { 120, "", "C " } };
    for (const auto& c : shown)
    {
        processor->baseNote.store (c.base);
        processor->sendSynchronousChangeMessage();
        EXPECT_EQ (page->octaveChooser.getText(), c.octave) << c.base;
        EXPECT_EQ (page->keyChooser.getText(), c.key) << c.base;
    }
}

TEST_F (LaunchpadPage, AChooserWritesOnlyItsOwnPartAndIgnoresAnEmptySelection)
{
    // A mask no item has leaves the scale chooser empty; changing the key must not store mask 0.
    processor->scaleMask.store (1);
    processor->baseNote.store (50);
    page->updateFromProcessor();
    EXPECT_EQ (page->scaleChooser.getSelectedId(), 0);
    EXPECT_EQ (page->scaleChooser.getText(), "");

    page->keyChooser.setSelectedItemIndex (5, juce::sendNotificationSync);   // "F "
    EXPECT_EQ (processor->scaleMask.load(), 1);
    EXPECT_EQ (processor->baseNote.load(), 53);

    // A base note below the octave range leaves the octave unselected; a key change keeps its octave.
    processor->baseNote.store (20);
    page->updateFromProcessor();
    ASSERT_EQ (page->octaveChooser.getSelectedId(), 0);
    page->keyChooser.setSelectedItemIndex (2, juce::sendNotificationSync);   // "D "
    EXPECT_EQ (processor->baseNote.load(), 14);

    // Clearing a chooser writes nothing.
    page->octaveChooser.setSelectedId (0, juce::sendNotificationSync);
    page->scaleChooser.setSelectedId (0, juce::sendNotificationSync);
    EXPECT_EQ (processor->baseNote.load(), 14);
    EXPECT_EQ (processor->scaleMask.load(), 1);

    // The octave moves the base note by whole octaves and keeps the key.
    page->octaveChooser.setSelectedId (4, juce::sendNotificationSync);       // "1"
    EXPECT_EQ (processor->baseNote.load(), 62);
}

namespace
{
/** The box around the pixels of an image whose alpha is at least a quarter. */
juce::Rectangle<int> inkBounds (const juce::Image& image)
{
    juce::Rectangle<int> ink;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() >= 64)
                ink = ink.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : ink.getUnion ({ x, y, 1, 1 });
    return ink;
}

/** What a chooser draws for its selected item at a scale, less what it draws with nothing selected:
    the pixels of its text alone, as ink on a transparent image (a pixel's alpha: how far it has moved
    from the background towards the text's colour, as far as the most covered pixel has). */
juce::Image textInkOf (juce::ComboBox& chooser, int itemIndex, float scale)
{
    chooser.setSelectedItemIndex (itemIndex, juce::dontSendNotification);
    const auto withText = chooser.createComponentSnapshot (chooser.getLocalBounds(), true, scale);
    chooser.setSelectedId (0, juce::dontSendNotification);
    const auto without = chooser.createComponentSnapshot (chooser.getLocalBounds(), true, scale);

    std::vector<int> moved ((size_t) (withText.getWidth() * withText.getHeight()));
    int most = 1;
    for (int y = 0; y < withText.getHeight(); ++y)
        for (int x = 0; x < withText.getWidth(); ++x)
        {
            const auto a = withText.getPixelAt (x, y), b = without.getPixelAt (x, y);
            const int d = std::abs ((int) a.getRed() - b.getRed()) + std::abs ((int) a.getGreen() - b.getGreen())
                        + std::abs ((int) a.getBlue() - b.getBlue()) + std::abs ((int) a.getAlpha() - b.getAlpha());
            moved[(size_t) (y * withText.getWidth() + x)] = d;
            most = juce::jmax (most, d);
        }

    juce::Image ink (juce::Image::ARGB, withText.getWidth(), withText.getHeight(), true);
    for (int y = 0; y < ink.getHeight(); ++y)
        for (int x = 0; x < ink.getWidth(); ++x)
            ink.setPixelAt (x, y, juce::Colours::white.withAlpha ((float) moved[(size_t) (y * ink.getWidth() + x)] / (float) most));
    return ink;
}

/** A text drawn on one line with a font at a scale, with all the room it needs: how it looks whole. */
juce::Image wholeText (const juce::String& text, const juce::Font& font, float scale)
{
    const int w = juce::roundToInt ((font.getStringWidthFloat (text) + 20.0f) * scale);
    const int h = juce::roundToInt ((font.getHeight() + 10.0f) * scale);
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    g.setColour (juce::Colours::white);
    g.setFont (font);
    g.drawSingleLineText (text, 10, juce::roundToInt (font.getAscent()) + 5);
    return image;
}
} // namespace

// Each chooser's items are drawn whole in the page's top row, at the scale the page has in the program's
// default window on a 1366 x 768 screen (711 x 768: a 703 x 740 content for the 758 x 797 editor) and in its
// narrowest window (500 px: 492 px of content): every key name and octave at its full width (a key
// chooser of 50 px kept 14 px for its text: "C#" was drawn as "...", the names with a sharp or flat
// squeezed), every scale name at least at the squeeze JUCE allows a fitted text (70 %) and never cut,
// all of it left of the box's arrow.
TEST_F (LaunchpadPage, EveryChoosersItemsAreDrawnWholeInTheDefaultAndTheNarrowestWindow)
{
    page->setLookAndFeel (sheet.get());
    struct Size { const char* name; float scale; };
    const Size sizes[] = { { "default window at 1366x768", juce::jmin (703.0f / 758.0f, 740.0f / 797.0f) },
                           { "narrowest window", 492.0f / 758.0f },
                           { "natural size", 1.0f } };
    struct Chooser { const char* name; juce::ComboBox& box; float leastSqueeze; };
    const Chooser choosers[] = { { "key", page->keyChooser, 1.0f }, { "octave", page->octaveChooser, 1.0f },
                                 { "scale", page->scaleChooser, 0.7f } };

    for (const auto& size : sizes)
        for (const auto& chooser : choosers)
        {
            auto& box = chooser.box;
            const auto* label = [&box]() -> juce::Label*
            {
                for (auto* child : box.getChildren())
                    if (auto* l = dynamic_cast<juce::Label*> (child))
                        return l;
                return nullptr;
            }();
            ASSERT_NE (label, nullptr);
            box.setTextWhenNothingSelected ({});
            // The box's arrow, in its right square, starts at 0.3 of the square's side.
            const int side = juce::jmin (box.getWidth(), box.getHeight());
            const float arrowLeft = ((float) (box.getWidth() - side) + 0.3f * (float) side) * size.scale;

            for (int i = 0; i < box.getNumItems(); ++i)
            {
                const auto text = box.getItemText (i);
                SCOPED_TRACE (juce::String (size.name) + ", " + chooser.name + " \"" + text + "\"");
                const auto drawn = textInkOf (box, i, size.scale);
                const auto whole = wholeText (text.trim(), label->getFont().withExtraKerningFactor (0.1f), size.scale);
                const auto ink = inkBounds (drawn), wholeInk = inkBounds (whole);

                // As tall as the whole text (an ellipsis is a row of dots), as wide or squeezed no
                // more than allowed, and clear of the arrow.
                EXPECT_NEAR (ink.getHeight(), wholeInk.getHeight(), 1) << ink.toString() << " for " << wholeInk.toString();
                EXPECT_LE (ink.getWidth(), wholeInk.getWidth() + 2) << ink.toString() << " for " << wholeInk.toString();
                EXPECT_GE (ink.getWidth(), juce::roundToInt ((float) wholeInk.getWidth() * chooser.leastSqueeze) - 2)
                    << ink.toString() << " for " << wholeInk.toString();
                EXPECT_LE ((float) ink.getRight(), arrowLeft) << ink.toString();
            }
        }
    page->setLookAndFeel (nullptr);
}

TEST_F (LaunchpadPage, PressingAPadOnScreenPlaysTheNoteALaunchpadPressPlays)
{
    block();
    const int pad = 9;
    const int number = 81 + (pad % 8) - 10 * (pad / 8);
    const int expected = processor->padToNote (pad);

    const auto fromDevice = notes (block ({ juce::MidiMessage::noteOn (1, number, (juce::uint8) 127) }));
    const auto deviceRelease = notes (block ({ juce::MidiMessage::noteOn (1, number, (juce::uint8) 0) }));
    ASSERT_EQ (fromDevice, (std::vector<std::pair<bool, int>> { { true, expected } }));
    ASSERT_EQ (deviceRelease, (std::vector<std::pair<bool, int>> { { false, expected } }));

    auto& button = *page->grid->pads[pad];
    button.mouseDown (vntest::mouseAt (button, { 5.0f, 5.0f }, true));
    EXPECT_EQ (processor->getPad (pad)->getCurrentValue(), 1.0f);
    EXPECT_EQ (notes (block()), fromDevice);
    button.mouseUp (vntest::mouseAt (button, { 5.0f, 5.0f }, false));
    EXPECT_EQ (processor->getPad (pad)->getCurrentValue(), 0.0f);
    EXPECT_EQ (notes (block()), deviceRelease);
}

TEST_F (LaunchpadPage, OctaveAndTransposeButtonsWorkOnScreenWithoutAudio)
{
    // A processor that no audio device runs: never prepared, no play head.
    Vornelle_AP idle;
    VornelleUI idlePage (&idle);
    idlePage.setSize (page->getWidth(), page->getHeight());

    // A click held for a moment, or one whose press and release come together (a touchpad's tap):
    // each shifts once.
    const auto click = [&idlePage] (int topButton, bool together)
    {
        auto& button = *idlePage.grid->top[topButton];
        button.mouseDown (vntest::mouseAt (button, { 3.0f, 3.0f }, true));
        if (! together)
            pumpMessages (30);
        button.mouseUp (vntest::mouseAt (button, { 3.0f, 3.0f }, false));
        pumpMessages (30);
    };

    const struct { int button; bool together; int base; const char* octave; const char* key; const char* padName; } clicks[] = {
        { 0, false, 60, "1", "C ", "C3" }, { 0, true, 72, "2", "C ", "C4" }, { 3, true, 71, "1", "B ", "B3" },
        { 1, false, 59, "0", "B ", "B2" }, { 2, true, 60, "1", "C ", "C3" }, { 2, false, 61, "1", "C#", "Db3" },
    };
    for (auto& c : clicks)
    {
        click (c.button, c.together);
        EXPECT_EQ (idle.baseNote.load(), c.base) << c.button;
        EXPECT_EQ (idlePage.octaveChooser.getText(), c.octave) << c.button;
        EXPECT_EQ (idlePage.keyChooser.getText(), c.key) << c.button;
        EXPECT_EQ (idle.getPad (56)->getLearnerName(), c.padName) << c.button;
    }
}

TEST_F (LaunchpadPage, HeldPadIsDrawnWithoutSaturationAndFadesBack)
{
    const auto c = juce::Colour::fromHSV (0.3f, 0.8f, 0.9f, 1.0f);
    EXPECT_NEAR (VN_Button::bodyColour (c, 1.0f, 0.0f).getSaturation(), 0.0f, 0.01f);
    const auto released = VN_Button::bodyColour (c, 0.0f, 10.0f);
    EXPECT_NEAR (released.getSaturation(), 0.8f, 0.02f);
    EXPECT_NEAR (released.getBrightness(), 0.45f, 0.02f);
    EXPECT_NEAR (VN_Button::bodyColour (c, 0.0f, 5.0f).getSaturation(), 0.4f, 0.02f);

    auto& button = *page->grid->pads[0];
    processor->getPad (0)->setNormalisedValue (1.0f, false);
    vntest::render (button);
    EXPECT_EQ (button.fadeCounter, 0.0f);
    EXPECT_TRUE (button.isTimerRunning());
    processor->getPad (0)->setNormalisedValue (0.0f, false);
    for (int i = 0; i < 10; ++i)
        button.timerCallback();
    EXPECT_EQ (button.fadeCounter, 10.0f);
    EXPECT_FALSE (button.isTimerRunning());
}

TEST_F (LaunchpadPage, NoticeShowsOnlyWhileNoLaunchpadIsFound)
{
    ASSERT_EQ (processor->getLaunchpadStatusText(), "not found");
    const auto without = vntest::render (*page);
    vntest::savePng (without, "launchpad-page-no-device");

    ports.setOutputs ({ "Launchpad X" });
    processor->detectLaunchpad();
    ASSERT_EQ (processor->getLaunchpadStatusText(), "LaunchPad X Found");
    const auto with = vntest::render (*page);

    // The notice darkens the middle of the page and its outline sits at the box's edge.
    int darker = 0;
    for (int x = 375 - 140; x < 375 + 140; x += 4)
        darker += without.getPixelAt (x, 385 - 25).getBrightness() < with.getPixelAt (x, 385 - 25).getBrightness() ? 1 : 0;
    EXPECT_GT (darker, 40);
    EXPECT_EQ (without.getPixelAt (20, 385), with.getPixelAt (20, 385));
}

TEST_F (LaunchpadPage, MidiMetersLightFromTheBottomWithTheLevel)
{
    MidiLevelIndicator meter (processor.get(), false);
    meter.setSize (8, 48);   // six dots of 8 px
    processor->midiInputLevel.store (0.0f);
    const auto off = vntest::render (meter);
    processor->midiInputLevel.store (0.5f);
    const auto half = vntest::render (meter);

    EXPECT_GT (half.getPixelAt (4, 44).getBrightness(), 0.8f);     // lowest dot lit
    EXPECT_LT (half.getPixelAt (4, 4).getBrightness(), 0.1f);      // top dot dark
    EXPECT_LT (off.getPixelAt (4, 44).getBrightness(), 0.1f);
}

TEST_F (LaunchpadPage, MidiMetersRepaintOnlyWhenTheLevelShowsADifference)
{
    MidiLevelIndicator meter (processor.get(), true);
    meter.setSize (8, 48);
    processor->midiOutputLevel.store (0.3f);
    vntest::render (meter);

    // Display refreshes 30 ms apart: a level that stays, or moves less than a dot's brightness step,
    // draws nothing again; one that moves does.
    double now = 10.0;
    const struct { float level; bool repaints; } steps[] = { { 0.3f, false }, { 0.3f, false }, { 0.30005f, false },
                                                            { 0.5f, true }, { 0.0f, true } };
    for (const auto& step : steps)
    {
        processor->midiOutputLevel.store (step.level);
        now += 0.03;
        EXPECT_EQ (meter.onDisplayRefresh (now), step.repaints) << step.level;
        if (step.repaints)
            vntest::render (meter);   // what was asked for is drawn
    }
}
