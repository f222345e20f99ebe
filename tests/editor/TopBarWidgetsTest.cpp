#include "EditorTestSupport.h"
#include "core/ProcessorTestSupport.h"
#include "editor/TopBarWidgets.h"
#include "core/MySharedData.h"

using EditorTopBarWidgets = vntest::StyleSheetTest;

namespace
{
juce::AudioPlayHead::PositionInfo position (double ppq, int numerator, double bpm = 120.0)
{
    juce::AudioPlayHead::PositionInfo p;
    p.setPpqPosition (ppq);
    p.setBpm (bpm);
    if (numerator >= 0)
        p.setTimeSignature (juce::AudioPlayHead::TimeSignature { numerator, 4 });
    return p;
}

int countBlocks (MetronomeDisplay& d, const juce::AudioPlayHead::PositionInfo& pos)
{
    juce::Image img (juce::Image::ARGB, d.getWidth(), d.getHeight(), true);
    {
        juce::Graphics g (img);
        d.paintPosition (g, pos);
    }
    int blocks = 0;
    const int numerator = 4;
    for (int i = 0; i < numerator; ++i)
        blocks += img.getPixelAt (i * d.getWidth() / numerator + 5, 5).getAlpha() > 0 ? 1 : 0;
    return blocks;
}
} // namespace

TEST_F (EditorTopBarWidgets, BeatDisplayFillsBlocksUpToTheBeat)
{
    MetronomeDisplay d;
    d.setSize (200, 20);
    EXPECT_EQ (countBlocks (d, position (6.5, 4)), 3); // beat 2
    EXPECT_EQ (countBlocks (d, position (0.0, 4)), 1);
    EXPECT_EQ (countBlocks (d, position (3.99, 4)), 4);
    EXPECT_EQ (countBlocks (d, position (6.5, 4, 0.0)), 0); // tempo 0: nothing

    // A numerator of 0 (or none) counts as 4 instead of dividing by zero.
    int numerator = -1;
    EXPECT_EQ (MetronomeDisplay::beatFor (position (6.5, 0), numerator), 2);
    EXPECT_EQ (numerator, 4);
    EXPECT_EQ (MetronomeDisplay::beatFor (position (6.5, -1), numerator), 2);
    EXPECT_EQ (countBlocks (d, position (6.5, 0)), 3);
}

TEST_F (EditorTopBarWidgets, TapTempoFromPairsOfTaps)
{
    auto shared = getSharedData();
    MetronomeWidget widget;
    widget.setSize (130, 21);

    struct Case { double interval; double bpm; };
    for (auto c : { Case { 500.0, 120.0 }, Case { 100.0, 300.0 }, Case { 10000.0 / 3.0, 20.0 }, Case { 750.0, 80.0 } })
    {
        widget.tap (1000.0);
        EXPECT_TRUE (widget.isTapArmed());
        widget.tap (1000.0 + c.interval);
        EXPECT_FALSE (widget.isTapArmed());
        EXPECT_NEAR (shared->playHead.getBpm(), c.bpm, 0.01) << c.interval;
    }

    // A first tap left alone for more than two seconds is forgotten.
    widget.tap (5000.0);
    widget.tick (6900.0);
    EXPECT_TRUE (widget.isTapArmed());
    widget.tick (7100.0);
    EXPECT_FALSE (widget.isTapArmed());

    // A typed tempo is limited; a non-number reads as 0 and becomes 20.
    widget.tempoField.setText ("500", juce::sendNotificationSync);
    EXPECT_NEAR (shared->playHead.getBpm(), 300.0, 0.01);
    widget.tempoField.setText ("fast", juce::sendNotificationSync);
    EXPECT_NEAR (shared->playHead.getBpm(), 20.0, 0.01);

    widget.tick (8000.0);
    EXPECT_EQ (widget.tempoField.getText(), "20");
    shared->playHead.setBpm (120.0f);
}

