/*
 * Shows a processor's base note and scale in three choosers, draws its pads and side buttons as a
 * square grid, and meters its MIDI traffic. Data runs both ways: a user's choice is stored in the
 * processor, which then refreshes its LEDs, while a change broadcast makes the page read both
 * values back without notifying itself, so the two paths don't feed each other. Pads and meters
 * animate from state that their own paint methods update, which a timer or frame check then uses.
 * The processor is held as a plain pointer and has to outlive the page.
 */
#include "editor/VornelleUI.h"
#include "editor/StyleSheet.h"
#include "core/Vornelle_AP.h"

namespace
{
// Rounds down where plain integer division rounds towards zero, for positive b only: floorDiv (-1,
// 12) is -12 / 12 = -1, so floorMod (-1, 12) is 11. Notes below the reference octave thus still
// give a key from 0 to 11.
int floorDiv (int a, int b) { return (a >= 0 ? a : a - b + 1) / b; }
int floorMod (int a, int b) { return a - b * floorDiv (a, b); }
}

//==============================================================================
VN_Button::VN_Button (MidiParam* padParam) : QM_Button (padParam) {}

// A held pad has counter 0, so its saturation is 0 and its brightness full. At counter 5 after
// release the hue is turned by 0.1, brightness is 0.75 and saturation 0.5. At rest, counter 10,
// the hue is the pad's own at half brightness.
juce::Colour VN_Button::bodyColour (juce::Colour c, float v, float counter) noexcept
{
    if (v != 0.0f)
        c = c.withRotatedHue (0.2f);
    else if (counter > 0.0f && counter <= 10.0f)
        c = c.withRotatedHue (0.2f - counter * 0.2f / 10.0f);

    c = c.withMultipliedBrightness (juce::jmin (1.0f, 1.0f - counter * 0.5f / 10.0f));
    return c.withMultipliedSaturation (juce::jmin (1.0f, counter / 10.0f));
}

void VN_Button::paint (juce::Graphics& g)
{
    auto* p = getOrCreateParam();
    auto* vo = p->getValueObject();
    if (vo == nullptr)
        return;

    const float v = p->getCurrentValue();
    // The timer repaints and this resets the counter for as long as the value is non-zero, so the
    // fade can't advance while the pad is held. After release ten ticks of 33 ms bring the counter
    // to 10, where timerCallback() stops the timer.
    if (v != 0.0f)
    {
        fadeCounter = 0.0f;
        startTimer (33);
    }

    const auto c = bodyColour (vo->getColour(), v, fadeCounter);
    const auto area = juce::Rectangle<float> (1.0f, 1.0f, (float) getWidth() - 2.0f, (float) getHeight() - 2.0f);

    g.setGradientFill (juce::ColourGradient (c, area.getCentreX(), area.getCentreY(),
                                             c.withMultipliedBrightness (0.5f), 0.0f, 0.0f, true));
    g.fillRoundedRectangle (area, 4.0f);

    g.setColour (c.withRotatedHue (0.03f));
    g.drawRoundedRectangle (area, 4.0f, 2.0f);

    g.setColour (juce::Colours::white.withAlpha (0.5f));
    g.setFont (makeFont (juce::jmin (14.0f, (float) getHeight() * 0.3f)));
    g.drawText (p->getName (100), getLocalBounds(), juce::Justification::centred, true);
}

void VN_Button::timerCallback()
{
    fadeCounter += 1.0f;
    repaint();
    if (fadeCounter >= 10.0f)
        stopTimer();
}

//==============================================================================
MidiLevelIndicator::MidiLevelIndicator (InternalPlugin* p, bool showOutput) : processor (p), output (showOutput) {}

float MidiLevelIndicator::currentLevel() const
{
    if (processor == nullptr)
        return 0.0f;
    return output ? processor->getMidiOutputLevel() : processor->getMidiInputLevel();
}

