#pragma once
#include <functional>
#include <mutex>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <atomic>
#include <memory>
#include <optional>
#include "core/CustomPlayHead.h"

class InternalPlugin;
class AutoMod;
class LibraryManager;
class MidiParam;
class CustomPluginScanner;

/** The state that every processor, editor and window of one loaded module shares: account data and its
    file, per-name settings trees, the audio device manager, the plug-in list, the module-wide transport,
    the content library, the live processors, a ring of recent MIDI input and a few interface flags.
    Held only through std::shared_ptr (getSharedData). */
class MySharedData : public juce::ChangeListener,
                     public juce::ApplicationCommandTarget,
                     public juce::ValueTree::Listener,
                     public juce::ChangeBroadcaster
{
public:
    MySharedData();
    ~MySharedData() override;

    //==============================================================================
    /** Lock-free ring of the last MIDI input messages. The audio thread pushes without waiting or
        allocating; the message thread reads consistent copies. Long messages are kept truncated. */
    class RecentMidi
    {
    public:
        static constexpr int size = 20;
        static constexpr int maxBytes = 32;

        /** Starts empty: a slot holds a message only once one has arrived. */
        RecentMidi() = default;
        void push (const juce::MidiMessage& message) noexcept   { push (message.getRawData(), message.getRawDataSize()); }
        void push (const juce::uint8* data, int numBytes) noexcept;
        /** Pushes a block's events in order, as one push each would, claiming their slots at once
            (only the newest size of them can stay, so only those are written). */
        void push (const juce::MidiBuffer& events) noexcept;
        /** The message in a slot (index 0..size-1); nothing for a slot no message has reached yet. */
        std::optional<juce::MidiMessage> getReceived (int index) const;
        juce::MidiMessage get (int index) const;          // as getReceived; an empty message for an empty slot
        juce::Array<juce::MidiMessage> getAll() const;   // in slot order
        int getWriteIndex() const noexcept { return writeIndex.load (std::memory_order_relaxed); }
        /** How many slots hold a message that arrived: 0 at start, at most size. */
        int getNumHeld() const noexcept    { return juce::jmin (size, numPushed.load (std::memory_order_relaxed)); }

    private:
        struct Slot
        {
            std::atomic<uint32_t> sequence { 0 };
            uint8_t data[maxBytes] {};
            int numBytes = 0;
        };
        /** Claims count slots in a row; returns the first. */
        int claim (int count) noexcept;
        void write (Slot& slot, const juce::uint8* raw, int numBytes) noexcept;
        void countPushed (int count) noexcept;
        Slot slots[size];
        std::atomic<int> writeIndex { 0 };
        std::atomic<int> numPushed { 0 };   // stops counting once the ring is full
    };

    //==============================================================================
    juce::ValueTree getUserData() { return userData; }
    juce::String getEmail() const;
    juce::String getUserName() const;
    int getUserID() const;
    bool isLoggedIn() const { return getUserID() != -1; }
    bool isAdminUser() const;
    void logout();
    void mergeUserInfo (const juce::ValueTree& reply);
    void setBalance (double balance);
    void saveUserData();
    /** Reads the account data from the "user" file. What stands at its name instead of a file is told;
        a folder there is the user's and is moved aside with all it holds ("user (moved aside)"), so
        that the next save can write the file. */
    void loadUserData();

    /** The settings tree of a name, read from "<name>.settings" on the first request only. A folder at
        the file's name is moved aside and the user told, as for the account data. */
    juce::ValueTree getSettings (const juce::String& name);
    static juce::File getSettingsFile (const juce::String& name);
    /** Writes the settings tree of a name to its file (saveSettingsFile); false when it could not. */
    bool saveSettingsTree (const juce::String& name);
    /** Writes a settings tree to its file through writeTreeToFile. A folder standing where the file
        belongs is not the program's: it is moved aside with all it holds, the user is told, and the
        file is written; when it cannot be moved, nothing is written. */
    static bool saveSettingsFile (const juce::ValueTree& tree, const juce::File& file);

    juce::AudioDeviceManager& getDeviceManager();
    void initAudioDevice (int numInputs, int numOutputs);
    /** Why no audio device or no MIDI input is available, or no MIDI output chosen (one line each), or
        empty when all are there. */
    juce::String getAudioDeviceStatus();

    LibraryManager& getLibraryManager() { return *libraryManager; }

    void registerPluginInstance (InternalPlugin* plugin);
    void deregisterPluginInstance (InternalPlugin* plugin);
    juce::Array<InternalPlugin*> getLiveProcessors() const;

    void setSelectedMod (AutoMod* mod);
    void prepareStyleSheet();

    /** Installs the archives left in the user root (PackInstaller::installStartupArchives) and clears
        the updates folder. The shared data does it on a thread of its own from its construction, so
        that nothing waits for it; shouldExit stops it between blocks and files with nothing
        half-placed. Calls from several threads take turns. */
    void processStartupFiles (const std::function<bool()>& shouldExit = {});

    /** True while the start-up archives are being installed on the shared data's own thread. */
    bool isProcessingStartupFiles() const;

    /** Asks the work beside the program to stop (the start-up archives' install, the library's threads),
        without waiting: a program on its way out lets it wind down while it saves, rather than after.
        Their owners wait for them as they go, as always. */
    void askBackgroundWorkToStop();

    //==============================================================================
    /** The placeholder address meaning that nobody is signed in. */
    static const juce::String noUserEmail;
    /** Administrator accounts (matched exactly, ignoring case). */
    static void setAdminAccounts (const juce::StringArray& emails);
    static juce::StringArray getAdminAccounts();
    static const juce::String productsPageUrl;

    /** True in Apple's validation tool, where no style sheet, commands or processor list are set up. */
    static bool isRunningInAuval();

    /** Writes a tree in JUCE's binary form through a temporary file that only its owner can read
        or write (the account data and settings files are kept that way); the old file stays on
        failure, and a folder in the file's place is never replaced. */
    static bool writeTreeToFile (const juce::ValueTree& tree, const juce::File& file);
    /** Takes every permission of group and others off an existing file (where files have such
        permissions); false when they could not be taken. */
    static bool keepToOwner (const juce::File& file);
    /** Reads a binary tree file; a present but unreadable file gives an invalid tree and sets corrupt. */
    static juce::ValueTree readTreeFromFile (const juce::File& file, bool& corrupt);
    /** Writes text through a temporary file; the old file stays on failure. */
    static bool writeTextToFile (const juce::String& text, const juce::File& file);

    static void drawEdgeMask (juce::Image& image);

    /** The edge-fade mask of the graphs (128 x 128, clear at its edges), drawn the first time it is
        asked for: nothing on the window's first frame needs it. Message thread. */
    const juce::Image& getEdgeMask();

    // ApplicationCommandTarget
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands (juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform (const InvocationInfo& info) override;

    // ChangeListener / ValueTree::Listener
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    //==============================================================================
    juce::ValueTree userData { "userData" };
    juce::ValueTree allSettings { "ALLSettings" };
    std::atomic<bool> showDebug { false };
    std::atomic<bool> online { true };
    std::atomic<bool> modHighlight { false };
    juce::Colour modHighlightColour { 0xff0000ff };
    std::atomic<bool> noGraphPainting { false };
    std::atomic<bool> noAudioProcessing { false };
private:
    // Beside the flag above: every block reads both, and in a host each line is a cache miss.
    std::atomic<juce::uint64> currentFormat { 0 };   // float sample rate bits (high), block size (low)
public:
    juce::WeakReference<AutoMod> selectedMod;
    /** The parameter last pressed in a control (link mode and the parameter editor read it). */
    juce::WeakReference<MidiParam> lastTouchedParam;
    juce::Array<InternalPlugin*> liveProcessors;
    juce::CriticalSection liveProcessorsLock;
    juce::AudioPluginFormatManager formatManager;
    juce::KnownPluginList knownPlugins;
    CustomPluginScanner* pluginScanner = nullptr;   // knownPlugins' custom scanner, owned by the list
    RecentMidi recentMidi;
    CustomPlayHead playHead;
    /** The last known audio device setup. It belongs to the message thread: audio code reads the
        current sample rate and block size below instead. */
    juce::AudioDeviceManager::AudioDeviceSetup deviceSetup;

    /** Publishes the sample rate and block size that audio code works with (the processing rate and
        block once a processor is prepared). Both are stored together in one atomic word, so a reader
        on any thread sees a consistent pair and never the device setup half copied. */
    void setCurrentFormat (double sampleRate, int blockSize) noexcept;
    double getCurrentSampleRate() const noexcept;
    int getCurrentBlockSize() const noexcept;
    /** Changes whenever the sample rate or the block size does. */
    juce::uint64 getCurrentFormatStamp() const noexcept   { return currentFormat.load (std::memory_order_acquire); }
    juce::Array<juce::MidiDeviceInfo> midiInputs, midiOutputs;
    juce::File directory;
    std::unique_ptr<juce::AudioDeviceManager> deviceManager;
    std::unique_ptr<juce::ApplicationCommandManager> commandManager;
    std::unique_ptr<LibraryManager> libraryManager;
    std::unique_ptr<juce::Thread> startupFilesThread;
    std::mutex startupFilesLock;
    bool suppressSave = false;
    juce::String audioDeviceError;   // the last error of initAudioDevice
    juce::Image noiseTexture;

private:
    juce::Image edgeMask;   // through getEdgeMask
    juce::String applicationSettingsName() const;
    void publishDeviceSetup() noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MySharedData)
};

/** The module's shared data, created on first use and kept alive only by its holders. Any thread. */
std::shared_ptr<MySharedData> getSharedData();

/** Writes the crashing thread's stack backtrace to "crashLog" in the user data root. */
void writeCrashLog (void*);
