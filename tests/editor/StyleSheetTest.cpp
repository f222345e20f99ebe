/*
 * Checks the style sheet's data rather than its widget drawing: the palette derived from a seed
 * colour, the colour ids that publish it, the debug log, the shared typefaces and the icon set.
 * makePalette() turns a seed into numbered slots without needing a sheet, while buildPalette()
 * installs such a palette in a sheet and refreshes its colours and icons. Expected values are
 * worked out again here or taken from tables. Outside the colour id test, which uses the fixture's
 * sheet, the tests make their own StyleSheet, so palette changes do not carry over between them.
 */
#include "EditorTestSupport.h"

using vntest::near;

namespace
{
// One row of the seed table: lightBranch tells which way the steps must move away from slot 2, and
// p2Brightness is the brightness slot 2 should have.
struct SeedCase
{
    const char* name;
    juce::Colour seed;
    bool lightBranch;
    float p2Brightness;
};

// Brightness is the largest component over 255. White gives 0.5 * 0.33 + 0.5 = 0.665, and black
// gives 0.1. The two formulas do not meet at the border: a largest component of 128 gives about
// 0.50, while 127 gives about 0.25.
float expectedP2 (juce::Colour seed)
{
    const double b = seed.withAlpha (1.0f).getBrightness();
    return b >= 0.5 ? (float) ((b - 0.5) * 0.33 + 0.5) : (float) (b * 0.3 + 0.1);
}
} // namespace

TEST (EditorStyleSheetPalette, BranchAndBaseSurfaceFromSeedTable)
{
    // The first two rows sit directly on either side of the border. Pure red counts as light,
    // because its largest component is 255, however dark it looks to the eye.
    const SeedCase cases[] = {
        { "largest component 128 is light", juce::Colour (0xff804020), true,  expectedP2 (juce::Colour (0xff804020)) },
        { "largest component 127 is dark",  juce::Colour (0xff7f4020), false, expectedP2 (juce::Colour (0xff7f4020)) },
        { "white",                          juce::Colours::white,     true,  0.665f },
        { "black",                          juce::Colours::black,     false, 0.1f },
        { "default dark blue",              juce::Colours::skyblue.withBrightness (0.1f).withSaturation (0.25f), false, 0.13f },
        { "saturated red",                  juce::Colour (0xffff0000), true,  0.665f },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto p = StyleSheet::makePalette (c.seed);

        // Colours are stored with 8 bits per component, in steps of about 0.004, so the result can
        // only come near the computed value.
        EXPECT_NEAR (p[2].getBrightness(), c.p2Brightness, 0.01f);

        // The light branch darkens its steps, the dark branch brightens them.
        if (c.lightBranch)
            EXPECT_LT (p[6].getBrightness(), p[2].getBrightness());
        else
            EXPECT_GT (p[6].getBrightness(), p[2].getBrightness());

        // Slots 0 and 1 both carry the seed with full alpha.
        EXPECT_EQ (p[0], c.seed.withAlpha (1.0f));
        EXPECT_EQ (p[1], c.seed.withAlpha (1.0f));
        // Slots 9 and 13 repeat slot 8, and slot 14 repeats slot 5, so changing a source slot
        // changes its repeats too.
        EXPECT_EQ (p[9], p[8]);
        EXPECT_EQ (p[13], p[8]);
        EXPECT_EQ (p[14], p[5]);
        EXPECT_NEAR (p[8].getFloatAlpha(), 0.9f, 0.005f);
        EXPECT_NEAR (p[8].getLightness(), 0.95f, 0.02f);

        for (int slot : { 2, 3, 4, 5, 6, 7 })
            EXPECT_EQ (p[(size_t) slot].getAlpha(), 255) << "slot " << slot;
    }
}

