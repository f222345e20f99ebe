#include <gtest/gtest.h>
#include "core/Vornelle_AP.h"
#include "params/RealtimeContext.h"
#include "launchpad/FakeMidiPorts.h"
#include "launchpad/PlayerTestSupport.h"

// JUCE's own dispatch step, the one its plug-in wrappers run their message thread with.
namespace juce { bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); }

namespace
{
/** Becomes the message thread and dispatches messages, as the VST3 wrapper on Linux does with the
    thread it starts for the first instance after all earlier ones were destroyed. */
class FreshMessageThread final : private juce::Thread
{
public:
    /** atStart runs there right after the thread became the message thread, before any message. */
    explicit FreshMessageThread (std::function<void()> atStart = {})
        : juce::Thread ("Fresh message thread"), firstWork (std::move (atStart))
    {
        startThread();
        started.wait (10000);
    }

    ~FreshMessageThread() override
    {
        stop();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }

    /** Runs work there and waits for it; false when it did not finish in time. */
    bool run (std::function<void()> work)
    {
        auto done = std::make_shared<juce::WaitableEvent>();
        juce::MessageManager::callAsync ([work, done] { work(); done->signal(); });
        return done->wait (20000);
    }

    /** Asks the thread to end; false when it is stuck in its dispatch loop. */
    bool stop()
    {
        signalThreadShouldExit();
        return waitForThreadToExit (10000);
    }

private:
    void run() override
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        if (firstWork)
            firstWork();
        started.signal();

        while (! threadShouldExit())
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
    }

    std::function<void()> firstWork;
    juce::WaitableEvent started;
};
} // namespace

// A host destroys every instance and creates a new one, which runs on a new message thread; the new
// instance notifies on that thread at once and opens its editor.
TEST (MessageThreadChange, ProcessorCreatedAgainOnANewMessageThreadWorksAndOpensItsEditor)
{
    vntest::FakeMidiPorts ports;
    vntest::StillPlayHead playHead;

    {
        Vornelle_AP first;
        ASSERT_TRUE (vntest::startPlayer (first, playHead));
        vntest::pumpMessages (100); // the parameter code's timers run on this message thread
        first.releaseResources();
    }
    vntest::pumpMessages (50);

    std::unique_ptr<Vornelle_AP> second;
    bool notifiedAtOnce = false, enabledAtOnce = false, editorOpened = false;
    juce::Image snapshot;
    {
        FreshMessageThread fresh ([&notifiedAtOnce] { notifiedAtOnce = canNotifyDirectly(); });
        EXPECT_FALSE (juce::MessageManager::existsAndIsCurrentThread());

        // The host creates the instance on its own thread, as the VST3 wrapper does.
        second = std::make_unique<Vornelle_AP>();
        second->setPlayHead (&playHead);
        second->prepareToPlay (48000.0, 256);

        ASSERT_TRUE (fresh.run ([&]
        {
            // On the message thread a parameter changes its enabled state at once instead of posting
            // the change to itself again and again.
            auto* pad = second->getPad (0);
            pad->setEnabled (false);
            pad->setEnabled (true);
            enabledAtOnce = pad->isActive();

            std::unique_ptr<juce::AudioProcessorEditor> editor (second->createEditorIfNeeded());
            if (editor != nullptr)
            {
                editor->setVisible (true);
                snapshot = editor->createComponentSnapshot (editor->getLocalBounds());
                editorOpened = editor->getWidth() > 0 && editor->getHeight() > 0;
                second->editorBeingDeleted (editor.get());
            }
        }));

        // Blocks play once the new thread has delivered the settings load.
        EXPECT_TRUE (vntest::waitUntil ([&] { return ! second->isBusy(); }));
        const auto out = vntest::notesIn (vntest::playBlock (*second, { juce::MidiMessage::noteOn (1, 11, (juce::uint8) 127) }));
        EXPECT_EQ (out, (std::vector<std::pair<bool, int>> { { true, 48 } }));

        second->releaseResources();
        EXPECT_TRUE (fresh.run ([&] { second.reset(); }));
        EXPECT_TRUE (fresh.stop()) << "the new message thread never came back from dispatching";
    }

    EXPECT_TRUE (enabledAtOnce);
    EXPECT_TRUE (notifiedAtOnce);
    EXPECT_TRUE (editorOpened);
    ASSERT_TRUE (snapshot.isValid());
    // Something was drawn: the page is not one flat colour.
    EXPECT_NE (snapshot.getPixelAt (5, 5), snapshot.getPixelAt (snapshot.getWidth() / 2, snapshot.getHeight() / 2));
}
