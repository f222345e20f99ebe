/*
 * Ties a tree of search results to the two columns and turns clicks and scrolling into searches,
 * downloads, purchases and loads. Tree callbacks only queue events under eventLock;
 * handleAsyncUpdate() later applies them in slices on the message thread, while it holds
 * browserLock, the lock for the record trees. Further results are requested by scrollBarMoved()
 * near the end of a list, or by fetchMoreIfNeeded() when the preset list is too short to scroll.
 * Searches run through the library manager's client, whose searchParams are shared state that both
 * clicks and scrolling change.
 */
#include "SearchCols.h"
#include "core/StopAndWait.h"
#include "SearchLayout.h"
#include "PresetBrowserLayout.h"
#include "LibraryManager.h"
#include "core/InternalPlugin.h"
#include "online/ServerPaths.h"
#include <algorithm>
#include <optional>

namespace
{
const juce::Identifier nameId ("name"), titleId ("title"), idId ("id"), presetsId ("presets"), clipsId ("clips"),
                       packsId ("packs"), packId ("pack");

bool isShowable (const juce::ValueTree& record)
{
    return record.isValid() && (record.hasProperty (nameId) || record.hasProperty (titleId));
}

juce::ValueTree listOf (const juce::ValueTree& pack)
{
    // Presets win if a pack has both lists. With neither, the result is an invalid tree.
    if (auto presets = pack.getChildWithName (presetsId); presets.isValid())
        return presets;

    return pack.getChildWithName (clipsId);
}
} // namespace

juce::URL itemDownloadUrl (const juce::ValueTree& record)
{
    juce::String link;
    const auto asset = record.getChildWithName ("asset");

    if (asset.isValid())
        link = asset.hasProperty ("download_link") ? asset.getProperty ("download_link").toString()
                                                   : asset.getProperty ("preview_link").toString();

    // The record's own preview link overrides whatever the asset offers: with an asset download
    // link A and an own preview link B the result is B. Within the asset, the download link comes
    // before the preview.
    if (record.hasProperty ("preview_link"))
        link = record.getProperty ("preview_link").toString();

    return link.isNotEmpty() ? juce::URL (link) : juce::URL();
}

void showItemPropertiesMenu (const juce::ValueTree& record)
{
    juce::PopupMenu menu;
    const auto describe = [] (juce::PopupMenu& m, const juce::ValueTree& t)
    {
        for (int i = 0; i < t.getNumProperties(); ++i)
        {
            const auto key = t.getPropertyName (i);
            // The entries are disabled because they are there to be read, not chosen.
            m.addItem (key.toString() + " : " + t.getProperty (key).toString(), false, false, nullptr);
        }
    };

    for (const auto& child : record)
    {
        juce::PopupMenu sub;
        describe (sub, child);
        menu.addSubMenu (child.getType().toString(), sub);
    }

    describe (menu, record);
    // Returns at once. The menu holds its own copies of the texts, so it does not depend on the
    // record while it is open.
    menu.showMenuAsync (juce::PopupMenu::Options());
}

//==============================================================================
/** Sends purchases, which wait for the server's answer, away from the message thread. */
class SearchCols::PurchaseThread : public juce::Thread
{
public:
    explicit PurchaseThread (API_Adaptor& c) : juce::Thread ("Purchase"), client (c) {}

    ~PurchaseThread() override
    {
        // The exit flag is set before the transfer is cancelled, so that run() leaves its loop
        // when the purchase returns and does not take the next id. Ids still queued are dropped.
        signalThreadShouldExit();

        if (auto id = getThreadId())
            client.cancelTransfersOf (id);

        StopAndWait::thread (*this);
    }

    void buyPreset (int id)
    {
        {
            // The id is queued before the thread is started or woken, so that the thread finds it
            // there. The lock covers only the list.
            const juce::ScopedLock sl (lock);
            pending.add (id);
        }

        if (! isThreadRunning())
            startThread();
        else
            notify();
    }

