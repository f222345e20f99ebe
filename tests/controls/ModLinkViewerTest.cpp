#include "controls/ModRackTestSupport.h"
#include "controls/ModLinkViewer.h"
#include "editor/AP_Layout.h"
#include "editor/Windows.h"
#include "params/WaveGenMod.h"

using namespace vntest;
using LinkViewer = StyleSheetTest;

namespace
{
struct ViewerRig : LinkStateReset
{
    ViewerRig()
    {
        lfo = processor->addMod (AutoMod::typeLFO);
    }

    ~ViewerRig()
    {
        processor.reset();
        pumpMessages (20);
    }

    std::unique_ptr<MidiParam> cutoff = std::make_unique<MidiParam> ("Cutoff", juce::NormalisableRange<float> (0.0f, 1.0f));
    std::unique_ptr<TestProduct> processor = std::make_unique<TestProduct>();
    MidiParam* param = cutoff.get();
    AutoMod::Ptr lfo;
};

/** Strips at the top and bottom of the main display kept for a desktop's panels while a test
    runs: windows may use only the rest, the display's work area. */
struct PanelsOnTheDisplay
{
    PanelsOnTheDisplay (int top, int bottom)
    {
        auto& display = displays().displays.getReference (0);
        saved = display.userArea;
        display.userArea = display.totalArea.withTrimmedTop (top).withTrimmedBottom (bottom);
    }

    ~PanelsOnTheDisplay()   { displays().displays.getReference (0).userArea = saved; }

    static juce::Displays& displays()
    {
        return const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays());
    }

    juce::Rectangle<int> workArea() const   { return displays().displays.getReference (0).userArea; }

    juce::Rectangle<int> saved;
};

/** A product page with one knob, for an editor layout to hold. */
struct PageWithKnob : juce::Component
{
    PageWithKnob()
    {
        setSize (400, 160);
        addAndMakeVisible (knob);
        knob.setBounds (170, 100, 60, 50);
    }

    MidiParam param { "Cutoff", juce::NormalisableRange<float> (0.0f, 1.0f) };
    QM_Slider knob { &param };
};

juce::Array<ModLinkViewer*> viewersOnDesktop()
{
    juce::Array<ModLinkViewer*> viewers;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* viewer = dynamic_cast<ModLinkViewer*> (desktop.getComponent (i)))
            viewers.add (viewer);
    return viewers;
}
} // namespace

TEST_F (LinkViewer, EmptyWindowsHaveTheirMinimumSizes)
{
    ViewerRig rig;
    ModLinkViewer paramCentric (rig.processor.get(), rig.param);
    ModLinkViewer modCentric (rig.processor.get(), rig.lfo);

    EXPECT_EQ (paramCentric.getBounds().getWidth(), 80);
    EXPECT_EQ (paramCentric.getHeight(), 156);
    EXPECT_EQ (modCentric.getWidth(), 80);
    EXPECT_EQ (modCentric.getHeight(), 132);
}