int MidiLevelIndicator::dotCount() const noexcept
{
    // The dots are about as tall as the meter is wide: 4 x 20 pixels gives 5 dots. The inner jmax
    // avoids dividing by zero before the meter has a width.
    return juce::jlimit (4, 12, getHeight() / juce::jmax (1, getWidth()));
}

int MidiLevelIndicator::shownStep (float level) const noexcept
{
    // Each dot's brightness is drawn in 256 steps: a smaller move of the level shows nothing.
    const int n = dotCount();
    return juce::jlimit (0, n * 255, juce::roundToInt (level * (float) n * 255.0f));
}

bool MidiLevelIndicator::hasNewFrame()
{
    // paint() records the step it drew. The initial -1 lies outside shownStep()'s range, so the
    // first check asks for a frame even at level 0.
    return shownStep (currentLevel()) != paintedStep;
}

void MidiLevelIndicator::paint (juce::Graphics& g)
{
    if (processor == nullptr || getWidth() <= 0)
        return;

    const float level = currentLevel();
    paintedStep = shownStep (level);
    const int n = dotCount();
    const float s = (float) getHeight() / (float) n;
    const float x = (float) getWidth() / 2.0f - s / 2.0f + 0.5f;

    for (int i = 0; i < n; ++i)
    {
        // This is level * n - i, clamped. With 5 dots and level 0.5, the two lowest dots are fully
        // lit, the third is at half brightness and the others are black.
        const float factor = juce::jlimit (0.0f, 1.0f, (float) n * (level - (float) i / (float) n));
        g.setColour (juce::Colours::yellow.withMultipliedBrightness (factor));
        g.fillEllipse (x, (float) getHeight() - (float) (i + 1) * s + 0.5f, s - 1.0f, s - 1.0f);
    }
}

//==============================================================================
VornelleGrid::VornelleGrid (Vornelle_AP* p) : processor (p)
{
    setComponentID ("projectHolder");
    setName ("projectHolder");

    for (int i = 0; i < Vornelle_AP::numPads; ++i)
    {
        auto* param = processor->getPad (i);
        auto* pad = pads.add (new VN_Button (param));
        param->buttonMode.store (2);
        if (auto* vo = param->getValueObject())
            vo->setColour (juce::Colours::green.withRotatedHue ((float) i / 100.0f), true);
        addAndMakeVisible (pad);
    }

    for (int j = 0; j < Vornelle_AP::numButtons; ++j)
    {
        const auto add = [this] (juce::OwnedArray<QM_Button>& group, MidiParam* param)
        {
            // The array owns the button; being a child component doesn't transfer ownership.
            auto* b = group.add (new QM_Button (param));
            addAndMakeVisible (b);
            b->setSquare (3);
            b->setColour (VnColourIds::border, juce::Colours::transparentBlack);
        };
        add (top, processor->getTopButton (j));
        add (left, processor->getLeftButton (j));
        add (bottom, processor->getBottomButton (j));
        add (right, processor->getRightButton (j));
    }

    // The placeholder colours above are the processor's to replace: give the pads their scale
    // colours now rather than at the next scale change.
    processor->refreshLaunchpadLeds();

    resized();
    setSize (400, 400);
}

void VornelleGrid::resized()
{
    // Both directions use the width, so the grid relies on being square, as the page's resized()
    // makes it. Pixels left over by the division fall before the right column and bottom row,
    // which are anchored to the far edges.
    const int cell = getWidth() / 10;

    for (int i = 0; i < top.size(); ++i)
    {
        top[i]->setBounds ((i + 1) * cell, 0, cell, cell);
        bottom[i]->setBounds ((i + 1) * cell, getHeight() - cell, cell, cell);
        left[i]->setBounds (0, (i + 1) * cell, cell, cell);
        right[i]->setBounds (getWidth() - cell, (i + 1) * cell, cell, cell);
    }

    // Pads fill row by row from the top left, one cell in from the border: with 40-pixel cells,
    // pad 9 is at (80, 80).
    for (int i = 0; i < pads.size(); ++i)
        pads[i]->setBounds ((i % 8 + 1) * cell, (i / 8 + 1) * cell, cell, cell);

    repaint();
}

