/*
 * Turns one seed colour into a fifteen-slot palette and publishes it as JUCE colour ids, so that
 * drawing code can look colours up by id. buildPalette runs the chain in a fixed order:
 * makePalette fills the slots, the program's ids and the colour scheme follow, then buildIcons,
 * then applyWidgetColours. The constructor runs it once with a default seed. Fonts take a separate
 * path: makeFont and getTypefaceForFont both choose between two embedded faces, held by one shared
 * Typefaces object, and look only at the italic style to do so.
 */
#include "StyleSheet.h"
#include "Windows.h"
#include "core/Notice.h"
#include <BinaryData.h>
#include <juce_audio_utils/juce_audio_utils.h>

std::atomic<int> StyleSheet::Typefaces::instancesCreated { 0 };

StyleSheet::Typefaces::Typefaces()
{
    semiBold = juce::Typeface::createSystemTypefaceFor (VornelleBinary::PoppinsSemiBold_ttf,
                                                         (size_t) VornelleBinary::PoppinsSemiBold_ttfSize);
    semiBoldItalic = juce::Typeface::createSystemTypefaceFor (VornelleBinary::PoppinsSemiBoldItalic_ttf,
                                                               (size_t) VornelleBinary::PoppinsSemiBoldItalic_ttfSize);
    // Goes up once per construction and is not lowered again, so it shows how often the shared
    // pair had to be made.
    ++instancesCreated;
}

juce::Font makeFont (float height, int styleFlags, float extraKerning)
{
    // SharedResourcePointer makes the pair for its first holder and deletes it with the last.
    // While a StyleSheet lives, this is only a reference count; with no other holder, the pair
    // would be built and dropped again at each call.
    juce::SharedResourcePointer<StyleSheet::Typefaces> faces;
    // A bold flag changes nothing, as only the italic bit is tested. The height has to be set
    // afterwards, because a Font made from a typeface starts at JUCE's default height.
    juce::Font f ((styleFlags & juce::Font::italic) != 0 ? faces->semiBoldItalic : faces->semiBold);
    f.setHeight (height);

    if (extraKerning != 0.0f)
        f.setExtraKerningFactor (extraKerning);

    if ((styleFlags & juce::Font::underlined) != 0)
        f.setUnderline (true);

    return f;
}

//==============================================================================
StyleSheet::StyleSheet()
{
    palette.fill (juce::Colour());
    DBG (" ::::::: StyleSheet()");   // debug builds only: every host and instance makes one

    // Brightness 0.1 sends the default seed through the dark branch of makePalette, where the
    // panel colour gets a brightness of about 0.1 * 0.3 + 0.1 = 0.13.
    const auto defaultSeed = juce::Colours::skyblue.withBrightness (0.1f).withSaturation (0.25f);
    buildPalette (defaultSeed);

    setDefaultSansSerifTypeface (typefaces->semiBold);

    // Notices shown from anywhere become DisplayWindows once a style sheet exists.
    installDisplayWindowNotices();
}

StyleSheet::~StyleSheet() = default;

StyleSheet* StyleSheet::getDefault()
{
    return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
}

juce::Typeface::Ptr StyleSheet::getTypefaceForFont (const juce::Font& f)
{
    // While this is the default look-and-feel, JUCE asks here for the face behind a Font, so fonts
    // made without makeFont also end up in one of the two faces.
    return f.isItalic() ? typefaces->semiBoldItalic : typefaces->semiBold;
}

