/*
 * Gathers the matches of a search, from the local library and from the online service, into one
 * tree of packs with their presets or clips, which the columns show. A search starts in runSearch
 * on the message thread: a flag sends one thread through the library, while online replies arrive
 * as change messages, wait in a queue and are filed by a second thread. Tree and look-up maps are
 * shared under browserLock; where the library's lock is needed too, it is taken second. Each reset
 * raises the generation number, by which late passes, queued replies and posted messages are
 * dropped.
 */
#include "SearchLayout.h"
#include "core/StopAndWait.h"
#include <ctime>
#include "SearchCols.h"
#include "PresetBrowserLayout.h"
#include "LibraryManager.h"
#include "core/InternalPlugin.h"
#include "core/DataFolders.h"
#include "core/PresetFiles.h"
#include "editor/StyleSheet.h"
#include "online/ServerLimits.h"
#include "online/ServerPaths.h"

namespace
{
const juce::Identifier nameId ("name"), idId ("id"), packId ("pack"), presetsId ("presets"), packsId ("packs");

// The replies that go through the queue to the parser thread. They are compared as whole addresses
// behind the API's base, so an entry needs its exact trailing slash.
const char* const filedPaths[] = { "audioclip/search_audio/", "clip/search_packs/", "presets/get_presets/",
                                   "presets/search_packs/", "presets/get_pack/", "clip/get_pack_info/" };

// Names and values of a URL's parameters are parallel lists, so the value is read at the name's
// position. A missing parameter and an empty one both give an empty string.
juce::String fieldOf (const juce::URL& url, const juce::String& name)
{
    const int index = url.getParameterNames().indexOf (name);
    return index >= 0 ? url.getParameterValues()[index] : juce::String();
}

/** The pack a local preset file belongs to when it lies below a "Media" folder: the entry two levels
    below it (the file's own name when it lies only one level below). */
juce::String mediaPackName (const juce::File& file, const juce::File& media)
{
    // With media as the root, "12/Kit/a.wav" splits into "12", "Kit" and "a.wav" and gives "Kit";
    // "12/a.wav" gives "a.wav", and a file directly in media gives its own name.
    const auto parts = juce::StringArray::fromTokens (file.getRelativePathFrom (media), juce::File::getSeparatorString(), "");
    return parts.size() >= 2 ? parts[1] : parts[0];
}

// Gives the caller a drawable of its own, and an empty path when there is no default style sheet,
// so the result is never null.
std::unique_ptr<juce::Drawable> iconCopy (int index)
{
    if (auto* sheet = StyleSheet::getDefault())
        return sheet->getIcon (index).createCopy();
    return std::make_unique<juce::DrawablePath>();
}

// The button copies the drawables it is given, so both icons may go at the end of this function.
// The switch starts in the on state without notification, so setting it up does not start a
// search.
void setUpSwitch (juce::DrawableButton& b, int offIcon, int onIcon, const juce::String& tip)
{
    const auto off = iconCopy (offIcon), on = iconCopy (onIcon);
    b.setImages (off.get(), nullptr, nullptr, nullptr, on.get());
    b.setTooltip (tip);
    b.setConnectedEdges (juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);
    b.setClickingTogglesState (true);
    b.setToggleState (true, juce::dontSendNotification);
    b.setColour (VnColourIds::border, juce::Colours::transparentBlack);
}
} // namespace

//==============================================================================
/** Runs local passes for as long as its layout lives: one for each request, a request made during a
    pass served right after it. */
class SearchLayout::SearchThread : public juce::Thread
{
public:
    explicit SearchThread (SearchLayout& l) : juce::Thread ("Preset Search"), layout (l) {}

    void run() override
    {
        while (! threadShouldExit())
        {
            // The pass is marked as running before its request is taken, and readers look at the
            // request first (isSearching): no reader finds neither while a pass has been taken.
            if (layout.restart.load())
            {
                layout.passRunning = true;
                // Cleared before the pass, not after it: a request made meanwhile sets the flag
                // again, which makes passShouldStop end this pass and brings the loop straight
                // back here.
                layout.restart = false;
                const auto start = juce::Time::getMillisecondCounterHiRes();
                const auto cpuStart = threadCpuMilliseconds();
                layout.localPass();
                // The CPU time leaves out what the pass spent waiting for browserLock or the
                // library's lock; the elapsed time below includes it.
                layout.lastPassCpuMs = threadCpuMilliseconds() - cpuStart;
                layout.lastPassMs = juce::Time::getMillisecondCounterHiRes() - start;
                ++layout.passCount;
                layout.passRunning = false;

                // The library changed during the pass: one more pass for all of those changes.
                if (layout.refreshPending.exchange (false))
                    layout.restart = true;

                continue;
            }

            // What earlier searches let go of is freed between passes.
            if (layout.freeDiscarded())
                continue;

            // A notify ends the wait early, so a new request or newly discarded results need not
            // sit out the 100 ms.
            wait (100);
        }
    }

private:
    /** CPU time this thread has used, in milliseconds. */
    static double threadCpuMilliseconds() noexcept
    {
        timespec t {};
        if (clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t) != 0)
            return 0.0;
        // Seconds and nanoseconds are joined into milliseconds: 2 s and 500,000,000 ns give
        // 2500.0.
        return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
    }

    // The layout owns this thread and stops it in its destructor, so the reference outlives the
    // run.
    SearchLayout& layout;
};