    void run() override
    {
        while (! threadShouldExit())
        {
            // -1 stands for an empty queue, which works because confirmPurchase() lets only ids
            // above 0 through.
            int id = -1;
            {
                const juce::ScopedLock sl (lock);

                if (! pending.isEmpty())
                    id = pending.removeAndReturn (0);
            }

            if (id == -1)
            {
                // notify() ends this wait early; otherwise the queue is looked at again every 100
                // ms.
                wait (100);
                continue;
            }

            // The lock is not held during the purchase, so buyPreset() on the message thread need
            // not wait for the network.
            client.purchasePreset (id);
        }
    }

private:
    API_Adaptor& client;
    juce::CriticalSection lock;
    juce::Array<int> pending;
};

//==============================================================================
SearchCols::SearchCols (InternalPlugin* p)
    : processor (p),
      sharedData (getSharedData()),
      apiClient (&sharedData->getLibraryManager().getApiAdaptor()),
      packColumn (std::make_unique<PackColumn>()),
      presetColumn (std::make_unique<PresetColumn>()),
      purchases (std::make_unique<PurchaseThread> (*apiClient))
{
    // The viewports do not own the columns (false); the unique_ptrs do, and the destructor
    // detaches them again.
    packViewport.setViewedComponent (packColumn.get(), false);
    presetViewport.setViewedComponent (presetColumn.get(), false);

    for (auto* v : { &packViewport, &presetViewport })
    {
        v->setScrollBarsShown (true, false);
        v->getVerticalScrollBar().addListener (this);
        addAndMakeVisible (*v);
    }

    // Puts the vertical bar of the packs on the left, which is why resized() indents that column
    // by the bar's thickness.
    packViewport.setScrollBarPosition (false, true);
    // With true, clicks on nested children arrive here too, so mouseDown() must work out from
    // eventComponent which row was meant.
    addMouseListener (this, true);
}

SearchCols::~SearchCols()
{
    // Timers and the pending update go first, so that none of them calls into the columns while
    // these are taken apart.
    retry.stopTimer();
    packLookups.stopTimer();
    cancelPendingUpdate();
    setResults ({});

    for (auto* v : { &packViewport, &presetViewport })
        v->getVerticalScrollBar().removeListener (this);

    removeMouseListener (this);
    packViewport.setViewedComponent (nullptr, false);
    presetViewport.setViewedComponent (nullptr, false);
}

SearchLayout* SearchCols::getLayout() const
{
    return findParentComponentOfClass<SearchLayout>();
}

void SearchCols::setResults (juce::ValueTree tree)
{
    // The listener has to come off before the assignment: assigning to a ValueTree handle that has
    // listeners makes JUCE report a redirect.
    results.removeListener (this);
    results = tree;

    if (results.isValid())
        results.addListener (this);
}

void SearchCols::resetView()
{
    {
        const std::lock_guard<std::mutex> sl (eventLock);
        events.clear();
    }

    // The batch half taken up belongs to the old results as well, and applying its rest would put
    // stale records into the cleared columns.
    batch.clear();
    batchDone = 0;
    catchUp = {};

    packLookups.stopTimer();
    // Forgetting the names already asked lets the next search look the same packs up again.
    packLookups.asked.clear();
    packLookups.pending.clear();

    packColumn->clear();
    presetColumn->clear();
    packColumn->visiblePackLimit = 10;
    resized();
}

//==============================================================================
void SearchCols::resized()
{
    packViewport.setBoundsRelative (0.0f, 0.0f, 0.4f, 1.0f);
    presetViewport.setBoundsRelative (0.4f, 0.0f, 0.6f, 1.0f);

    const int thickness = packViewport.getScrollBarThickness();
    const auto barWidth = [thickness] (juce::Viewport& v) { return v.getVerticalScrollBar().isVisible() ? thickness : 0; };

    // Each column keeps its place in its viewport (its y is minus the scroll offset): a new layout
    // does not throw the lists back to their tops.
    packColumn->setBounds (thickness + 4, packColumn->getY(), packViewport.getWidth() - 4 - barWidth (packViewport), getHeight());
    presetColumn->setBounds (4, presetColumn->getY(), presetViewport.getWidth() - 4 - barWidth (presetViewport), getHeight());
    // setBounds() gave both columns the height of the view, and these calls set the real one. They
    // are explicit because setBounds() does not call resized() when the size stays the same.
    packColumn->resized();
    presetColumn->resized();
}

