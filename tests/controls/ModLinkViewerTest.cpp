#include "controls/ModRackTestSupport.h"
#include "controls/ModLinkViewer.h"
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