TEST_F (LinkViewer, RowsEditTheirLinkScale)
{
    ViewerRig rig;
    linkModToParam (rig.param, rig.lfo, {});

    ModLinkViewer viewer (rig.processor.get(), rig.param);
    ASSERT_EQ (viewer.getNumRows(), 1);
    EXPECT_EQ (viewer.getSlider (0)->getValue(), 100.0);
    EXPECT_EQ (viewer.getWidth(), 28 * 2 + 30);

    viewer.getSlider (0)->setValue (-50.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (rig.lfo->getLinks().getReference (0).scalar, -0.5f);

    // At 0 the link goes (and with it the parameter's count); moving away brings it back.
    viewer.getSlider (0)->setValue (0.0, juce::sendNotificationSync);
    EXPECT_EQ (rig.lfo->getNumLinks(), 0);
    EXPECT_FALSE (rig.param->getValueObject()->hasModLinks());
    viewer.getSlider (0)->setValue (25.0, juce::sendNotificationSync);
    EXPECT_EQ (rig.lfo->getNumLinks(), 1);
    EXPECT_EQ (linkCountOf (*rig.param), 1);

    // Mod-centric rows follow their parameter, even when the links were re-ordered elsewhere.
    MidiParam resonance ("Resonance", { 0.0f, 1.0f });
    auto* other = &resonance;
    linkModToParam (other, rig.lfo, {});
    ModLinkViewer byMod (rig.processor.get(), rig.lfo);
    ASSERT_EQ (byMod.getNumRows(), 2);
    rig.lfo->removeLink (0);
    byMod.getSlider (1)->setValue (40.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (rig.lfo->getLinks().getReference (findLinkTo (*rig.lfo, other->getValueObject())).scalar, 0.4f);
}

// A knob's "+" offers every modulator it could be linked to, however few: with none, no menu opens.
TEST_F (LinkViewer, TheAddButtonOffersTheModulatorsEvenASingleOne)
{
    for (int lfos : { 0, 1, 2 })
    {
        SCOPED_TRACE (juce::String (lfos) + " modulators");
        LinkStateReset linkState;
        TestProduct processor;
        for (int i = 0; i < lfos; ++i)
            processor.addMod (AutoMod::typeLFO);
        MidiParam cutoff ("Cutoff", { 0.0f, 1.0f });

        ModLinkViewer viewer (&processor, &cutoff);
        viewer.showAddModMenu();
        // Looked for before any message runs (see QM_SliderTest: an unfocused menu closes at its timer).
        EXPECT_EQ (juce::PopupMenu::dismissAllActiveMenus(), lfos > 0);
        pumpMessages (20);
    }
}

TEST_F (LinkViewer, ClosesOnTheThirtySecondTickOutside)
{
    ViewerRig rig;
    juce::Component::SafePointer<ModLinkViewer> viewer (new ModLinkViewer (rig.processor.get(), rig.param));
    viewer->setTopLeftPosition (1500, 900);
    viewer->openOnDesktop();
    viewer->mouseEnter (knobEvent (*viewer, {}, {}, {}));

    // Far from the pointer: every tick counts.
    juce::Desktop::getInstance().getMainMouseSource().setScreenPosition ({ 5.0f, 5.0f });
    for (int i = 0; i < 31; ++i)
        viewer->timerCallback();
    EXPECT_FALSE (viewer->isClosing());

    viewer->timerCallback();
    EXPECT_TRUE (viewer->isClosing());
    EXPECT_TRUE (pumpUntil ([&] { return viewer == nullptr; }));
}

TEST_F (LinkViewer, ClosesWithItsProcessor)
{
    struct Case { const char* name; bool removePanelsFirst; };
    for (const auto& c : { Case { "the processor is deleted", false }, Case { "its panels are removed", true } })
    {
        SCOPED_TRACE (c.name);
        ViewerRig rig;
        juce::Component::SafePointer<ModLinkViewer> viewer (ModLinkViewer::createFor (*rig.param, rig.processor.get()));
        ASSERT_NE (viewer.getComponent(), nullptr);
        EXPECT_TRUE (getDesktopWindows (rig.processor.get()).contains (viewer.getComponent()));

        if (c.removePanelsFirst)
            removeDesktopWindows (rig.processor.get());
        else
            rig.processor.reset();

        EXPECT_TRUE (pumpUntil ([&] { return viewer == nullptr; }));
    }
}

TEST_F (LinkViewer, KnobsOutsideAnEditorOpenNoViewer)
{
    ViewerRig rig;
    EXPECT_EQ (ModLinkViewer::createFor (*rig.param, nullptr), nullptr);

    // A ctrl-click on one of the window's own knobs (no editor layout around it) opens nothing.
    ModLinkViewer::installAsLinkEditor();
    linkModToParam (rig.param, rig.lfo, {});
    ModLinkViewer byMod (rig.processor.get(), rig.lfo);
    auto* knob = byMod.getKnob (0);
    ASSERT_NE (knob, nullptr);
    const int before = juce::Desktop::getInstance().getNumComponents();
    knob->mouseDown (knobEvent (*knob, { 5.0f, 5.0f }, { 5.0f, 5.0f },
                                juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::commandModifier)));
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), before);
}

