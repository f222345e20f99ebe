#include "EditorTestSupport.h"
#include "editor/AP_Editor.h"
#include "editor/KeyRepeat.h"
#include "editor/Windows.h"
#include "controls/ModRow.h"
#include "controls/QM_Slider.h"
#include "editor/VornelleUI.h"
#include "core/Vornelle_AP.h"
#include "core/MySharedData.h"
#include "params/ParameterValueObject.h"
#include "launchpad/FakeMidiPorts.h"
#include "launchpad/PlayerTestSupport.h"
#include "online/ApiStandIn.h"
#include "online/API_Adaptor.h"
#include "standalone/TestXServer.h"

using vntest::pumpMessages;

namespace
{
struct EditorFixture : vntest::StyleSheetTest
{
    void SetUp() override
    {
        StyleSheetTest::SetUp();
        ports.setOutputs ({ "Launchpad X" });
        processor = std::make_unique<Vornelle_AP>();
        EXPECT_TRUE (vntest::startPlayer (*processor, playHead));
        // Each test starts from no stored size.
        processor->getSharedDataRef()->getSettings (processor->getName()).removeProperty ("width", nullptr);
    }

    void TearDown() override
    {
        processor.reset();
        StyleSheetTest::TearDown();
    }

    std::unique_ptr<AP_Editor> open()
    {
        auto* e = dynamic_cast<AP_Editor*> (processor->createEditor());
        EXPECT_NE (e, nullptr);
        return std::unique_ptr<AP_Editor> (e);
    }

    void close (std::unique_ptr<AP_Editor>& e)
    {
        processor->editorBeingDeleted (e.get());
        e.reset();
    }

    /** Ends the processor and hands its state to a new one, as a host does across a restart; true
        once the new one has applied it and `restored` holds. `meanwhile` runs while no processor is. */
    bool nextProcessorWithTheState (const std::function<bool()>& restored, const std::function<void()>& meanwhile = {})
    {
        juce::MemoryBlock state;
        processor->getStateInformation (state);
        processor->releaseResources();
        processor.reset();
        vntest::pumpMessages (10);
        if (meanwhile)
            meanwhile();

        processor = std::make_unique<Vornelle_AP>();
        if (! vntest::startPlayer (*processor, playHead))
            return false;
        processor->setStateInformation (state.getData(), (int) state.getSize());
        return vntest::pumpUntil ([&] { return ! processor->isBusy() && restored(); });
    }


    vntest::FakeMidiPorts ports;
    vntest::StillPlayHead playHead;
    std::unique_ptr<Vornelle_AP> processor;
};
} // namespace

TEST_F (EditorFixture, OpensAtTheLayoutsNaturalSizeAroundTheLaunchpadPage)
{
    auto editor = open();
    auto* page = dynamic_cast<VornelleUI*> (editor->layout.getPage());
    ASSERT_NE (page, nullptr);
    EXPECT_FALSE (editor->layout.presetControlsVisible);
    EXPECT_EQ (editor->layout.getBaseWidth(), 750.0f);
    // With no stored size it opens at the page's width, the layout scaled to fit it.
    EXPECT_EQ (editor->layout.getWidth(), 758);
    const float s = (750.0f - 8.0f) / 750.0f;
    EXPECT_EQ (editor->getWidth(), 750);
    EXPECT_EQ (editor->getHeight(), (int) ((float) editor->layout.getHeight() * s + 4.0f));
    EXPECT_NEAR (editor->layout.getTransform().getScaleFactor(), s, 0.001f);
    EXPECT_TRUE (editor->isResizable());
    // The usage session (a web request) waits for the editor's first frame.
    EXPECT_FALSE (processor->usageSessionReported);

    const auto img = vntest::render (*editor);
    vntest::savePng (img, "editor-natural");
    EXPECT_TRUE (vntest::pumpUntil ([&] { return processor->usageSessionReported; }));
    // The page's grid is drawn under the top bar: a pad's colour at the centre of pad 27.
    const auto padArea = page->grid->pads[27]->getScreenBounds();
    EXPECT_FALSE (padArea.isEmpty());
    close (editor);
}

TEST_F (EditorFixture, ScalesTheLayoutToItsWidthAndSnapsBackBelowTheThreshold)
{
    auto editor = open();
    const float base = editor->layout.getBaseWidth();
    const int layoutH = editor->layout.getHeight();

    struct Case { float scale; bool scaled; };
    const Case cases[] = { { 1.0f, true }, { 1.5f, true }, { 0.9851f, true }, { 0.984f, false }, { 2.0f, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.scale);
        const int width = (int) std::ceil (base * c.scale) + 8;
        editor->setSize (width, 400);
        if (c.scaled)
        {
            const float s = (float) (width - 8) / base;
            EXPECT_EQ (editor->getWidth(), width);
            EXPECT_EQ (editor->getHeight(), (int) ((float) layoutH * s + 4.0f));
            EXPECT_NEAR (editor->layout.getTransform().getScaleFactor(), s, 0.001f);
        }
        else
        {
            EXPECT_EQ (editor->getBounds().getWidth(), editor->layout.getWidth());
            EXPECT_EQ (editor->getHeight(), layoutH);
            EXPECT_TRUE (editor->layout.getTransform().isIdentity());
        }
    }

    editor->setSize ((int) (base * 1.5f) + 8, 10);
    const auto img = vntest::render (*editor);
    vntest::savePng (img, "editor-scaled");
    EXPECT_EQ (img.getWidth(), editor->getWidth());
    close (editor);
}

