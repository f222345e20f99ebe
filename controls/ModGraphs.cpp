/*
 * Draws and edits modulation graphs: a wave trace with an X/Y marker, and an envelope whose curves
 * can be dragged. The X/Y graph turns mouse positions into parameter values, while its canvas
 * paints a stored image with the marker on top. The wave graph renders that image from generator
 * samples and keeps them to judge whether a new frame is needed. The envelope graph caches its
 * layout, which hit testing, the moving dot and painting all read, so the layout has to run first.
 * Both pass their paths to drawWavePath() for background, fill and stroke.
 */
#include "controls/ModGraphs.h"
#include "controls/QM_Slider.h"
#include "core/InternalPlugin.h"
#include "core/MySharedData.h"
#include "editor/StyleSheet.h"
#include "params/ADSRMod.h"
#include "params/WaveGenerator.h"
#include <cmath>
#include <cstring>

namespace
{
float clamp01 (float v) noexcept { return juce::jlimit (0.0f, 1.0f, v); }
} // namespace

//==============================================================================
void drawWavePath (juce::Graphics& g, juce::Component& c, juce::Path path, float zeroY)
{
    const float w = (float) c.getWidth(), h = (float) c.getHeight();
    const auto bounds = path.getBounds();

    // A path whose bounds have no width or height draws nothing at all, not even the background,
    // so a caller that may pass a flat line has to widen the bounds itself.
    if (w < 20.0f || h < 10.0f || bounds.getWidth() <= 0.0f || bounds.getHeight() <= 0.0f)
        return;

    const auto well = c.findColour (VnColourIds::wells);
    g.setGradientFill (juce::ColourGradient (well.withMultipliedBrightness (0.8f), 0.0f, 0.0f,
                                             well.withBrightness (juce::jmin (1.0f, well.getBrightness() * 1.2f)), 0.0f, h, false));
    g.fillRect (0.0f, 0.0f, w, h);

    // Shifting the brightness by half its range, with wrap-around, keeps the trace distinct from
    // dark and light backgrounds alike: 0.2 gives 0.7, and 0.8 gives 0.3.
    const auto trace = well.withBrightness (std::fmod (well.getBrightness() + 0.5f, 1.0f));

    // The area between the first sub-path and the zero line.
    juce::Path area;
    area.startNewSubPath (bounds.getX(), zeroY);

    bool started = false;

    for (juce::Path::Iterator it (path); it.next();)
    {
        using E = juce::Path::Iterator;
        if (it.elementType == E::startNewSubPath)
        {
            // The first sub-path start finds the flag false and joins the area; the second finds
            // it true and ends the loop. That keeps the single-point sub-paths that callers append
            // for their bounds out of the filled area.
            if (std::exchange (started, true))
                break;
            area.lineTo (it.x1, it.y1);
        }
        else if (it.elementType == E::lineTo)        area.lineTo (it.x1, it.y1);
        else if (it.elementType == E::quadraticTo)   area.quadraticTo (it.x1, it.y1, it.x2, it.y2);
        else if (it.elementType == E::cubicTo)       area.cubicTo (it.x1, it.y1, it.x2, it.y2, it.x3, it.y3);
    }

    area.lineTo (bounds.getRight(), zeroY);
    area.closeSubPath();

    const auto areaColour = trace.withAlpha (0.4f).withRotatedHue (0.1f);
    juce::ColourGradient fill (areaColour, 0.0f, 0.0f, areaColour, 0.0f, h, false);

    // The fill fades to transparent at the zero line. A line at the top or bottom edge needs a
    // two-stop gradient; elsewhere a transparent stop goes between two coloured ends, limited to
    // 0.01 to 0.99 so that it never lands on an end. With zeroY at 90 in a height of 100 the stop
    // sits at 0.9.
    if (zeroY <= 1.0f)
        fill = juce::ColourGradient (trace.withAlpha (0.0f), 0.0f, 0.0f, areaColour, 0.0f, h, false);
    else if (zeroY >= h - 1.0f)
        fill = juce::ColourGradient (areaColour, 0.0f, 0.0f, trace.withAlpha (0.0f), 0.0f, h, false);
    else
        fill.addColour (juce::jlimit (0.01, 0.99, (double) (zeroY / h)), trace.withAlpha (0.0f));

    g.setGradientFill (fill);
    g.fillPath (area);

    juce::ColourGradient stroke (trace, w / 2.0f, h / 2.0f, trace.withRotatedHue (0.2f).withAlpha (0.2f), 0.0f, 0.0f, true);
    stroke.addColour (0.7, trace.withAlpha (0.8f));
    g.setGradientFill (stroke);
    g.strokePath (path, juce::PathStrokeType (1.5f));
}