void SearchCols::rebuildColumns()
{
    // The columns take this lock again inside their own methods; a juce::CriticalSection may be
    // re-entered by the thread that holds it.
    const juce::ScopedLock bl (browserLock);
    const auto packs = results.getChildWithName (packsId);

    if (! packs.isValid())
        return;

    // Nothing is cleared first: packs already shown keep their components, and only the preset
    // column is refilled.
    packColumn->addPacks (packs);

    if (packColumn->selectedPack.isValid())
    {
        if (auto list = listOf (packColumn->selectedPack); list.isValid())
            presetColumn->fill (list);

        fetchMoreIfNeeded();
    }
}

void SearchCols::fetchMoreIfNeeded()
{
    // With a visible bar the user can scroll, and scrollBarMoved() asks for more. This method
    // covers lists too short for that.
    if (presetViewport.getVerticalScrollBar().isVisible())
        return;

    const juce::ScopedLock bl (browserLock);
    const auto pack = packColumn->selectedPack;
    const int shown = presetColumn->shownList.getNumChildren();
    const int loaded = pack.getChildWithName (presetsId).getNumChildren();
    const int total = pack.getProperty ("preset_count", 1);

    // With a preset_count of 30 and 12 rows shown, more is fetched; at 30 shown it stops. If more
    // are loaded than the count says, the loaded number decides.
    if (! pack.isValid() || shown >= juce::jmax (total, loaded))
        return;

    const int id = pack.getProperty (idId, -1);
    const auto& params = apiClient->searchParams;

    // The current search already covers this pack if it is a text search and the pack has no id,
    // or if it has no text and names this pack's id. Then the next page is enough; otherwise the
    // selected pack's item is told to show its contents.
    if ((id == -1 && params.text.isNotEmpty()) || (id == params.packId && params.text.isEmpty()))
    {
        apiClient->nextPage();
        return;
    }

    for (auto* item : packColumn->items)
    {
        if (item->selected)
        {
            item->showContents();
            break;
        }
    }
}

void SearchCols::downloadItem (const juce::ValueTree& record)
{
    const auto url = itemDownloadUrl (record);

    if (! ServerPaths::isFetchable (url))
        return;

    const auto file = API_Adaptor::getCacheFileForUrl (url, false);

    // An empty File means there is no cache location for the link. A file already in the cache is
    // not fetched again.
    if (file != juce::File() && ! file.existsAsFile())
        apiClient->downloadToCache (url);
}

juce::String SearchCols::purchaseQuestion (const juce::ValueTree& record)
{
    const auto name = record.hasProperty (titleId) ? record.getProperty (titleId).toString() : record.getProperty (nameId).toString();
    const auto price = record.getProperty ("price").toString();
    // A record named Kick with the price "2 EUR" gives: Buy "Kick" for 2 EUR? Without a price the
    // middle part is left out.
    return "Buy \"" + name + "\"" + (price.isNotEmpty() ? " for " + price : juce::String()) + "?";
}

void SearchCols::confirmPurchase (const juce::ValueTree& record)
{
    const int id = record.getProperty (idId, -1);

    // A missing id reads as -1, and such a record cannot be bought.
    if (id <= 0)
        return;

    // A title, rather than a name, marks the record as a clip and decides which purchase call is
    // used.
    const bool clip = record.hasProperty (titleId);
    const auto options = juce::MessageBoxOptions().withIconType (juce::MessageBoxIconType::QuestionIcon)
                                                  .withTitle ("Buy")
                                                  .withMessage (purchaseQuestion (record))
                                                  .withButton ("OK")
                                                  .withButton ("Cancel")
                                                  .withAssociatedComponent (this);

    // The answer comes after this method has returned, so the callback holds the id and kind by
    // value and this object only weakly, in case the browser is gone by then. A choice of 1 is the
    // first button, "OK".
    juce::AlertWindow::showAsync (options, [safe = juce::WeakReference<SearchCols> (this), id, clip] (int choice)
    {
        auto* self = safe.get();

        if (self == nullptr || choice != 1)
            return;

        if (clip)
            self->apiClient->purchaseClip (id);
        else
            self->purchases->buyPreset (id);
    });
}