/** Files queued replies one by one for as long as its layout lives. */
class SearchLayout::OnlineResultsParser : public juce::Thread
{
public:
    explicit OnlineResultsParser (SearchLayout& l) : juce::Thread ("Online Results Parser"), layout (l) {}

    void run() override
    {
        while (! threadShouldExit())
        {
            QueuedResult next;
            bool have = false;
            {
                // Held just long enough to take one entry out. Filing it may have to wait for
                // browserLock, and the message thread needs the queue's lock meanwhile to add
                // replies or clear them.
                const juce::ScopedLock sl (layout.queueLock);

                if (! layout.queue.isEmpty())
                {
                    next = layout.queue.removeAndReturn (0);
                    have = true;
                }
            }

            // Only an empty queue leads to a wait, so a burst of replies is filed without pauses
            // in between.
            if (have)
                layout.handleOnlineResult (next.result, next.generation);
            else
                wait (100);
        }
    }

private:
    SearchLayout& layout;
};

//==============================================================================
SearchLayout::SearchLayout (InternalPlugin* p)
    : processor (p),
      sharedData (getSharedData()),
      library (sharedData->getLibraryManager()),
      apiClient (&library.getApiAdaptor()),
      productName (p != nullptr ? p->getName() : juce::String()),
      searchBox (std::make_unique<SearchBox>()),
      cols (std::make_unique<SearchCols> (p)),
      searchThread (std::make_unique<SearchThread> (*this)),
      parser (std::make_unique<OnlineResultsParser> (*this))
{
    setName ("search layout");

    auto& box = *searchBox;
    box.setName ("search");
    box.setJustificationType (juce::Justification::centred);
    box.setEditable (true, false, false);
    box.setBorderSize (juce::BorderSize<int> (4));
    box.setColour (juce::Label::textColourId, findColour (VnColourIds::text));
    // The placeholder is set without notification, as labelTextChanged would otherwise be called
    // while the layout is still being built.
    box.setText (box.placeholder, juce::dontSendNotification);

    apiClient->searchParams.productName = productName;
    setColour (VnColourIds::wells, juce::Colours::transparentBlack);

    addAndMakeVisible (*cols);
    cols->setResults (results);

    addAndMakeVisible (box);
    box.addListener (this);

    setAlwaysOnTop (true);
    setRepaintsOnMouseActivity (true);
    toFront (false);

    setUpSwitch (localButton, 53, 54, "Search local");
    setUpSwitch (onlineButton, 55, 56, "Search online");

    for (auto* b : { &localButton, &onlineButton })
    {
        addAndMakeVisible (*b);
        b->addListener (this);
    }

    apiClient->addChangeListener (this);
    library.addChangeListener (this);

    if (processor != nullptr)
        processor->addChangeListener (this);

    // The listener hangs on this ValueTree object and not on the node it refers to, so it stays
    // attached when another record is assigned to focused.
    focused.addListener (this);

    addMouseListener (this, true);

    apiClient->searchParams.kind = SearchKind::presets;

    if (productName == "Clipwright")
        apiClient->searchParams.kind = SearchKind::audio;

    // The threads use the members and the columns, so they start after these are set up. They find
    // no work until runSearch below asks for the first pass.
    searchThread->startThread (juce::Thread::Priority::low);
    parser->startThread (juce::Thread::Priority::low);

    runSearch (true);
    resized();
}

SearchLayout::~SearchLayout()
{
    // The listeners go first, so that no broadcast can ask for a pass or queue a reply while the
    // threads are being stopped. The columns let go of the tree last, after both workers that
    // write to it.
    library.removeChangeListener (this);
    apiClient->removeChangeListener (this);

    if (processor != nullptr)
        processor->removeChangeListener (this);

    focused.removeListener (this);

    StopAndWait::thread (parser.get());
    {
        const juce::ScopedLock sl (queueLock);
        queue.clear();
    }
    StopAndWait::thread (searchThread.get());

    cols->setResults ({});
}

bool SearchLayout::isBusy() const
{
    // Covers both halves of a search: the local pass, asked for or running, and the API client's
    // own thread. The spinner is started and stopped by this answer.
    return isSearching() || apiClient->isThreadRunning();
}