TEST_F (EditorFixture, TheLightAndGrainLieOverTheScaledLayoutAndBeneathTheResizeCorner)
{
    auto editor = open();
    editor->setSize ((int) (editor->layout.getBaseWidth() * 1.3f) + 8, 400);   // the layout scaled by 1.3

    const auto layoutArea = editor->getLocalArea (&editor->layout, editor->layout.getLocalBounds().toFloat());
    EXPECT_EQ (editor->surface.getBounds(), layoutArea.getSmallestIntegerContainer());

    juce::Component* corner = nullptr;
    for (auto* child : editor->getChildren())
        if (dynamic_cast<juce::ResizableCornerComponent*> (child) != nullptr)
            corner = child;
    ASSERT_NE (corner, nullptr);
    EXPECT_EQ (editor->getIndexOfChildComponent (&editor->surface), editor->getIndexOfChildComponent (&editor->layout) + 1);
    EXPECT_GT (editor->getIndexOfChildComponent (corner), editor->getIndexOfChildComponent (&editor->surface));   // drawn over it

    // It tints the whole layout, its middle and its corners alike, on a plain screen and a dense one
    // (where it is made at twice the size).
    for (const float scale : { 1.0f, 2.0f })
    {
        const auto withSurface = editor->createComponentSnapshot (editor->getLocalBounds(), true, scale);
        editor->surface.setVisible (false);
        const auto without = editor->createComponentSnapshot (editor->getLocalBounds(), true, scale);
        editor->surface.setVisible (true);
        ASSERT_EQ (withSurface.getWidth(), juce::roundToInt ((float) editor->getWidth() * scale));

        const auto inner = (layoutArea.getSmallestIntegerContainer().getIntersection (editor->getLocalBounds()).toFloat() * scale)
                               .toNearestInt().reduced (2);
        // Around each place, not at one pixel: what lies under a single pixel (a lit pad, a pure
        // black) depends on the size the editor opened at, which depends on the screen.
        const auto tintedAround = [&] (juce::Point<int> at)
        {
            for (int dy = -6; dy <= 6; ++dy)
                for (int dx = -6; dx <= 6; ++dx)
                {
                    const auto p = at + juce::Point<int> (dx, dy);
                    if (inner.contains (p) && withSurface.getPixelAt (p.x, p.y) != without.getPixelAt (p.x, p.y))
                        return true;
                }
            return false;
        };
        for (auto at : { inner.getCentre(), inner.getTopLeft(), inner.getBottomRight() - juce::Point<int> (40, 40), inner.getTopRight() - juce::Point<int> (1, 0) })
            EXPECT_TRUE (tintedAround (at)) << scale << " " << at.toString();
    }

    close (editor);
}

// The layout's grain as the editor paints it: on a plain screen and on a dense one it darkens the
// pixels of the texture's dark texels by one step and leaves the rest, the texture tiled at the screen's
// own pixels (so finer on the dense one); above two and a half pixels to the point, where it could no
// longer be seen, it is left out.
TEST_F (EditorFixture, TheLayoutsGrainAtEachPixelScale)
{
    auto editor = open();
    auto shared = processor->getSharedDataRef();
    const auto texture = shared->noiseTexture;
    ASSERT_TRUE (texture.isValid());
    const juce::Image::BitmapData texels (texture, juce::Image::BitmapData::readOnly);

    // Where the layout lies, in the editor's points.
    const auto layoutArea = editor->getLocalArea (&editor->layout, editor->layout.getLocalBounds().toFloat())
                                .getSmallestIntegerContainer().getIntersection (editor->getLocalBounds());

    struct Case { float scale; bool grained; };
    for (const auto c : { Case { 1.0f, true }, Case { 2.0f, true }, Case { 3.0f, false } })
    {
        SCOPED_TRACE (c.scale);
        const auto snapshot = [&] {
            editor->layout.markTextureDirty();
            return editor->createComponentSnapshot (editor->getLocalBounds(), true, c.scale);
        };
        const auto grained = snapshot();
        shared->noiseTexture = {};
        const auto plain = snapshot();
        shared->noiseTexture = texture;

        // The texture starts at the layout's top left, in the snapshot's pixels.
        const auto origin = (layoutArea.getPosition().toFloat() * c.scale).roundToInt();
        const auto inner = (layoutArea.toFloat() * c.scale).getSmallestIntegerContainer().reduced (2);

        const juce::Image::BitmapData a (grained, juce::Image::BitmapData::readOnly), b (plain, juce::Image::BitmapData::readOnly);
        int onDark = 0, numDarkened = 0, otherwiseChanged = 0;
        juce::Image steps (juce::Image::RGB, grained.getWidth(), grained.getHeight(), true);
        for (int y = inner.getY(); y < inner.getBottom(); ++y)
            for (int x = inner.getX(); x < inner.getRight(); ++x)
            {
                const bool dark = texels.getLinePointer ((y - origin.y) % texels.height)[((x - origin.x) % texels.width) * texels.pixelStride] < 128;
                const auto* p = a.getPixelPointer (x, y);
                const auto* q = b.getPixelPointer (x, y);
                // A step off each colour channel (one the layer leaves at nothing keeps its value).
                bool darker = false, stepOrSame = true, same = true;
                for (int k = 0; k < 3; ++k)
                {
                    darker = darker || (int) p[k] == (int) q[k] - 1;
                    stepOrSame = stepOrSame && ((int) p[k] == (int) q[k] - 1 || p[k] == q[k]);
                    same = same && p[k] == q[k];
                }
                const bool darkened = dark && darker && stepOrSame;
                onDark += dark ? 1 : 0;
                numDarkened += darkened ? 1 : 0;
                otherwiseChanged += ! same && ! darkened ? 1 : 0;
                if (! same)
                    steps.setPixelAt (x, y, darkened ? juce::Colours::white : juce::Colours::red);
            }
        vntest::savePng (steps, "layout-grain-x" + juce::String (c.scale));

        std::cout << "[ grain ] x" << c.scale << ": " << numDarkened << " of " << onDark << " pixels of dark texels darkened, "
                  << otherwiseChanged << " others changed" << std::endl;
        EXPECT_EQ (otherwiseChanged, 0);
        if (c.grained)
            EXPECT_GT (numDarkened, onDark * 9 / 10) << "the grain is there";
        else
            EXPECT_EQ (numDarkened, 0) << "no grain this dense";
    }

    close (editor);
}