//==============================================================================
void SearchCols::scrollBarMoved (juce::ScrollBar* bar, double)
{
    if (bar == nullptr || ! bar->isVisible())
        return;

    const auto total = bar->getRangeLimit();

    // Acts only within 15 units of the end: with an end of 1000, a visible end of 980 does nothing
    // and 985 loads more. Ranges of 30 or less are ignored as practically empty.
    if (bar->getCurrentRange().getEnd() + 15.0 < total.getEnd() || total.getEnd() <= 30.0)
        return;

    if (bar == &packViewport.getVerticalScrollBar())
    {
        int numPacks = 0;
        {
            const juce::ScopedLock bl (browserLock);
            numPacks = results.getChildWithName (packsId).getNumChildren();
        }

        // Packs already in the tree are revealed ten at a time before the server is asked. With 25
        // loaded the limit goes 10, 20, 30, and only the next arrival at the end requests a page.
        if (numPacks > packColumn->visiblePackLimit)
        {
            packColumn->visiblePackLimit += 10;
            const juce::ScopedLock bl (browserLock);
            packColumn->addPacks (results.getChildWithName (packsId));
        }
        else if (! apiClient->isThreadRunning())
        {
            apiClient->nextPage();
        }
    }
    else if (bar == &presetViewport.getVerticalScrollBar() && ! apiClient->isThreadRunning())
    {
        if (packColumn->selectedPack.isValid())
        {
            const juce::ScopedLock bl (browserLock);
            apiClient->searchParams.packId = packColumn->selectedPack.getProperty (idId, -1);
        }

        apiClient->nextPage();
    }
}

//==============================================================================
void SearchCols::mouseDown (const juce::MouseEvent& e)
{
    PresetColumn::PresetItem* presetItem = nullptr;
    PackColumn::PackItem* packItem = nullptr;

    // The click may have hit a child inside an item, so the parents are walked up to the first
    // item that belongs to one of the columns.
    for (auto* c = e.eventComponent; c != nullptr && c != this; c = c->getParentComponent())
    {
        if (auto* p = dynamic_cast<PresetColumn::PresetItem*> (c); p != nullptr && presetColumn->items.contains (p))
        {
            presetItem = p;
            break;
        }

        if (auto* n = dynamic_cast<PackColumn::PackItem*> (c); n != nullptr && packColumn->items.contains (n))
        {
            packItem = n;
            break;
        }
    }

    const bool admin = sharedData->isAdminUser() && e.mods.isRightButtonDown();

    if (presetItem != nullptr)
    {
        // The row's own record: rows skip records without a name, so a position in the list is not one.
        const auto record = presetItem->record;
        presetColumn->select (record);

        juce::ValueTree pack;
        {
            const juce::ScopedLock bl (browserLock);
            // A record sits in a list and the list in its pack, hence two steps up.
            pack = record.getParent().getParent();
        }

        packColumn->selectPack (pack);

        if (admin)
            showItemPropertiesMenu (record);

        // The rightmost 20 pixels act as a button: the first click fetches the file, and once it
        // is in the cache a click asks about buying.
        if (e.eventComponent != nullptr && e.getPosition().x > e.eventComponent->getWidth() - 20)
        {
            juce::ValueTree copy;
            {
                const juce::ScopedLock bl (browserLock);
                // The copy can be read without the lock afterwards, but it has no parent, so the
                // pack had to be found from the original.
                copy = record.createCopy();
            }

            const auto file = API_Adaptor::getCacheFileForUrl (itemDownloadUrl (copy), false);

            if (file != juce::File() && file.existsAsFile())
                confirmPurchase (copy);
            else
                downloadItem (copy);
        }
    }
    else if (packItem != nullptr)
    {
        const auto record = packItem->record;
        packColumn->selectPack (record);

        if (auto* layout = getLayout())
        {
            const juce::ScopedLock bl (browserLock);
            // The library's records are put in first, so that listOf() below can find them.
            layout->fillPackFromLibrary (record);
        }

        auto& params = apiClient->searchParams;
        {
            const juce::ScopedLock bl (browserLock);

            if (auto list = listOf (record); list.isValid())
                presetColumn->fill (list);
            else
                presetColumn->clear();

            const int id = record.getProperty (idId, -1);

            // A pack without an id is searched by name, one with an id by id. Setting one resets
            // the other, so a criterion left from the previous pack cannot narrow the search.
            if (id == -1)
            {
                if (record.hasProperty (nameId))
                {
                    params.packId = -1;
                    params.packName = record.getProperty (nameId).toString();
                }
            }
            else
            {
                params.packId = id;
                params.packName = {};
            }
        }

        // Only the searches make way: pack look-ups, purchases and downloads of other owners stay.
        apiClient->clearSearches();
        // Paging starts over, since the page numbers belonged to the previous search.
        params.page = 1;
        params.pages = 1;
        apiClient->search (params, true);
        presetViewport.getVerticalScrollBar().setCurrentRangeStart (0.0, juce::sendNotificationAsync);

        if (admin)
            showItemPropertiesMenu (record);
    }

    fetchMoreIfNeeded();
    focus();
}