//==============================================================================
void SearchLayout::labelTextChanged (juce::Label* label)
{
    if (label != searchBox.get())
        return;

    auto& params = apiClient->searchParams;
    const auto text = label->getText();

    // The placeholder stands for an empty search text. Leaving the box without having typed
    // anything must not throw the results away and search again, hence the early return when the
    // text was empty already.
    if (text == searchBox->placeholder)
    {
        if (params.text.isEmpty())
            return;

        params.text = {};
    }
    else
    {
        // New text starts at the first page and lifts any restriction to one pack; a page number
        // or pack left over from the last search would otherwise narrow this one.
        params.text = text;
        params.page = 1;
        params.packId = -1;
        params.packName = {};
    }

    runSearch (true);
}

void SearchLayout::buttonClicked (juce::Button* b)
{
    if (b != &localButton && b != &onlineButton)
        return;

    // Both switches are read whichever was clicked. The search is then reset, since results of a
    // source that was just turned off have to leave the tree.
    apiClient->searchParams.searchLocal = localButton.getToggleState();
    apiClient->searchParams.searchOnline = onlineButton.getToggleState();
    resized();
    runSearch (true);
}

void SearchLayout::paint (juce::Graphics& g)
{
    g.fillAll (findColour (VnColourIds::wells));
}

void SearchLayout::paintOverChildren (juce::Graphics& g)
{
    if (! isBusy())
        return;

    // A repaint during a search is enough to set the animation going: the timer repaints until
    // timerCallback finds the layout idle.
    if (! isTimerRunning())
        startTimer (33);

    const auto box = searchBox->getBounds();
    const auto centre = juce::Point<float> ((float) box.getRight() + 20.0f, (float) box.getCentreY());
    // One turn per second: at 250 ms into the second the arc starts at 250 / 1000 of a full
    // circle, a quarter turn.
    const float start = (float) (juce::Time::getMillisecondCounter() % 1000) / 1000.0f * juce::MathConstants<float>::twoPi;

    juce::Path arc;
    // The arc spans 4.712389 radians, three quarters of a circle, so the gap makes the rotation
    // visible.
    arc.addCentredArc (centre.x, centre.y, 6.0f, 6.0f, 0.0f, start, start + 4.712389f, true);
    g.setColour (findColour (VnColourIds::text).withAlpha (0.7f));
    g.strokePath (arc, juce::PathStrokeType (2.0f));
}

void SearchLayout::timerCallback()
{
    // Repaints before the check, so that the last tick, when the search is over, wipes the arc
    // away.
    repaint();

    if (! isBusy())
        stopTimer();
}

void SearchLayout::resized()
{
    const int w = getWidth(), h = getHeight();
    // For a width of 900 the box gets 300 * 115 / 100 = 345 px. The 58 beside it is two switches
    // of 25 px with 4 px after each, so the row starts at 450 - 201 = 249 and the box at 307. At a
    // width of 300 the result would be 115, and the minimum of 140 applies.
    const int boxWidth = juce::jmax (140, (w / 3) * 115 / 100);   // 115 %, kept in whole numbers
    int x = w / 2 - (boxWidth + 58) / 2;

    for (auto* b : { &localButton, &onlineButton })
    {
        if (b->isVisible())
        {
            b->setBounds (x, 5, 25, 20);
            x = b->getRight() + 4;
        }
    }

    searchBox->setBounds (x, 0, boxWidth, 30);
    const int y = searchBox->getBottom() + 8;
    cols->setBounds (0, y, w, h - y);
}

//==============================================================================
void SearchLayout::runSearch (bool reset)
{
    // With reset, the old results are dropped and a new generation begins; without it, whatever is
    // found joins the tree already shown. Runs on the message thread, to which the search
    // parameters belong.
    auto& params = apiClient->searchParams;

    // Declared outside the locked block, so that a large old tree is not destroyed while
    // browserLock is held.
    Discarded previous;

    if (reset)
    {
        // The new generation is taken before the lock: a pass that holds it stops at its next
        // result instead of keeping the message thread waiting to the end of its walk.
        ++generation;
        {
            const juce::ScopedLock bl (browserLock);

            // The last search's tree and look-ups are let go of whole (a new, empty tree takes
            // their place); the search thread frees them once nothing here points into them.
            previous.results = std::exchange (results, juce::ValueTree ("results"));
            previous.packIndex.swap (packIndex);
            previous.listIndex.swap (listIndex);
            cols->setResults (results);
        }
        {
            const juce::ScopedLock sl (queueLock);
            // Drops replies still waiting for the last search. One that the parser has already
            // taken out is caught by the generation check in handleOnlineResult.
            queue.clear();
        }

        // Kept for belongsToCurrentSearch, which compares the text named in a late reply with it.
        resetText = params.text;
        cols->resetView();
        focused = juce::ValueTree();

        if (auto* page = findParentComponentOfClass<PresetBrowserLayout>())
            page->showFocusedItem (focused);
    }

    if (params.searchLocal)
        runLocalSearch();

    if (params.searchOnline)
        apiClient->search (params, reset);

    // Handed over after the pass is asked for, so that the thread starts with the pass.
    if (previous.results.isValid())
        discard (std::move (previous));

    resized();
    startTimer (33);
}