TEST_F (LinkViewer, OpensBesideItsKnobInsideTheWorkArea)
{
    PanelsOnTheDisplay panels (30, 40);
    const auto area = panels.workArea();

    LinkStateReset linkState;
    TestProduct processor;
    auto* page = new PageWithKnob();
    AP_Layout layout (page, &processor);
    layout.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    layout.setVisible (true);
    auto& knob = page->knob;

    // Where the knob's top left corner is put on the screen; whether the window must go above it
    // (no room below) and whether it may stay centred on it (not pushed in from a side).
    struct Case { const char* name; juce::Point<int> knobAt; bool above, centred; };
    const Case cases[] = {
        { "mid-screen", area.getCentre(), false, true },
        { "low in the window", { area.getCentreX(), area.getBottom() - 55 }, true, true },
        { "at the right edge", { area.getRight() - 40, area.getCentreY() }, false, false },
        { "in the bottom left corner", { area.getX(), area.getBottom() - 50 }, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        layout.setTopLeftPosition (c.knobAt - (knob.getScreenPosition() - layout.getScreenPosition()));
        const auto knobOnScreen = knob.getScreenBounds();
        ASSERT_EQ (knobOnScreen.getPosition(), c.knobAt);

        knob.openLinkEditor();
        const auto viewers = viewersOnDesktop();
        ASSERT_EQ (viewers.size(), 1);
        const auto bounds = viewers[0]->getScreenBounds();

        EXPECT_TRUE (area.contains (bounds)) << bounds.toString() << " in " << area.toString();
        EXPECT_FALSE (bounds.intersects (knobOnScreen)) << bounds.toString();
        EXPECT_EQ (bounds.getBottom() <= knobOnScreen.getY(), c.above) << bounds.toString();
        if (c.centred)
            EXPECT_NEAR (bounds.getCentreX(), knobOnScreen.getCentreX(), 1);

        delete viewers[0];
    }

    // A window that grows as modulators are linked from its menu stays inside too.
    layout.setTopLeftPosition (juce::Point<int> (area.getRight() - 40, area.getCentreY())
                               - (knob.getScreenPosition() - layout.getScreenPosition()));
    knob.openLinkEditor();
    ASSERT_EQ (viewersOnDesktop().size(), 1);
    auto* viewer = viewersOnDesktop()[0];
    const int narrow = viewer->getWidth();
    for (int i = 0; i < 3; ++i)
        linkModToParam (&page->param, processor.addMod (AutoMod::typeLFO), {});
    viewer->rebuild();
    EXPECT_GT (viewer->getWidth(), narrow);
    EXPECT_TRUE (area.contains (viewer->getScreenBounds())) << viewer->getScreenBounds().toString();
    delete viewer;

    layout.removeFromDesktop();
}

TEST_F (LinkViewer, AFramesLinkWindowOpensInsideTheWorkArea)
{
    PanelsOnTheDisplay panels (30, 40);
    const auto area = panels.workArea();
    RackRig rig;
    rig.add (AutoMod::typeLFO);

    // "Show Links" pressed with the pointer in the bottom right corner of the work area.
    juce::Component::SafePointer<juce::Component> viewer (rig.row->getContainer (1)->openLinkViewer (area.getBottomRight() - juce::Point<int> (3, 3)));
    ASSERT_NE (viewer.getComponent(), nullptr);
    EXPECT_TRUE (viewer->isOnDesktop());
    EXPECT_TRUE (area.contains (viewer->getScreenBounds())) << viewer->getScreenBounds().toString();
    delete viewer.getComponent();
}