void SearchCols::focus()
{
    auto* layout = getLayout();

    if (layout == nullptr)
        return;

    // A selected preset wins over the selected pack. With neither, an invalid tree is passed on.
    if (presetColumn->selectedItem.isValid())
        layout->focused = presetColumn->selectedItem;
    else if (packColumn->selectedPack.isValid())
        layout->focused = packColumn->selectedPack;
    else
        layout->focused = juce::ValueTree();

    if (auto* page = findParentComponentOfClass<PresetBrowserLayout>())
        page->showFocusedItem (layout->focused);
}

void SearchCols::mouseDoubleClick (const juce::MouseEvent& e)
{
    // Only a double click on the row itself counts; parents are not searched as they are in
    // mouseDown().
    auto* item = dynamic_cast<PresetColumn::PresetItem*> (e.eventComponent);

    if (item == nullptr || ! presetColumn->items.contains (item))
        return;

    juce::ValueTree record;
    {
        const juce::ScopedLock bl (browserLock);
        record = item->record.createCopy();
    }

    auto* page = findParentComponentOfClass<PresetBrowserLayout>();

    if (apiClient->searchParams.kind == SearchKind::presets)
    {
        if (! record.hasProperty (nameId) || processor == nullptr)
            return;

        // The record's metadata is handed over before the preset is loaded by its name.
        processor->updatePresetInfo (record, false);
        processor->loadPreset (record.getProperty (nameId).toString(), false);

        if (page != nullptr)
            page->setVisible (false);

        return;
    }

    const auto url = itemDownloadUrl (record);
    juce::File file;

    // Without a link the record can only be a local file, found through its path. With one, the
    // cached copy is used.
    if (url.isEmpty())
    {
        if (record.hasProperty ("path"))
            file = juce::File (record.getProperty ("path").toString());
    }
    else
    {
        file = API_Adaptor::getCacheFileForUrl (url, false);
    }

    if (file != juce::File() && file.existsAsFile())
    {
        if (processor != nullptr)
            processor->loadSampleFile (file.getFullPathName());

        if (page != nullptr)
            page->setVisible (false);
    }
    else
    {
        // Nothing is loaded after the download; a further double click does that once the file is
        // in the cache.
        downloadItem (record);
    }
}

//==============================================================================
void SearchCols::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    {
        // The callback runs on whichever thread changed the tree, so it touches no component and
        // only queues. The tree handles keep their nodes alive until the event is applied.
        const std::lock_guard<std::mutex> sl (eventLock);
        events.push_back ({ TreeEvent::childAdded, parent, child });
    }
    triggerAsyncUpdate();
}

void SearchCols::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&)
{
    {
        // Only the newest queued event is compared, which catches a run of changes to one record:
        // changes to A, A, B, A queue three events.
        const std::lock_guard<std::mutex> sl (eventLock);

        // One refresh per record and batch is enough.
        if (! events.empty() && events.back().kind == TreeEvent::propertyChanged && events.back().tree == tree)
            return;

        events.push_back ({ TreeEvent::propertyChanged, {}, tree });
    }
    triggerAsyncUpdate();
}