// White has no saturation, so the surfaces derived from it stay grey. The accent needs a minimum
// saturation of its own, or it would be grey before the blend as well.
TEST (EditorStyleSheetPalette, WhiteSeedIsGreyWithAClampedAccent)
{
    const auto p = StyleSheet::makePalette (juce::Colours::white);

    for (int slot : { 2, 3, 4, 5, 6 })
        EXPECT_NEAR (p[(size_t) slot].getSaturation(), 0.0f, 0.01f) << "slot " << slot;

    // The accent's saturation is taken from 0.5 before the goldenrod blend.
    const auto a = juce::Colours::white.withRotatedHue (0.5f).withSaturation (0.5f).withBrightness (0.8f);
    // White's hue of 0 turned by half is cyan, about (102, 204, 204) at these settings. Blending
    // in 15 percent goldenrod gives roughly (119, 198, 178), a saturation near 0.4, which clears
    // the limit of 0.3 below.
    EXPECT_EQ (p[7], a.interpolatedWith (juce::Colours::goldenrod, 0.15f));
    EXPECT_GT (p[7].getSaturation(), 0.3f);
}

// The seed's alpha is 0x40, a quarter of full. It must not leak into the two seed slots or into
// the accent.
TEST (EditorStyleSheetPalette, TranslucentSeedStillGivesOpaqueSeedSlots)
{
    const auto p = StyleSheet::makePalette (juce::Colour (0x40336699));
    EXPECT_EQ (p[1].getAlpha(), 255);
    EXPECT_EQ (p[0].getAlpha(), 255);
    EXPECT_EQ (p[7].getAlpha(), 255);
}

using EditorStyleSheetIds = vntest::StyleSheetTest;

TEST_F (EditorStyleSheetIds, ColourIdsPublishThePalette)
{
    const auto seed = juce::Colour (0xff2a6f4e);
    sheet->buildPalette (seed);
    // A reference into the sheet, taken after the build, so the table below is made from the
    // palette the ids were published from.
    const auto& p = sheet->getPalette();

    // Pairs each colour id with the slot or fixed colour it must return. Some entries are derived,
    // such as 10017, which is slot 4 darkened by 0.4, so a change to a slot shows up under several
    // ids.
    const std::pair<int, juce::Colour> table[] = {
        { 10000, p[2] }, { 10001, p[4] }, { 10002, p[6] }, { 10005, p[7] }, { 10006, p[8] }, { 10007, p[9] },
        { 10008, p[10] }, { 10009, p[11] }, { 10010, p[12] }, { 10017, p[4].darker (0.4f) }, { 10020, p[5] },
        { 10021, p[1] }, { 10023, juce::Colour (0xffaaaaee).interpolatedWith (p[8], 0.3f) },
        { 10024, juce::Colours::red }, { 10025, juce::Colours::green }, { 10026, juce::Colours::blue },
        { 10027, juce::Colours::grey }, { 10028, juce::Colours::yellow }, { 10029, juce::Colours::lightblue },
        { 10030, juce::Colours::orangered }, { 10031, p[10].withAlpha (0.15f) }, { 10032, p[11].withLightness (0.9f) },
        { 10033, juce::Colours::white }, { 10034, p[3] },
    };

    for (auto& [id, colour] : table)
        EXPECT_EQ (sheet->findColour (id), colour) << "colour id " << id;

    // These ids are left without a colour. They are tested with isColourSpecified because JUCE's
    // findColour raises a debug assertion and falls back to black for an id that was not set.
    for (int unset : { 10003, 10004, 10011, 10016, 10018, 10019, 10022 })
        EXPECT_FALSE (sheet->isColourSpecified (unset)) << "colour id " << unset;

    // A few widget ids and the in-place colour scheme.
    EXPECT_EQ (sheet->findColour (juce::TextButton::buttonColourId), p[5].withAlpha (0.5f));
    EXPECT_EQ (sheet->findColour (juce::PopupMenu::backgroundColourId), p[3].withAlpha (0.99f));
    EXPECT_EQ (sheet->findColour (juce::ScrollBar::trackColourId), juce::Colour());
    EXPECT_EQ (sheet->findColour (juce::HyperlinkButton::textColourId), sheet->findColour (10023));
    // LookAndFeel_V4 keeps its ColourScheme apart from the colour ids, and setting an id does not
    // alter it, so the scheme is checked separately.
    EXPECT_EQ (sheet->getCurrentColourScheme().getUIColour (juce::LookAndFeel_V4::ColourScheme::defaultText), juce::Colours::yellow);
    EXPECT_EQ (sheet->getCurrentColourScheme().getUIColour (juce::LookAndFeel_V4::ColourScheme::windowBackground), p[2]);
}

