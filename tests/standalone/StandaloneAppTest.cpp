#include <gtest/gtest.h>
#include "TestSupport.h"
#include "StubProcessor.h"
#include "FakeAudioDevice.h"
#include "core/standalone/QM_PluginStandaloneApp.h"
#include "core/standalone/QM_Plugin_Standalone_Window.h"
#include "core/standalone/ScannerWorkerLaunch.h"
#include "core/MySharedData.h"
#include "editor/AP_Layout.h"

using vntest::pumpMessages;

namespace
{
/** A processor whose editor has a fixed size. */
struct SizedProcessor : vntest::StubProcessor
{
    SizedProcessor (int w, int h) : width (w), height (h) {}
    struct Editor : juce::AudioProcessorEditor
    {
        Editor (juce::AudioProcessor& p, int w, int h) : juce::AudioProcessorEditor (p) { setSize (w, h); }
    };

    const juce::String getName() const override { return "Sized"; }
    juce::AudioProcessorEditor* createEditor() override { return new Editor (*this, width, height); }
    bool hasEditor() const override { return true; }

    int width, height;
};

/** Runs the application object in this process against a fake audio device type. */
struct AppFixture
{
    explicit AppFixture (bool withDevice)
    {
        shared = getSharedData();
        auto& dm = shared->getDeviceManager();
        const juce::String typeName = withDevice ? "VornelleTestAudio" : "VornelleNoAudio";
        dm.addAudioDeviceType (std::make_unique<vntest::FakeAudioDeviceType> (withDevice, typeName));
        dm.setCurrentAudioDeviceType (typeName, false);

        app = std::make_unique<QM_PluginStandaloneApp>();
        app->initialise ({});
        pumpMessages (50);
    }

    ~AppFixture()
    {
        if (app != nullptr)
        {
            app->shutdown();
            app.reset();
        }
        shared.reset();
        pumpMessages (20);
    }

    std::shared_ptr<MySharedData> shared;
    std::unique_ptr<QM_PluginStandaloneApp> app;
};
} // namespace

TEST (StandaloneWindow, IsAtLeast500By200AndLeavesLargerEditorsTheirSize)
{
    struct Case { int w, h; bool keepsSize; };
    const Case cases[] = { { 400, 150, false }, { 900, 600, true }, { 300, 700, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));
        SizedProcessor p (c.w, c.h);
        QM_Plugin_Standalone_Window window ("Sized", std::unique_ptr<juce::AudioProcessorEditor> (p.createEditor()));

        EXPECT_EQ (window.getTitleBarHeight(), 20);
        EXPECT_TRUE (window.isVisible());
        EXPECT_TRUE (window.isOnDesktop());
        EXPECT_EQ (window.getContentComponent(), window.getEditor());

        // The window is the editor plus its frame and title bar, but never below 500 x 200.
        const auto frame = window.getContentComponentBorder();
        EXPECT_EQ (window.getWidth(), juce::jmax (500, c.w + frame.getLeftAndRight()));
        EXPECT_EQ (window.getHeight(), juce::jmax (200, c.h + frame.getTopAndBottom()));
        EXPECT_EQ (frame.getTop() - frame.getBottom(), 20);
        if (c.keepsSize)
            EXPECT_EQ (window.getEditor()->getBounds().getWidth(), c.w);
        EXPECT_EQ (window.getEditor()->getBounds(), window.getLocalBounds().withTrimmedLeft (frame.getLeft())
                                                        .withTrimmedTop (frame.getTop()).withTrimmedRight (frame.getRight())
                                                        .withTrimmedBottom (frame.getBottom()));

        // The minimum holds for the user too.
        window.setBoundsConstrained (window.getBounds().withSize (100, 50));
        EXPECT_GE (window.getWidth(), 500);
        EXPECT_GE (window.getHeight(), 200);
    }
}

