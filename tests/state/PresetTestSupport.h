#pragma once
#include <gtest/gtest.h>
#include "TestSupport.h"
#include "core/InternalPlugin.h"
#include "core/ContentRescanner.h"
#include "core/DataFolders.h"
#include "core/PresetFiles.h"
#include "core/SessionTree.h"
#include "core/MySharedData.h"
#include "library/LibraryTestSupport.h"

namespace vntest
{
    /** A product with its own name (so that each test has its own preset folders and settings) and one
        parameter of its own in the parameter list. */
    class StateProduct : public InternalPlugin
    {
    public:
        explicit StateProduct (const juce::String& productName)
            : InternalPlugin (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo())
                                               .withOutput ("Out", juce::AudioChannelSet::stereo())),
              name (productName)
        {
            params.add (&cutoff);
        }

        ~StateProduct() override { stopBackgroundWork(); params.clear(); }

        const juce::String getName() const override { return name; }
        void prepareExtras (double, int) override {}
        void processExtras (juce::AudioBuffer<float>& b, juce::MidiBuffer& m) override { b.clear(); m.clear(); }
        juce::Component* createProductPage() override { return new juce::Component(); }
        void savePlayerState (juce::ValueTree session) override { session.getOrCreateChildWithName ("LPPlayer", nullptr).setProperty ("baseNote", baseNote, nullptr); }
        void loadPlayerState (juce::ValueTree session) override { baseNote = session.getChildWithName ("LPPlayer").getProperty ("baseNote", baseNote); }

        juce::String name;
        MidiParam cutoff { "Cutoff", { 0.0f, 1.0f } };
        int baseNote = 0;
    };

    /** Runs the message loop until the processor has no job running and no restored state waiting. */
    inline bool settle (InternalPlugin& p, int maxMs = 60000)
    {
        const auto start = juce::Time::getMillisecondCounter();

        while (juce::Time::getMillisecondCounter() - start < (juce::uint32) maxMs)
        {
            vntest::pumpMessages (20);

            if (! p.isBusy() && ! p.hasPendingState() && ! p.isFadeOutRequested())
            {
                vntest::pumpMessages (20);
                if (! p.isBusy())
                    return true;
            }
        }

        return false;
    }

    /** Waits until the shared library has read its files: records set before that are replaced by the
        ones read, as a record the server sends early is. */
    inline bool libraryRead (InternalPlugin& p)
    {
        return LibraryTest::loaded (p.getSharedDataRef()->getLibraryManager());
    }

    /** One block of 256 samples carrying a program change, then the processor settles. */
    inline void sendProgramChange (InternalPlugin& p, int program)
    {
        juce::AudioBuffer<float> buffer (2, 256);
        buffer.clear();
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::programChange (1, program), 0);
        p.processBlock (buffer, midi);
        settle (p);
    }

    inline juce::File productFolder (const juce::String& product) { return userPresetsFolder.getChildFile (product); }

    inline juce::ValueTree presetTree (const juce::String& product, const juce::String& name, float cutoff, int baseNote)
    {
        juce::ValueTree preset ("Preset");
        preset.setProperty ("product_name", product, nullptr).setProperty ("product_version", "9.33", nullptr)
              .setProperty ("preset_name", name, nullptr).setProperty ("name", name, nullptr);
        preset.appendChild (juce::ValueTree ("asset"), nullptr);

        juce::ValueTree session (SessionTree::makeSessionKey (product));
        session.appendChild (juce::ValueTree ("Cutoff").setProperty ("value", cutoff, nullptr), nullptr);
        session.appendChild (juce::ValueTree ("LPPlayer").setProperty ("baseNote", baseNote, nullptr), nullptr);
        preset.appendChild (session, nullptr);
        return preset;
    }

    inline juce::File writePreset (const juce::String& product, const juce::String& pack, const juce::String& name,
                                   float cutoff, int baseNote = 0)
    {
        const auto file = productFolder (product).getChildFile (pack).getChildFile (name + ".fx");
        EXPECT_TRUE (PresetFiles::write (presetTree (product, name, cutoff, baseNote), file));
        return file;
    }

    /** Runs one admin command of the content rescanner to its end, keeping the message loop going for the calls it
        hands over. */
    inline bool runRescanCommand (InternalPlugin& p, int command)
    {
        p.startContentRescan (command);
        return pumpUntil ([&p] { return ! p.getContentRescanner()->isThreadRunning(); }, 120000);
    }
} // namespace vntest