void SearchLayout::discard (Discarded&& previous)
{
    {
        const std::lock_guard<std::mutex> sl (discardLock);
        discarded.push_back (std::move (previous));
    }

    // Wakes the search thread from its wait; it serves a requested pass before it frees anything.
    searchThread->notify();
}

bool SearchLayout::freeDiscarded()
{
    std::vector<Discarded> taken;
    {
        const std::lock_guard<std::mutex> sl (discardLock);
        // The swap empties the shared list under the lock, while the trees themselves are
        // destroyed after it is released, so discard never waits for that. The returned true sends
        // the thread back to look for a new request before it sleeps.
        taken.swap (discarded);
    }

    return ! taken.empty();   // freed here, on the way out
}

void SearchLayout::runLocalSearch()
{
    // On the search thread itself the pass runs at once, with the query stored last.
    if (juce::Thread::getCurrentThreadId() == searchThread->getThreadId())
        return localPass();

    {
        // The pass works from this snapshot of text, switch and generation, so typing on the
        // message thread cannot change them halfway through.
        const juce::ScopedLock sl (queryLock);
        query.text = apiClient->searchParams.text;
        query.local = apiClient->searchParams.searchLocal;
        query.generation = generation.load();
    }

    refreshPending = false;   // the pass asked for now sees every change so far
    // Set after the query is stored: the thread clears the flag and then reads the query, so it
    // cannot serve this request with the old one.
    restart = true;
    searchThread->notify();
}

bool SearchLayout::passShouldStop (int forGeneration) const
{
    // A newer request, the thread's end or a reset stops a pass. What it has filed so far may
    // stay: a later pass over the same tree finds those entries through the indexes and does not
    // add them twice.
    return restart.load() || searchThread->threadShouldExit() || generation.load() != forGeneration;
}

void SearchLayout::localPass()
{
    LocalQuery q;
    {
        const juce::ScopedLock sl (queryLock);
        q = query;
    }

    // Held for the whole walk. The lock is re-entrant, so addPresetToPack can take it again on
    // this thread.
    const juce::ScopedLock bl (browserLock);

    // Checked once the lock is held, because a reset may have put a new tree in place while this
    // thread waited for it.
    if (! q.local || generation.load() != q.generation)
        return;

    // The presets may have changed since the content rescan last ran: it catches up (it never waits).
    if (processor != nullptr)
        processor->restartContentRescan();

    // The pass walks copies, so that the library is held only for the copies and the look-ups.
    juce::ValueTree presetCopy, packCopy;
    {
        const juce::ScopedLock ll (library.getLock());
        // Deep copies, so the walk can go on without the library's lock while other threads change
        // the library.
        presetCopy = library.getPresetTree (productName).createCopy();
        packCopy = library.getPackTree (productName).createCopy();
    }

    static const juce::Identifier presetKeys[] = { "name", "pack", "title", "tags", "producer" };
    static const juce::Identifier packKeys[] = { "name", "pack_name", "producer" };
    static const juce::Identifier pathId ("path");

    // An empty text matches every record. Otherwise one of the keys has to contain the text, with
    // upper and lower case told apart: "kick" does not find "Kick".
    const auto matches = [&q] (const juce::ValueTree& record, const auto& keys)
    {
        if (q.text.isEmpty())
            return true;

        for (const auto& key : keys)
            if (record.getProperty (key).toString().contains (q.text))
                return true;

        return false;
    };

    PassPacks known;

    for (const auto& pack : packCopy)
    {
        // emplace keeps the first pack of a name or id, so later duplicates do not replace it.
        known.byName.emplace (pack.getProperty (nameId).toString(), pack);

        if (pack.hasProperty (idId))
            known.byId.emplace ((int) pack.getProperty (idId), pack);
    }

    // Lets fillPackFromLibrary use the copies made here. The pointer goes back to null on every
    // way out, early returns included, because known lives only as long as this call.
    const juce::ScopedValueSetter<const PassPacks*> forget (passPacks, &known, nullptr);

    const auto apiMedia = userDownloadsFolder.getChildFile ("API").getChildFile ("Media");
    const auto commonMedia = commonDownloadsFolder.getChildFile ("API").getChildFile ("Media");

    for (const auto& p : presetCopy)
    {
        if (! p.isValid() || ! matches (p, presetKeys))
            continue;

        // Asked after the match test, so once for each record that is about to be filed; the
        // message thread then waits for at most about one record's work.
        if (passShouldStop (q.generation))
            return;

        auto pack = p.getProperty (packId).toString();

        if (pack.isEmpty())
            pack = "User";

        if (p.hasProperty (pathId))
        {
            const juce::File file (toNativePath (p.getProperty (pathId).toString()));

            // Only records with a file below the user's download folder are checked on disk and
            // take their pack from the folders. The others keep the pack named in the record, even
            // if the path leads nowhere.
            if (juce::File::isAbsolutePath (file.getFullPathName()) && file.isAChildOf (userDownloadsFolder))
            {
                // A preset whose downloaded file is gone is left out of the results.
                if (! file.existsAsFile())
                    continue;

                if (file.isAChildOf (apiMedia))
                    pack = mediaPackName (file, apiMedia);
                else if (file.isAChildOf (commonMedia))
                    pack = mediaPackName (file, commonMedia);
                else
                    pack = file.getParentDirectory().getFileName();
            }
        }

        // Without overwriting, so that a local record does not replace one already in the tree,
        // such as the fuller one from an online reply.
        addPresetToPack (pack, p, false);
    }

    for (const auto& pack : packCopy)
    {
        // This second walk finds packs by their own name or producer, so a pack can show up even
        // when none of its presets matched.
        if (passShouldStop (q.generation))
            return;

        if (pack.isValid() && matches (pack, packKeys))
        {
            // The record is the library's own (a copy of it): nothing to look up.
            auto entry = packNamed (pack.getProperty (nameId).toString(), true);
            // Replaces the pack's properties but leaves its children, and with them the presets
            // filed above, in place.
            entry.copyPropertiesFrom (pack, nullptr);
        }
    }
}

