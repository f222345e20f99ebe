#include "controls/ModRackTestSupport.h"
#include "controls/ModEditors.h"
#include "params/MidiMod.h"

using namespace vntest;
using ModRackRender = StyleSheetTest;

namespace
{
/** How many distinct colours a region of an image holds (a blank region holds one). */
int distinctColours (const juce::Image& image, juce::Rectangle<int> area)
{
    std::set<juce::uint32> colours;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); y += 2)
        for (int x = area.getX(); x < area.getRight(); x += 2)
            colours.insert (image.getPixelAt (x, y).getARGB());
    return (int) colours.size();
}
} // namespace

TEST_F (ModRackRender, OneModulatorOfEachKind)
{
    RackRig rig (1750, 180);
    for (int type : { AutoMod::typeLFO, AutoMod::typeEnvFollower, AutoMod::typeADSR, AutoMod::typeStepSeq, AutoMod::typeCurve })
        rig.add (type);
    rig.addMidiMod();

    // The last frame closed, showing its history.
    auto* closed = rig.row->getContainer (5);
    closed->pinButton.setToggleState (false, juce::sendNotificationSync);
    rig.row->resized();
    rig.settle();

    ASSERT_EQ (rig.row->getNumContainers(), 6);
    EXPECT_TRUE (rig.row->getMidiPanel().isVisible());

    DarkPanel backdrop;
    backdrop.setSize (1750, 180);
    backdrop.addAndMakeVisible (*rig.row);
    rig.row->setBounds (backdrop.getLocalBounds());

    const auto image = render (backdrop);
    const auto file = savePng (image, "mod-rack");
    ASSERT_TRUE (file.existsAsFile());

    const juce::Component* kinds[] = { rig.row->getContainer (0)->getEditor(), rig.row->getContainer (1)->getEditor(),
                                       rig.row->getContainer (2)->getEditor(), rig.row->getContainer (3)->getEditor(),
                                       rig.row->getContainer (4)->getEditor() };
    EXPECT_NE (dynamic_cast<const BlankModUI*> (kinds[0]), nullptr);
    EXPECT_NE (dynamic_cast<const WaveGenModUI*> (kinds[1]), nullptr);
    EXPECT_NE (dynamic_cast<const EnvFollModUI*> (kinds[2]), nullptr);
    EXPECT_NE (dynamic_cast<const ADSRModUI*> (kinds[3]), nullptr);
    EXPECT_NE (dynamic_cast<const SeqModUI*> (kinds[4]), nullptr);

    // Every frame draws its editor (or, closed, its name and history): no frame is left blank, and
    // the frames take the hues of their own modulators.
    for (int i = 0; i < 6; ++i)
    {
        auto* frame = rig.row->getContainer (i);
        const auto area = backdrop.getLocalArea (frame, frame->getLocalBounds());
        EXPECT_GT (distinctColours (image, area.reduced (4)), 20) << "frame " << i;
    }

    const auto meta = backdrop.getLocalArea (&rig.row->getMetaPanel(), rig.row->getMetaPanel().getLocalBounds());
    const auto midi = backdrop.getLocalArea (&rig.row->getMidiPanel(), rig.row->getMidiPanel().getLocalBounds());
    EXPECT_GT (distinctColours (image, meta), 20);
    EXPECT_GT (distinctColours (image, midi), 20);
    EXPECT_EQ (closed->getWidth(), 100);

    backdrop.removeChildComponent (rig.row.get());
}