//==============================================================================
const std::array<VornelleUI::Scale, 17> VornelleUI::scales { {
    { "Major", 2741 }, { "Minor", 1453 }, { "Maj Pent", 661 }, { "Min Pent", 1193 }, { "Maj Blue", 669 },
    { "Min Blue", 1257 }, { "Spanish", 1459 }, { "Gypsy", 2483 }, { "Mixolydian", 1717 }, { "Dorian", 1709 },
    { "Phrygian", 1451 }, { "Locrian", 2773 }, { "Whole Tone", 1365 }, { "Semitones", 4095 }, { "Diminished", 2925 },
    { "Half Dim", 1755 }, { "Mel Minor Asc", 2733 } } };

const juce::StringArray VornelleUI::keyNames { "C ", "C#", "D ", "Eb", "E ", "F ", "F#", "G ", "Ab", "A ", "Bb", "B " };
const juce::StringArray VornelleUI::octaveNames { "-2", "-1", "0", "1", "2", "3", "4", "5" };

VornelleUI::VornelleUI (Vornelle_AP* p) : processor (p)
{
    setName ("QM Vornelle");

    addAndMakeVisible (scaleChooser);
    addAndMakeVisible (keyChooser);
    addAndMakeVisible (octaveChooser);
    inputMeter = std::make_unique<MidiLevelIndicator> (processor, false);
    outputMeter = std::make_unique<MidiLevelIndicator> (processor, true);
    addAndMakeVisible (*inputMeter);
    addAndMakeVisible (*outputMeter);
    grid = std::make_unique<VornelleGrid> (processor);
    addAndMakeVisible (*grid);

    for (int i = 0; i < keyNames.size(); ++i)
        keyChooser.addItem (keyNames[i], i + 1);
    for (int i = 0; i < octaveNames.size(); ++i)
        octaveChooser.addItem (octaveNames[i], i + 1);
    // The scale mask doubles as the item ID, so a new table entry needs a non-zero mask that no
    // other entry uses.
    scaleChooser.setTextWhenNothingSelected ("scale");
    for (auto& s : scales)
        scaleChooser.addItem (s.name, s.mask);

    keyChooser.addListener (this);
    octaveChooser.addListener (this);
    scaleChooser.addListener (this);

    // Registered once the widgets that the callback touches exist; the destructor takes the
    // pointer out again before they go.
    processor->addChangeListener (this);
    updateFromProcessor();
    setSize (750, 770);
}

VornelleUI::~VornelleUI()
{
    processor->removeChangeListener (this);
}

// Notifications are suppressed because comboBoxChanged() would otherwise write the displayed
// values back to the processor. A mask without a matching item clears the chooser, which then
// shows its "scale" text.
void VornelleUI::updateFromProcessor()
{
    const int mask = processor->scaleMask.load();
    if (scaleChooser.indexOfItemId (mask) >= 0)
        scaleChooser.setSelectedId (mask, juce::dontSendNotification);
    else
        scaleChooser.setSelectedId (0, juce::dontSendNotification);

    // Note 48 is key C in octave "0", item ID 3. Note 61 gives d = 13, so ID 4 (octave "1") and
    // key index 1 (C#); note 47 gives d = -1, so ID 2 and key index 11. Notes outside 24 to 119
    // leave the octave empty but still show their key.
    const int d = processor->baseNote.load() - 48;
    const int octaveId = floorDiv (d, 12) + 3;
    octaveChooser.setSelectedId (juce::isPositiveAndBelow (octaveId - 1, 8) ? octaveId : 0, juce::dontSendNotification);
    keyChooser.setSelectedItemIndex (floorMod (d, 12), juce::dontSendNotification);

    repaint();
}