void SearchCols::valueTreeRedirected (juce::ValueTree& tree)
{
    {
        const std::lock_guard<std::mutex> sl (eventLock);
        events.push_back ({ TreeEvent::redirected, {}, tree });
    }
    triggerAsyncUpdate();
}

void SearchCols::PackLookups::timerCallback()
{
    // The library creates a record for a pack it does not know and asks the server about it.
    auto& library = cols.sharedData->getLibraryManager();
    const auto product = cols.processor != nullptr ? cols.processor->getName() : juce::String();

    // At most 20 packs are asked for per tick, to keep the message thread responsive: 45 names
    // take three ticks, the last added going first.
    for (int n = 0; n < 20 && ! pending.empty(); ++n)
    {
        library.getPackByName (product, pending.back());
        pending.pop_back();
    }

    if (pending.empty())
        stopTimer();
}

void SearchCols::handleAsyncUpdate()
{
    // A pass holds the lock for its whole run: the view catches up after it rather than wait.
    const juce::ScopedTryLock bl (browserLock);

    if (! bl.isLocked())
    {
        // The events stay queued, and another attempt follows in about 10 ms.
        retry.startTimer (10);
        return;
    }

    if (batch.empty())   // no batch half taken up: the events gathered since
    {
        const std::lock_guard<std::mutex> sl (eventLock);
        // Swapping with the empty batch empties the queue in one step, so threads that add events
        // are held up only briefly.
        batch.swap (events);
    }

    const auto packs = results.getChildWithName (packsId);
    // These flags outlive a slice: what an early slice found must still be known when the last one
    // updates the columns.
    auto& [rebuild, packsAdded, selectedListGrew] = catchUp;
    std::optional<juce::String> lastAsked;

    for (const auto end = std::min (batch.size(), batchDone + eventsPerSlice); batchDone < end; ++batchDone)
    {
        const auto& e = batch[batchDone];

        if (e.kind == TreeEvent::redirected)
        {
            rebuild = rebuild || e.tree == results;
        }
        else if (e.kind == TreeEvent::propertyChanged)
        {
            // Only records that have a component need a refresh; other rows read their record when
            // they come into view.
            for (auto* item : packColumn->items)
                if (item->record == e.tree)
                    item->postRefresh();

            for (auto* item : presetColumn->items)
                if (item->record == e.tree)
                    item->setRecord (item->record, item->shown.index);
        }
        else if (e.parent == results)
        {
            packsAdded = true;
        }
        else if (e.parent == packs)
        {
            rebuild = true;
        }
        else if (packColumn->selectedPack.isValid() && e.parent.getParent() == packColumn->selectedPack)
        {
            // Many rows arrive at once during a search: the column is filled once for all of them.
            selectedListGrew = selectedListGrew || e.tree.getParent() == e.parent;
        }
        else if (e.parent.getParent().hasType (packId))
        {
            const auto pack = e.parent.getParent();
            const auto childPack = e.tree.getProperty (packId).toString();

            if (pack.getProperty (nameId).toString() == childPack
                && (int) pack.getProperty (idId, -1) != (int) e.tree.getProperty (idId, -1)
                && processor != nullptr && lastAsked != childPack)
            {
                lastAsked = childPack;   // a run of one pack's rows looks in the set once

                // insert() reports true only for a name not yet in the set, so each pack is queued
                // once until resetView() clears the set.
                if (packLookups.asked.insert (childPack).second)
                    packLookups.pending.push_back (childPack);
            }
        }
    }

    if (! packLookups.pending.empty() && ! packLookups.isTimerRunning())
        packLookups.startTimer (1);

    // The rest of the batch in the next message; the view catches up after the last slice.
    if (batchDone < batch.size())
    {
        triggerAsyncUpdate();
        return;
    }

    // The widest update comes first, because a rebuild already adds packs and refills the preset
    // column. At most one of the three runs per batch.
    if (rebuild)
        rebuildColumns();
    else if (selectedListGrew)
        presetColumn->fill (listOf (packColumn->selectedPack));
    else if (packsAdded && packs.isValid())
        packColumn->addPacks (packs);

    catchUp = {};
    batch.clear();
    batchDone = 0;
    // New rows can make a scroll bar appear, which changes the width left for the columns.
    resized();
}
