#include "controls/QM_Slider.h"
#include "controls/ModRackTestSupport.h"
#include "controls/ModEditors.h"
#include "controls/ModLinkViewer.h"

// The open rack while nothing plays: once it has settled, nothing in it is painted again; a running
// modulator still animates its own editor, and comes to rest when it stops.

using namespace vntest;

namespace
{
/** A window's peer off any display: it notes every area a component of the window asks to have
    repainted and paints what was asked at each frame the test gives it (frame()), after calling the
    frame listeners, as JUCE's peer on a display does at each display refresh. The test drives the
    frames, so what it counts does not depend on how many frames a busy machine's timers manage. Tests share one display, where
    another test's window going away over this one or the pointer passing by would repaint it too: none
    of that reaches this peer, so every area noted is one the rack asked for. */
class RackIdlePeer : public juce::ComponentPeer
{
public:
    RackIdlePeer (juce::Component& window, int flags, juce::Array<juce::Rectangle<int>>& requestLog)
        : ComponentPeer (window, flags), requests (requestLog), bounds (window.getBounds())
    {
    }

    /** One display refresh: the frame listeners, then the areas asked for are painted. */
    void frame()
    {
        vBlankListeners.call ([] (auto& l) { l.onVBlank(); });
        paintPending();
    }

    /** How many components look at every frame. */
    int getNumFrameListeners() const { return vBlankListeners.size(); }

    void* getNativeHandle() const override                                  { return nullptr; }
    void setVisible (bool) override                                         {}
    void setTitle (const juce::String&) override                            {}
    void setBounds (const juce::Rectangle<int>& newBounds, bool) override  { bounds = newBounds; }
    juce::Rectangle<int> getBounds() const override                         { return bounds; }
    juce::Point<float> localToGlobal (juce::Point<float> p) override        { return p + bounds.getPosition().toFloat(); }
    juce::Point<float> globalToLocal (juce::Point<float> p) override        { return p - bounds.getPosition().toFloat(); }
    using ComponentPeer::localToGlobal;
    using ComponentPeer::globalToLocal;
    void setMinimised (bool) override                                       {}
    bool isMinimised() const override                                       { return false; }
    void setFullScreen (bool) override                                      {}
    bool isFullScreen() const override                                      { return false; }
    void setIcon (const juce::Image&) override                              {}
    bool contains (juce::Point<int>, bool) const override                   { return false; }   // the pointer is never over it
    OptionalBorderSize getFrameSizeIfPresent() const override               { return {}; }
    juce::BorderSize<int> getFrameSize() const override                     { return {}; }
    bool setAlwaysOnTop (bool) override                                     { return true; }
    void toFront (bool) override                                            {}
    void toBehind (ComponentPeer*) override                                 {}
    bool isFocused() const override                                         { return false; }
    void grabFocus() override                                               {}
    void repaint (const juce::Rectangle<int>& area) override                { requests.add (area); pending.add (area); }
    void performAnyPendingRepaintsNow() override                            { paintPending(); }
    void setAlpha (float) override                                          {}
    juce::StringArray getAvailableRenderingEngines() override               { return { "Software Renderer" }; }

private:
    void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}

    void paintPending()
    {
        if (pending.isEmpty() || bounds.isEmpty())
            return;
        if (image.getBounds() != bounds.withZeroOrigin())
            image = juce::Image (juce::Image::ARGB, bounds.getWidth(), bounds.getHeight(), true);

        juce::LowLevelGraphicsSoftwareRenderer context (image, {}, pending);
        pending.clear();
        handlePaint (context);
    }

    juce::Array<juce::Rectangle<int>>& requests;
    juce::Rectangle<int> bounds;
    juce::RectangleList<int> pending;
    juce::Image image;
};

/** The rack's window, on a peer of its own that notes the areas asked to be repainted. */
struct RackIdlePaintWindow : juce::Component
{
    void paint (juce::Graphics& g) override  { g.fillAll (juce::Colour (0xff101418)); }

    juce::ComponentPeer* createNewPeer (int styleFlags, void*) override
    {
        return new RackIdlePeer (*this, styleFlags, areas);
    }

    juce::Array<juce::Rectangle<int>> areas;
};

/** A rack holding one modulator of each kind (after the empty slot it starts with) and a MIDI
    modulator, wide enough that every frame shows, on the desktop, with its processor ready to run
    audio blocks on demand. */