TEST_F (EditorFixture, SettingsFileKeepsSeedAndSizeAfterCloseAndTheNextEditorRestoresThem)
{
    const auto seed = juce::Colour (0xff803020);
    auto editor = open();
    sheet->buildPalette (seed);   // as the colour page does
    const int width = (int) (editor->layout.getBaseWidth() * 1.2f) + 8;
    editor->setSize (width, 100);
    const int height = editor->getHeight();
    close (editor);

    processor->saveSettings();
    bool corrupt = false;
    const auto onDisk = MySharedData::readTreeFromFile (MySharedData::getSettingsFile (processor->getName()), corrupt);
    ASSERT_TRUE (onDisk.isValid());
    EXPECT_EQ (onDisk.getProperty ("UISeedColor").toString(), seed.toString());
    EXPECT_EQ ((int) onDisk.getProperty ("width"), width);
    EXPECT_EQ ((int) onDisk.getProperty ("height"), height);

    // Another palette in between; the next editor brings the stored one back at the stored size.
    sheet->buildPalette (juce::Colours::darkgreen);
    auto again = open();
    EXPECT_EQ (juce::LookAndFeel::getDefaultLookAndFeel().findColour (VnColourIds::seed), seed);
    EXPECT_EQ (again->getWidth(), width);
    EXPECT_EQ (again->getHeight(), height);
    close (again);
}

TEST_F (EditorFixture, PlainCharacterKeysStayInTheEditor)
{
    auto editor = open();
    struct Case { juce::KeyPress key; bool consumed; };
    const Case cases[] = {
        { juce::KeyPress ('a'), true },
        { juce::KeyPress ('7'), true },
        { juce::KeyPress (juce::KeyPress::F1Key), false },
        { juce::KeyPress (juce::KeyPress::leftKey), false },
        { juce::KeyPress (juce::KeyPress::spaceKey), false },
        { juce::KeyPress ('a', juce::ModifierKeys::shiftModifier, 'A'), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (editor->keyPressed (c.key), c.consumed) << c.key.getTextDescription();
    close (editor);
}

TEST_F (EditorFixture, LiveModeTurnsAnyPressIntoAPressOfTheEnableParameter)
{
    auto editor = open();
    auto* page = dynamic_cast<VornelleUI*> (editor->layout.getPage());
    ASSERT_NE (page, nullptr);
    auto& pad = *page->grid->pads[5];

    processor->intPlugEnabled.setNormalisedValue (0.0f, false);
    processor->live.setNormalisedValue (1.0f, false);
    editor->mouseDown (vntest::mouseAt (pad, { 3.0f, 3.0f }, true));
    EXPECT_EQ (processor->intPlugEnabled.getCurrentValue(), 1.0f);
    editor->mouseUp (vntest::mouseAt (pad, { 3.0f, 3.0f }, false));
    EXPECT_EQ (processor->intPlugEnabled.getCurrentValue(), 0.0f);

    processor->live.setNormalisedValue (0.5f, false);
    editor->mouseDown (vntest::mouseAt (pad, { 3.0f, 3.0f }, true));
    EXPECT_EQ (processor->intPlugEnabled.getCurrentValue(), 0.0f);
    editor->mouseUp (vntest::mouseAt (pad, { 3.0f, 3.0f }, false));
    processor->live.setNormalisedValue (0.0f, false);
    processor->intPlugEnabled.setNormalisedValue (1.0f, false);
    close (editor);
}

TEST_F (EditorFixture, LiveModeOnThenOffLeavesTheProcessorEnabled)
{
    auto editor = open();
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);
    auto* peer = editor->getPeer();
    ASSERT_NE (peer, nullptr);

    // Clicks on the live button as the user makes them, through the window's own mouse handling.
    auto& liveButton = *editor->layout.liveButton;
    auto click = [&]
    {
        const auto where = editor->getLocalPoint (&liveButton, liveButton.getLocalBounds().getCentre()).toFloat();
        const auto now = juce::Time::currentTimeMillis();
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, where,
                                juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, now);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, where, juce::ModifierKeys(), 0.0f, 0.0f, now + 10);
        pumpMessages (50);
    };

    ASSERT_EQ (processor->intPlugEnabled.getCurrentValue(), 1.0f);
    click();
    ASSERT_EQ (processor->live.getCurrentValue(), 1.0f);
    EXPECT_TRUE (vntest::pumpUntil ([&] { return editor->layout.getTopBarState() == 2; }));

    click();
    ASSERT_EQ (processor->live.getCurrentValue(), 0.0f);
    EXPECT_EQ (processor->intPlugEnabled.getCurrentValue(), 1.0f);
    EXPECT_EQ (processor->intPlugEnabled.buttonMode.load(), 1);
    // Back to the plain top bar, not the dimmed look of a switched-off processor.
    EXPECT_TRUE (vntest::pumpUntil ([&] { return editor->layout.getTopBarState() == 0; }));

    editor->removeFromDesktop();
    close (editor);
}

TEST_F (EditorFixture, AStoredSizeTallerThanEveryDisplayIsShrunkToFit)
{
    int tallest = 0;
    for (auto& d : juce::Desktop::getInstance().getDisplays().displays)
        tallest = juce::jmax (tallest, d.userArea.getHeight());
    ASSERT_GT (tallest, 0);

    auto settings = processor->getSharedDataRef()->getSettings (processor->getName());
    settings.setProperty ("width", 1800, nullptr);
    auto editor = open();
    EXPECT_LE (editor->getHeight(), tallest);
    EXPECT_GE (editor->getHeight(), (int) (0.9 * tallest));
    close (editor);

    // A stored width of 0 keeps the layout's own size.
    settings.setProperty ("width", 0, nullptr);
    editor = open();
    EXPECT_EQ (editor->getWidth(), editor->layout.getWidth());
    close (editor);
}

TEST_F (EditorFixture, TheUsageSessionGoesOutAMomentAfterTheFirstFrameOrWhenTheEditorCloses)
{
    // The report (and the HTTP library its request opens) waits until the window is up; an editor
    // closed before then still reports the session it started.
    vntest::ApiStandIn server;
    ASSERT_TRUE (server.isRunning()) << "the stand-in server needs python3";
    const auto sessions = [&server] { return server.requestsTo ("usage/start_session/").size(); };

    for (const bool closeAtOnce : { false, true })
    {
        SCOPED_TRACE (closeAtOnce ? "closed after its first frame" : "left open");
        processor.reset();
        server.reset();
        API_Adaptor::resetOncePerModuleReports();
        processor = std::make_unique<Vornelle_AP>();
        ASSERT_TRUE (vntest::startPlayer (*processor, playHead));

        auto editor = open();
        editor->setVisible (true);
        (void) editor->createComponentSnapshot (editor->getLocalBounds());   // its first frame

        if (closeAtOnce)
        {
            close (editor);
        }
        else
        {
            pumpMessages (300);
            EXPECT_EQ (sessions(), 0);
        }

        EXPECT_TRUE (vntest::pumpUntil ([&] { return sessions() > 0; }));
        pumpMessages (100);
        EXPECT_EQ (sessions(), 1);

        if (editor != nullptr)
            close (editor);
    }
}

