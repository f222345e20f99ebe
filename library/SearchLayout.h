#pragma once
#include <juce_gui_basics/juce_gui_basics.h>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>
#include "editor/ColorShiftingComponent.h"
#include "online/API_Adaptor.h"

class InternalPlugin;
class MySharedData;
class LibraryManager;
class SearchCols;
class SearchBox;

/** Guards the browser's result trees while they are built, for the whole module: the "Preset Search"
    thread holds it for a local pass, the "Online Results Parser" for the filing of one reply, and the
    result view while it reads them. Nobody holds it across a web request. Taken before the library
    lock, never after it. */
inline juce::CriticalSection browserLock;

/** The upper part of the browser page: the search box with its Local and Online switches above the
    result view, and the search itself.

    Results are kept in one tree, "results" > "packs" > "pack" (one of them named "All") > "presets",
    filed by a local pass over the library on the "Preset Search" thread and by the "Online Results
    Parser" thread from the search replies of the library's web client. Every new search (a reset)
    takes a new generation number: work of an older generation (a pass, a queued or late reply, its
    pagination) never reaches the tree of a newer one. */
class SearchLayout : public ColorShiftingComponent,
                     public juce::ChangeListener,
                     public juce::Label::Listener,
                     public juce::Button::Listener,
                     public juce::ValueTree::Listener,
                     public juce::Timer
{
public:
    explicit SearchLayout (InternalPlugin* processor);
    ~SearchLayout() override;

    void labelTextChanged (juce::Label*) override;
    void buttonClicked (juce::Button*) override;
    void timerCallback() override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    /** Starts the searches the search parameters ask for; with reset, a new search. Message thread. */
    void runSearch (bool reset);

    /** Off the search thread: asks for a local pass (one runs after the current one when a pass is
        running). On the search thread: one pass. */
    void runLocalSearch();

    /** Files one search or pack reply (parser thread). */
    void handleOnlineResult (const ApiResult& result, int forGeneration);

    /** Files a search reply (under browserLock); returns its pagination (page, pages), 0 when none. */
    std::pair<int, int> parseSearchResults (const juce::ValueTree& reply);

    void addPresetToPack (const juce::String& packName, const juce::ValueTree& result, bool overwrite);
    void addClips (const juce::ValueTree& clips);
    void addPack (const juce::ValueTree& pack);

    /** Copies the library's record of a result pack into it. */
    void fillPackFromLibrary (juce::ValueTree pack);

    /** Marks every record at any depth with that id as owned and asks the server about it again. */
    static void markOwned (juce::ValueTree tree, int id);

    //==============================================================================
    /** Whether the search thread is running a pass (the busy arc turns meanwhile). */
    bool isSearching() const noexcept            { return restart.load() || passRunning.load(); }
    /** Whether a pass has been asked for and not yet begun. */
    bool isPassRequested() const noexcept        { return restart.load(); }
    bool isBusy() const;
    int getGeneration() const noexcept           { return generation.load(); }
    /** Local passes completed or stopped since construction. */
    int getNumPasses() const noexcept            { return passCount.load(); }
    /** How long the last local pass took on its thread. */
    double getLastPassMilliseconds() const noexcept { return lastPassMs.load(); }
    /** The CPU time the search thread spent on its last local pass, in milliseconds. */
    double getLastPassCpuMilliseconds() const noexcept { return lastPassCpuMs.load(); }

    API_Adaptor& getApiClient() noexcept         { return *apiClient; }
    InternalPlugin* getProcessor() const noexcept { return processor; }
    juce::ValueTree getResults() const           { return results; }
    juce::ValueTree focused { "focused" };

    SearchCols& getColumns() noexcept            { return *cols; }
    SearchBox& getSearchBox() noexcept           { return *searchBox; }
    juce::DrawableButton localButton { "Local", juce::DrawableButton::ImageFitted };
    juce::DrawableButton onlineButton { "Online", juce::DrawableButton::ImageFitted };

    /** The paths of the replies the parser files. */
    static bool isFiledReply (const juce::String& address);

private:
    class SearchThread;
    class OnlineResultsParser;

    struct QueuedResult
    {
        ApiResult result;
        int generation = 0;
    };

    /** What a local pass searches for, taken on the message thread when it is asked for. */
    struct LocalQuery
    {
        juce::String text;
        bool local = true;
        int generation = 0;
    };

    void localPass();
    bool passShouldStop (int forGeneration) const;
    void queueResult (const ApiResult& result);
    bool belongsToCurrentSearch (const ApiResult& result) const;
    void pagination (int forGeneration, int page, int pages, bool follow);
    juce::ValueTree packsTree();
    juce::ValueTree packNamed (const juce::String& name, bool create, bool* created = nullptr);
    juce::ValueTree allPack (bool clips);
    void fileInto (juce::ValueTree pack, const juce::String& packKey, const juce::ValueTree& result, bool overwrite);
    void focusChanged();

    InternalPlugin* processor;
    std::shared_ptr<MySharedData> sharedData;
    LibraryManager& library;
    API_Adaptor* apiClient;
    juce::String productName;

    juce::ValueTree results { "results" };
    std::unique_ptr<SearchBox> searchBox;
    std::unique_ptr<SearchCols> cols;

    std::atomic<bool> restart { false }, passRunning { false }, refreshPending { false };
    std::atomic<int> generation { 0 }, passCount { 0 };
    std::atomic<double> lastPassMs { 0.0 }, lastPassCpuMs { 0.0 };
    juce::CriticalSection queryLock;
    LocalQuery query;
    juce::String resetText;   // the search text of the current generation (message thread)

    // Lookups of the result tree by pack name and, per "presets" list, by id and name; kept under
    // browserLock with the tree and emptied with it.
    struct ListIndex
    {
        std::map<int, juce::ValueTree> byId;
        std::map<juce::String, juce::ValueTree> byName;
    };
    std::map<juce::String, juce::ValueTree> packIndex;

    // During a local pass: the library's pack records by name and by id, from the pass's own copy,
    // so that filing does not search the library's list once per pack.
    struct PassPacks
    {
        std::map<juce::String, juce::ValueTree> byName;
        std::map<int, juce::ValueTree> byId;
    };
    const PassPacks* passPacks = nullptr;
    std::map<juce::String, ListIndex> listIndex;   // by the name of the pack that holds the list

    /** What a new search lets go of: the last search's tree and its look-ups. Freeing tens of
        thousands of records would hold the message thread for tens of milliseconds; it hands them
        to the search thread instead, once the view no longer points into them. */
    struct Discarded
    {
        juce::ValueTree results;
        std::map<juce::String, juce::ValueTree> packIndex;
        std::map<juce::String, ListIndex> listIndex;
    };

    void discard (Discarded&&);
    /** Frees what earlier searches let go of (search thread); whether there was any. */
    bool freeDiscarded();

    std::mutex discardLock;
    std::vector<Discarded> discarded;

    juce::CriticalSection queueLock;
    juce::Array<QueuedResult> queue;

    std::unique_ptr<SearchThread> searchThread;
    std::unique_ptr<OnlineResultsParser> parser;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SearchLayout)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchLayout)
};
