#pragma once
#include "core/InternalPlugin.h"
#include "core/GenericMidiAdaptor.h"
#include "core/LedQueue.h"
#include "core/MidiPorts.h"
#include "params/MidiParam.h"
#include "params/MidiTriggerIndex.h"
#include "params/MessageThreadWake.h"
#include <array>
#include <atomic>

/** The product: turns a Launchpad's pads and outer buttons into notes of a scale, sends the
    pad colours back to the device and shifts octave and transpose from its top buttons. */
class Vornelle_AP : public InternalPlugin
{
public:
    static constexpr int numPads = 64;
    static constexpr int numButtons = 8;
    static constexpr int defaultScaleMask = 2741; // Major
    static constexpr int defaultBaseNote = 48;

    Vornelle_AP();
    ~Vornelle_AP() override;

    const juce::String getName() const override { return "QM Vornelle"; }
    juce::AudioProcessorEditor* createEditor() override;
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override { InternalPlugin::setPlayHead (newPlayHead); }

    void prepareExtras (double sampleRate, int blockSize) override;
    void processExtras (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override;
    juce::Component* createProductPage() override;
    /** The parameter list and the pads and buttons. */
    juce::Array<MidiParam*> getKeyMappableParams() const override;
    /** The pads and buttons keep their keys, MIDI triggers and inversion in the settings, as the
        parameter list does. */
    void onSettingsLoaded (juce::ValueTree settings) override;
    void saveSettings() override;
    void loadPlayerState (juce::ValueTree session) override;
    void savePlayerState (juce::ValueTree session) override;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** The note a pad plays in the current layout; the button formulas pass other indices too. */
    int padToNote (int pad) const noexcept;
    juce::Colour getPadColour (int note) const;

    /** Recomputes the colour and name of every pad and note button. Safe from any thread: off the
        message thread it is posted there. */
    void refreshLaunchpadLeds();

    void detectLaunchpad();
    juce::String getLaunchpadStatusText() const;

    /** Shifts of the base note by the four top buttons: +12, -12, +1, -1. */
    static constexpr int shiftOf (int topButton) noexcept { return topButton == 0 ? 12 : topButton == 1 ? -12 : topButton == 2 ? 1 : -1; }

    MidiParam* getPad (int i) const        { return pads[i]; }
    MidiParam* getTopButton (int i) const    { return topButtons[i]; }
    MidiParam* getBottomButton (int i) const { return bottomButtons[i]; }
    MidiParam* getLeftButton (int i) const   { return leftButtons[i]; }
    MidiParam* getRightButton (int i) const  { return rightButtons[i]; }
    GenericMidiAdaptor& getAdaptor() noexcept { return *adaptor; }

    /** Read by the audio thread, written by the page and the session loader. */
    std::atomic<int> scaleMask { defaultScaleMask };
    std::atomic<int> baseNote { defaultBaseNote };

private:
    /** The degrees of a scale and the row starts padToNote works out from them, for one scale mask
        and base note. */
    struct ScaleLayout
    {
        ScaleLayout (int mask, int base) noexcept;
        int padNote (int pad) const noexcept;

        int mask, base, n = 0;
        int degrees[12] {};
        int rowStarts[8] {};
    };

    // Parameter slots: pads 0..63, then top, bottom, left and right buttons 8 each.
    static constexpr int numSlots = numPads + 4 * numButtons;
    enum { topSlot = numPads, bottomSlot = topSlot + numButtons, leftSlot = bottomSlot + numButtons,
           rightSlot = leftSlot + numButtons };

    /** Posts a refresh to the message thread. */
    struct RefreshPoster final : public juce::AsyncUpdater
    {
        explicit RefreshPoster (Vornelle_AP& o) : owner (o) {}
        void handleAsyncUpdate() override { owner.refreshLaunchpadLeds(); }
        Vornelle_AP& owner;
    };
    /** Posts the message-thread part of the creation when the constructor could not run it. */
    struct SetUpPoster final : public juce::AsyncUpdater
    {
        explicit SetUpPoster (Vornelle_AP& o) : owner (o) {}
        void handleAsyncUpdate() override { owner.setUpOnMessageThread(); }
        Vornelle_AP& owner;
    };
    /** Listens to the buttons and the devices, draws the layout, starts the timer and looks for the
        Launchpad: once, on the message thread, after construction. */
    void setUpOnMessageThread();
    void refreshOnMessageThread();
    /** The colours of the notes 0..127 for one seed colour and base note: the layout is drawn again
        and again with the same colours (message thread). */
    struct PadColourTable
    {
        juce::Colour seed;
        int base = 0;
        bool made = false;
        std::array<juce::Colour, 128> colours;
    };
    void applyNoteLook (MidiParam& param, int note, const PadColourTable& table);
    const PadColourTable& padColoursFor (juce::Colour seed, int base);
    static juce::Colour padColourFromSeed (int note, juce::Colour seed, int base) noexcept;
    bool isOwnButton (juce::ChangeBroadcaster* source) const;
    static int noteForSlot (const ScaleLayout& layout, int slot) noexcept;
    /** Audio thread: the layout of the current scale and base note, worked out again only when they changed. */
    const ScaleLayout& currentLayout() noexcept;
    /** Audio thread: adds a note message; events come in time order, so it goes at the end. */
    void addNoteEvent (juce::MidiBuffer& out, juce::uint8 status, int note, juce::uint8 velocity, int samplePosition) noexcept;
    MidiParam* paramForSlot (int slot) const noexcept;
    void saveSlotSettings();
    void replaceOutput (std::unique_ptr<MidiPortOutput> newOutput);

    // Audio thread: notes follow the presses and releases of the pads and buttons.
    void followChangedValues (juce::MidiBuffer& out) noexcept;
    void playPadEvents (const juce::MidiBuffer& in, juce::MidiBuffer& out) noexcept;

    /** How a slot's presses are followed: where a MIDI event set its value (all of them, there);
        at the start of a block (a press made elsewhere plays for at least that block: the release of
        a tap waits for the next one); in the first block after a start (only the state now: taps made
        while no block ran are over). */
    enum class Follow { atEvent, atBlockStart, afterStart };
    /** Plays the slot's presses and releases not yet followed, at samplePosition. True when some are
        left for the next block. */
    bool followSlot (int slot, juce::MidiBuffer& out, int samplePosition, Follow how) noexcept;
    void playPressOrRelease (int slot, bool on, juce::MidiBuffer& out, int samplePosition) noexcept;

    /** Any thread: shifts the base note once for every press of a shift button that no thread has
        taken yet, whichever thread comes first. Returns true when this call shifted it. */
    bool takeShiftPresses (int topButton) noexcept;
    void refreshAndBroadcast();

    juce::OwnedArray<MidiParam> pads, topButtons, bottomButtons, leftButtons, rightButtons;
    LedQueue ledQueue;

    // The Launchpad output: replaced on the message thread, used by the audio thread only under a try-lock.
    std::unique_ptr<MidiPortOutput> launchpadOutput;
    mutable juce::SpinLock outputLock;

    /** The MIDI ports seen at the last Launchpad search; a search runs again only when they differ. */
    juce::String lastPortList;
    static juce::String describePorts();
    RefreshPoster refreshPoster { *this };
    SetUpPoster setUpPoster { *this };
    std::unique_ptr<GenericMidiAdaptor> adaptor;

    // The pads and buttons in slot order, and which of them an incoming message is for.
    std::array<MidiParam*, numSlots> slotParams {};
    MidiTriggerIndex triggerIndex;

    // Shift buttons: the presses taken so far (by the audio or the message thread), and a pending
    // refresh after the audio thread moved the base note.
    std::array<std::atomic<juce::uint32>, 4> shiftPressesTaken {};
    std::atomic<bool> layoutMoved { false };
    std::atomic<bool> setUp { false };
    MessageThreadWake layoutWake { [this] { if (layoutMoved.load()) refreshAndBroadcast(); } };

    // Audio thread only: the presses of each parameter followed so far, the note each one turned on
    // at its press (-1 when none) and how many parameters hold each note, so a release ends the note
    // its press started.
    std::array<MidiParam::PressCount, numSlots> followedPresses {};
    std::array<int, numSlots> playingNote;
    std::array<int, 128> noteHolders {};
    static constexpr int notesOutBytes = 4096;    // kept for notesOut from construction on
    juce::MidiBuffer notesOut, ledBlock;
    ScaleLayout audioLayout { defaultScaleMask, defaultBaseNote };
    PadColourTable padColourTable;   // message thread
    int lastNotePosition = 0;                  // of the last event in notesOut (audio thread)

    // Audio thread only: the count of outside value changes seen at the last look at every slot
    // (followAllValues: look in the next block whatever the count; started: the first block after a
    // start has run), and the samples since the LED message last went out.
    juce::uint32 outsideChangesSeen = 0;
    bool followAllValues = true, started = false;
    double ledResendSamples = 0.0, samplesSinceLeds = 0.0;

    // Each slot's Launchpad number (for its LED entry).
    std::array<int, numSlots> slotNumbers {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Vornelle_AP)
};