//==============================================================================
bool SearchLayout::isFiledReply (const juce::String& address)
{
    // Expects the address without its parameters, as the callers produce it with toString (false).
    const auto base = apiBaseUrl();

    for (auto* path : filedPaths)
        if (address == base + path)
            return true;

    return false;
}

bool SearchLayout::belongsToCurrentSearch (const ApiResult& result) const
{
    // A search reply that a reset did not catch (it was on its way) names its own search text.
    if (! API_Adaptor::isSearchEndpoint (result.url.toString (false)))
        return true;

    // A reply that names no search text counts as one for the empty text, so it is accepted only
    // while that is being searched.
    const auto text = fieldOf (result.url, "search");
    return text == resetText || text == apiClient->searchParams.text;
}

void SearchLayout::queueResult (const ApiResult& result)
{
    const juce::ScopedLock sl (queueLock);
    // Stamped with the generation at the time of queueing. If a reset comes while the reply waits,
    // the numbers differ and the parser drops it.
    queue.add ({ result, generation.load() });
    parser->notify();
}

void SearchLayout::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == apiClient)
    {
        if (apiClient->getNumResults() > 9)
            apiClient->purgeOldResults();

        // A copy is walked because removeResult takes entries out of the client's own list inside
        // the loop.
        const auto snapshot = apiClient->copyResults();
        const auto base = apiBaseUrl();

        for (int i = snapshot.size(); --i >= 0;)
        {
            const auto& result = snapshot.getReference (i);
            const auto address = result.url.toString (false);

            if (isFiledReply (address))
            {
                if (belongsToCurrentSearch (result))
                    queueResult (result);

                // Removed whether it was queued or not; an outdated reply left in the list would
                // be looked at again on each later change.
                apiClient->removeResult (result);
            }
            else if (address == base + "presets/purchase/" || address == base + "clip/purchase/")
            {
                // The two purchase replies name their record differently. A reply without the id
                // gives -1 and marks nothing, but is still removed.
                const int id = result.tree.getProperty (address.endsWith ("presets/purchase/") ? "preset_id" : "clip_id", -1);

                if (id > 0)
                {
                    const juce::ScopedLock bl (browserLock);
                    markOwned (results, id);
                }

                apiClient->removeResult (result);
                resized();
            }
            else if (address.startsWith ("file"))
            {
                if (processor != nullptr)
                    processor->handleOtherApiResult (result);

                apiClient->removeResult (result);
                resized();
            }
        }
    }
    else if (source == &library || source == processor)
    {
        // A burst of changes during a pass asks for one more pass after it, never for one each.
        refreshPending = true;

        // The flag is set before this look, while the search thread ends its pass before it reads
        // the flag. So a change that comes just as a pass finishes is picked up either here or
        // there. The pass joins the tree already shown and keeps its generation.
        if (! isSearching())
            runLocalSearch();
    }

    resized();
}