struct RackIdleRig
{
    static constexpr int width = 1900, height = 180;

    RackIdleRig()
    {
        for (int type : { AutoMod::typeLFO, AutoMod::typeEnvFollower, AutoMod::typeADSR, AutoMod::typeStepSeq,
                          AutoMod::typeCurve })
            kinds.add (rack.add (type));
        rack.addMidiMod();

        window.setSize (width, height);
        window.addAndMakeVisible (*rack.row);
        rack.row->setBounds (window.getLocalBounds());
        window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window.setVisible (true);
        rack.settle();

        auto& p = rack.processor;
        makeRunning (p);
        p.prepareToPlay (44100, 441);
        buffer.setSize (2, 441);
    }

    ~RackIdleRig()
    {
        window.removeFromDesktop();
        window.removeChildComponent (rack.row.get());
    }

    RackIdlePeer& peer() { return *dynamic_cast<RackIdlePeer*> (window.getPeer()); }

    /** The areas asked to be repainted while the message loop runs for a time and for at least one
        frame per frameMs of it, with the audio of those frames' time in 10 ms blocks of a level before
        each frame (playing) or none. A busy machine makes the time longer, never the frames or the
        blocks fewer. */
    static constexpr int frameMs = 16, blockMs = 10;
    juce::Array<juce::Rectangle<int>> paintedOver (int milliseconds, bool playing = false, float level = 0.3f)
    {
        window.areas.clear();
        const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

        for (int frames = 0, played = 0; frames < milliseconds / frameMs || juce::Time::getMillisecondCounterHiRes() < end; ++frames)
        {
            for (; playing && played * blockMs < (frames + 1) * frameMs; ++played)
            {
                // A tone that comes and goes every 100 ms, so that levels and envelopes move.
                const float gain = (++blocks / 10) % 2 == 0 ? level : 0.0f;
                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                    for (int i = 0; i < buffer.getNumSamples(); ++i)
                        buffer.setSample (ch, i, gain * std::sin (0.2f * (float) i));
                midi.clear();
                rack.processor.processBlock (buffer, midi);
            }
            pumpMessages (frameMs);
            peer().frame();
        }

        return window.areas;
    }

    /** Runs the loop until a time passes with nothing painted (a minute at most: only a hang takes
        that long). A knob's caption
        shows a changed value for a second before it comes back: the first settling outwaits it. */
    // Quiet for well over the knobs' idle look (which shows a change that late at most) and the
    // rack's own check, with room for a busy machine's late timers.
    bool settle (int quietMilliseconds = 3 * QM_Slider::pulseIdleMs)
    {
        return pumpUntil ([this, quietMilliseconds] { return paintedOver (quietMilliseconds).isEmpty(); }, 60000);
    }

    /** The frame of a kind's modulator, in the window's coordinates. */
    juce::Rectangle<int> frameOf (int kind) const
    {
        for (int i = 0; i < rack.row->getNumContainers(); ++i)
            if (auto* c = rack.row->getContainer (i); c->getMod() != nullptr && c->getMod()->getModType() == kind)
                return window.getLocalArea (c, c->getLocalBounds());
        return {};
    }

    RackRig rack { width, height };
    juce::ReferenceCountedArray<AutoMod> kinds;
    RackIdlePaintWindow window;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    int blocks = 0;
};

juce::String describeAreas (const juce::Array<juce::Rectangle<int>>& areas)
{
    juce::StringArray s;
    for (auto& a : areas)
        if (s.size() < 12)
            s.add (a.toString());
    return juce::String (areas.size()) + " paints: " + s.joinIntoString (" | ");
}

bool anyInside (const juce::Array<juce::Rectangle<int>>& areas, juce::Rectangle<int> frame)
{
    for (auto& a : areas)
        if (frame.intersects (a))
            return true;
    return false;
}
} // namespace

TEST (RackIdle, AnOpenRackWithNothingPlayingPaintsNothingOnceSettled)
{
    RackIdleRig rig;
    ASSERT_EQ (rig.rack.row->getNumContainers(), 6);
    ASSERT_TRUE (rig.rack.row->getMidiPanel().isVisible());
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE (rig.rack.row->getContainer (i)->isOpen());

    EXPECT_TRUE (rig.settle (1200));
    const auto painted = rig.paintedOver (1000);
    EXPECT_TRUE (painted.isEmpty()) << describeAreas (painted);
}