namespace
{
/** Puts the processor's settings tree (and its file) back as they were: keys mapped by a test stay
    out of the tests after it. */
struct KeptSettings
{
    explicit KeptSettings (Vornelle_AP& p) : shared (p.getSharedDataRef()), name (p.getName()),
                                             kept (shared->getSettings (name).createCopy()) {}
    ~KeptSettings()
    {
        shared->getSettings (name).copyPropertiesAndChildrenFrom (kept, nullptr);
        shared->saveSettingsTree (name);
    }

    std::shared_ptr<MySharedData> shared;
    juce::String name;
    juce::ValueTree kept;
};

/** Maps a key to a parameter as "Add Keyboard Trigger" and the next key press do. */
void learnKey (AP_Editor& editor, MidiParam& param, juce::juce_wchar key)
{
    param.setKeyLearning (true);
    EXPECT_TRUE (editor.layout.keyPressed (juce::KeyPress ((int) key))) << param.getLearnerName();
    editor.layout.keyStateChanged (false);   // let go (no key is down on this display)
}

MidiParam* firstKnobOf (const AutoMod::Ptr& mod)
{
    const auto knobs = mod != nullptr ? mod->getKnobParams() : juce::Array<MidiParam*>();
    return knobs.isEmpty() ? nullptr : knobs.getFirst();
}
} // namespace