//==============================================================================
StyleSheet::Palette StyleSheet::makePalette (juce::Colour seed)
{
    Palette p;
    p.fill (juce::Colour());

    // Any transparency in the seed is dropped here, so the surfaces derived from it are opaque.
    p[1] = seed.withAlpha (1.0f);
    p[0] = seed.withAlpha (1.0f);

    const float b = p[1].getBrightness();
    const float s = p[1].getSaturation();

    if (b >= 0.5f)
    {
        // Light seeds are squeezed into a brightness of 0.5 to 0.665: a seed at 0.8 gives 0.3 *
        // 0.33 + 0.5, about 0.6. The slots after it then step darker, each raised surface starting
        // from the one before.
        p[2] = p[1].withBrightness ((float) (((double) b - 0.5) * 0.33 + 0.5));
        p[3] = p[2].withMultipliedBrightness (0.3f);
        p[4] = p[2].darker (0.1f);
        p[5] = p[4].darker (0.25f);
        p[6] = p[5].darker (0.4f);
    }
    else
    {
        // Dark seeds land between 0.1 and 0.25: a seed at 0.4 gives 0.22. Here the raised surfaces
        // step brighter instead, so they stand out from the panel in both branches.
        p[2] = p[1].withBrightness ((float) ((double) b * 0.3 + 0.1));
        p[3] = p[2].darker (0.25f);
        p[4] = p[2].brighter (0.1f);
        p[5] = p[4].brighter (0.25f);
        p[6] = p[5].brighter (0.1f);
    }

    // Taken from p[5] before its hue and saturation are changed below; moving this line down would
    // tint the text differently. Lightness 0.95 keeps text near white for light and dark seeds
    // alike.
    p[8] = p[5].withLightness (0.95f).withAlpha (0.9f);
    p[9] = p[8];

    // brighter() mixes towards white and washes colour out, so saturation is set again from the
    // seed's. The small hue turns keep the surfaces from being plain shades of one colour.
    p[6] = p[6].withSaturation (s);
    p[5] = p[5].withSaturation (s * 0.8f).withRotatedHue (0.02f);
    p[4] = p[4].withSaturation (s * 0.8f).withRotatedHue (0.02f);
    p[2] = p[2].withSaturation (s * 0.6f).withRotatedHue (0.04f);
    p[3] = p[3].withSaturation (s * 0.6f).withRotatedHue (0.04f);

    // A greyish seed still gets a visible accent: a saturation of 0.2 is raised to 0.5, while 0.7
    // stays as it is.
    const float accentSat = juce::jlimit (0.5f, 1.0f, s);
    // Half a turn gives the hue opposite the seed's, and the fixed brightness makes the accent
    // independent of how dark the seed is.
    const auto a = p[1].withRotatedHue (0.5f).withSaturation (accentSat).withBrightness (0.8f);
    p[7] = a.interpolatedWith (juce::Colours::goldenrod, 0.15f);

    // Steps from text to accent. Alpha is blended too, from 0.9 towards 1.
    p[10] = p[8].interpolatedWith (p[7], 0.25f);
    p[11] = p[8].interpolatedWith (p[7], 0.5f);
    p[12] = p[8].interpolatedWith (p[7], 0.75f);

    p[13] = p[8];
    p[14] = p[5];
    return p;
}

