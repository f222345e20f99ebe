#include "ControlsTestSupport.h"

using KnobDrawing = vntest::StyleSheetTest;

TEST_F (KnobDrawing, Explore)
{
    vntest::KnobRig rig (110, 120);
    rig.param.setNormalisedValue (0.5f, false);
    rig.param.setModulationSum (0.2f);
    rig.param.getValueObject()->publishModulation();
    rig.knob.setVisible (true);
    const auto img = vntest::render (rig.parent);
    vntest::savePng (img, "knob-explore");
    vntest::savePng (rig.parent.createComponentSnapshot (rig.parent.getLocalBounds(), true, 4.0f), "knob-explore-x4");
    for (int r = 0; r < 4; ++r)
        vntest::savePng (rig.knob.getLayer (r).image, "knob-layer-" + juce::String (r));
    vntest::savePng (rig.knob.getBodyFrame(), "knob-body-frame");
    vntest::savePng (rig.knob.getKnobCache().frames[0], "knob-frame-0");
}