TEST (EditorStyleSheetPalette, DiagnosticLinesGoToTheDebugLogOnly)
{
    // Every host and every instance builds style sheets: nothing may reach standard output for it.
    testing::internal::CaptureStdout();
    // Both captures start before the sheet exists, because its constructor already writes to the
    // log. The inner scope also puts the sheet's destruction inside the capture.
    testing::internal::CaptureStderr();
    {
        StyleSheet sheet;
        sheet.buildPalette (juce::Colour (0xff123456));
        // A copy, not a reference: it has to survive the second build to show that the same seed
        // gives the same palette.
        const auto first = sheet.getPalette();
        sheet.buildPalette (juce::Colour (0xff123456));
        EXPECT_TRUE (first == sheet.getPalette());
    }
    // Fetching the text also ends the capture, so the messages of the checks below reach the real
    // output again.
    const juce::String out (testing::internal::GetCapturedStdout());
    const juce::String err (testing::internal::GetCapturedStderr());

    EXPECT_FALSE (out.contains ("StyleSheet()")) << out;
    EXPECT_FALSE (out.contains ("PALETTE BUILT")) << out;
    EXPECT_FALSE (out.contains ("COLOR ")) << out;

   #if JUCE_DEBUG
    // Debug builds keep them in the debug log, in order.
    juce::StringArray lines;
    lines.addLines (err);
    lines.removeEmptyStrings();
    // indexOf compares whole lines, so the leading space and the colons have to match exactly.
    const int first = lines.indexOf (" ::::::: StyleSheet()");
    ASSERT_GE (first, 0) << err;
    // The offsets count non-empty lines from the constructor's line, and the one directly after it
    // is not compared. StringArray returns an empty string for an index past the end, so a short
    // log fails here instead of crashing.
    EXPECT_EQ (lines[first + 2], "PALETTE BUILT");
    EXPECT_EQ (lines[first + 3], "COLOR ff123456");
   #else
    EXPECT_FALSE (err.contains ("PALETTE BUILT")) << err;
   #endif
}

//==============================================================================
TEST (EditorStyleSheetFonts, EveryRequestResolvesToAnEmbeddedPoppinsFace)
{
    StyleSheet sheet;
    // Shares the pair of faces the sheet uses, so the pointer comparisons below test for the same
    // objects and not merely similar fonts.
    juce::SharedResourcePointer<StyleSheet::Typefaces> faces;

    EXPECT_TRUE (faces->semiBold->getName().containsIgnoreCase ("Poppins"));
    EXPECT_TRUE (faces->semiBoldItalic->getName().containsIgnoreCase ("Poppins"));

    struct Case { juce::Font font; bool italic; };
    // The requested family does not matter and neither does bold; italic alone picks the face. The
    // last row asks for it through the style name "Oblique", which JUCE also treats as italic.
    const Case cases[] = {
        { juce::Font ("Arial", 12.0f, juce::Font::bold | juce::Font::italic), true },
        { juce::Font ("Times", 30.0f, juce::Font::bold), false },
        { juce::Font (12.0f), false },
        { juce::Font ("Whatever", "Oblique", 12.0f), true },
    };
    for (auto& c : cases)
        EXPECT_EQ (sheet.getTypefaceForFont (c.font).get(), c.italic ? faces->semiBoldItalic.get() : faces->semiBold.get());

    // Fonts from makeFont must resolve to the same two faces, and the height and kerning passed in
    // must survive.
    const auto plain = makeFont (13.0f);
    const auto italic = makeFont (13.0f, juce::Font::italic | juce::Font::bold, 0.1f);
    EXPECT_EQ (plain.getTypefacePtr().get(), faces->semiBold.get());
    EXPECT_EQ (italic.getTypefacePtr().get(), faces->semiBoldItalic.get());
    EXPECT_FLOAT_EQ (italic.getHeight(), 13.0f);
    EXPECT_FLOAT_EQ (italic.getExtraKerningFactor(), 0.1f);
    EXPECT_GT (plain.getStringWidthFloat ("Vornelle"), 10.0f);
}

