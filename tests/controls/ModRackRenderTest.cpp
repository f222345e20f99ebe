#include "controls/ModRackTestSupport.h"
#include "controls/ModEditors.h"
#include "params/MidiMod.h"

using namespace vntest;
using ModRackRender = StyleSheetTest;

namespace
{
/** Every visible component inside c (at any depth) that does not lie within its parent, as
    "path: bounds in parent". Parents of no size are skipped (nothing of them shows). */
void findOutside (juce::Component& c, const juce::String& path, juce::StringArray& found)
{
    if (c.getLocalBounds().isEmpty())
        return;

    for (auto* child : c.getChildren())
    {
        if (! child->isVisible())
            continue;

        const auto name = path + "/" + (child->getName().isNotEmpty() ? child->getName() : juce::String (typeid (*child).name()));
        if (! c.getLocalBounds().contains (child->getBounds()))
            found.add (name + ": " + child->getBounds().toString() + " in " + c.getLocalBounds().toString());

        // A drawable button scales its picture into itself.
        if (dynamic_cast<juce::DrawableButton*> (child) == nullptr)
            findOutside (*child, name, found);
    }
}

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

TEST_F (ModRackRender, EveryControlOfTheRackIsInsideItsParent)
{
    // The rack as the editor shows it: 150 px high, its row scrolling (so the frames lose the
    // scroll bar's height), every kind of modulator and both side panels.
    RackRig rig (1200, 150);
    for (int type : { AutoMod::typeLFO, AutoMod::typeEnvFollower, AutoMod::typeADSR, AutoMod::typeStepSeq, AutoMod::typeCurve })
        rig.add (type);
    rig.addMidiMod();
    rig.settle();
    ASSERT_TRUE (rig.row->getViewport().getHorizontalScrollBar().isVisible());

    juce::StringArray outside;
    for (int i = 0; i < rig.row->getNumContainers(); ++i)
        if (auto* editor = rig.row->getContainer (i)->getEditor())
            findOutside (*editor, rig.row->getContainer (i)->getMod()->getModName(), outside);
    findOutside (rig.row->getMetaPanel(), "meta", outside);
    findOutside (rig.row->getMidiPanel(), "midi", outside);

    EXPECT_TRUE (outside.isEmpty()) << outside.joinIntoString ("\n");

    // The follower's slope controls are not only placed but drawn.
    auto* follower = dynamic_cast<EnvFollModUI*> (rig.row->getContainer (2)->getEditor());
    ASSERT_NE (follower, nullptr);
    DarkPanel backdrop;
    backdrop.setSize (1200, 150);
    backdrop.addAndMakeVisible (*rig.row);
    rig.row->setBounds (backdrop.getLocalBounds());
    const auto image = render (backdrop);
    savePng (image, "mod-rack-scrolling");

    for (int k : { 2, 3 })
    {
        auto* slope = follower->knobs[k];
        ASSERT_TRUE (slope->isVisible());
        const auto area = backdrop.getLocalArea (slope, slope->getLocalBounds());
        EXPECT_GT (distinctColours (image, area), 6) << "slope control " << k;
    }

    backdrop.removeChildComponent (rig.row.get());
}