// Every control whose menu offers "Add Keyboard Trigger" takes the key: a toggle turns over at each
// press (its release changes nothing), a knob goes to the top of its range while its key is held and
// to the bottom when it is let go.
TEST_F (EditorFixture, KnobsAndTogglesTakeAKeyAndFollowIt)
{
    const KeptSettings keptSettings (*processor);
    auto editor = open();
    auto* rate = firstKnobOf (processor->addMod (AutoMod::typeLFO));
    processor->addMetaMod();
    auto* meta = firstKnobOf (processor->addMetaMod());
    ASSERT_NE (rate, nullptr);
    ASSERT_NE (meta, nullptr);

    struct Case { const char* what; MidiParam* param; juce::juce_wchar key; bool toggle; };
    const Case cases[] = {
        { "power",     &processor->intPlugEnabled, 'k', true },
        { "Live",      &processor->live,           'j', true },
        { "LFO rate",  rate,                        'r', false },
        { "meta knob", meta,                        'm', false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        learnKey (*editor, *c.param, c.key);
        ASSERT_EQ (c.param->getMappedKey().getKeyCode(), (int) c.key);

        const float before = c.param->getValue();
        EXPECT_TRUE (editor->layout.keyPressed (juce::KeyPress ((int) c.key)));
        EXPECT_EQ (c.param->getValue(), c.toggle ? 1.0f - before : 1.0f);
        editor->layout.keyStateChanged (false);
        EXPECT_EQ (c.param->getValue(), c.toggle ? 1.0f - before : 0.0f);

        if (c.toggle)
        {
            EXPECT_TRUE (editor->layout.keyPressed (juce::KeyPress ((int) c.key)));
            editor->layout.keyStateChanged (false);
            EXPECT_EQ (c.param->getValue(), before) << "a second press turns it back";
        }
    }
    close (editor);
}

// A key change lets go of the keys pressed in the program that are up now, and of nothing else: a
// pad held another way (the mouse, MIDI) with a key of its own stays held.
TEST_F (EditorFixture, AKeyChangeLetsGoOnlyOfKeysPressedInTheProgram)
{
    const KeptSettings keptSettings (*processor);
    auto editor = open();
    auto& heldByMouse = *processor->getPad (3);
    auto& played = *processor->getPad (4);
    learnKey (*editor, heldByMouse, 'a');
    learnKey (*editor, played, 'b');

    heldByMouse.beginGesture();
    heldByMouse.setNormalisedValue (1.0f, true);
    EXPECT_TRUE (editor->layout.keyPressed (juce::KeyPress ('b')));
    EXPECT_EQ (played.getValue(), 1.0f);

    editor->layout.keyStateChanged (false);
    EXPECT_EQ (played.getValue(), 0.0f);
    EXPECT_EQ (heldByMouse.getValue(), 1.0f) << "a key never pressed here let go of its pad";
    heldByMouse.setNormalisedValue (0.0f, true);
    heldByMouse.endGesture();
    close (editor);
}

// A key held while the keyboard goes to another program is let go of at the next poll: its release
// goes to that program. While the program keeps the keyboard, the polls and a window of the program
// closing leave it held. A key read
// back from its description (an upper-case letter) is let go of when the lower-case one comes up.
TEST_F (EditorFixture, AKeyHeldWhileTheProgramLosesTheKeyboardLetsGoOfItsPad)
{
    const KeptSettings keptSettings (*processor);
    auto editor = open();
    auto& pad = *processor->getPad (6);
    pad.setMappedKey (juce::KeyPress::createFromDescription ("G"));

    std::atomic<bool> foreground { true };
    int polls = 0;
    editor->layout.programInForeground = [&] { ++polls; return foreground.load(); };

    EXPECT_TRUE (editor->layout.keyPressed (juce::KeyPress ('g')));
    EXPECT_EQ (pad.getValue(), 1.0f);
    ASSERT_TRUE (vntest::pumpUntil ([&] { return polls >= 3; }));
    EXPECT_EQ (pad.getValue(), 1.0f) << "let go while the program had the keyboard";

    // A window of the program closing (a notice fading, a tip) tells of a focus change, to no
    // component here: the program keeps the keyboard, and the key stays held.
    {
        juce::Component notice;
        notice.setBounds (0, 0, 40, 40);
        notice.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    }
    pumpMessages();
    EXPECT_EQ (pad.getValue(), 1.0f) << "let go as a window of the program closed";

    foreground = false;
    EXPECT_TRUE (vntest::pumpUntil ([&] { return pad.getValue() == 0.0f; })) << "still held once the keyboard went";
    EXPECT_TRUE (editor->layout.getHeldKeys().isEmpty());

    // Held again and let go here.
    foreground = true;
    EXPECT_TRUE (editor->layout.keyPressed (juce::KeyPress ('g')));
    EXPECT_EQ (pad.getValue(), 1.0f);
    editor->layout.keyStateChanged (false);
    EXPECT_EQ (pad.getValue(), 0.0f) << "the restored upper-case key was not let go";
    close (editor);
}

// The keys and MIDI triggers learned by each kind of control come back in the next processor: the
// pads and outer buttons, Live and power and the meta knobs from the settings (the meta knobs by
// position), the rack's knobs from the session.
TEST_F (EditorFixture, KeysAndTriggersOfEveryKindOfControlComeBackInTheNextProcessor)
{
    const KeptSettings keptSettings (*processor);
    const int metaIndex = 1;
    {
        auto editor = open();
        auto* rate = firstKnobOf (processor->addMod (AutoMod::typeLFO));
        MidiParam* meta = nullptr;
        for (int i = 0; i <= metaIndex; ++i)
            meta = firstKnobOf (processor->addMetaMod());
        ASSERT_NE (rate, nullptr);
        ASSERT_NE (meta, nullptr);

        learnKey (*editor, *processor->getPad (5), 'g');
        learnKey (*editor, *processor->getRightButton (2), 'h');
        learnKey (*editor, processor->live, 'j');
        learnKey (*editor, processor->intPlugEnabled, 'k');
        learnKey (*editor, *meta, 'm');
        learnKey (*editor, *rate, 'r');
        processor->getPad (5)->addMapping (MidiMapEntry (juce::MidiMessage::controllerEvent (3, 40, 100)));
        processor->getRightButton (2)->addMapping (MidiMapEntry (juce::MidiMessage::noteOn (4, 20, 1.0f)));
        close (editor);
    }

    // Between the two, the settings file holds them.
    juce::ValueTree file;
    AutoMod::Ptr lfo;
    ASSERT_TRUE (nextProcessorWithTheState ([&]
    {
        for (int i = 0; i < processor->mods.size(); ++i)
            if (auto m = processor->mods[i]; m != nullptr && m->getModType() == AutoMod::typeLFO)
                lfo = m;
        return lfo != nullptr;
    }, [&file]
    {
        bool corrupt = false;
        file = MySharedData::readTreeFromFile (MySharedData::getSettingsFile ("QM Vornelle"), corrupt);
    })) << "the session's LFO never came";
    EXPECT_EQ (file.getChildWithName ("P5").getChildWithName ("P5")["mappedKey"].toString(), "G");
    // The session made the meta knobs again, as the rack does when it first shows; each takes what the
    // settings keep for its place.
    ASSERT_EQ (processor->metaMods.size(), metaIndex + 1);
    MidiParam* meta = firstKnobOf (processor->metaMods[metaIndex]);

    struct Case { const char* what; MidiParam* param; juce::juce_wchar key; };
    const Case cases[] = {
        { "pad",          processor->getPad (5),         'g' },
        { "outer button", processor->getRightButton (2), 'h' },
        { "Live",         &processor->live,              'j' },
        { "power",        &processor->intPlugEnabled,    'k' },
        { "meta knob",    meta,                          'm' },
        { "LFO rate",     firstKnobOf (lfo),             'r' },
    };
    const auto mappable = processor->getKeyMappableParams();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_NE (c.param, nullptr);
        EXPECT_TRUE (MidiLearner::isSameKeyCode (c.param->getMappedKey().getKeyCode(), (int) c.key))
            << "key " << c.param->getMappedKey().getTextDescription();
        EXPECT_TRUE (mappable.contains (c.param));
    }

    auto triggers = [] (MidiParam& p, const juce::MidiMessage& m)
    {
        int n = 0;
        for (auto* e : p.getMappings())
            n += e->matches (m) ? 1 : 0;
        return n;
    };
    EXPECT_EQ (triggers (*processor->getPad (5), juce::MidiMessage::controllerEvent (3, 40, 7)), 1);
    EXPECT_EQ (triggers (*processor->getRightButton (2), juce::MidiMessage::noteOn (4, 20, 1.0f)), 1);

    // A key restored from its description plays its pad, and letting it go ends it.
    auto editor = open();
    EXPECT_TRUE (editor->layout.keyPressed (juce::KeyPress ('g')));
    EXPECT_EQ (processor->getPad (5)->getValue(), 1.0f);
    editor->layout.keyStateChanged (false);
    EXPECT_EQ (processor->getPad (5)->getValue(), 0.0f);
    close (editor);
}