// Joins the values with straight lines, one every xStep, leaving y in the units of the values
// rather than in pixels. With no values only the two marker points remain.
juce::Path buildSpanningPath (const float* values, int numValues, float xStep)
{
    juce::Path p;

    for (int i = 0; i < numValues; ++i)
    {
        const float x = (float) i * xStep;
        if (i == 0) p.startNewSubPath (x, values[i]);
        else        p.lineTo (x, values[i]);
    }

    // These single-point sub-paths draw no line but stretch the bounds to cover at least -1 to 1,
    // so quiet or flat values still have bounds of full height.
    p.startNewSubPath (0.0f, 1.0f);
    p.startNewSubPath (0.0f, -1.0f);
    return p;
}

//==============================================================================
XY_Graph::XY_Graph (InternalPlugin* p, int xParamIndex, int yParamIndex)
    : sharedData (getSharedData()), processor (p)
{
    for (auto& image : images)
        image = juce::Image (juce::Image::ARGB, 500, 500, true);

    sharedData->getEdgeMask();

    // The canvas covers the whole graph, so it has to let clicks through for the graph's own mouse
    // handlers to receive them.
    canvas.setInterceptsMouseClicks (false, false);
    canvas.setOpaque (false);
    canvas.enableEdgeFade();
    addAndMakeVisible (canvas);

    // Parameters are taken only as a pair: if either index is -1, or there is no processor, both
    // stay unset here, and the other methods check for null.
    if (p != nullptr && xParamIndex != -1 && yParamIndex != -1)
    {
        xParam = p->getParam (xParamIndex);
        yParam = p->getParam (yParamIndex);
    }
}

XY_Graph::~XY_Graph()
{
    // A drag cut short by the graph's deletion still closes the gestures it opened.
    if (isMouseButtonDown())
        for (auto* p : { xParam.get(), yParam.get(), pressParam.get() })
            if (p != nullptr)
                p->endGesture();
}

// A disabled graph or a switched-off plugin makes the graph inactive whatever its parameters say.
// A graph lacking one of its parameters counts as active; with both present, both have to be
// active.
bool XY_Graph::isGraphActive()
{
    if (! isEnabled())
        return false;

    if (auto* p = processor.get(); p != nullptr && p->intPlugEnabled.getCurrentValue() == 0.0f)
        return false;

    auto* x = xParam.get();
    auto* y = yParam.get();

    if (x == nullptr || y == nullptr)
        return true;

    return x->isActive() && y->isActive();
}

float XY_Graph::xToValue (float x)
{
    return getWidth() > 0 ? clamp01 (x / (float) getWidth()) : 0.0f;
}

// Screen y grows downwards, so it is flipped: in a height of 200, y = 50 gives 0.75. The clamp
// matters during drags, which carry on outside the component, and a zero height gives 0 instead of
// a division by zero.
float XY_Graph::yToValue (float y)
{
    return getHeight() > 0 ? clamp01 (1.0f - y / (float) getHeight()) : 0.0f;
}

void XY_Graph::setFromPosition (juce::Point<float> pos)
{
    auto* x = xParam.get();
    auto* y = yParam.get();

    if (x != nullptr) x->setNormalisedValue (xToValue (pos.x), true);
    if (y != nullptr) y->setNormalisedValue (yToValue (pos.y), true);
}

void XY_Graph::mouseDown (const juce::MouseEvent& e)
{
    const auto pos = e.getPosition().toFloat();

    if (auto* x = xParam.get())
    {
        // The gesture opens before the first value is set, so the jump to the click position
        // belongs to the same gesture as the drag. mouseUp() closes it.
        x->beginGesture();
        x->setNormalisedValue (xToValue (pos.x), true);
    }

    if (auto* y = yParam.get())
    {
        y->beginGesture();
        y->setNormalisedValue (yToValue (pos.y), true);
    }

    if (auto* press = pressParam.get())
    {
        press->beginGesture();
        press->setNormalisedValue (1.0f, true);
    }
}