TEST (RackIdle, ARunningModulatorRepaintsOnlyItsOwnFrameAndComesToRestWhenItStops)
{
    RackIdleRig rig;
    ASSERT_TRUE (rig.settle (1200));

    // Everything switched off, audio runs: a modulator that is not running stays as last drawn.
    for (auto* k : rig.kinds)
        k->setEnabled (false);
    for (auto* m : rig.rack.processor.midiMods)
        m->setEnabled (false);
    rig.rack.processor.mods[0]->setEnabled (false);
    ASSERT_TRUE (rig.settle (1200));
    const auto allOff = rig.paintedOver (800, true);
    EXPECT_TRUE (allOff.isEmpty()) << describeAreas (allOff);
    ASSERT_TRUE (rig.settle (1200));

    // One kind runs at a time: the others are switched off, as a modulator that is not running.
    for (auto* kind : rig.kinds)
    {
        SCOPED_TRACE (AutoMod::getTypeName (kind->getModType()).toStdString());
        for (auto* other : rig.kinds)
            other->setEnabled (other == kind);
        for (auto* m : rig.rack.processor.midiMods)
            m->setEnabled (false);
        rig.rack.processor.mods[0]->setEnabled (false);
        // The frames switched on or off are drawn so, captions back as they were: until then, paints
        // outside the running kind's frame would be theirs.
        ASSERT_TRUE (rig.settle (1200));

        const auto frame = rig.frameOf (kind->getModType());
        ASSERT_FALSE (frame.isEmpty());

        // Audio in: the running kind's editor moves with it (the LFO's wave, the follower's history
        // and meter, the envelope's stage dot and trigger meter, the sequencer's and the curve's play
        // positions). Its frame is repainted again and again, and nothing outside it is.
        const auto running = rig.paintedOver (800, true);
        EXPECT_GE (running.size(), 8) << describeAreas (running);
        for (auto& a : running)
            EXPECT_TRUE (frame.contains (a)) << a.toString() << " outside " << frame.toString();

        // Stopped: the last change is drawn, then nothing more.
        EXPECT_TRUE (rig.settle());
        const auto stopped = rig.paintedOver (500);
        EXPECT_TRUE (stopped.isEmpty()) << describeAreas (stopped);
    }
}

TEST (RackIdle, AKnobFollowsItsModulationWhileItMovesAndRestsWhenItStops)
{
    RackIdleRig rig;
    auto* lfo = rig.kinds[0].get();
    auto* meta = dynamic_cast<MetaMod*> (rig.rack.processor.metaMods[0].get());
    ASSERT_EQ (lfo->getModType(), AutoMod::typeLFO);
    ASSERT_NE (meta, nullptr);
    lfo->addLink (&meta->metaParam, 1.0f);

    // The meta knob: its parameter follows modulation at audio rate, shown as a modulation arc.
    auto& panel = rig.rack.row->getMetaPanel();
    ASSERT_GT (panel.getNumKnobs(), 0);
    auto* knob = panel.getKnob (0);
    ASSERT_EQ (knob->getParam(), &meta->metaParam);
    const auto knobArea = rig.window.getLocalArea (knob, knob->getLocalBounds());
    ASSERT_TRUE (rig.settle (1200));

    // The LFO runs: the knob shows the modulation as it moves.
    const auto running = rig.paintedOver (600, true);
    EXPECT_TRUE (anyInside (running, knobArea)) << describeAreas (running);

    // Stopped, the knob keeps its last modulation (still modulated) and is not drawn again.
    EXPECT_TRUE (rig.settle());
    const auto stopped = rig.paintedOver (1000);
    EXPECT_TRUE (meta->metaParam.isModulated());
    EXPECT_TRUE (stopped.isEmpty()) << describeAreas (stopped);
}