//==============================================================================
void SearchLayout::handleOnlineResult (const ApiResult& result, int forGeneration)
{
    const auto address = result.url.toString (false);
    const auto base = apiBaseUrl();
    // A pair of zeros means that the reply said nothing about pages; pagination then leaves the
    // parameters alone.
    std::pair<int, int> pages { 0, 0 };
    bool filed = false;
    {
        const juce::ScopedLock bl (browserLock);

        // Checked under browserLock, which a reset needs to swap the tree. Should the reset come
        // after this check, the reply still goes into the old tree, which is then discarded as a
        // whole.
        if (generation.load() != forGeneration)
            return;

        if (API_Adaptor::isSearchEndpoint (address))
        {
            // A copy, so that filing does not touch the tree that other holders of this result
            // share.
            pages = parseSearchResults (result.tree.createCopy());
            filed = true;
        }
        else if (address == base + "presets/get_pack/" || address == base + "clip/get_pack_info/")
        {
            auto reply = result.tree.createCopy();
            const bool clipPack = address.endsWith ("clip/get_pack_info/");

            // Clip packs carry their name as "pack_name", while the look-ups here go by "name", so
            // it is copied over first.
            if (clipPack && reply.hasProperty ("pack_name"))
                reply.setProperty (nameId, reply.getProperty ("pack_name"), nullptr);

            if (reply.hasProperty (nameId))
            {
                // Not created when missing: the reply goes to the library in any case, but only a
                // pack already among the results is updated.
                auto match = packNamed (reply.getProperty (nameId).toString(), false);

                if (clipPack)
                    library.addPresetRecords (reply);
                else
                    library.addPluginPresetRecords (productName, reply);

                if (match.isValid())
                    match.copyPropertiesFrom (reply, nullptr);
            }
        }

        if (const auto p = result.tree.getChildWithName ("pagination"); p.isValid() && ! filed)
            pages = { (int) p.getProperty ("page", 1), (int) p.getProperty ("pages", 1) };
    }

    // The search parameters belong to the message thread: the next page is asked for there.
    juce::MessageManager::callAsync ([safe = juce::WeakReference<SearchLayout> (this), forGeneration, pages, filed]
                                     {
                                         // The layout may have been deleted between posting this
                                         // message and its arrival; the weak reference is null
                                         // then.
                                         if (auto* layout = safe.get())
                                             layout->pagination (forGeneration, pages.first, pages.second, filed);
                                     });
}

void SearchLayout::pagination (int forGeneration, int page, int pages, bool follow)
{
    // Asked again here, since a reset can come between the parser's check and this message.
    if (forGeneration != generation.load())
        return;

    if (page != 0 || pages != 0)
    {
        // For a search with five pages, the reply for page 1 asks for page 2 and that one for page
        // 3, where 3 < 3 ends the chain. With two pages it ends at 2 < 2.
        auto& params = apiClient->searchParams;
        params.page = page;
        params.pages = pages;

        // A search follows its pages only up to the third.
        if (follow && page < pages && page < 3)
            apiClient->nextPage();
    }

    resized();
}

std::pair<int, int> SearchLayout::parseSearchResults (const juce::ValueTree& reply)
{
    const juce::ScopedLock bl (browserLock);

    // A reply without children has neither results nor page numbers. Otherwise just one list is
    // read: presets before clips, clips before packs.
    if (! reply.isValid() || reply.getNumChildren() == 0)
        return { 0, 0 };

    // The server decides how long its lists are: only the first entries of each are taken.
    if (const auto presets = reply.getChildWithName (presetsId); presets.isValid())
    {
        for (int i = 0; i < ServerLimits::listEntriesTaken (presets.getNumChildren()); ++i)
        {
            const auto c = presets.getChild (i);
            auto pack = c.getProperty (packId).toString();
            // Overwrites, as the server's record is to replace a local one filed earlier under the
            // same id or name.
            addPresetToPack (pack.isNotEmpty() ? pack : juce::String ("User"), c.createCopy(), true);
        }
    }
    else if (const auto clips = reply.getChildWithName ("clips"); clips.isValid())
    {
        addClips (clips);
    }
    else if (const auto packs = reply.getChildWithName (packsId); packs.isValid())
    {
        for (int i = 0; i < ServerLimits::listEntriesTaken (packs.getNumChildren()); ++i)
        {
            auto copy = packs.getChild (i).createCopy();

            // Here a "name" the pack already has is kept, and "pack_name" only fills the gap.
            if (copy.hasProperty ("pack_name") && ! copy.hasProperty (nameId))
                copy.setProperty (nameId, copy.getProperty ("pack_name"), nullptr);

            addPack (copy);
        }
    }

    const auto p = reply.getChildWithName ("pagination");

    if (! p.isValid())
        return { 0, 0 };

    return { (int) p.getProperty ("page", 0), (int) p.getProperty ("pages", 0) };
}

//==============================================================================
juce::ValueTree SearchLayout::packsTree()
{
    // Created on first use, so after a reset the new empty tree gets its list with the first pack.
    // The tree may change, so callers hold browserLock.
    return results.getOrCreateChildWithName (packsId, nullptr);
}

juce::ValueTree SearchLayout::packNamed (const juce::String& name, bool create, bool* created)
{
    auto packs = packsTree();

    // The index remembers which pack a name was filed under even when the library's record renamed
    // it (to its display form): later results of that name join it instead of making a second one.
    if (auto it = packIndex.find (name); it != packIndex.end() && it->second.getParent() == packs)
        return it->second;

    // Reached when the index has no entry in the current tree; the pack found by this slower walk
    // is then indexed for the next time.
    auto pack = packs.getChildWithProperty (nameId, name);

    if (! pack.isValid() && create)
    {
        pack = juce::ValueTree ("pack", { { nameId, name } });
        packs.appendChild (pack, nullptr);

        // Only ever set to true, so the caller has to start with false.
        if (created != nullptr)
            *created = true;
    }

    if (pack.isValid())
        packIndex[name] = pack;

    return pack;
}