void XY_Graph::mouseDrag (const juce::MouseEvent& e)
{
    setMouseCursor (juce::MouseCursor::NoCursor);

    if (xParam.get() != nullptr)
        setFromPosition (e.getPosition().toFloat());
}

void XY_Graph::mouseUp (const juce::MouseEvent&)
{
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);

    for (auto* p : { xParam.get(), yParam.get(), pressParam.get() })
        if (p != nullptr)
            p->endGesture();
}

void XY_Graph::resized()
{
    const int w = getWidth(), h = getHeight();

    if (w > 40 && h > 10)
    {
        // The images are capped at 1280 by 720 to bound the rendering cost. A larger graph is
        // stretched when painted, and renderGraph() scales its drawing to match.
        const int iw = juce::jmin (w, 1280), ih = juce::jmin (h, 720);

        for (auto& image : images)
            if (image.getWidth() != iw || image.getHeight() != ih)
                image = image.rescaled (iw, ih, juce::Graphics::mediumResamplingQuality);
    }

    canvas.setBounds (getLocalBounds());
}

void XY_Graph::paintOverChildren (juce::Graphics& g)
{
    if (! isShowing() || getWidth() < 50 || getHeight() < 50 || ! sharedData->showDebug.load())
        return;

    // The rate comes from the time between two paints, so 20 ms gives 50. While a button is held
    // neither the figure nor the time stamp changes.
    if (! isMouseButtonDown())
    {
        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double> (now - lastOverpaint).count();
        framesPerSecond = seconds > 0.0 ? (float) (1.0 / seconds) : 0.0f;
        lastOverpaint = now;
    }

    if (framesPerSecond > 1.0f)
    {
        g.setColour (juce::Colours::white);
        g.setFont (makeFont (30.0f));
        g.drawText ("FPS " + juce::String ((int) framesPerSecond), 10, 35, 100, 30,
                    juce::Justification::centredLeft, true);
    }
}

void XY_Graph::paintMarker (juce::Graphics& g)
{
    auto* x = xParam.get();
    auto* y = yParam.get();
    const float w = (float) getWidth(), h = (float) getHeight();

    if (x == nullptr || y == nullptr || w < 10.0f || h < 10.0f)
        return;

    auto dot = [&g] (juce::Point<float> c, juce::Colour colour)
    {
        const juce::Rectangle<float> r (c.x - 5.0f, c.y - 5.0f, 10.0f, 10.0f);
        g.setColour (colour.withAlpha (0.6f));
        g.fillEllipse (r);
        g.setColour (colour);
        g.drawEllipse (r, 1.3f);
    };

    const float vx = x->getValue(), vy = y->getValue();
    const juce::Point<float> base (w * vx, (1.0f - vy) * h);
    dot (base, findColour (VnColourIds::accent));

    // The modulated position is clamped after the sum, so the second dot stays inside the graph:
    // 0.9 with a modulation of 0.3 is drawn at 1.0.
    const float mx = clamp01 (vx + x->getDisplayedModulation());
    const float my = clamp01 (vy + y->getDisplayedModulation());
    const juce::Point<float> modulated (w * mx, (1.0f - my) * h);
    const auto tint = x->modColour.interpolatedWith (y->modColour, 0.5f);
    const auto modColour = tint.withMultipliedAlpha (0.33f);
    dot (modulated, modColour);

    const float distance = base.getDistanceFrom (modulated);

    // Each dot has a radius of 5, and the line stops 7 pixels short of both centres. At a distance
    // of 14 or less its two ends would meet or cross, so it is left out.
    if (distance > 14.0f)
    {
        const auto dir = (modulated - base) / distance;
        g.setColour (modColour);
        g.drawLine ({ base + dir * 7.0f, modulated - dir * 7.0f }, 1.0f);
    }
}

void XY_Graph::GraphCanvas::paint (juce::Graphics& g)
{
    auto& graph = *owner;
    const bool active = graph.isGraphActive();

    // An active graph is rendered anew on every paint. An inactive one is rendered only if it has
    // no picture yet; after that the stored image is reused and stripped of its colour.
    if (active || ! graph.imageValid)
    {
        graph.renderGraph();
        graph.imageValid = true;
    }
    else
    {
        graph.getFrontImage().desaturate();
    }

    if (graph.imageValid)
    {
        const auto& image = graph.getFrontImage();
        g.drawImage (image, 0, 0, getWidth(), getHeight(), 0, 0, image.getWidth(), image.getHeight(), false);
    }

    if (active)
        graph.paintMarker (g);

    graph.paintGraphOverlay (g);
    paintLightGradient (g, *this);
}