TEST (RackIdle, ALinkWindowMovesItsOutputBarsOnlyWhileItsModulatorRuns)
{
    RackIdleRig rig;
    auto lfo = rig.kinds[0];
    auto* meta = dynamic_cast<MetaMod*> (rig.rack.processor.metaMods[0].get());
    ASSERT_NE (meta, nullptr);
    lfo->addLink (&meta->metaParam, 0.5f);

    // The LFO's link window, below the rack.
    ModLinkViewer viewer (&rig.rack.processor, lfo);
    ASSERT_EQ (viewer.getNumRows(), 1);
    rig.window.setSize (RackIdleRig::width, RackIdleRig::height + 300);
    rig.window.addAndMakeVisible (viewer);
    viewer.setTopLeftPosition (20, RackIdleRig::height + 10);
    auto* bars = viewer.getSlider (0);
    const auto barsArea = rig.window.getLocalArea (bars, bars->getLocalBounds());
    ASSERT_FALSE (barsArea.isEmpty());

    EXPECT_TRUE (rig.settle (1200));
    const auto idle = rig.paintedOver (1000);
    EXPECT_TRUE (idle.isEmpty()) << describeAreas (idle);

    const auto running = rig.paintedOver (600, true);
    EXPECT_TRUE (anyInside (running, barsArea)) << describeAreas (running);

    rig.window.removeChildComponent (&viewer);
}

// A rack put away costs nothing: no part of it looks at the display's frames or keeps the knobs'
// pulse running, even while its modulators run; shown again, it shows them as they are.
TEST (RackIdle, AHiddenRackLooksAtNoFrameAndComesBackDrawn)
{
    RackIdleRig rig;
    ASSERT_TRUE (rig.settle (1200));
    ASSERT_GT (rig.peer().getNumFrameListeners(), 0);
    ASSERT_GT (QM_Slider::getPulseInterval(), 0);

    rig.rack.row->setVisible (false);
    EXPECT_EQ (rig.peer().getNumFrameListeners(), 0);
    EXPECT_EQ (QM_Slider::getPulseInterval(), 0);
    const auto hidden = rig.paintedOver (400, true);
    EXPECT_TRUE (hidden.isEmpty()) << describeAreas (hidden);

    // Shown again while the LFO runs: it looks at the frames again and its frame moves.
    rig.rack.row->setVisible (true);
    EXPECT_GT (rig.peer().getNumFrameListeners(), 0);
    EXPECT_GT (QM_Slider::getPulseInterval(), 0);
    const auto shown = rig.paintedOver (400, true);
    EXPECT_TRUE (anyInside (shown, rig.frameOf (AutoMod::typeLFO))) << describeAreas (shown);
}

// The program-wide press watch of the links is on while a part of a rack shows or link mode is on,
// off once the rack is put away; it listens on the program's windows, never desktop-wide, so that
// JUCE does not poll the pointer's position while the rack is open.
TEST (RackIdle, AHiddenRackStopsWatchingTheDesktopUnlessLinkModeIsOn)
{
    RackIdleRig rig;
    const auto dispatcher = LinkPressDispatcher::get();
    ASSERT_TRUE (rig.rack.row->isShowing());
    EXPECT_TRUE (dispatcher->isWatchingDesktop());
    EXPECT_FALSE (vntest::desktopPollsThePointer());

    rig.rack.row->setVisible (false);
    EXPECT_FALSE (dispatcher->isWatchingDesktop());

    rig.rack.row->setVisible (true);
    EXPECT_TRUE (dispatcher->isWatchingDesktop());

    // Link mode started in the rack, then the rack put away: a press on a knob still links, so
    // presses are watched until link mode ends.
    rig.rack.shared->modHighlight = true;
    dispatcher->linkModeChanged();
    rig.rack.row->setVisible (false);
    EXPECT_TRUE (dispatcher->isWatchingDesktop());
    rig.rack.shared->modHighlight = false;
    dispatcher->linkModeChanged();
    EXPECT_FALSE (dispatcher->isWatchingDesktop());
}

// A check of the rack's own is a wake of the program beside the display's frames: once all has
// been still it comes seldom, and often again as soon as the rack shows anew.
TEST (RackIdle, AnOpenRackAtRestChecksItsFramesSeldom)
{
    RackIdleRig rig;
    auto& row = *rig.rack.row;
    ASSERT_TRUE (rig.settle (1200));
    EXPECT_TRUE (pumpUntil ([&row] { return row.getTimerInterval() == ModRow::checkIdleMs; }, 60000))
        << "checked every " << row.getTimerInterval() << " ms";

    row.setVisible (false);
    EXPECT_FALSE (row.isTimerRunning());
    row.setVisible (true);
    EXPECT_EQ (row.getTimerInterval(), ModRow::checkIntervalMs);
}