TEST_F (EditorTopBarWidgets, CpuMeterRisesFastAndFallsSlowly)
{
    CPU_Monitor meter (nullptr);
    EXPECT_TRUE (meter.update (0.9f));
    EXPECT_FLOAT_EQ (meter.getShownLoad(), 0.9f);
    EXPECT_TRUE (meter.update (0.0f));
    EXPECT_FLOAT_EQ (meter.getShownLoad(), 0.9f * 0.95f);
    EXPECT_FALSE (meter.update (std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FLOAT_EQ (meter.getShownLoad(), 0.9f * 0.95f);
    EXPECT_TRUE (meter.update (3.0f));
    EXPECT_FLOAT_EQ (meter.getShownLoad(), 1.0f);
}

TEST_F (EditorTopBarWidgets, CpuMeterDrawsTheProcessorsLoad)
{
    vntest::TestProduct processor;
    CPU_Monitor meter (&processor);
    meter.setSize (60, 16);
    processor.cpuLoad = 0.75f;
    meter.refresh();
    const auto img = vntest::render (meter);
    EXPECT_FLOAT_EQ (meter.getShownLoad(), 0.75f);
    // The bar covers three quarters of the width.
    EXPECT_NE (img.getPixelAt (5, 2), img.getPixelAt (55, 2));
    vntest::savePng (img, "cpu-meter");
}

// The percentage is written opaque and light, not in the bar's faint colour: it reads at a low load
// as well as over a half-full bar.
TEST_F (EditorTopBarWidgets, CpuMeterWritesItsPercentageLightOverTheBar)
{
    vntest::TestProduct processor;
    for (float load : { 0.0f, 0.2f, 0.5f })
    {
        CPU_Monitor meter (&processor);   // a fresh one: the shown load falls slowly from an earlier one
        meter.setSize (60, 16);
        processor.cpuLoad = load;
        meter.refresh();
        ASSERT_FLOAT_EQ (meter.getShownLoad(), load);

        const auto img = vntest::render (meter);
        int light = 0;
        for (int y = 0; y < img.getHeight(); ++y)
            for (int x = 0; x < img.getWidth(); ++x)
                light += img.getPixelAt (x, y).getBrightness() > 0.8f ? 1 : 0;
        EXPECT_GT (light, 10) << "load " << load;
    }
}

TEST_F (EditorTopBarWidgets, CpuMeterRepaintsOnlyWhenWhatItShowsChanges)
{
    vntest::TestProduct processor;
    CPU_Monitor meter (&processor);
    meter.setSize (60, 16);

    // Ticks until nothing was drawn for 200 ticks in a row (each repaint asked for is drawn); the
    // number of repaints on the way.
    auto settle = [&meter]
    {
        int repaints = 0;
        for (int tick = 0, quiet = 0; tick < 2000 && quiet < 200; ++tick)
        {
            if (meter.refresh())
            {
                ++repaints;
                quiet = 0;
                vntest::render (meter);
            }
            else
            {
                ++quiet;
            }
        }
        return repaints;
    };

    processor.cpuLoad = 0.4f;
    EXPECT_GE (settle(), 1);

    // An unchanged load, or a missing reading, leaves the drawn meter as it is.
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE (meter.refresh());
    processor.cpuLoad = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE (meter.refresh());

    processor.cpuLoad = 0.8f;
    EXPECT_TRUE (meter.refresh());
    vntest::render (meter);

    // Falling slowly it repaints while the shown load moves, then stops once it has settled.
    processor.cpuLoad = 0.0f;
    const int falling = settle();
    EXPECT_GT (falling, 10);
    EXPECT_LT (meter.getShownLoad(), 0.01f);
    for (int i = 0; i < 50; ++i)
        EXPECT_FALSE (meter.refresh());
}

TEST_F (EditorTopBarWidgets, NotificationTextsAndVisibility)
{
    vntest::TestProduct processor;
    juce::Component parent;
    parent.setSize (400, 300);
    NotificationScreen screen (&processor);
    parent.addChildComponent (screen);
    screen.resized();
    EXPECT_EQ (screen.getBounds(), parent.getLocalBounds());

    screen.poll();
    EXPECT_FALSE (screen.isVisible());
    EXPECT_TRUE (screen.getText().isEmpty());

    processor.statusText = "Loading Preset";
    screen.poll();
    EXPECT_TRUE (screen.isVisible());
    EXPECT_EQ (screen.getDotCount(), 1);
    EXPECT_EQ (screen.getText(), ".. Loading Preset ..");

    processor.getApiAdaptor().longPost = true;
    EXPECT_EQ (screen.getText(), ".. Uploading ..");
    processor.getApiAdaptor().longPost = false;

    processor.progress = 40.0f;
    const auto img = vntest::render (screen);
    vntest::savePng (img, "notification");

    processor.statusText.clear();
    processor.progress = 0.0f;
    screen.poll();
    EXPECT_FALSE (screen.isVisible());
}

TEST_F (EditorTopBarWidgets, NotificationOverlayOutlivesItsProcessorSafely)
{
    auto processor = std::make_unique<vntest::TestProduct>();
    NotificationScreen screen (processor.get());
    screen.setSize (100, 100);
    processor.reset();
    screen.poll();
    EXPECT_TRUE (screen.getText().isEmpty());
    vntest::render (screen);
}

TEST_F (EditorTopBarWidgets, QuickLaunchRowShowsFourToTenButtons)
{
    vntest::TestProduct processor;
    PresetQuickLaunch row (&processor);

    struct Case { int width, visible; };
    for (auto c : { Case { 399, 4 }, Case { 1000, 10 }, Case { 1200, 10 }, Case { 650, 6 } })
    {
        row.setSize (c.width, 35);
        EXPECT_EQ (row.getNumVisibleButtons(), c.visible) << c.width;
    }
    row.setSize (650, 35);
    EXPECT_EQ (row.getButton (0)->getBounds(), juce::Rectangle<int> (4, 4, (650 - 8) / 6, 27));
}

// The slots show and change the processor's favourites, which the processor saves with its settings.
TEST_F (EditorTopBarWidgets, QuickLaunchSlotsShowAndChangeTheProcessorsFavourites)
{
    vntest::TestProduct processor;
    processor.setFavourite (0, "Bright Keys");
    {
        PresetQuickLaunch row (&processor);
        row.setSize (800, 35);
        auto* named = row.getButton (0);
        auto* empty = row.getButton (1);
        EXPECT_EQ (named->getPresetName(), "Bright Keys");
        EXPECT_TRUE (empty->getPresetName().isEmpty());

        vntest::savePng (vntest::render (row), "quick-launch");

        // "x" in the rightmost 25 px clears the slot.
        named->pressAt (named->getWidth() - 10);
        EXPECT_TRUE (named->getPresetName().isEmpty());
        EXPECT_TRUE (processor.getFavourite (0).isEmpty());

        // A favourite that comes once the row is built (at start the settings are loaded after the
        // editor is made) is shown, and kept when the row goes.
        processor.setFavourite (1, "Warm Pad");
        EXPECT_EQ (empty->getPresetName(), "Warm Pad");
    }
    EXPECT_TRUE (processor.getFavourite (0).isEmpty());
    EXPECT_EQ (processor.getFavourite (1), "Warm Pad");
}

// The favourites come once the row is on the screen (the settings are read after the editor is built):
// the row draws them again at the processor's change message.
TEST_F (EditorTopBarWidgets, QuickLaunchRowRedrawsWhenTheProcessorsFavouritesArrive)
{
    struct Frame : juce::Component
    {
        void paintOverChildren (juce::Graphics&) override   { ++paints; }
        int paints = 0;
    } frame;

    vntest::TestProduct processor;
    PresetQuickLaunch row (&processor);
    frame.setSize (800, 35);
    row.setBounds (frame.getLocalBounds());
    frame.addAndMakeVisible (row);
    frame.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    frame.setVisible (true);
    auto* peer = frame.getPeer();
    ASSERT_NE (peer, nullptr);

    // Drawn until a round draws nothing (the server's expose events come in their own time).
    const auto drawPending = [&] { vntest::pumpMessages (20); peer->performAnyPendingRepaintsNow(); };
    ASSERT_TRUE (vntest::waitUntil ([&] { frame.paints = 0; drawPending(); return frame.paints == 0; }));

    // A paint the server has not finished putting on the screen holds the next one back a moment.
    processor.setFavourite (0, "Warm Pad");
    processor.sendChangeMessage();
    EXPECT_TRUE (vntest::pumpUntil ([&] { peer->performAnyPendingRepaintsNow(); return frame.paints > 0; }));
    frame.removeFromDesktop();
}

TEST_F (EditorTopBarWidgets, QuickLaunchButtonsStopListeningWhenDeleted)
{
    struct Probe final : juce::AudioProcessorListener
    {
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override { ++calls; }
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        int calls = 0;
    } probe;

    vntest::TestProduct processor;
    vntest::PoisonedAfterUse<PresetQuickLaunch> row;
    row.make (&processor);
    processor.addListener (&probe);
    row.destroy();

    // A change broadcast after the row is gone reaches no deleted listener (one would crash here) and
    // still reaches the others.
    processor.updateHostDisplay();
    vntest::pumpMessages (30);
    EXPECT_EQ (probe.calls, 1);
    processor.removeListener (&probe);
}

TEST_F (EditorTopBarWidgets, MidiMonitorListsOnlyMessagesThatArrived)
{
    // Whatever earlier tests of this process sent to the module is in its ring; nothing else may show.
    auto shared = getSharedData();
    const int held = shared->recentMidi.getNumHeld();

    MidiMonitor monitor;
    monitor.setSize (200, 240);
    const auto background = monitor.findColour (VnColourIds::wells);

    auto rowsWithText = [&]
    {
        const auto image = vntest::render (monitor);
        int rows = 0;
        for (int k = 0; k < MidiMonitor::numRows; ++k)
            if (vntest::pixelsDifferentFrom (image, { 6, MidiMonitor::rowHeight * k + 3, 188, MidiMonitor::rowHeight - 6 }, background) > 5)
                ++rows;
        return rows;
    };

    EXPECT_EQ (rowsWithText(), juce::jmin (held, MidiMonitor::numRows));
    if (held < MySharedData::RecentMidi::size)
        EXPECT_FALSE (monitor.getMessage (held).has_value());

    // One line high, it shows the newest message, and nothing before one arrived.
    MidiMonitor oneLine;
    oneLine.setSize (200, 20);
    EXPECT_EQ (vntest::pixelsDifferentFrom (vntest::render (oneLine), { 4, 3, 192, 14 }, background) > 5, held > 0);

    // A click on a row no message reached selects nothing.
    if (held < MidiMonitor::numRows)
    {
        monitor.mouseDown (vntest::mouseAt (monitor, { 20.0f, (float) (MidiMonitor::rowHeight * held + 5) }));
        EXPECT_FALSE (monitor.getSelectedMessage().isController() || monitor.getSelectedMessage().isNoteOnOrOff());
    }

    shared->recentMidi.push (juce::MidiMessage::controllerEvent (3, 74, 20));
    shared->recentMidi.push (juce::MidiMessage::noteOn (3, 48, (juce::uint8) 100));
    EXPECT_EQ (rowsWithText(), juce::jmin (held + 2, MidiMonitor::numRows));
    EXPECT_TRUE (monitor.getMessage (1)->isController());
    EXPECT_GT (vntest::pixelsDifferentFrom (vntest::render (oneLine), { 4, 3, 192, 14 }, background), 5);

    vntest::savePng (vntest::render (monitor), "midi-monitor-received");
}

TEST_F (EditorTopBarWidgets, MidiMonitorListsNewestFirstAndSelectsByRow)
{
    auto shared = getSharedData();
    for (int n = 0; n < 12; ++n)
        shared->recentMidi.push (juce::MidiMessage::controllerEvent (1, 20 + n, 64));

    MidiMonitor monitor;
    monitor.setSize (200, 240);
    ASSERT_TRUE (monitor.getMessage (3).has_value());
    EXPECT_EQ (monitor.getMessage (0)->getControllerNumber(), 31);
    EXPECT_EQ (monitor.getMessage (3)->getControllerNumber(), 28);

    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::Point<float> pos (20.0f, 2.0f * MidiMonitor::rowHeight + 5.0f);
    monitor.mouseDown (juce::MouseEvent (source, pos, {}, 1.0f, 0, 0, 0, 0, &monitor, &monitor, juce::Time(), pos, juce::Time(), 1, false));
    EXPECT_EQ (monitor.getSelectedMessage().getControllerNumber(), 29);
    EXPECT_TRUE (monitor.isSelectedMatch (juce::MidiMessage::controllerEvent (1, 29, 3)));
    EXPECT_FALSE (monitor.isSelectedMatch (juce::MidiMessage::controllerEvent (2, 29, 3)));
    EXPECT_FALSE (monitor.isSelectedMatch (juce::MidiMessage::noteOn (1, 29, 0.5f)));

    vntest::savePng (vntest::render (monitor), "midi-monitor");
}