void VornelleUI::comboBoxChanged (juce::ComboBox* chooser)
{
    // Each chooser writes only its own part, and an empty selection writes nothing.
    if (chooser == &keyChooser || chooser == &octaveChooser)
    {
        const int base = processor->baseNote.load();
        int newBase = base;

        if (chooser == &keyChooser)
        {
            const int key = keyChooser.getSelectedItemIndex();
            if (key < 0)
                return;
            // Keeps the octave and replaces the key: base 61 with key 7 becomes 60 + 7 = 67.
            newBase = 12 * floorDiv (base, 12) + key;
        }
        else
        {
            const int octave = octaveChooser.getSelectedItemIndex();
            if (octave < 0)
                return;
            // Inverse of the mapping in updateFromProcessor(): index 0, octave "-2", starts at
            // note 24. Base 61 moved there becomes 24 + 1 = 25.
            newBase = 12 * (octave + 2) + floorMod (base, 12);
        }

        processor->baseNote.store (newBase);
        processor->refreshLaunchpadLeds();
    }
    else if (chooser == &scaleChooser)
    {
        const int mask = scaleChooser.getSelectedId();
        if (mask <= 0)
            return;
        processor->scaleMask.store (mask);
        processor->refreshLaunchpadLeds();
    }
    else
    {
        return;
    }

    grid->repaint();
}

void VornelleUI::changeListenerCallback (juce::ChangeBroadcaster*)
{
    updateFromProcessor();
    grid->repaint();
}

void VornelleUI::resized()
{
    // The grid is created after both meters, so once it exists they can be laid out too.
    if (grid == nullptr)
        return;

    keyChooser.setBounds (4, 4, 50, 20);
    octaveChooser.setBounds (keyChooser.getRight(), 4, 50, 20);
    scaleChooser.setBounds (octaveChooser.getRight(), 4, 100, 20);
    inputMeter->setBounds (scaleChooser.getRight() + 25, 4, 4, 20);
    outputMeter->setBounds (inputMeter->getRight() + 10, 4, 4, 20);

    // Reserves the chooser strip and centres the largest square in what remains: a 750 x 770 page
    // gives side 742 at (4, 26).
    const int side = juce::jmin (getHeight() - 20 - 8, getWidth());
    grid->setBounds (getWidth() / 2 - side / 2, (getHeight() - 24 - side) / 2 + 24, side, side);
}

void VornelleUI::paint (juce::Graphics& g)
{
    const auto m = inputMeter->getBounds();

    g.setColour (juce::Colours::darkgrey.withBrightness (0.1f));
    g.fillRoundedRectangle ((float) (m.getX() - 20), (float) (m.getY() - 4), 40.0f, (float) (m.getHeight() + 8), 4.0f);

    juce::Graphics::ScopedSaveState save (g);
    // Turned a quarter anticlockwise about the panel's lower left, the text reads upwards and its
    // y offsets become distances to the right. That places "in" and "out" just left of their
    // meters.
    g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi,
                                                     (float) (m.getX() - 20), (float) m.getBottom()));
    g.setColour (juce::Colours::grey);
    g.setFont (makeFont (11.0f));
    g.drawText ("MIDI", m.getX() - 18, m.getBottom() + 2, 20, 10, juce::Justification::left, false);
    g.setFont (makeFont (8.0f));
    g.drawText ("in", m.getX() - 18, m.getBottom() + 9, 20, 10, juce::Justification::left, false);
    g.drawText ("out", m.getX() - 18, m.getBottom() + 24, 20, 10, juce::Justification::left, false);
}

void VornelleUI::paintOverChildren (juce::Graphics& g)
{
    // Drawn over the children so that the grid can't cover the box. It depends on this exact
    // status text, and it changes only when the page repaints, which updateFromProcessor()
    // requests.
    if (processor->getLaunchpadStatusText() != "not found")
        return;

    const juce::Rectangle<float> box ((float) (getWidth() / 2 - 150), (float) (getHeight() / 2 - 30), 300.0f, 60.0f);
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.fillRoundedRectangle (box, 6.0f);
    g.setColour (findColour (VnColourIds::text));
    g.drawRoundedRectangle (box, 6.0f, 3.0f);
    g.setFont (makeFont (20.0f, juce::Font::italic));
    g.drawText ("No LaunchPad Found", box, juce::Justification::centred, true);
}
