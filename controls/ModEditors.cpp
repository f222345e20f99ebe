/*
 * Builds the editors of the modulator kinds, and the picker shown for an empty slot. Each editor
 * makes its knobs in a fixed order and later places them by index, so a constructor and its
 * resized must agree on that order. Knobs are handed the modulator's parameters, while the meters
 * and graphs read the modulator's live levels directly. Graphs and meters compare what they would
 * draw now with what they last drew, and ask for a repaint only on a difference. Settings without
 * a host parameter are written straight into the modulator during a drag, and the host is told
 * when the drag ends.
 */
#include "controls/ModEditors.h"
#include "controls/ModRow.h"
#include "core/InternalPlugin.h"
#include "editor/StyleSheet.h"
#include "params/ADSRMod.h"
#include "params/SeqMod.h"
#include "params/EnvFollMod.h"
#include "params/CurveMod.h"
#include "params/WaveGenMod.h"
#include "params/MidiMod.h"
#include <cmath>

namespace
{
float clamp01 (float v) noexcept { return juce::jlimit (0.0f, 1.0f, v); }

/** dB of a linear level, at least -100 (-100 for 0 and below). */
float levelToDb (float level) noexcept
{
    // The sign is dropped, so 0.5 and -0.5 both give about -6 dB. NaN and infinity fail the finite
    // test and read as -100, which keeps them out of the pixel arithmetic of the meters.
    const float a = std::abs (level);
    return (a > 0.0f && std::isfinite (a)) ? juce::jmax (-100.0f, 20.0f * std::log10 (a)) : -100.0f;
}

/** Position of a linear level on a -60..0 dB meter. */
float meterFor (float level) noexcept
{
    // A level of 0.1 is -20 dB and sits at (-20 + 60) / 60 = 0.67; anything at or below 0.001 (-60
    // dB) rests at 0, and levels above 1 stop at the top.
    return juce::jlimit (0.0f, 1.0f, (levelToDb (level) + 60.0f) / 60.0f);
}

// The array owns the knob and the owner component only displays it. A knob made with visible false
// gets no parent here, but it still takes its place in the array, so the indices used by the
// resized methods stay fixed.
QM_Slider* addKnob (juce::Component& owner, juce::OwnedArray<QM_Slider>& knobs, MidiParam& param,
                    const juce::String& tooltip, bool visible = true)
{
    auto* knob = knobs.add (new QM_Slider (&param));
    knob->setName ({});
    knob->refreshNameLabel();
    if (tooltip.isNotEmpty())
        knob->setTooltip (tooltip);
    if (visible)
        owner.addAndMakeVisible (knob);
    return knob;
}

// Clears the component to the well colour and fills it from the bottom up: position 0.25 on a
// height of 100 covers rows 75 to 100.
void fillMeter (juce::Graphics& g, juce::Component& c, float position)
{
    const float w = (float) c.getWidth(), h = (float) c.getHeight();
    g.fillAll (c.findColour (VnColourIds::wells));
    g.setColour (c.findColour (VnColourIds::border).withAlpha (0.66f));
    g.fillRect (0.0f, (1.0f - position) * h, w, position * h);
}
} // namespace

//==============================================================================
// The editors of the modulator kinds are made here, at the interface's edge, so that the
// modulators themselves know nothing of components beyond juce::Component.

juce::Component* AutoMod::createEditor()      { return new BlankModUI (Ptr (this)); }
// The overrides return a new component that nothing here keeps, so deleting it falls to the
// caller. Each editor takes its own reference to the modulator.
juce::Component* WaveGenMod::createEditor()   { return new WaveGenModUI (this); }
juce::Component* EnvFollMod::createEditor()   { return new EnvFollModUI (this); }
juce::Component* ADSRMod::createEditor()      { return new ADSRModUI (this); }
juce::Component* SeqMod::createEditor()       { return new SeqModUI (this); }
juce::Component* CurveMod::createEditor()     { return new CurveModUI (this); }

//==============================================================================
BlankModUI::ModTypeSelector::ModTypeSelector (const juce::String& text, int code)
    : juce::TextButton (text), typeCode (code)
{
    // The button owns a copy of the style sheet's icon. Without a style sheet the pointer stays
    // null, and paintButton then draws the caption and the grey field alone.
    if (auto* style = StyleSheet::getDefault())
        icon = style->getIcon (AutoMod::getTypeIconIndex (code)).createCopy();
}