namespace
{
/** The settings a modulator's state holds as parameters (a child with a "value" each), by name: the
    knobs that are the modulator's own. */
juce::StringArray settingsHeldInTheStateOf (AutoMod& mod)
{
    juce::ValueTree state ("mod");
    mod.saveState (state);
    juce::StringArray names;
    for (const auto& child : state)
        if (child.hasProperty ("value"))
            names.add (child.getType().toString());
    names.sort (false);
    return names;
}

juce::StringArray stateIdsOf (const juce::Array<MidiParam*>& params)
{
    juce::StringArray names;
    for (auto* p : params)
        names.add (p->getStateId());
    names.sort (false);
    return names;
}

MidiParam* knobNamed (const AutoMod::Ptr& mod, const juce::String& stateId)
{
    for (auto* p : mod != nullptr ? mod->getKnobParams() : juce::Array<MidiParam*>())
        if (p->getStateId() == stateId)
            return p;
    return nullptr;
}

/** How many of a parameter's triggers a message sets off. */
int triggersFiredBy (MidiParam& p, const juce::MidiMessage& m)
{
    int n = 0;
    for (auto* e : p.getMappings())
        n += e->matches (m) ? 1 : 0;
    return n;
}

/** The kinds of modulator the rack adds, each with knobs of its own. (The meta knobs keep theirs in
    the settings, see above; a MIDI modulator has no knobs.) */
struct ModKind { const char* name; int type; };
constexpr ModKind rackModKinds[] = {
    { "LFO",               AutoMod::typeLFO },
    { "envelope follower", AutoMod::typeEnvFollower },
    { "ADSR",              AutoMod::typeADSR },
    { "step sequencer",    AutoMod::typeStepSeq },
    { "curve",             AutoMod::typeCurve },
};

AutoMod::Ptr modOfType (Vornelle_AP& p, int type)
{
    for (int i = 0; i < p.mods.size(); ++i)
        if (auto m = p.mods[i]; m != nullptr && m->getModType() == type)
            return m;
    return nullptr;
}

bool hasEveryRackModKind (Vornelle_AP& p)
{
    for (const auto& kind : rackModKinds)
        if (modOfType (p, kind.type) == nullptr)
            return false;
    return true;
}

/** What one knob learned: its key and a controller of its own. */
struct LearnedKnob { int kind; juce::String knob; juce::juce_wchar key; juce::MidiMessage trigger; };
} // namespace

// Every knob of every kind of rack modulator offers "Add Keyboard Trigger" (the keys pressed in the
// editor reach it) and takes MIDI triggers; both go into the session and come back with the
// modulator in the next processor, knob by knob. The knobs are all the settings the modulator's state
// holds, those its panel leaves out (the curve's sync, the envelope follower's range) as well.
TEST_F (EditorFixture, KeysAndTriggersOfEveryKnobOfEveryModulatorKindComeBackInTheNextProcessor)
{
    const KeptSettings keptSettings (*processor);
    const juce::String keys ("abcdefghijklmnopqrstuvwxyz0123456789");
    std::vector<LearnedKnob> learned;
    {
        auto editor = open();
        for (int k = 0; k < (int) std::size (rackModKinds); ++k)
        {
            SCOPED_TRACE (rackModKinds[k].name);
            auto mod = processor->addMod (rackModKinds[k].type);
            ASSERT_NE (mod, nullptr);
            const auto knobs = mod->getKnobParams();
            EXPECT_EQ (stateIdsOf (knobs).joinIntoString (" "), settingsHeldInTheStateOf (*mod).joinIntoString (" "))
                << "the knobs that take keys are not the modulator's settings";

            for (int i = 0; i < knobs.size(); ++i)
            {
                ASSERT_LT ((int) learned.size(), keys.length());
                const auto key = keys[(int) learned.size()];
                learnKey (*editor, *knobs[i], key);
                EXPECT_EQ (knobs[i]->getMappedKey().getKeyCode(), (int) key) << knobs[i]->getStateId();
                const auto trigger = juce::MidiMessage::controllerEvent (k + 1, 20 + i, 100);
                knobs[i]->addMapping (MidiMapEntry (trigger));
                learned.push_back ({ k, knobs[i]->getStateId(), key, trigger });
            }
        }
        close (editor);
    }

    ASSERT_TRUE (nextProcessorWithTheState ([this] { return hasEveryRackModKind (*processor); }))
        << "the session's modulators never came";

    const auto mappable = processor->getKeyMappableParams();
    auto editor = open();
    for (const auto& l : learned)
    {
        SCOPED_TRACE (juce::String (rackModKinds[l.kind].name) + " " + l.knob);
        auto* knob = knobNamed (modOfType (*processor, rackModKinds[l.kind].type), l.knob);
        ASSERT_NE (knob, nullptr);
        EXPECT_TRUE (MidiLearner::isSameKeyCode (knob->getMappedKey().getKeyCode(), (int) l.key))
            << "key " << knob->getMappedKey().getTextDescription();
        EXPECT_EQ (knob->getMappings().size(), 1);
        EXPECT_EQ (triggersFiredBy (*knob, l.trigger), 1);
        EXPECT_TRUE (mappable.contains (knob));

        // Its key plays it here too.
        const float before = knob->getValue();
        EXPECT_TRUE (editor->layout.keyPressed (juce::KeyPress ((int) l.key)));
        const float pressed = knob->getValue();
        editor->layout.keyStateChanged (false);
        EXPECT_TRUE (pressed != before || knob->getValue() != before) << "the key did not move the knob";
    }
    close (editor);
}

// Triggers changed on a modulator's knobs after its session came back are what the next session
// holds, however often the state was saved in between: a knob whose triggers were cleared comes back
// with no key and no MIDI trigger, one that learned another trigger comes back with both.
TEST_F (EditorFixture, TriggersChangedOnModulatorKnobsAfterARestartAreWhatTheNextRestartBrings)
{
    const KeptSettings keptSettings (*processor);
    const auto first = [] (int kind) { return juce::MidiMessage::controllerEvent (kind + 1, 40, 100); };
    const auto added = [] (int kind) { return juce::MidiMessage::controllerEvent (kind + 1, 41, 100); };

    for (int k = 0; k < (int) std::size (rackModKinds); ++k)
    {
        auto mod = processor->addMod (rackModKinds[k].type);
        ASSERT_NE (mod, nullptr);
        const auto knobs = mod->getKnobParams();
        ASSERT_GE (knobs.size(), 2);
        knobs[0]->setMappedKey (juce::KeyPress ('a' + k));
        knobs[0]->addMapping (MidiMapEntry (first (k)));
        knobs[1]->addMapping (MidiMapEntry (first (k)));
    }

    const auto restored = [this] { return hasEveryRackModKind (*processor); };
    ASSERT_TRUE (nextProcessorWithTheState (restored));
    // The host saves the state before the changes too, as it may at any time.
    juce::MemoryBlock savedBefore;
    processor->getStateInformation (savedBefore);
    for (int k = 0; k < (int) std::size (rackModKinds); ++k)
    {
        SCOPED_TRACE (rackModKinds[k].name);
        const auto knobs = modOfType (*processor, rackModKinds[k].type)->getKnobParams();
        ASSERT_EQ (knobs[0]->getMappings().size(), 1);
        ASSERT_EQ (knobs[1]->getMappings().size(), 1);
        knobs[0]->handleLearnMenuResult (222);   // "Clear Triggers"
        knobs[1]->addMapping (MidiMapEntry (added (k)));
    }

    ASSERT_TRUE (nextProcessorWithTheState (restored));
    for (int k = 0; k < (int) std::size (rackModKinds); ++k)
    {
        SCOPED_TRACE (rackModKinds[k].name);
        const auto knobs = modOfType (*processor, rackModKinds[k].type)->getKnobParams();
        EXPECT_FALSE (knobs[0]->getMappedKey().isValid()) << knobs[0]->getMappedKey().getTextDescription();
        EXPECT_EQ (knobs[0]->getMappings().size(), 0) << "a cleared trigger came back";
        EXPECT_EQ (knobs[1]->getMappings().size(), 2);
        EXPECT_EQ (triggersFiredBy (*knobs[1], first (k)), 1);
        EXPECT_EQ (triggersFiredBy (*knobs[1], added (k)), 1);
    }
}