juce::ValueTree SearchLayout::allPack (bool clips)
{
    bool created = false;
    auto all = packNamed ("All", false);

    // Callers ask for this pack before they create the record's own one, so in a still empty tree
    // "All" comes first. For presets it gets the id -1, for clips none.
    if (! all.isValid())
    {
        all = clips ? juce::ValueTree ("pack", { { nameId, "All" } })
                    : juce::ValueTree ("pack", { { nameId, "All" }, { idId, -1 } });
        packsTree().appendChild (all, nullptr);
        packIndex["All"] = all;
        created = true;
    }

    juce::ignoreUnused (created);
    return all;
}

void SearchLayout::fileInto (juce::ValueTree pack, const juce::String& packKey, const juce::ValueTree& r, bool overwrite)
{
    auto list = pack.getOrCreateChildWithName (presetsId, nullptr);
    // Keyed by the name the pack was asked for, not by its "name" property, which the library's
    // record may change.
    auto& index = listIndex[packKey];
    const bool hasId = r.hasProperty (idId);
    const int id = r.getProperty (idId, -1);
    const auto name = r.getProperty (nameId).toString();
    juce::ValueTree entry;

    const auto indexed = [&list] (auto& map, const auto& key, const auto& check) -> juce::ValueTree
    {
        // An index entry counts only while it still lies in this list and still carries the id or
        // name it was found by, since merging can change its properties.
        const auto it = map.find (key);
        return it != map.end() && it->second.getParent() == list && check (it->second) ? it->second : juce::ValueTree();
    };

    if (hasId)
        entry = indexed (index.byId, id, [id] (const juce::ValueTree& t) { return (int) t.getProperty (idId, -1) == id && t.hasProperty (idId); });

    // The id decides first, then the name. Say a local "Bass" without an id is filed, then an
    // online "Bass" with id 7: the id finds nothing, the name finds the local entry, which takes
    // over the online record. From then on it is found by id 7 too.
    if (! entry.isValid())
        entry = indexed (index.byName, name, [&name] (const juce::ValueTree& t) { return t.getProperty (nameId).toString() == name; });

    if (entry.isValid())
    {
        if (overwrite)
            entry.copyPropertiesAndChildrenFrom (r, nullptr);
    }
    else
    {
        // A node can have only one parent, and the same record goes into its pack as well as into
        // "All", so each list gets its own copy.
        entry = r.createCopy();
        list.appendChild (entry, nullptr);
    }

    // Indexed by what the entry holds now, after a possible merge. emplace leaves a key that is
    // already taken as it is.
    if (entry.hasProperty (idId))
        index.byId.emplace ((int) entry.getProperty (idId), entry);

    index.byName.emplace (entry.getProperty (nameId).toString(), entry);
}

void SearchLayout::addPresetToPack (const juce::String& packName, const juce::ValueTree& r, bool overwrite)
{
    const juce::ScopedLock bl (browserLock);
    auto all = allPack (false);
    bool created = false;
    auto pack = packNamed (packName, true, &created);

    if (created)
        fillPackFromLibrary (pack);

    fileInto (pack, packName, r, overwrite);

    // The comparison is by node: a record whose pack is itself named "All" is filed once, not
    // twice.
    if (pack != all)
        fileInto (all, "All", r, overwrite);
}

void SearchLayout::addClips (const juce::ValueTree& clips)
{
    const juce::ScopedLock bl (browserLock);
    // Set before the clips are added, so that a listener told of a new clip already finds the kind
    // of search in the tree.
    results.setProperty ("searchtype", "clips", nullptr);
    auto all = allPack (true);

    const auto addOnce = [] (juce::ValueTree pack, const juce::ValueTree& clip)
    {
        auto list = pack.getOrCreateChildWithName (presetsId, nullptr);

        // A clip whose id is in the list already is skipped and the earlier one stays unchanged. A
        // clip without an id cannot be recognised again and is appended each time.
        if (! list.getChildWithProperty (idId, clip.getProperty (idId)).isValid() || ! clip.hasProperty (idId))
            list.appendChild (clip.createCopy(), nullptr);
    };

    for (int i = 0; i < ServerLimits::listEntriesTaken (clips.getNumChildren()); ++i)
    {
        const auto c = clips.getChild (i);
        auto name = c.getProperty (packId).toString();
        bool created = false;
        auto pack = packNamed (name.isNotEmpty() ? name : juce::String ("User"), true, &created);

        if (created)
            fillPackFromLibrary (pack);

        addOnce (all, c);

        if (pack != all)
            addOnce (pack, c);
    }
}