//==============================================================================
WaveGeneratorGraph::WaveGeneratorGraph (std::shared_ptr<WaveGenerator> gen)
    : XY_Graph (nullptr, -1, -1), generator (std::move (gen))
{
    if (generator != nullptr)
        generator->addChangeListener (this);

    waveBox.setWaveGenerator (generator);
    addChildComponent (waveBox);
    waveBox.addChangeListener (this);

    // The box starts on the generator's wave type. Should this raise a change message, the
    // callback finds both sides equal and does nothing to the generator.
    if (generator != nullptr && waveBox.getSelectedIndex() != generator->getWaveType())
        waveBox.setSelectedIndex (generator->getWaveType());

    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

WaveGeneratorGraph::~WaveGeneratorGraph()
{
    // Animations stop and listeners are removed before the members go, so neither a running fade
    // nor a late message can reach a half-destroyed graph.
    animator.cancelAllAnimations (false);
    waveBox.removeChangeListener (this);

    if (generator != nullptr)
        generator->removeChangeListener (this);
}

void WaveGeneratorGraph::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // The flag stops re-entry while the box is being set below. The comparisons of index and wave
    // type cover messages that arrive later, so the box and the generator do not keep answering
    // each other.
    if (updating)
        return;

    if (source == &waveBox)
    {
        if (generator != nullptr && generator->getWaveType() != waveBox.getSelectedIndex())
            generator->setWaveType (waveBox.getSelectedIndex());
        return;
    }

    updating = true;

    if (generator != nullptr && waveBox.getSelectedIndex() != generator->getWaveType())
        waveBox.setSelectedIndex (generator->getWaveType());

    renderGraph();
    repaint();
    updating = false;
}

void WaveGeneratorGraph::mouseEnter (const juce::MouseEvent&)
{
    animator.fadeIn (&waveBox, 250);
}

void WaveGeneratorGraph::mouseExit (const juce::MouseEvent&)
{
    // Moving onto the wave box also counts as leaving the graph. Including children in the test
    // keeps the box visible while the pointer is on it.
    if (! isMouseOver (true))
        animator.fadeOut (&waveBox, 1000);
}

void WaveGeneratorGraph::resized()
{
    if (getWidth() <= 10 || getHeight() <= 10)
        return;

    XY_Graph::resized();
    // One sample per pixel column, which lets buildTrace() use the index as x. The zeros stand in
    // until sampleWindow() fills the buffer.
    buffer.resize (getWidth());
    buffer.fill (0.0f);
    waveBox.setBounds (getWidth() - 32, 2, 30, 17);
}

void WaveGeneratorGraph::sampleWindow (juce::Array<float>& dest) const
{
    // The window is centred on the display phase and spans 100 phase increments per sample. With
    // an increment of 0.001 and 301 samples the span is 30.1 radians, running from 15.05 before
    // the display phase to 15.05 after it.
    const int n = dest.size();
    const float span = generator->getPhaseIncrement() * 100.0f * (float) n;
    const float start = generator->getDisplayPhase() - span / 2.0f;
    constexpr float twoPi = juce::MathConstants<float>::twoPi;

    for (int i = 0; i < n; ++i)
    {
        float phase = (n > 1 ? (float) i / (float) (n - 1) : 0.0f) * span + start;
        // fmod keeps the sign, so a negative phase gets one more turn: -14.05 becomes about -1.48
        // and then 4.80. An infinite phase turns into NaN here, which is why the finite check
        // comes after the wrap.
        phase = std::fmod (phase, twoPi);
        if (phase < 0.0f)
            phase += twoPi;
        if (! std::isfinite (phase))
            phase = 0.0f;
        dest.setUnchecked (i, -generator->getSample (phase, 1.0f));
    }
}

// Collects what changes the picture or marker apart from the generator's own state. Entry 0 is the
// active flag, which hasNewGraphFrame() reads by position, so the order matters.
std::array<float, 6> WaveGeneratorGraph::shownSettings()
{
    auto* x = xParam.get();
    auto* y = yParam.get();
    return { isGraphActive() ? 1.0f : 0.0f,
             y != nullptr ? y->getNormalisedValue() : 1.0f,
             x != nullptr ? x->getValue() : -1.0f, x != nullptr ? x->getDisplayedModulation() : 0.0f,
             y != nullptr ? y->getValue() : -1.0f, y != nullptr ? y->getDisplayedModulation() : 0.0f };
}