// Follows the instance counter through two generations of sheets. With no other holder, a and b
// create one pair between them, it goes when both are destroyed, and c creates a second. With a
// holder elsewhere, the counter does not move.
TEST (EditorStyleSheetFonts, TypefacePairIsSharedAndRecreatedAfterTheLastSheet)
{
    // Sheets that outlive the tests that made them (the default one a processor installs for the
    // process) hold the pair as well: then the sheets here share it and none makes another.
    const auto holders = [] { return StyleSheet::getTypefaces().getReferenceCount() - 1; };
    const int heldElsewhere = holders();
    const int madePerLastSheet = heldElsewhere == 0 ? 1 : 0;
    // Read after holders() has run: if nobody held the pair, that query itself created one for a
    // moment, and it must not be counted against the sheets below.
    const int before = StyleSheet::Typefaces::instancesCreated.load();
    {
        StyleSheet a, b;
        EXPECT_EQ (a.getTypefaceForFont (juce::Font (12.0f)).get(), b.getTypefaceForFont (juce::Font (12.0f)).get());
        EXPECT_EQ (StyleSheet::Typefaces::instancesCreated.load(), before + madePerLastSheet);
        // Each of the two sheets holds one reference.
        EXPECT_EQ (holders(), heldElsewhere + 2);
    }
    StyleSheet c;
    EXPECT_EQ (StyleSheet::Typefaces::instancesCreated.load(), before + 2 * madePerLastSheet);
}

//==============================================================================
TEST (EditorStyleSheetIcons, RebuildKeepsEveryIconButTheNoise)
{
    StyleSheet sheet;
    const auto seed = juce::Colour (0xff334455);
    sheet.buildPalette (seed);

    // Asking for each path here also builds the icon, so the second buildPalette() meets icons
    // that already exist.
    juce::StringArray before;
    for (int i = 0; i < StyleSheet::numIcons; ++i)
        before.add (sheet.getIconPath (i).toString());

    sheet.buildPalette (seed);

    for (int i = 0; i < StyleSheet::numIcons; ++i)
    {
        // Icon 86 gets a new random shape with each build, so its path text must change while the
        // others stay identical.
        if (i == 86)
            EXPECT_NE (sheet.getIconPath (i).toString(), before[i]);
        else
            EXPECT_EQ (sheet.getIconPath (i).toString(), before[i]) << "icon " << i;
    }

    // The random shape still fills a fixed area of 200 by 100.
    const auto noise = sheet.getIconPath (86).getBounds();
    EXPECT_NEAR (noise.getWidth(), 200.0f, 0.01f);
    EXPECT_NEAR (noise.getHeight(), 100.0f, 0.01f);
}