void StyleSheet::buildPalette (juce::Colour seed)
{
    DBG ("COLOR " << seed.toString());
    // Must come first: everything below, including applyWidgetColours, reads the member and not
    // the seed.
    palette = makePalette (seed);
    DBG ("PALETTE BUILT");

    const auto& p = palette;
    using namespace VnColourIds;

    // The id needs its namespace here because the parameter of the same name hides it.
    setColour (VnColourIds::seed, p[1]);
    setColour (panelBackground, p[2]);
    setColour (raisedBackground, p[4]);
    setColour (border, p[5]);
    setColour (highlight, p[6]);
    setColour (accent, p[7]);
    setColour (text, p[8]);
    setColour (secondText, p[9]);
    setColour (textAccent25, p[10]);
    setColour (textAccent50, p[11]);
    setColour (textAccent75, p[12]);
    setColour (VnColourIds::white, juce::Colours::white);
    setColour (linkText, juce::Colour (0xffaaaaee).interpolatedWith (p[8], 0.3f));
    setColour (wells, p[3]);
    setColour (signalRed, juce::Colours::red);
    setColour (signalOrangeRed, juce::Colours::orangered);
    setColour (signalGreen, juce::Colours::green);
    setColour (signalBlue, juce::Colours::blue);
    setColour (signalGrey, juce::Colours::grey);
    setColour (signalYellow, juce::Colours::yellow);
    setColour (signalLightBlue, juce::Colours::lightblue);
    setColour (accentWash, p[10].withAlpha (0.15f));
    setColour (paleAccent, p[11].withLightness (0.9f));
    setColour (darkerRaised, p[4].darker (0.4f));

    // Changed in place through the reference. Calling setColourScheme instead would also make JUCE
    // reset its widget colour ids.
    auto& scheme = getCurrentColourScheme();
    using UI = juce::LookAndFeel_V4::ColourScheme::UIColour;
    scheme.setUIColour (UI::windowBackground, p[2]);
    scheme.setUIColour (UI::widgetBackground, p[2]);
    scheme.setUIColour (UI::menuText, p[8]);
    scheme.setUIColour (UI::defaultText, juce::Colours::yellow);
    scheme.setUIColour (UI::defaultFill, juce::Colours::green);
    scheme.setUIColour (UI::menuBackground, juce::Colours::green);

    // These two follow the new palette, so they come last; applyWidgetColours also needs the
    // linkText id set above.
    buildIcons();
    applyWidgetColours();
}