// Tells whether a repaint is worthwhile, with the cheap comparisons first and the sampling last.
// The compared values are stored before it returns, so a true result has to be followed by a
// repaint; asking again may give false.
bool WaveGeneratorGraph::hasNewGraphFrame()
{
    if (generator == nullptr)
        return false;

    const auto settings = shownSettings();
    if (! imageValid || settings != drawnSettings)
    {
        drawnSettings = settings;
        return true;
    }

    // An inactive graph keeps showing its last picture, greyed.
    if (settings[0] == 0.0f)
        return false;

    const std::array<float, 5> state { generator->getDisplayPhase(), generator->getPhaseIncrement(),
                                       (float) generator->getWaveType(), generator->getSkew(),
                                       generator->getBlepOvertoneDepth() };
    // The counter rises only while the generator state is unchanged. 29 calls in a row are skipped
    // and the 30th samples anyway, which catches a change in the samples that these five values do
    // not show.
    if (state == comparedGenerator && ++refreshesSinceCompare < 30)
        return false;

    comparedGenerator = state;
    refreshesSinceCompare = 0;

    // The samples the next picture would draw, against those of the last one: the same exact
    // values draw the same trace.
    if (probe.size() != buffer.size())
        probe.resize (buffer.size());
    sampleWindow (probe);
    return std::memcmp (probe.getRawDataPointer(), buffer.getRawDataPointer(), sizeof (float) * (size_t) buffer.size()) != 0;
}

juce::Path WaveGeneratorGraph::buildTrace()
{
    const float h = (float) getHeight();
    const float amplitude = yParam.get() != nullptr ? yParam->getNormalisedValue() : 1.0f;
    juce::Path trace;

    for (int i = 0; i < buffer.size(); ++i)
    {
        const float e = buffer.getUnchecked (i) * amplitude;
        // Maps -1.2 to 1.2 onto the height less a margin of 8 pixels at each end. At a height of
        // 116, e = 1.2 gives y = 8, 0 gives 58 and -1.2 gives 108.
        const float y = (h - 8.0f) - (e + 1.2f) / 2.4f * (h - 16.0f);
        if (i == 0) trace.startNewSubPath ((float) i, y);
        else        trace.lineTo ((float) i, y);
    }

    // At zero amplitude the trace is a flat line whose bounds have no height, and drawWavePath()
    // would skip it. These points above the trace keep the bounds open.
    trace.startNewSubPath (0.0f, 1.0f);
    trace.startNewSubPath (0.0f, -1.0f);
    return trace;
}

void WaveGeneratorGraph::renderGraph()
{
    if (generator == nullptr)
        return;

    deriveColoursFromParent();
    sampleWindow (buffer);

    const auto trace = buildTrace();
    auto& back = getBackImage();
    // The images are reused and partly transparent, so the previous trace would show through
    // without clearing.
    back.clear (back.getBounds());

    {
        juce::Graphics g (back);
        const float w = (float) juce::jmax (1, getWidth()), h = (float) juce::jmax (1, getHeight());
        // Drawing below uses component coordinates. For a graph 1920 wide with an image 1280 wide,
        // x is scaled by two thirds.
        g.addTransform (juce::AffineTransform::scale ((float) back.getWidth() / w, (float) back.getHeight() / h));

        drawWavePath (g, *this, trace, (float) (getHeight() / 2));

        // The glow builds up towards the middle, where the display phase lies, then drops almost
        // at once to the background colour and fades out. The edge between the stops at 0.5 and
        // 0.501 marks the current position.
        juce::ColourGradient glow (juce::Colours::transparentBlack, 0.0f, 0.0f, juce::Colours::transparentBlack, w, 0.0f, false);
        glow.addColour (0.5, findColour (VnColourIds::accent));
        glow.addColour (0.501, findColour (VnColourIds::wells).withAlpha (0.75f));
        g.setGradientFill (glow);
        g.strokePath (trace, juce::PathStrokeType (1.75f));
    }

    flipImages();
}