TEST (StandaloneApp, RunsTheProcessorOnTheDeviceAndPreparesItAgainAfterADeviceChange)
{
    AppFixture f (true);
    auto* processor = f.app->getProcessor();
    ASSERT_NE (processor, nullptr);
    ASSERT_NE (f.app->getMainWindow(), nullptr);

    EXPECT_EQ (f.app->getMainWindow()->getName(), "QM Vornelle");
    EXPECT_TRUE (f.app->getMainWindow()->isVisible());
    EXPECT_EQ (f.app->getMainWindow()->getContentComponent(), processor->getActiveEditor());
    EXPECT_EQ (processor->wrapperType, juce::AudioProcessor::wrapperType_Standalone);
    EXPECT_EQ (f.app->getPlayer().getCurrentProcessor(), processor);
    EXPECT_EQ (processor->getPlayHead(), &f.shared->playHead);
    EXPECT_EQ (f.app->getApplicationVersion(), "9.33");   // the processor's version, two decimals

    auto& dm = f.shared->getDeviceManager();
    auto* device = dynamic_cast<vntest::FakeAudioDevice*> (dm.getCurrentAudioDevice());
    ASSERT_NE (device, nullptr);
    EXPECT_TRUE (vntest::pumpUntil ([&] { return device->blocksRun.load() > 3; }));
    EXPECT_FALSE (f.app->getAudioStatusText().contains ("audio device"));

    juce::AudioDeviceManager::AudioDeviceSetup setup;
    dm.getAudioDeviceSetup (setup);
    setup.sampleRate = 48000.0;
    setup.bufferSize = 256;
    ASSERT_TRUE (dm.setAudioDeviceSetup (setup, true).isEmpty());

    EXPECT_TRUE (vntest::pumpUntil ([&] { return f.shared->deviceSetup.sampleRate == 48000.0; }));
    EXPECT_EQ (f.shared->deviceSetup.bufferSize, 256);
    EXPECT_EQ (processor->getSampleRate(), 48000.0);
    EXPECT_EQ (processor->getBlockSize(), 256);

    device = dynamic_cast<vntest::FakeAudioDevice*> (dm.getCurrentAudioDevice());
    ASSERT_NE (device, nullptr);
    const int before = device->blocksRun.load();
    EXPECT_TRUE (vntest::pumpUntil ([&] { return device->blocksRun.load() > before + 3; }));

    // Shut-down closes the device; the player then goes before the processor without being called again.
    f.app->shutdown();
    EXPECT_EQ (dm.getCurrentAudioDevice(), nullptr);
    EXPECT_TRUE (processor->isSuspended());
    f.app.reset();
}

TEST (StandaloneApp, StartsAndShowsItsWindowWithoutAnyAudioDevice)
{
    AppFixture f (false);
    ASSERT_NE (f.app->getProcessor(), nullptr);
    ASSERT_NE (f.app->getMainWindow(), nullptr);
    EXPECT_TRUE (f.app->getMainWindow()->isVisible());
    EXPECT_EQ (f.shared->getDeviceManager().getCurrentAudioDevice(), nullptr);
    EXPECT_TRUE (f.app->getAudioStatusText().contains ("No audio device is open"));

    // The "Audio & Midi" page says so above its device selector.
    AudioSettingsLayout settings;
    settings.resized();
    EXPECT_TRUE (settings.status.isVisible());
    EXPECT_TRUE (settings.status.getText().contains ("No audio device is open"));
    EXPECT_GT (settings.selector.getY(), settings.status.getBottom() - 1);
}

TEST (StandaloneApp, ScannerIdIsRecognisedOnlyAsItsOwnArgument)
{
    // No application object here, so the worker launch only reports what it found.
    struct Case { const char* commandLine; bool worker; };
    const Case cases[] = { { "", false }, { "--help", false }, { "QmScanner", true },
                           { "--QmScanner:abc123", true }, { "QmScannerX", false }, { "\"QmScanner\"", true } };

    for (const auto& c : cases)
        EXPECT_EQ (launchScannerWorker (c.commandLine), c.worker) << c.commandLine;
}