TEST (EditorStyleSheetIcons, ShownIconsHaveShapesAndTheirColours)
{
    StyleSheet sheet;
    // The numbers are positions in the sheet's icon table, so inserting or reordering icons there
    // breaks this list and the tables below.
    const int shown[] = { 0, 1, 2, 8, 14, 19, 20, 24, 32, 35, 40, 41, 42, 45, 46, 53, 54, 55, 56, 58, 60, 61, 64, 66, 67,
                          68, 69, 70, 71, 72, 73, 74, 75, 76, 78, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94 };
    for (int i : shown)
        EXPECT_FALSE (sheet.getIconPath (i).isEmpty()) << "icon " << i;

    struct ColourCase { int index; juce::Colour fill, stroke; float thickness; };
    // Fill, outline and outline thickness for a sample of icons with fixed colours; a transparent
    // outline means that just the fill shows.
    const ColourCase table[] = {
        { 0, juce::Colours::grey, juce::Colours::transparentBlack, 1.0f },
        { 2, juce::Colours::lightblue, juce::Colours::lightblue.withAlpha (0.3f), 2.0f },
        { 8, juce::Colours::green, juce::Colours::darkgreen, 3.0f },
        { 45, juce::Colours::lightblue, juce::Colours::transparentBlack, 1.5f },
        { 66, juce::Colours::gold, juce::Colours::gold.withAlpha (0.5f), 1.33f },
        { 78, juce::Colours::white, juce::Colours::transparentBlack, 1.0f },
        { 91, juce::Colours::lightgreen, juce::Colours::transparentBlack, 4.0f },
    };
    for (auto& c : table)
    {
        auto& icon = sheet.getIcon (c.index);
        EXPECT_EQ (icon.getFill().colour, c.fill) << "icon " << c.index;
        EXPECT_EQ (icon.getStrokeFill().colour, c.stroke) << "icon " << c.index;
        EXPECT_FLOAT_EQ (icon.getStrokeType().getStrokeThickness(), c.thickness) << "icon " << c.index;
    }

    EXPECT_FLOAT_EQ (sheet.getIcon (90).getStrokeType().getStrokeThickness(), 1.75f);
    EXPECT_TRUE (sheet.getIcon (88).getFill().isGradient());

    // The LFO icon is one period of a sine through 21 points.
    const auto lfo = sheet.getIconPath (87).getBounds();
    EXPECT_NEAR (lfo.getWidth(), 20.0f, 0.01f);
    EXPECT_NEAR (lfo.getHeight(), 20.0f, 0.1f);

    // Indices outside the table give an empty path, so a caller need not check the range before
    // asking for one.
    EXPECT_TRUE (sheet.getIconPath (-1).isEmpty());
    EXPECT_TRUE (sheet.getIconPath (105).isEmpty());
}

TEST (EditorStyleSheetIcons, ACopiedIconKeepsItsOldThemeColour)
{
    StyleSheet sheet;
    sheet.buildPalette (juce::Colour (0xff102030));
    // Copied by value, because the sheet's own icon is recoloured by the next build. Code that
    // keeps such a copy must fetch it again after a theme change.
    const juce::DrawablePath before (sheet.getIcon (24));
    // Slot 8 is the colour icon 24 is filled with; it is saved here because the rebuild replaces
    // the palette.
    const auto oldText = sheet.getPalette()[8];

    sheet.buildPalette (juce::Colour (0xffe0d0c0));
    const juce::DrawablePath after (sheet.getIcon (24));

    EXPECT_EQ (before.getFill().colour, oldText);
    EXPECT_EQ (after.getFill().colour, sheet.getPalette()[8]);
    EXPECT_NE (before.getFill().colour, after.getFill().colour);
}

TEST (EditorStyleSheetIcons, IconSheetRendersToPng)
{
    StyleSheet sheet;
    // 15 columns by 7 rows of 40-pixel cells make an image of 600 by 280, with room for 105 icons.
    const int cell = 40, perRow = 15;
    auto img = vntest::paintInto (cell * perRow, cell * 7, [&] (juce::Graphics& g)
    {
        g.fillAll (sheet.findColour (VnColourIds::panelBackground));
        for (int i = 0; i < StyleSheet::numIcons; ++i)
        {
            auto copy = sheet.getIcon (i).createCopy();
            // Centres a 28-pixel square in its cell with a margin of 6. Icon 17, for example, is
            // in column 2 of row 1, so its square starts at (86, 46).
            const juce::Rectangle<float> r ((float) ((i % perRow) * cell + 6), (float) ((i / perRow) * cell + 6), 28.0f, 28.0f);
            copy->drawWithin (g, r, juce::RectanglePlacement::centred, 1.0f);
        }
    });
    EXPECT_TRUE (vntest::savePng (img, "icons").existsAsFile());
}