void SearchLayout::addPack (const juce::ValueTree& p)
{
    const juce::ScopedLock bl (browserLock);
    const auto name = p.getProperty (nameId).toString();
    auto entry = packNamed (name, true);
    // The reply's properties go in first; if the library knows the pack, its record replaces them
    // below. The children stay in both steps.
    entry.copyPropertiesFrom (p, nullptr);

    juce::ValueTree record;
    {
        // Kept until the properties are copied, because the record found may be the library's own
        // tree.
        const juce::ScopedLock ll (library.getLock());

        if (productName.contains ("sample") || productName.contains ("audio"))
            record = library.getAudioPackByName (name);
        else
            record = library.getPackByName (productName, name);

        if (record.isValid())
            entry.copyPropertiesFrom (record, nullptr);
    }

    // The library's record may have given the pack another name. Indexing it under that one as
    // well makes both names lead to the same pack.
    packIndex[entry.getProperty (nameId).toString()] = entry;
}

void SearchLayout::fillPackFromLibrary (juce::ValueTree pack)
{
    const int id = pack.getProperty (idId, -1);
    const auto name = pack.getProperty (nameId, "User").toString();
    const int kind = apiClient->searchParams.kind;
    const bool clipSearch = kind == SearchKind::audio || kind == SearchKind::clipPacks;

    juce::ValueTree record;

    // Set only while localPass holds browserLock, and callers hold that lock too, so the parser
    // thread sees null here. Using the pass's copies spares the library's lock for each new pack.
    if (passPacks != nullptr && ! clipSearch)
    {
        const auto byId = passPacks->byId.find (id);
        const auto byName = passPacks->byName.find (name);

        // An id counts only if the name agrees as well; otherwise the name alone decides. When
        // neither fits, the library is asked below.
        if (byId != passPacks->byId.end() && byId->second.getProperty (nameId).toString() == name)
            record = byId->second;
        else if (byName != passPacks->byName.end())
            record = byName->second;

        if (record.isValid())
        {
            pack.copyPropertiesFrom (record, nullptr);
            return;
        }
    }

    const juce::ScopedLock ll (library.getLock());

    if (id != -1)
    {
        auto byId = clipSearch ? library.getAudioPackById (id) : library.getPackById (productName, id);

        // A look-up may hand back a record without properties, and copying that would wipe the
        // pack's own name, so the record is checked first.
        if (byId.getNumProperties() > 0 && byId.getProperty (nameId).toString() == name && (int) byId.getProperty (idId, -1) == id)
            record = byId;
    }

    if (! record.isValid())
    {
        auto byName = clipSearch ? library.getAudioPackByName (name) : library.getPackByName (productName, name);

        if (byName.getNumProperties() > 0)
            record = byName;
    }

    if (record.isValid())
        pack.copyPropertiesFrom (record, nullptr);

    // A clip pack without a producer is still lacking its details, so they are requested. Callers
    // come here only for a pack they have just created, which keeps this to one request per pack
    // and search.
    if (clipSearch && ! pack.hasProperty ("producer"))
    {
        if (id != -1)
            apiClient->requestPackInfoById (id);
        else if (name.isNotEmpty())
            apiClient->requestPackInfoByName (name);
    }
}

//==============================================================================
void SearchLayout::markOwned (juce::ValueTree tree, int id)
{
    auto& client = getSharedData()->getLibraryManager().getApiAdaptor();

    // The walk does not stop at a hit, since the same record can lie both in its pack and in
    // "All". The caller holds browserLock.
    for (auto child : tree)
    {
        if ((int) child.getProperty (idId, -1) == id && child.hasProperty (idId))
        {
            child.setProperty ("owned", true, nullptr);

            // A "title" marks the record as a clip, which decides the kind of information asked
            // for.
            if (child.hasProperty ("title"))
                client.requestAudioInfoById (id, false, false);
            else
                client.requestPresetById (id, false);
        }

        markOwned (child, id);
    }
}

void SearchLayout::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    // The focused record lies in the result tree, which changes on the worker threads: whatever
    // follows happens on the message thread.
    juce::MessageManager::callAsync ([safe = juce::WeakReference<SearchLayout> (this), property]
    {
        auto* layout = safe.get();

        if (layout == nullptr)
            return;

        juce::ValueTree first;
        {
            const juce::ScopedLock bl (browserLock);

            // A changed "balance" marks the focused item as owned. If that changes the property,
            // this listener is called again for "owned", and the second message reaches the
            // processor's update at the end.
            if (property.toString() == "balance" && layout->focused.getNumChildren() > 0)
                layout->focused.getChild (0).setProperty ("owned", 1, nullptr);

            // Copied under the lock, so the processor is called without holding it. Without a
            // child the copy is simply invalid.
            first = layout->focused.getChild (0).createCopy();
        }

        if (property.toString() == "balance")
            layout->resized();

        // The two defaults differ, so a state and a record that both lack an id are not taken for
        // the same preset.
        if (property.toString() == "owned" && layout->processor != nullptr && first.isValid()
            && (int) layout->processor->getStateTree().getProperty (idId, -1) == (int) first.getProperty (idId, -2))
            layout->processor->updatePresetInfo (first, false);
    });
}