void StyleSheet::applyWidgetColours()
{
    // Replaces JUCE's stock widget colours, so a component with no colour of its own follows the
    // palette. Setting a colour on a look-and-feel repaints nothing by itself.
    const auto& p = palette;
    const auto clear = juce::Colour();

    setColour (juce::TextButton::buttonColourId, p[5].withAlpha (0.5f));
    setColour (juce::TextButton::buttonOnColourId, p[5]);
    setColour (juce::TextButton::textColourOffId, p[8]);
    setColour (juce::TextButton::textColourOnId, p[8].withMultipliedBrightness (1.3f));

    setColour (juce::TextEditor::backgroundColourId, p[2]);
    setColour (juce::TextEditor::textColourId, p[8]);
    setColour (juce::TextEditor::highlightColourId, p[8].withAlpha (0.4f));
    setColour (juce::TextEditor::highlightedTextColourId, p[8]);
    setColour (juce::TextEditor::outlineColourId, p[5]);
    setColour (juce::TextEditor::focusedOutlineColourId, p[6]);
    setColour (juce::CaretComponent::caretColourId, p[8]);

    setColour (juce::Label::backgroundColourId, clear);
    setColour (juce::Label::textColourId, p[8]);
    // A fully transparent outline makes drawLabel skip its border.
    setColour (juce::Label::outlineColourId, clear);

    setColour (juce::ListBox::backgroundColourId, p[3]);
    setColour (juce::ListBox::outlineColourId, p[6]);
    setColour (juce::ListBox::textColourId, p[8]);

    setColour (juce::ComboBox::backgroundColourId, p[3].withAlpha (0.75f));
    setColour (juce::ComboBox::textColourId, p[8].withBrightness (0.8f));
    setColour (juce::ComboBox::outlineColourId, p[6]);
    setColour (juce::ComboBox::buttonColourId, p[6]);
    setColour (juce::ComboBox::arrowColourId, p[5]);

    setColour (juce::PopupMenu::backgroundColourId, p[3].withAlpha (0.99f));
    setColour (juce::PopupMenu::textColourId, p[8]);
    setColour (juce::PopupMenu::headerTextColourId, p[8].brighter (0.4f));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, p[6].withAlpha (0.5f));
    setColour (juce::PopupMenu::highlightedTextColourId, p[8].brighter (0.4f));

    setColour (juce::Slider::backgroundColourId, p[3]);
    setColour (juce::Slider::thumbColourId, p[2].withBrightness (0.8f));
    setColour (juce::Slider::trackColourId, p[2].withBrightness (0.66f));
    setColour (juce::Slider::rotarySliderFillColourId, p[4].brighter (0.4f));
    setColour (juce::Slider::rotarySliderOutlineColourId, p[4].brighter (0.4f));
    setColour (juce::Slider::textBoxTextColourId, p[8].darker (0.4f).withAlpha (0.85f));
    setColour (juce::Slider::textBoxHighlightColourId, p[8].darker (0.4f).withAlpha (0.85f));
    setColour (juce::Slider::textBoxBackgroundColourId, p[2].darker (0.4f).withAlpha (0.85f));
    setColour (juce::Slider::textBoxOutlineColourId, p[5].darker (0.4f).withAlpha (0.85f));

    setColour (juce::ScrollBar::backgroundColourId, clear);
    setColour (juce::ScrollBar::thumbColourId, p[5]);
    // Even a clear colour counts as specified, so drawScrollbar takes the branch that uses it.
    setColour (juce::ScrollBar::trackColourId, clear);

    setColour (juce::TreeView::backgroundColourId, p[4]);
    setColour (juce::TreeView::selectedItemBackgroundColourId, p[5]);
    setColour (juce::TreeView::oddItemsColourId, p[4].withRotatedHue (0.02f));
    setColour (juce::TreeView::evenItemsColourId, p[4].withRotatedHue (-0.02f));

    setColour (juce::DirectoryContentsDisplayComponent::highlightColourId, p[4]);
    setColour (juce::DirectoryContentsDisplayComponent::textColourId, p[8].withBrightness (0.8f));
    setColour (juce::FileChooserDialogBox::titleTextColourId, p[8]);
    setColour (juce::FileSearchPathListComponent::backgroundColourId, p[5]);
    setColour (juce::ResizableWindow::backgroundColourId, p[5]);
    setColour (juce::DocumentWindow::textColourId, p[8]);

    setColour (juce::AlertWindow::backgroundColourId, p[2]);
    setColour (juce::AlertWindow::textColourId, p[8]);
    setColour (juce::AlertWindow::outlineColourId, p[5]);
    setColour (juce::ProgressBar::backgroundColourId, p[2]);

    setColour (juce::TooltipWindow::backgroundColourId, p[2]);
    setColour (juce::TooltipWindow::textColourId, p[8]);
    setColour (juce::TooltipWindow::outlineColourId, p[5]);

    setColour (juce::TabbedButtonBar::tabOutlineColourId, p[4]);
    setColour (juce::TabbedButtonBar::tabTextColourId, p[8]);
    setColour (juce::TabbedButtonBar::frontOutlineColourId, p[4].withMultipliedBrightness (1.3f));
    setColour (juce::TabbedButtonBar::frontTextColourId, p[7]);
    setColour (juce::TabbedComponent::backgroundColourId, clear);
    setColour (juce::TabbedComponent::outlineColourId, clear);

    // Only hue and saturation follow the palette; the fixed brightness keeps white keys light and
    // black keys dark for any seed.
    setColour (juce::MidiKeyboardComponent::whiteNoteColourId, p[5].withBrightness (0.75f));
    setColour (juce::MidiKeyboardComponent::blackNoteColourId, p[5].withBrightness (0.1f));
    setColour (juce::MidiKeyboardComponent::keySeparatorLineColourId, p[3].withAlpha (0.5f));
    setColour (juce::MidiKeyboardComponent::shadowColourId, p[3].withAlpha (0.5f));
    setColour (juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId, p[7].withAlpha (0.4f));
    setColour (juce::MidiKeyboardComponent::keyDownOverlayColourId, p[7].withAlpha (0.7f));
    setColour (juce::MidiKeyboardComponent::upDownButtonBackgroundColourId, p[4]);
    setColour (juce::MidiKeyboardComponent::upDownButtonArrowColourId, p[8]);

    // Read back from this look-and-feel, so buildPalette must have set it before; JUCE asserts on
    // an unknown id and returns black.
    setColour (juce::HyperlinkButton::textColourId, findColour (VnColourIds::linkText));
}