TEST (EditorStyleSheetIcons, AnIconDrawsItsShapeInThePaletteOfItsFirstUse)
{
    // Icons are built when first asked for: drawn straight from the sheet, each shows its shape in its
    // colours, and one that follows the palette takes the palette current at that moment.
    StyleSheet sheet;
    sheet.buildPalette (juce::Colour (0xff203040));
    const auto firstSurface = sheet.getPalette()[2];

    struct Probe { int icon; juce::Point<float> at; juce::Colour expected; };   // at: in the icon's own units
    const auto background = juce::Colours::transparentBlack;
    // Points inside a shape are paired with points just beside it, so a wrong outline fails as
    // well as a wrong colour.
    const Probe probes[] = {
        { 14, { 10.0f, 10.0f }, juce::Colours::red },     // the X's crossing
        { 14, { 10.0f, 3.0f }, background },              // between its arms
        { 8, { 8.0f, 10.0f }, juce::Colours::green },     // inside the play triangle
        { 8, { 15.0f, 3.0f }, background },               // beside it
        { 45, { 10.0f, 10.25f }, juce::Colours::lightblue },  // the middle bar
        { 45, { 10.0f, 7.5f }, background },                  // between bars
        { 95, { 10.0f, 10.0f }, firstSurface },               // the surface swatch
        { 24, { 10.0f, 10.0f }, juce::Colours::black },       // the remove cross, drawn by its stroke alone
        { 24, { 10.0f, 2.0f }, background },                  // between its arms
    };

    const auto pixelAt = [&sheet] (int index, juce::Point<float> at)
    {
        // Held by reference and drawn without a copy, so the sheet's own object is what gets
        // tested.
        const auto& icon = sheet.getIcon (index);
        const juce::Rectangle<float> area (0.0f, 0.0f, 100.0f, 100.0f);
        const auto image = vntest::paintInto (100, 100, [&] (juce::Graphics& g)
        {
            icon.drawWithin (g, area, juce::RectanglePlacement::stretchToFit, 1.0f);
        });
        // Applies the transform that drawWithin uses, to turn a point in icon units into a pixel.
        // With drawable bounds of (0, 0, 20, 20), the point (10, 10) lands on pixel (50, 50). The
        // drawable bounds include the outline, so they can be larger than the path.
        const auto p = at.transformedBy (juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit)
                                             .getTransformToFit (icon.getDrawableBounds(), area));
        return image.getPixelAt (juce::roundToInt (p.x), juce::roundToInt (p.y));
    };

    // Allows a difference of 1 in each component, since blending into the image can round a value
    // either way.
    const auto same = [] (juce::Colour a, juce::Colour b)
    {
        return std::abs ((int) a.getAlpha() - (int) b.getAlpha()) <= 1 && std::abs ((int) a.getRed() - (int) b.getRed()) <= 1
            && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= 1 && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= 1;
    };

    for (const auto& probe : probes)
    {
        const auto pixel = pixelAt (probe.icon, probe.at);
        EXPECT_TRUE (same (pixel, probe.expected)) << "icon " << probe.icon << " at " << probe.at.toString()
                                                   << ": " << pixel.toString() << " instead of " << probe.expected.toString();
    }

    // A new palette reaches an icon already built.
    sheet.buildPalette (juce::Colour (0xffe0c0a0));
    const auto newSurface = sheet.getPalette()[2];
    // If both themes gave the same surface, the last check would prove nothing. By the formula
    // above, the dark seed puts slot 2 at a brightness of about 0.175 and the light one at about
    // 0.625.
    ASSERT_FALSE (same (newSurface, firstSurface));
    // Icon 95 was already built and drawn in the loop above, so this tests the recolouring of an
    // existing icon, not a first build.
    const auto pixel = pixelAt (95, { 10.0f, 10.0f });
    EXPECT_TRUE (same (pixel, newSurface)) << pixel.toString() << " instead of " << newSurface.toString();
}