//==============================================================================
ADSR_GenGraph::ADSR_GenGraph (ADSRMod* m) : mod (m)
{
    setName ("Envelope");
    setRepaintsOnMouseActivity (true);
    setOpaque (false);
    getSharedData()->getEdgeMask();
    enableEdgeFade();
    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);

    if (mod != nullptr)
        mod->addChangeListener (this);

    setSize (150, 200);
}

ADSR_GenGraph::~ADSR_GenGraph()
{
    // gestureParam is set only between mouseDown() and mouseUp(), so this closes a gesture only if
    // the graph is deleted in mid-drag.
    if (auto* p = gestureParam.get())
        p->endGesture();

    if (mod != nullptr)
        mod->removeChangeListener (this);
}

void ADSR_GenGraph::changeListenerCallback (juce::ChangeBroadcaster*)
{
    needsLayout = true;
    repaint();
}

// Reads the envelope parameters once and caches the geometry that stagePoint(), stageAt() and
// paint() rely on. It clears needsLayout, so whatever changes the shape has to set that flag
// again.
void ADSR_GenGraph::layoutShape()
{
    needsLayout = false;

    if (mod == nullptr)
        return;

    const float w = (float) getWidth(), h = (float) getHeight();
    attack = mod->attackParam.getCurrentValue();
    decay = mod->decayParam.getCurrentValue();
    release = mod->releaseParam.getCurrentValue();
    total = attack + decay + release;
    sustainY = (1.0f - mod->sustainParam.getNormalisedValue()) * h;
    attackSlope = mod->attackSlopeParam.getNormalisedValue();
    decaySlope = mod->decaySlopeParam.getNormalisedValue();
    releaseSlope = mod->releaseSlopeParam.getNormalisedValue();

    shapePath.clear();
    fittedPath.clear();

    // Written as a negation so that a NaN total is caught as well. All shares become zero and both
    // paths stay empty.
    if (! (total > 0.0f) || ! std::isfinite (total))
    {
        attackShare = decayShare = sustainShare = releaseShare = 0.0f;
        return;
    }

    // Sustain has no duration and gets a fixed fifth of the width; the other stages share the rest
    // in proportion. Times of 100, 300 and 400 give shares of 0.1, 0.3 and 0.4, which with 0.2 add
    // up to 1.
    attackShare = 0.8f * attack / total;
    decayShare = 0.8f * decay / total;
    sustainShare = 0.2f;
    releaseShare = 0.8f * release / total;

    const float a = attackShare, d = decayShare, s = sustainShare;
    shapePath.startNewSubPath (0.0f, h);
    // Each curve's control point lies halfway across its stage, and the slope sets its height. A
    // slope of 0.5 puts it on the straight line between the end points, so the stage is drawn
    // straight; a larger slope pulls the curve down.
    shapePath.quadraticTo (w * a / 2.0f, h * attackSlope, w * a, 0.0f);
    shapePath.quadraticTo ((w * a + w * (a + d)) / 2.0f, sustainY * decaySlope, w * (a + d), sustainY);
    shapePath.lineTo (w * (a + d + s), sustainY);
    shapePath.quadraticTo ((w * (a + d + s) + w) / 2.0f, (h - sustainY) * releaseSlope + sustainY, w, h);

    // The control points stay within the component, so the path's bounds are the full width and
    // height. The fit therefore leaves exactly 4 pixels at the sides and 8 above and below, and
    // paint() relies on those 4 for the stage highlight.
    fitTransform = shapePath.getTransformToScaleToFit (4.0f, 8.0f, w - 8.0f, h - 16.0f, false, juce::Justification::centred);
    fittedPath = shapePath;
    fittedPath.applyTransform (fitTransform);
}

// Evaluates the stage's quadratic curve at t from 0 to 1. The points have to match those in
// layoutShape(), or the dot leaves the drawn line. As each control point is halfway across, x
// moves evenly with t, and the slope bends only y.
juce::Point<float> ADSR_GenGraph::stagePoint (int stage, float t) const
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const float a = attackShare, d = decayShare, s = sustainShare;
    juce::Point<float> p0, c, p1;

    if (stage == 1)      { p0 = { 0.0f, h }; c = { w * a / 2.0f, h * attackSlope }; p1 = { w * a, 0.0f }; }
    else if (stage == 2) { p0 = { w * a, 0.0f }; c = { (w * a + w * (a + d)) / 2.0f, sustainY * decaySlope }; p1 = { w * (a + d), sustainY }; }
    else                 { p0 = { w * (a + d + s), sustainY }; c = { (w * (a + d + s) + w) / 2.0f, (h - sustainY) * releaseSlope + sustainY }; p1 = { w, h }; }

    const float u = 1.0f - t;
    const auto point = p0 * (u * u) + c * (2.0f * u * t) + p1 * (t * t);
    return point.transformedBy (fitTransform);
}