// A key held down stays down while the keyboard focus moves within the program's window (a click on
// a control while a pad plays), and is let go of at once when the focus goes to another window.
TEST_F (EditorFixture, AHeldKeyStaysDownAsTheFocusMovesWithinTheWindowAndGoesWhenItLeaves)
{
    // The key is held on the display: only then is it down for the window system, whose focus change
    // otherwise lets it go. Every window of every process on that display sees it down, so the test
    // runs alone on a display of its own.
    if (vntest::ranAloneOnADisplayOfItsOwn())
        return;
    const vntest::TestXServer keyboard { vntest::TestXServer::ThisProcessesDisplay() };
    if (! keyboard.canUsePointer())
        GTEST_SKIP() << "XTest is needed (tools/setup-deps.sh installs it)";

    auto editor = open();
    editor->addToDesktop (0);
    editor->setVisible (true);
    auto& pad = *processor->getPad (6);
    pad.setMappedKey (juce::KeyPress ('g'));
    editor->layout.programInForeground = [] { return true; };   // only the focus's moves let go here

    juce::Component control, otherWindow;
    control.setWantsKeyboardFocus (true);
    control.setBounds (0, 0, 20, 20);
    editor->addAndMakeVisible (control);
    otherWindow.setWantsKeyboardFocus (true);
    otherWindow.setBounds (600, 400, 100, 100);

    const auto finish = [&]
    {
        keyboard.key ("g", false);
        vntest::pumpMessages (50);
        editor->removeChildComponent (&control);
        close (editor);
    };

    editor->grabKeyboardFocus();
    if (! vntest::pumpUntil ([&] { return editor->hasKeyboardFocus (true); }, 10000))
    {
        finish();
        GTEST_SKIP() << "this display gives the window no keyboard focus";
    }

    keyboard.key ("g", true);
    EXPECT_TRUE (vntest::pumpUntil ([&] { return pad.getValue() == 1.0f; })) << "the key did not play its pad";

    control.grabKeyboardFocus();
    EXPECT_TRUE (vntest::pumpUntil ([&] { return control.hasKeyboardFocus (false); }));
    // The focus listeners are told on a later turn of the message loop, asked for as the focus moved:
    // a message posted now comes after it.
    bool told = false;
    juce::MessageManager::callAsync ([&told] { told = true; });
    EXPECT_TRUE (vntest::pumpUntil ([&] { return told; }));
    EXPECT_EQ (pad.getValue(), 1.0f) << "let go as the focus moved to a control of the same window";

    otherWindow.addToDesktop (0);
    otherWindow.setVisible (true);
    otherWindow.grabKeyboardFocus();
    if (! vntest::pumpUntil ([&] { return otherWindow.hasKeyboardFocus (false); }, 10000))
    {
        finish();
        GTEST_SKIP() << "this display gives a second window no keyboard focus";
    }
    EXPECT_TRUE (vntest::pumpUntil ([&] { return pad.getValue() == 0.0f; })) << "still held once the focus left the window";
    finish();
}

namespace
{
/** Every value a parameter takes, as it takes it (its value object tells its listeners at once on
    the message thread). */
struct ValueChanges : ParameterValueObject::Listener
{
    explicit ValueChanges (MidiParam& p) : param (p) { param.getValueObject()->addListener (this); }
    ~ValueChanges() override { param.getValueObject()->removeListener (this); }
    void valueObjectChanged (ParameterValueObject*) override { values.push_back (param.getValue()); }

    MidiParam& param;
    std::vector<float> values;
};

/** The first component of a kind within a component, at any depth. */
template <typename Kind>
Kind* findChild (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* found = dynamic_cast<Kind*> (child))
            return found;
        if (auto* found = findChild<Kind> (*child))
            return found;
    }
    return nullptr;
}

/** The first window of a kind on the desktop. */
template <typename Kind>
Kind* findOnDesktop()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* found = dynamic_cast<Kind*> (desktop.getComponent (i)))
            return found;
    return nullptr;
}

/** Counts the presses of one key that reach a window (the display's repeats of a held key among
    them), and notes when a marking key comes: what came before it has been handled. */
struct KeyWatch : juce::KeyListener
{
    bool keyPressed (const juce::KeyPress& key, juce::Component*) override
    {
        if (key.getKeyCode() == (int) watched)
            ++presses;
        else if (key.getKeyCode() == (int) mark)
            markSeen = true;
        return false;
    }

    void watch (juce::juce_wchar key) { watched = key; presses = 0; markSeen = false; }

    juce::juce_wchar watched = 0, mark = 'x';
    int presses = 0;
    bool markSeen = false;
};
} // namespace