// The caption takes the top third and the icon field the rest, with a 6 px margin. On a 60 x 60
// button the caption is 20 high, and the field starts at 26 and is 28 high, ending at 54. Under 20
// px either way nothing is drawn.
void BlankModUI::ModTypeSelector::paintButton (juce::Graphics& g, bool isMouseOver, bool)
{
    const int w = getWidth(), h = getHeight();
    if (w < 20 || h < 20)
        return;

    g.setColour (findColour (VnColourIds::raisedBackground));
    g.fillRect (getLocalBounds().reduced (2));

    g.setColour (findColour (VnColourIds::text));
    g.setFont (makeFont ((float) juce::jmin (14, h / 3)));
    g.drawText (getButtonText().toUpperCase(), 0, 0, w, h / 3, juce::Justification::centred, false);

    const int top = juce::jmin (h, h / 3) + 6;
    const juce::Rectangle<float> area (6.0f, (float) top, (float) (w - 12), (float) (h - h / 3 - 12));

    if (! area.isEmpty())
    {
        g.setColour (juce::Colour (0xff555555));
        g.fillRect (area);
        if (icon != nullptr)
            icon->drawWithin (g, area, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
    }

    if (isMouseOver)
    {
        g.setColour (findColour (VnColourIds::accent).withAlpha (0.5f));
        g.drawRect (getLocalBounds(), 3);
    }
}

BlankModUI::BlankModUI (AutoMod::Ptr m) : mod (std::move (m))
{
    // The order gives the place in the grid (the first three on top, the last three below); the
    // number is the type code that goes to the icon lookup and to createModOfType.
    const std::pair<const char*, int> kinds[] = { { "meta", 5 }, { "adsr", 3 }, { "lfo", 1 },
                                                   { "env fol", 2 }, { "Seq", 4 }, { "Curve", 6 } };

    for (auto& [text, code] : kinds)
    {
        auto* b = buttons.add (new ModTypeSelector (text, code));
        addAndMakeVisible (b);
        // A plain int for the lambda to copy: a structured binding cannot be captured before
        // C++20, and this one refers into a table that is gone once the constructor returns.
        const int type = code;
        b->onClick = [this, type] { requestType (type); };
    }
}

// The enclosing row is looked up at the click, since the editor has no parent yet while it is
// being built. Outside a row, or when the processor no longer lists this modulator, the click does
// nothing.
void BlankModUI::requestType (int typeCode)
{
    auto* row = findParentComponentOfClass<ModRow>();
    auto* processor = row != nullptr ? row->getProcessor() : nullptr;

    if (processor == nullptr || mod == nullptr)
        return;

    // The processor replaces the slot and broadcasts; the rack then replaces this editor.
    if (const int index = findModIndex (*processor, mod.get()); index >= 0)
        processor->createModOfType (index, typeCode);
}

void BlankModUI::resized()
{
    // The cell is the largest square that fits 2 rows and 3 columns with 4 px gaps. For 308 x 104
    // the height allows 50 and the width 100, so cells are 50 and the grid, 158 wide, starts at x
    // = 75.
    const float c = juce::jmin ((float) (getHeight() - 4) / 2.0f, (float) (getWidth() - 8) / 3.0f);
    const float x0 = ((float) getWidth() - (3.0f * c + 8.0f)) / 2.0f;
    const float y0 = ((float) getHeight() - (2.0f * c + 4.0f)) / 2.0f;

    for (int i = 0; i < buttons.size(); ++i)
        buttons[i]->setBounds ((int) (x0 + (float) (i % 3) * (c + 4.0f)), (int) (y0 + (float) (i / 3) * (c + 4.0f)),
                               (int) c, (int) c);
}

//==============================================================================
ModSettingSlider::ModSettingSlider (juce::Slider::SliderStyle style)
    : juce::Slider (style, juce::Slider::NoTextBox)
{
    // The wheel scrolls the rack these sliders sit in; it never changes a setting unseen.
    setScrollWheelEnabled (false);
}

void ModSettingSlider::onDisplayRefresh()
{
    // drawnMeter is updated together with the repaint request, so an unchanged reading costs
    // nothing on the following refreshes. It starts at -1, which no pixel row equals, so the first
    // reading of a running modulator is drawn.
    const int shown = shownMeter();
    if (shown != keepMeter && shown != drawnMeter)
    {
        drawnMeter = shown;
        repaint();
    }
}

void ModSettingSlider::mouseUp (const juce::MouseEvent& e)
{
    // The slider finishes its own drag handling first, so a last value change is still counted
    // below. The flag is cleared even when no row or processor is found, so a change is not
    // carried over into the next click.
    juce::Slider::mouseUp (e);

    // The host hears that the plug-in's state is no longer what it saved (the nearest a setting
    // gets to a parameter gesture).
    if (std::exchange (changedByDrag, false))
        if (auto* row = findParentComponentOfClass<ModRow>())
            if (auto* p = row->getProcessor())
                p->updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
}

//==============================================================================
SeqModUI::ModGraph::ModGraph (SeqMod& s) : seq (s)
{
    setOpaque (false);
    enableEdgeFade();
}

// Gathers the inputs of paint into one array, so that two frames compare with a single ==. The
// table version is cut to 16 bits because a float holds whole numbers exactly only up to 2^24;
// beyond that, neighbouring versions could compare equal.
std::array<float, 12> SeqModUI::ModGraph::shownState()
{
    std::array<float, 12> shown { (float) (seq.getTableVersion() & 0xffffu),
                                  seq.lengthParam.getCurrentValue(), seq.stepsParam.getCurrentValue(),
                                  seq.destParam.getCurrentValue(), seq.amtParam.getCurrentValue(),
                                  seq.shapeParam.getCurrentValue(), seq.skewParam.getCurrentValue(),
                                  isMouseOverOrDragging() ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };

    // Slots 8 to 11 stay 0 while no dot is shown. Slot 8 tells that case from a dot standing at
    // position 0.
    if (seq.isEnabled() && ! seq.modStates.isEmpty())
    {
        // The play dot, in whole pixels, and its colour.
        const float b = seq.getPlayPosition();
        const float c = seq.getValueAt (b);
        shown[8] = 1.0f;
        // Rounding means that a dot which has not reached the next pixel causes no repaint: at a
        // width of 208, position 0.5 gives 100, and so does 0.501.
        shown[9] = std::round (((float) getWidth() - 8.0f) * b);
        shown[10] = std::round ((0.5f - 0.5f * c) * ((float) getHeight() - 16.0f));
        shown[11] = (seq.recordArmed.load() ? 1.0f : 0.0f) + (seq.fillGaps.load() ? 2.0f : 0.0f);
    }

    return shown;
}

bool SeqModUI::ModGraph::hasNewFrame()
{
    const auto shown = shownState();
    if (shown == drawnState)
        return false;

    // The state is stored when the frame is asked for, not in paint, so a repaint for another
    // reason leaves the comparison untouched.
    drawnState = shown;
    return true;
}

void SeqModUI::ModGraph::writeAt (juce::Point<float> pos)
{
    const float w = (float) juce::jmax (1, getWidth()), h = (float) juce::jmax (1, getHeight());
    // Maps x to 0..1 along the sequence and y to +1 at the top and -1 at the bottom: on a 200 x
    // 100 graph, the point (50, 25) writes 0.5 at 0.25. The clamps matter because a drag keeps
    // reporting positions after the pointer has left the graph.
    seq.writeStep (clamp01 (pos.x / w), clamp01 (1.0f - pos.y / h) * 2.0f - 1.0f);
    repaint();
}

void SeqModUI::ModGraph::mouseDown (const juce::MouseEvent& e)
{
    // Raised before the step is written and lowered in mouseUp, so the whole stroke is written
    // with the flag on.
    seq.setFillGaps (true);
    writeAt (e.position);
}

void SeqModUI::ModGraph::mouseDrag (const juce::MouseEvent& e)
{
    seq.setFillGaps (true);
    writeAt (e.position);
}

void SeqModUI::ModGraph::mouseUp (const juce::MouseEvent&)
{
    seq.setFillGaps (false);
}

void SeqModUI::ModGraph::paint (juce::Graphics& g)
{
    deriveColoursFromParent();
    const int w = getWidth();
    const float h = (float) getHeight();

    // One sample for every 2 px, matching the spacing passed to buildSpanningPath. Values are
    // negated because y grows downwards on screen.
    juce::Array<float> values;
    for (int x = 0; x < w; x += 2)
        values.add (-seq.getValueAt ((float) x / (float) juce::jmax (1, w)));

    auto path = buildSpanningPath (values.getRawDataPointer(), values.size(), 2.0f);
    // Fitting without kept proportions divides by the path's width and height, so a path without
    // extent must not be transformed.
    if (! path.getBounds().isEmpty())
        path.applyTransform (path.getTransformToScaleToFit (4.0f, 8.0f, (float) w - 8.0f, h - 16.0f, false));
    drawWavePath (g, *this, path, h);

    if (! seq.isEnabled() || seq.modStates.isEmpty())
        return;

    // The offsets 2 and 6 are half a dot less than the curve's insets of 4 and 8, which centres
    // the 4 px square on the curve: position 0 and value 1 put its centre at (4, 8). The scale
    // factors must match those in shownState, or the dot would move without a repaint.
    const float b = seq.getPlayPosition();
    const float c = seq.getValueAt (b);
    const float dotX = ((float) w - 8.0f) * b + 2.0f, dotY = (0.5f - 0.5f * c) * (h - 16.0f) + 6.0f;

    juce::Colour dot = juce::Colour (0xffffa500).withAlpha (0.55f);
    if (seq.recordArmed.load())
        dot = seq.fillGaps.load() ? juce::Colour (0xffff0000).withAlpha (0.75f) : juce::Colour (0xffff4500).withAlpha (0.66f);

    g.setColour (dot);
    g.fillRect (dotX, dotY, 4.0f, 4.0f);
    g.setColour (dot.withAlpha (1.0f));
    g.drawRect (dotX, dotY, 4.0f, 4.0f, 1.0f);

    if (isMouseOverOrDragging())
    {
        // At least one step, as the bar width divides by it. With 8 steps on 200 px each bar is 25
        // wide, and a pointer at x = 60 brightens the third one (50 to 75).
        const int n = juce::jmax (1, (int) seq.stepsParam.getCurrentValue());
        const float mouseX = (float) getMouseXYRelative().x;

        for (int o = 0; o < n; ++o)
        {
            const float x = (float) o / (float) n * (float) w, bw = (float) w / (float) n;
            // A bar reaches from the bottom up to the value at the start of its step: value 1
            // fills the height, 0 half of it, and -1 leaves nothing.
            const float top = (0.5f - 0.5f * seq.getValueAt ((float) o / (float) n)) * h;
            g.setColour (juce::Colours::white.withAlpha (mouseX >= x && mouseX < x + bw ? 0.3f : 0.15f));
            g.fillRect (x, top, bw, h - top);
        }
    }

    paintLightGradient (g, *this);
}

SeqModUI::SeqModUI (SeqMod* s)
    : AutoModUI (s), graph (*s)
{
    addAndMakeVisible (graph);

    // The order here is the index used in resized: 0 to 5 form the main row, 6 and 7 share the
    // half column at the right.
    addKnob (*this, knobs, s->lengthParam, "Sequence Length: Adjust the number of bars or beats.");
    addKnob (*this, knobs, s->stepsParam, "Divisions: Adjust the number of steps per beat.");
    addKnob (*this, knobs, s->destParam, "Slope Anchor: Adjust the timing of the slope inflection point.");
    addKnob (*this, knobs, s->amtParam, "Slope Amount: Adjust the intensity of the slope curves.");
    addKnob (*this, knobs, s->shapeParam, "Slope Shape: Choose the curve shape between steps.");
    addKnob (*this, knobs, s->skewParam, "Shape Control: Modulate the step sequence shape.");
    addKnob (*this, knobs, s->syncParam, "Sync: Lock the sequence to host tempo.");
    addKnob (*this, knobs, s->rangeParam, "Range: Adjust the vertical range of the sequence.");

    clearButton.setTooltip ("Clear Automation: Reset all sequence steps to zero.");
    // The modulator is looked up at the click and the cast is checked, so the button does nothing
    // if the edited modulator is of another kind.
    clearButton.onClick = [this] { if (auto* seq = getSeq()) seq->setAllSteps (0.0f); };
    addAndMakeVisible (clearButton);
}

SeqModUI::~SeqModUI() = default;

SeqMod* SeqModUI::getSeq() const noexcept   { return dynamic_cast<SeqMod*> (getMod()); }

void SeqModUI::mouseDown (const juce::MouseEvent&)
{
    if (auto* seq = getSeq())
        seq->setRecordArmed (false);
}

void SeqModUI::resized()
{
    const int w = getWidth(), h = getHeight();
    graph.setBounds (4, 0, w - 8, (int) (0.6 * h));

    const float b = (float) w / 3.5f;
    // Below a width of 35 px only the graph is placed; the knobs and the clear button keep their
    // former bounds.
    if (b < 10.0f)
        return;

    const int top = graph.getBottom() + 4;
    // Six full columns and one half column: at a width of 650 the main knobs are 100 wide, and
    // Sync stands above Range at x = 600, each 50 wide.
    const float k = (float) w / 6.5f;

    for (int i = 0; i < 6; ++i)
    {
        // Columns 0, 2 and 4 show as value boxes, alternating with ordinary knobs.
        knobs[i]->valueBoxMode = (i % 2) == 0;
        knobs[i]->setBounds ((int) ((float) i * k), top, (int) k, h - top);
    }

    const int half = (h - top) / 2;
    knobs[6]->setBounds ((int) (6.0f * k), top, (int) (0.5f * k), half);
    knobs[7]->setBounds ((int) (6.0f * k), top + half, (int) (0.5f * k), half);

    // The clear button sits in the graph's top right corner.
    const int u = juce::jlimit (0, 18, graph.getHeight() - 4);
    // The button needs more than 10 px, which means a graph at least 15 high; on a lower graph it
    // gets empty bounds and disappears.
    clearButton.setBounds (u > 10 ? juce::Rectangle<int> (graph.getRight() - u - 4, 2, u, u) : juce::Rectangle<int>());
}

//==============================================================================
WaveGenModUI::WaveGenModUI (WaveGenMod* m)
    : AutoModUI (m), graph (m->generator)
{
    addAndMakeVisible (graph);
    addKnob (*this, knobs, m->freqParam, "Frequency\nAdjust the speed of the LFO.");
    addKnob (*this, knobs, m->ampParam, "Amplitude\nAdjust the depth of the modulation.");
    addKnob (*this, knobs, m->skewParam, "Skew\nAdjust the symmetry of the waveform.");
    addKnob (*this, knobs, m->phaseParam, "Phase\nAdjust the starting point of the waveform.");
    addKnob (*this, knobs, m->syncParam, "Sync\nLock the LFO to host tempo.");
    addKnob (*this, knobs, m->rangeParam, "Range\nAdjust the vertical range of the modulation.");

    // The graph points at the same two parameters as the first two knobs. The pointers stay valid
    // for the graph's lifetime because the base class releases its modulator only after the
    // members of this class are destroyed.
    graph.xParam = &m->freqParam;
    graph.yParam = &m->ampParam;
}

WaveGenMod* WaveGenModUI::getWaveGenMod() const noexcept   { return dynamic_cast<WaveGenMod*> (getMod()); }

void WaveGenModUI::resized()
{
    const int w = getWidth(), h = getHeight();
    graph.setBounds (4, 0, w - 8, (int) (0.6 * h));

    // Four full columns and a half one: at a width of 450 the knobs are 100 wide, and Sync above
    // Range starts at x = 402 with a width of 48. Editors narrower than 45 px leave the knobs
    // where they were.
    const float b = (float) w / 4.5f;
    if (b < 10.0f)
        return;

    const int top = graph.getBottom() + 4;
    for (int i = 0; i < 4; ++i)
        knobs[i]->setBounds ((int) ((float) i * b), top, (int) b, h - top);

    const int half = (h - top) / 2;
    knobs[4]->setBounds ((int) (4.0f * b + 2.0f), top, (int) (b / 2.0f - 2.0f), half);
    knobs[5]->setBounds ((int) (4.0f * b + 2.0f), top + half, (int) (b / 2.0f - 2.0f), half);
}

//==============================================================================
float ADSRModUI::TriggerLevel::levelForProportion (float p) noexcept
{
    // Inverse of meterPosition within the meter's range: 0 gives -60 dB (a gain of 0.001), 0.5
    // gives -30 dB (about 0.032) and 1 gives a gain of 1.
    const float db = 60.0f * clamp01 (p) - 60.0f;
    return db <= -100.0f ? 0.0f : std::pow (10.0f, db / 20.0f);
}

float ADSRModUI::TriggerLevel::meterPosition (float level) noexcept
{
    return meterFor (level);
}

ADSRModUI::TriggerLevel::TriggerLevel (ADSRMod& m)
    : ModSettingSlider (juce::Slider::LinearVertical), mod (m)
{
    setRange (0.0, 1.0);
    // The slider's value is the meter position, not the gain. It is set silently because the level
    // comes from the modulator in the first place.
    setValue (meterPosition (mod.triggerLevel.load()), juce::dontSendNotification);
    setTooltip ("Input Trigger Threshold: Adjust the level required to trigger the envelope.");
}

void ADSRModUI::TriggerLevel::valueChanged()
{
    // Only a change made with the mouse button held on the slider reaches the modulator; values
    // set by code must not write back a level that has been through the dB conversion.
    if (! isMouseButtonDown())
        return;

    mod.triggerLevel = levelForProportion ((float) valueToProportionOfLength (getValue()));
    settingChanged();
}

int ADSRModUI::TriggerLevel::shownMeter()
{
    if (! mod.isEnabled())
        return keepMeter;

    const float h = (float) getHeight();
    // Packs two pixel rows into one int, the input in the upper part and the trigger line in the
    // lower. At a height of 100, an input of -30 dB (row 50) and a trigger of -12 dB (row 20) give
    // 50 * 65536 + 20, so a move of either one changes the result.
    return juce::roundToInt ((1.0f - meterFor (mod.lastInputLevel.load())) * h) * 65536
         + juce::roundToInt ((1.0f - meterFor (mod.triggerLevel.load())) * h);
}

void ADSRModUI::TriggerLevel::paint (juce::Graphics& g)
{
    fillMeter (g, *this, meterFor (mod.lastInputLevel.load()));

    const float y = (1.0f - meterFor (mod.triggerLevel.load())) * (float) getHeight();
    g.setColour (findColour (VnColourIds::text));
    g.drawLine (2.0f, y, (float) getWidth() - 2.0f, y, 4.5f);
    paintLightGradient (g, *this);
}

ADSRModUI::ADSRModUI (ADSRMod* m)
    : AutoModUI (m), graph (m), trigger (*m)
{
    addAndMakeVisible (graph);

    const std::pair<const char*, const char*> stages[] = {
        { "A", "Attack Time\nhow quickly the sound builds" },
        { "D", "Decay Time\nhow quickly the sound falls back" },
        { "S", "Sustain Level\nhow loud this is when held" },
        { "R", "Release Time\nhow quickly the sound fades away" } };
    // Must stay in step with the captions above, as both are read with the same index.
    MidiParam* params[] = { &m->attackParam, &m->decayParam, &m->sustainParam, &m->releaseParam };

    for (int i = 0; i < 4; ++i)
        addKnob (*this, knobs, *params[i], stages[i].second)->setCaption (stages[i].first);

    // The slope parameters get knobs without a parent, so they are not drawn here; they hold slots
    // 4 to 6 and leave Sync at 7.
    addKnob (*this, knobs, m->attackSlopeParam, {}, false);
    addKnob (*this, knobs, m->decaySlopeParam, {}, false);
    addKnob (*this, knobs, m->releaseSlopeParam, {}, false);
    addKnob (*this, knobs, m->syncParam, "Sync: Lock the envelope to the host tempo.");

    addAndMakeVisible (trigger);
}

ADSRMod* ADSRModUI::getADSR() const noexcept   { return dynamic_cast<ADSRMod*> (getMod()); }

void ADSRModUI::paint (juce::Graphics& g)
{
    deriveColoursFromParent();
    g.setColour (findColour (VnColourIds::text));
    g.setFont (makeFont (11.0f, juce::Font::italic));
    g.drawText ("Hit", trigger.getX(), 0, trigger.getWidth(), 20, juce::Justification::centred, false);
}

void ADSRModUI::resized()
{
    const int w = getWidth(), h = getHeight();
    // The meter starts at 22 to clear the 20 px high "Hit" caption that paint draws above it. At a
    // width of 300 it is 12 wide, the graph starts at 22, and each stage knob is a quarter of the
    // remaining 278, cut to 69.
    trigger.setBounds (2, 22, (int) juce::jmin (0.1f * (float) w, 20.0f) - 8, (int) ((float) h - 26.0f));

    const int c = trigger.getRight() + 8;
    graph.setBounds (c, 0, w - c, (int) (0.6 * h));

    const int top = graph.getBottom() + 4;
    const float quarter = (float) graph.getWidth() / 4.0f;
    for (int i = 0; i < 4; ++i)
        knobs[i]->setBounds (c + (int) ((float) i * quarter), top, (int) quarter, h - top);

    for (int i = 4; i < 7; ++i)
        knobs[i]->setBounds ({});
}

//==============================================================================
EnvFollModUI::HistGraph::HistGraph (EnvFollMod& m) : mod (m)
{
    setOpaque (false);
    enableEdgeFade();
}

void EnvFollModUI::HistGraph::resized()
{
    // A smaller graph keeps its former picture, which paint then scales down.
    if (getWidth() < 100 || getHeight() < 50)
        return;

    // The size is capped, which bounds the cost of shifting the picture at each step. The new
    // image is not cleared on creation, so the next line must fill it; the last levels go back to
    // 0 along with the lost curve.
    history = juce::Image (juce::Image::RGB, juce::jmin (getWidth(), 1280), juce::jmin (getHeight(), 720), false);
    history.clear (history.getBounds(), findColour (VnColourIds::wells));
    lastOut = lastIn = 0.0f;
}

void EnvFollModUI::HistGraph::advance (float out, float in)
{
    const int w = history.getWidth(), h = history.getHeight();
    // Shifts the picture left by 2 px, clears the right edge and draws one new segment per curve
    // from w - 3 to w - 1. The previous segment's end has just moved from w - 1 to w - 3, so the
    // lines join up as long as lastOut and lastIn are stored at the end.
    history.moveImageSection (0, 0, 2, 0, w - 2, h);
    history.clear ({ w - juce::jmin (3, w), 0, juce::jmin (3, w), h }, findColour (VnColourIds::wells));

    juce::Graphics g (history);
    // Keeps 4 px free at the top and bottom: 1 is drawn at y = 4, 0 at h - 4.
    auto yFor = [h] (float v) { return (1.0f - v) * (float) (h - 8) + 4.0f; };
    g.setColour (findColour (VnColourIds::accent));
    g.drawLine ((float) w - 3.0f, yFor (lastOut), (float) w - 1.0f, yFor (out));
    g.setColour (findColour (VnColourIds::border));
    g.drawLine ((float) w - 3.0f, yFor (lastIn), (float) w - 1.0f, yFor (in));
    lastOut = out;
    lastIn = in;
}

std::pair<float, float> EnvFollModUI::HistGraph::currentLevels()
{
    if (! mod.isEnabled())
        return { lastOut, lastIn };

    // Both levels stay 0 when the modulator has no current state.
    float out = 0.0f, in = 0.0f;
    if (auto state = mod.getCurrentState())
    {
        out = clamp01 (state->lastValue.load (std::memory_order_relaxed));
        in = mod.levelFor (state->inputLevel);
    }
    // A level that is not finite becomes 0 before it can reach the row rounding or be stored as a
    // last level.
    return { std::isfinite (out) ? out : 0.0f, std::isfinite (in) ? in : 0.0f };
}

bool EnvFollModUI::HistGraph::hasNewFrame()
{
    // Levels compared in the history's pixel rows: a change too small to move a line draws nothing new.
    const int h = history.getHeight();
    auto row = [h] (float v) { return juce::roundToInt ((1.0f - v) * (float) (h - 8)); };
    const auto [out, in] = currentLevels();

    // A step moves 2 px, so half the width in steps carries the last change off the picture, and 2
    // more leave a margin: 52 steps for a history 100 wide. Each further visible change starts the
    // count again.
    if (row (out) != row (lastOut) || row (in) != row (lastIn))
        stepsToRest = history.getWidth() / 2 + 2;
    else if (stepsToRest == 0)
        return false;

    --stepsToRest;
    // Tells paint that this repaint may advance the history; paint takes the flag back, so one due
    // step is drawn once.
    stepDue = true;
    return true;
}

void EnvFollModUI::HistGraph::paint (juce::Graphics& g)
{
    deriveColoursFromParent();

    // The history moves on at the display's pace, not with every repaint (a repaint for any other
    // reason shows it as it is).
    if (std::exchange (stepDue, false))
    {
        const auto [out, in] = currentLevels();
        advance (out, in);
    }

    // Stretched to the component, which may be larger than the capped history.
    g.drawImage (history, getLocalBounds().toFloat());
    paintLightGradient (g, *this);
}

juce::Range<float> EnvFollModUI::RangeTrigger::separate (float lo, float hi) noexcept
{
    const float m = juce::jmax (lo, hi);

    // Thumbs in the right order pass unchanged, however close they are.
    if (lo < m)
        return { lo, hi };

    // Thumbs that met at an end of the scale are parted inwards: at 0 dB the window becomes -1..0,
    // at -60 dB it becomes -60..-59. Elsewhere the lower one stays and the upper moves, so -20 and
    // -20 give -20..-19.
    if (m >= 0.0f)   return { -1.0f, 0.0f };
    if (m <= -60.0f) return { -60.0f, -59.0f };
    return { lo, lo + 1.0f };
}

EnvFollModUI::RangeTrigger::RangeTrigger (EnvFollMod& m)
    : ModSettingSlider (juce::Slider::TwoValueVertical), mod (m)
{
    setRange (-60.0, 0.0);
    setMinAndMaxValues (mod.rangeMinDb.load(), mod.rangeMaxDb.load(), juce::sendNotificationAsync);
}

void EnvFollModUI::RangeTrigger::valueChanged()
{
    // The constructor's asynchronous notification arrives here too; with no button held on the
    // slider it is dropped and the modulator keeps its window.
    if (! isMouseButtonDown())
        return;

    // The thumbs are moved without notification, as a notification would call this method again
    // from within itself.
    const auto r = separate ((float) getMinValue(), (float) getMaxValue());
    if (r.getStart() != (float) getMinValue() || r.getEnd() != (float) getMaxValue())
        setMinAndMaxValues (r.getStart(), r.getEnd(), juce::dontSendNotification);

    mod.rangeMinDb = r.getStart();
    mod.rangeMaxDb = r.getEnd();
    settingChanged();
}

int EnvFollModUI::RangeTrigger::shownMeter()
{
    if (! mod.isEnabled())
        return keepMeter;

    float input = 0.0f;
    if (auto state = mod.getCurrentState())
        input = state->inputLevel;
    // Only the input is compared: a drag of the thumbs asks for its own repaint through
    // settingChanged. Without a state the input counts as silence, the bottom row.
    return juce::roundToInt ((1.0f - meterFor (input)) * (float) getHeight());
}

void EnvFollModUI::RangeTrigger::paint (juce::Graphics& g)
{
    float input = 0.0f;
    if (auto state = mod.getCurrentState())
        input = state->inputLevel;

    fillMeter (g, *this, meterFor (input));

    g.setColour (findColour (VnColourIds::text));
    for (double v : { getMinValue(), getMaxValue() })
    {
        const float p = (float) valueToProportionOfLength (v);
        // The lines run within a 2 px margin so that they are not cut off at the ends: at a height
        // of 104, 0 dB is at y = 2, -30 dB at 52 and -60 dB at 102.
        const float y = (1.0f - p) * (float) (getHeight() - 4) + 2.0f;
        g.drawLine (2.0f, y, (float) getWidth() - 2.0f, y, 2.5f);
    }

    paintLightGradient (g, *this);
}

EnvFollModUI::EnvFollModUI (EnvFollMod* m)
    : AutoModUI (m), graph (*m), range (*m)
{
    addAndMakeVisible (graph);
    addKnob (*this, knobs, m->attackParam, "Attack Time\nHow quickly the envelope follower responds to increasing volume")->setCaption ("A");
    addKnob (*this, knobs, m->releaseParam, "Release Time\nHow quickly the envelope follower responds to decreasing volume")->setCaption ("R");
    addKnob (*this, knobs, m->attackSlopeParam, {})->setCaption ("slope");
    addKnob (*this, knobs, m->releaseSlopeParam, {})->setCaption ("slope");
    addKnob (*this, knobs, m->syncParam, "Sync\nLock timing to host tempo", false);
    addKnob (*this, knobs, m->holdParam, "Smooth\nAdditional smoothing for the envelope follower output")->setCaption ("hold");
    addAndMakeVisible (range);
    // addKnob left the Sync knob without a parent; this makes it a child that stays hidden until
    // something shows it.
    addChildComponent (knobs[4]);
}

EnvFollMod* EnvFollModUI::getFollower() const noexcept   { return dynamic_cast<EnvFollMod*> (getMod()); }

void EnvFollModUI::paint (juce::Graphics& g)
{
    deriveColoursFromParent();
    // The range slider does not fetch its parent's colours itself, so they are passed on here,
    // after this editor has derived its own.
    copyAllExplicitColoursTo (range);
    g.setColour (findColour (VnColourIds::text));
    g.setFont (makeFont (10.0f, juce::Font::italic));
    g.drawText ("Range", range.getX() - 5, 0, range.getWidth() + 10, 20, juce::Justification::centred, false);
}

void EnvFollModUI::resized()
{
    const int w = getWidth(), h = getHeight();
    range.setBounds (5, 22, 20, h - 40);

    const int x = range.getRight() + 10;

    // The knob row starts under the graph's half of the editor; each slope control is a bar under
    // its timing knob, as wide as the knob (a knob only 24 px square would draw nothing but its
    // caption). An editor too low for all that (a rack frame is) lifts the row until the bars end
    // at its bottom edge, and the graph keeps the height above the row.
    constexpr int knobSize = 50, slopeHeight = 18, gap = 4;
    // At a height of 200 the row starts at 104 and the graph is 100 high. At 120 the second limit
    // wins: the row starts at 48, the slope bars run from 102 to 120, and the graph keeps 44.
    const int y = juce::jmax (0, juce::jmin (h / 2 + gap, h - (knobSize + gap + slopeHeight)));
    graph.setBounds (x + 10, 0, w - x - 10, juce::jmax (0, juce::jmin (h / 2, y - gap)));

    knobs[0]->setBounds (x, y, knobSize, knobSize);
    knobs[1]->setBounds (knobs[0]->getRight() + gap, y, knobSize, knobSize);
    knobs[5]->setBounds (knobs[1]->getRight() + gap, y, knobSize, knobSize);
    knobs[2]->setBounds (knobs[0]->getX(), knobs[0]->getBottom() + gap, knobSize, slopeHeight);
    knobs[3]->setBounds (knobs[1]->getX(), knobs[1]->getBottom() + gap, knobSize, slopeHeight);
    knobs[4]->setBounds (3 * w / 4, 3 * h / 4 - 20, 40, 40);
}

//==============================================================================
CurveModUI::CurveModUI (CurveMod* m)
    : AutoModUI (m), editor (&m->curve)
{
    addAndMakeVisible (editor);
    addKnob (*this, knobs, m->rateParam, {});
    addKnob (*this, knobs, m->depthParam, {});
    addKnob (*this, knobs, m->loopModeParam, {});
}

CurveMod* CurveModUI::getCurveMod() const noexcept   { return dynamic_cast<CurveMod*> (getMod()); }

void CurveModUI::resized()
{
    const int w = getWidth(), h = getHeight();
    // The editor gets the upper 70 percent less margins: at a height of 200 it is 130 high, and
    // the knobs start at 145 with a height of 50. The limits to 0 keep sizes from going negative
    // in a tiny editor.
    const int t = juce::jmin (h, (int) (0.7 * h));
    editor.setBounds (5, 5, juce::jmax (0, w - 10), juce::jmax (0, t - 10));

    const int y = t + 5, kh = juce::jmax (0, h - t - 10), total = juce::jmax (0, w - 10);
    knobs[0]->setBounds (5, y, total / 3, kh);
    knobs[1]->setBounds (knobs[0]->getRight(), y, total / 3, kh);
    // The last knob takes what the division leaves over, so the row ends flush with the editor: a
    // total of 100 splits into 33, 33 and 34.
    knobs[2]->setBounds (knobs[1]->getRight(), y, total - 2 * (total / 3), kh);
}