// Reduces the moving parts of the picture to integers that can be compared exactly. Hover counts
// only while the mouse is over the graph or dragging.
std::array<int, 5> ADSR_GenGraph::shownState()
{
    std::array<int, 5> shown { 0, 0, 0, 0, isMouseOverOrDragging() ? hoverStage : 0 };

    if (mod == nullptr)
        return shown;

    if (auto state = mod->getCurrentState())
    {
        const int stage = state->stage;
        shown[0] = stage;

        // The dot of a moving stage, in quarter pixels (the sustain line does not move).
        if (stage == 1 || stage == 2 || stage == 4)
        {
            const float length = stage == 1 ? mod->attackMs.load() : (stage == 2 ? mod->decayMs.load() : mod->releaseMs.load());
            const float t = length > 0.0f ? clamp01 (state->stageTime.load (std::memory_order_relaxed) / length) : 1.0f;
            const auto at = stagePoint (stage, std::isfinite (t) ? t : 1.0f);
            const float r = 7.0f * mod->getLastOutput() + 4.0f;
            // Rounding to quarter pixels ignores tiny movements: 10.05 and 10.1 both give 40,
            // while 10.2 gives 41. Values that are not finite are replaced by 0 before the integer
            // conversion.
            shown[1] = std::isfinite (at.x) ? juce::roundToInt (4.0f * at.x) : 0;
            shown[2] = std::isfinite (at.y) ? juce::roundToInt (4.0f * at.y) : 0;
            shown[3] = std::isfinite (r) ? juce::roundToInt (4.0f * r) : 0;
        }
    }

    return shown;
}

bool ADSR_GenGraph::hasNewFrame()
{
    // A pending layout asks for a frame until layoutShape() clears the flag, but not while the
    // component is empty and has nothing to draw.
    if (needsLayout)
        return ! getLocalBounds().isEmpty();

    const auto shown = shownState();
    if (shown == drawnState)
        return false;

    drawnState = shown;
    return true;
}

// Compares against running sums of the shares, with each border belonging to the stage on its
// left. For shares 0.1, 0.3, 0.2 and 0.4 and a width of 150 the borders are 15, 60, 90 and 150.
// Beyond the last one the previous stage is kept.
int ADSR_GenGraph::stageAt (float px) const
{
    const float w = (float) getWidth();
    if (px <= w * attackShare)                                         return 1;
    if (px <= w * (attackShare + decayShare))                          return 2;
    if (px <= w * (attackShare + decayShare + sustainShare))           return 3;
    if (px <= w * (attackShare + decayShare + sustainShare + releaseShare)) return 4;
    return hoverStage;
}

MidiParam* ADSR_GenGraph::paramForStage (int stage) const
{
    if (mod == nullptr)
        return nullptr;

    switch (stage)
    {
        case 1:  return &mod->attackSlopeParam;
        case 2:  return &mod->decaySlopeParam;
        case 3:  return &mod->sustainParam;
        case 4:  return &mod->releaseSlopeParam;
        default: return nullptr;
    }
}

void ADSR_GenGraph::mouseMove (const juce::MouseEvent& e)
{
    if (needsLayout)
        layoutShape();

    // Mouse moves do not arrive while a button is held, so the stage chosen here stays fixed
    // during a drag, and the edits go to the parameter whose gesture was opened.
    hoverStage = stageAt ((float) e.x);

    if (hoverStage != paintedHoverStage)
    {
        paintedHoverStage = hoverStage;
        repaint();
    }
}

void ADSR_GenGraph::mouseDown (const juce::MouseEvent&)
{
    if (mod == nullptr)
        return;

    // The drag offsets these starting values by its total distance, so rounding does not build up
    // and dragging back restores the start.
    startAttackSlope = mod->attackSlopeParam.getValue();
    startDecaySlope = mod->decaySlopeParam.getValue();
    startSustain = mod->sustainParam.getValue();
    startReleaseSlope = mod->releaseSlopeParam.getValue();

    // The drag's edits reach the host as one gesture of the stage's parameter.
    if (auto* p = paramForStage (hoverStage))
    {
        p->beginGesture();
        gestureParam = p;
    }
}

