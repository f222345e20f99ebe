#pragma once
#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <atomic>
#include "params/LookAndFeelIcons.h"

/** The program's own colour ids, published by StyleSheet::buildPalette. */
namespace VnColourIds
{
enum : int
{
    panelBackground   = 10000, // P2
    raisedBackground  = 10001, // P4
    highlight         = 10002, // P6
    accent            = 10005, // P7
    text              = 10006, // P8
    secondText        = 10007, // P9
    textAccent25      = 10008, // P10
    textAccent50      = 10009, // P11
    textAccent75      = 10010, // P12
    darkerRaised      = 10017, // P4 darker 0.4
    border            = 10020, // P5
    seed              = 10021, // P1
    linkText          = 10023,
    signalRed         = 10024,
    signalGreen       = 10025,
    signalBlue        = 10026,
    signalGrey        = 10027,
    signalYellow      = 10028,
    signalLightBlue   = 10029,
    signalOrangeRed   = 10030,
    accentWash        = 10031, // P10 at 0.15
    paleAccent        = 10032, // P11, lightness 0.9
    white             = 10033,
    wells             = 10034  // P3
};
}

/** Fixed divisor that turns a position in pixels into a hue rotation. */
static constexpr int hueSpread = 15000;

/** The one way the program makes fonts: every font is one of the two embedded Poppins faces
    (SemiBold, or SemiBold Italic when the style asks for italic). Family and weight requests
    are ignored. */
juce::Font makeFont (float height, int styleFlags = juce::Font::plain, float extraKerning = 0.0f);

/** The program's look-and-feel: a palette derived from one seed colour, the program's colour
    ids, the vector icon set, the embedded typefaces and the house-style drawing overrides. */
class StyleSheet : public juce::LookAndFeel_V4,
                   public IconSource,
                   public juce::DeletedAtShutdown
{
public:
    static constexpr int numIcons = 105;
    static constexpr int numPaletteSlots = 15;
    using Palette = std::array<juce::Colour, numPaletteSlots>;

    /** The process-wide pair of embedded typefaces, shared by every live StyleSheet. */
    struct Typefaces
    {
        Typefaces();
        juce::Typeface::Ptr semiBold, semiBoldItalic;
        static std::atomic<int> instancesCreated; // for diagnostics and tests
    };

    StyleSheet();
    ~StyleSheet() override;

    /** Recomputes the palette from a seed, republishes every colour id, the colour scheme
        entries, the icons and the widget colours. */
    void buildPalette (juce::Colour seed);

    /** The fifteen palette colours for a seed; no side effect. */
    static Palette makePalette (juce::Colour seed);

    /** Sets the JUCE widget colour ids from the current palette. */
    void applyWidgetColours();

    /** Makes every icon (paths, fills, strokes) follow the current palette: each one is built
        again when it is next asked for. */
    void buildIcons();

    static juce::SharedResourcePointer<Typefaces> getTypefaces() { return {}; }

    const Palette& getPalette() const noexcept              { return palette; }
    juce::Colour getPaletteColour (int slot) const noexcept  { return palette[(size_t) juce::jlimit (0, numPaletteSlots - 1, slot)]; }

    /** Icon of a fixed index (0..104); an out-of-range index gives an empty icon. Built from the
        current palette at its first use. Message thread. */
    const juce::DrawablePath& getIcon (int index) const;
    juce::Path getIconPath (int index) const override { return getIcon (index).getPath(); }

    /** The StyleSheet that is the default look-and-feel, or null when another one is. */
    static StyleSheet* getDefault();

    float contrast = 0.0f, sat = 0.0f;

    //==============================================================================
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;
    void playAlertSound() override {}

    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical,
                        int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;
    int getDefaultScrollbarWidth() override { return 10; }

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawDrawableButton (juce::Graphics&, juce::DrawableButton&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    void drawTreeviewPlusMinusBox (juce::Graphics&, const juce::Rectangle<float>& area, juce::Colour backgroundColour,
                                   bool isOpen, bool isMouseOver) override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuSectionHeader (juce::Graphics&, const juce::Rectangle<int>& area, const juce::String& sectionName) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    /** The box's text takes the whole box left of the square its arrow is drawn in (drawComboBox). */
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    void drawLabel (juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont (juce::Label&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, const juce::Slider::SliderStyle, juce::Slider&) override;
    void drawLinearSliderThumb (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                                float maxSliderPos, const juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    void drawCornerResizer (juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;
    void drawResizableFrame (juce::Graphics&, int w, int h, const juce::BorderSize<int>&) override;

    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos, juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    int getTabButtonBestWidth (juce::TabBarButton&, int tabDepth) override;

    void drawTableHeaderBackground (juce::Graphics&, juce::TableHeaderComponent&) override;
    void drawTableHeaderColumn (juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName, int columnId,
                                int width, int height, bool isMouseOver, bool isMouseDown, int columnFlags) override;

    /** The layout of a tooltip's text (shared by getTooltipBounds and drawTooltip). */
    static juce::TextLayout layoutTooltipText (const juce::String& text, float maxWidth);

private:
    juce::SharedResourcePointer<Typefaces> typefaces;
    // Icons are built one by one as they are asked for (most are never shown in a run).
    mutable std::array<juce::DrawablePath, numIcons> icons;
    mutable std::array<bool, numIcons> iconBuilt {};
    void buildIcon (int index) const;
    Palette palette;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StyleSheet)
};

/** Hue offset of a rectangle at (x, y) in its parent. */
inline float hueOffsetFor (int x, int y) noexcept { return (float) (x + y) / (float) hueSpread; }