// A key held past the keyboard's repeat delay is one press, however often the display repeats it
// meanwhile: a toggle turns over once, and a pad (two pads on one key alike) plays from the press
// until the key is let go, once.
TEST_F (EditorFixture, AKeyHeldPastTheKeyboardsRepeatDelayIsOnePress)
{
    // The key is held on a display whose key repeat is on: only there does it repeat. Every window
    // on that display sees it, so the test runs alone on a display of its own.
    if (vntest::ranAloneOnADisplayOfItsOwn())
        return;
    const vntest::TestXServer keyboard { vntest::TestXServer::ThisProcessesDisplay() };
    if (! keyboard.canUsePointer())
        GTEST_SKIP() << "XTest is needed (tools/setup-deps.sh installs it)";
    ASSERT_TRUE (keyboard.repeatKeys());

    const KeptSettings keptSettings (*processor);
    auto editor = open();
    // Asked for by the editor: the display leaves out the releases of a held key's repeats.
    EXPECT_TRUE (KeyRepeat::repeatsComeWithoutReleases());
    editor->addToDesktop (0);
    editor->setVisible (true);
    editor->layout.programInForeground = [] { return true; };
    KeyWatch watch;
    editor->addKeyListener (&watch);
    const auto finish = [&]
    {
        editor->removeKeyListener (&watch);
        close (editor);
    };

    editor->grabKeyboardFocus();
    if (! vntest::pumpUntil ([&] { return editor->hasKeyboardFocus (true); }, 10000))
    {
        finish();
        GTEST_SKIP() << "this display gives the window no keyboard focus";
    }

    struct Case { const char* what; const char* keyName; juce::juce_wchar key; std::vector<MidiParam*> params; bool toggle; };
    const Case cases[] = {
        { "power",    "k", 'k', { &processor->intPlugEnabled },              true },
        { "Live",     "j", 'j', { &processor->live },                        true },
        { "two pads", "g", 'g', { processor->getPad (6), processor->getPad (7) }, false },
    };

    // Held until the display has sent the key this many times: well past its repeat delay.
    constexpr int pressesHeld = 40;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<std::unique_ptr<ValueChanges>> changes;
        std::vector<float> expected;
        for (auto* p : c.params)
        {
            p->setMappedKey (juce::KeyPress ((int) c.key));
            changes.push_back (std::make_unique<ValueChanges> (*p));
            expected = c.toggle ? std::vector<float> { 1.0f - p->getValue() } : std::vector<float> { 1.0f, 0.0f };
        }
        watch.watch (c.key);

        keyboard.key (c.keyName, true);
        const bool repeated = vntest::pumpUntil ([&] { return watch.presses >= pressesHeld; });
        keyboard.key (c.keyName, false);
        keyboard.tap ("x");
        EXPECT_TRUE (vntest::pumpUntil ([&] { return watch.markSeen; }));
        EXPECT_TRUE (repeated) << "the display repeated the held key " << watch.presses << " times";

        for (const auto& seen : changes)
        {
            EXPECT_EQ (seen->values, expected) << seen->param.getName (30);
            seen->param.setMappedKey ({});
        }
    }
    finish();
}

// An overlay ("Audio & Midi", a knob's "Edit Parameter...") closed by a click on the dimmed area beside
// its panel takes that click with it, and the next press reaches what it is on: one press of the
// rack's "+" adds one modulator slot.
TEST_F (EditorFixture, ThePressAfterAnOverlayClosedByAClickBesideItsPanelIsNotLost)
{
    // Clicks given on the display (the button held there between press and release) reach every
    // window on it: the test runs alone on a display of its own.
    if (vntest::ranAloneOnADisplayOfItsOwn())
        return;
    const vntest::TestXServer pointer { vntest::TestXServer::ThisProcessesDisplay() };
    if (! pointer.canUsePointer())
        GTEST_SKIP() << "XTest is needed (tools/setup-deps.sh installs it)";

    auto editor = open();
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);
    processor->addMod (AutoMod::typeLFO);   // its knobs: the "Edit Parameter..." of one opens an overlay
    AP_Layout::mainMenuItemChosen (4, &editor->layout);   // "Mix Mods": the rack shows
    ASSERT_NE (editor->layout.modRow, nullptr);
    auto& plus = editor->layout.modRow->getAddButton();
    QM_Slider* knob = nullptr;
    ASSERT_TRUE (vntest::pumpUntil ([&] { knob = findChild<QM_Slider> (*editor->layout.modRow); return knob != nullptr; }));

    // Beside the panel (which is centred on the screen) and outside the editor's window.
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    const auto beside = screen.getBottomRight() - juce::Point<int> (20, 20);
    ASSERT_FALSE (editor->getScreenBounds().contains (beside));

    struct Case { const char* what; std::function<void()> open; };
    const Case cases[] = {
        { "Audio & Midi",      [&] { editor->layout.showAudioSettings(); } },
        { "Edit Parameter...", [&] { knob->openParameterEditor(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.open();
        juce::Component::SafePointer<juce::Component> overlay;
        ASSERT_TRUE (vntest::pumpUntil ([&]
        {
            overlay = findOnDesktop<Screen>();
            return overlay != nullptr && pointer.findWindow (overlay->getName()) != 0;
        })) << "the overlay did not show";
        // Clicked as a hand clicks: the button comes up once the program has taken its press.
        pointer.movePointer (beside);
        pointer.button (true);
        EXPECT_TRUE (vntest::pumpUntil ([&] { return juce::ModifierKeys::currentModifiers.isLeftButtonDown(); }));
        pointer.button (false);
        EXPECT_TRUE (vntest::pumpUntil ([&] { return overlay == nullptr; })) << "the click beside the panel did not close it";

        const int before = processor->mods.size();
        pointer.click (plus.getScreenBounds().getCentre());
        ASSERT_TRUE (vntest::pumpUntil ([&] { return processor->mods.size() > before; })) << "the press on \"+\" was lost";
        EXPECT_EQ (processor->mods.size(), before + 1);
    }
    close (editor);
}

// While the editor's window has the keyboard, the program counts as keeping it: the polls leave its
// held keys down (a wrong release, with the keyboard's repeat, would start a held pad's note again
// and again).
TEST_F (EditorFixture, TheProgramKeepsTheKeyboardWhileItsWindowHasTheFocus)
{
    auto editor = open();
    editor->addToDesktop (0);
    editor->setVisible (true);
    editor->grabKeyboardFocus();
    if (! vntest::pumpUntil ([&] { return editor->hasKeyboardFocus (true); }, 10000))
        GTEST_SKIP() << "this display gives the window no keyboard focus";
    EXPECT_TRUE (editor->layout.programInForeground());
    close (editor);
}