void ADSR_GenGraph::mouseDrag (const juce::MouseEvent& e)
{
    if (mod != nullptr)
    {
        // 100 pixels cover the whole range, and downward movement is positive. Sustain subtracts
        // it because a higher level is drawn further up: from 0.6, dragging up 25 pixels gives
        // 0.85. The slopes add it, so their curves bend the way the mouse moves.
        const float d = (float) juce::roundToInt (e.getDistanceFromDragStartY()) / 100.0f;

        switch (hoverStage)
        {
            case 1: mod->attackSlopeParam.setNormalisedValue (clamp01 (startAttackSlope + d), true); break;
            case 2: mod->decaySlopeParam.setNormalisedValue (clamp01 (startDecaySlope + d), true); break;
            case 3: mod->sustainParam.setNormalisedValue (clamp01 (startSustain - d), true); break;
            case 4: mod->releaseSlopeParam.setNormalisedValue (clamp01 (startReleaseSlope + d), true); break;
            default: break;
        }

        needsLayout = true;
    }

    repaint();
}

void ADSR_GenGraph::mouseUp (const juce::MouseEvent&)
{
    if (auto* p = gestureParam.get())
        p->endGesture();

    // Cleared so that the destructor does not end the same gesture a second time.
    gestureParam = nullptr;
}

void ADSR_GenGraph::paint (juce::Graphics& g)
{
    deriveColoursFromParent();

    if (needsLayout)
        layoutShape();

    if (! (total > 0.0f) || mod == nullptr)
        return;

    const float w = (float) getWidth(), h = (float) getHeight();
    drawWavePath (g, *this, fittedPath, 0.9f * h);

    const auto accent = findColour (VnColourIds::accent);

    if (auto state = mod->getCurrentState())
    {
        const int stage = state->stage;
        const float inStage = state->stageTime.load (std::memory_order_relaxed);

        if (stage == 1 || stage == 2 || stage == 4)
        {
            // A stage without length counts as finished and puts the dot at its end, which also
            // avoids dividing by zero.
            const float length = stage == 1 ? mod->attackMs.load() : (stage == 2 ? mod->decayMs.load() : mod->releaseMs.load());
            const float t = length > 0.0f ? clamp01 (inStage / length) : 1.0f;
            const auto at = stagePoint (stage, std::isfinite (t) ? t : 1.0f);
            // The dot grows with the envelope's output, from a radius of 4 at 0 to 11 at 1.
            const float r = 7.0f * mod->getLastOutput() + 4.0f;

            if (r > 0.0f && std::isfinite (r))
            {
                g.setGradientFill (juce::ColourGradient (accent, at.x, at.y, accent.withAlpha (0.0f), at.x + r, at.y, true));
                g.fillEllipse (at.x - r, at.y - r, 2.0f * r, 2.0f * r);
            }
        }
        else if (stage == 3)
        {
            const float a = attackShare, d = decayShare, s = sustainShare;
            const auto from = juce::Point<float> (w * (a + d), sustainY).transformedBy (fitTransform);
            const auto to = juce::Point<float> (w * (a + d + s), sustainY).transformedBy (fitTransform);
            g.setColour (accent);
            g.drawLine ({ from, to }, 1.0f);
        }
    }

    if (isMouseOverOrDragging() && hoverStage >= 1 && hoverStage <= 4)
    {
        const float shares[] = { 0.0f, attackShare, attackShare + decayShare, attackShare + decayShare + sustainShare,
                                 attackShare + decayShare + sustainShare + releaseShare };
        // Applies the same 4 pixel inset as the fitted curve, so the highlight lines up with its
        // stage. At a width of 150, with shares of 0.1 and 0.3 for attack and decay, the decay
        // highlight runs from 18.2 to 60.8.
        const float x0 = 4.0f + (w - 8.0f) * shares[hoverStage - 1];
        const float x1 = 4.0f + (w - 8.0f) * shares[hoverStage];
        g.setColour (findColour (VnColourIds::text).withAlpha (0.13f));
        g.fillRect (x0, 4.0f, x1 - x0, h - 8.0f);
    }

    paintLightGradient (g, *this);
}
