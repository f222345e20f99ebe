#pragma once
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include <mutex>
#include <set>
#include <vector>
#include "editor/ColorShiftingComponent.h"
#include "core/PictureDecoder.h"
#include "online/API_Adaptor.h"

class InternalPlugin;
class MySharedData;
class SearchLayout;

/** The address an item's file comes from: its own "preview_link", else its asset's "download_link",
    else its asset's "preview_link"; empty when it has none. */
juce::URL itemDownloadUrl (const juce::ValueTree& record);

/** An administrator's look at every property of a record and of its children. */
void showItemPropertiesMenu (const juce::ValueTree& record);

/** The result view of the browser: the packs of the search layout's result tree on the left and the
    presets (or clips) of the picked pack on the right.

    The result tree changes on the search layout's threads; its callbacks only note what changed and
    the view catches up on the message thread, reading the tree under browserLock. Every row and
    tile keeps the record it shows: a click always acts on that record. Buying asks the user first
    and runs on a thread of its own, never on the message thread. */
class SearchCols : public ColorShiftingComponent,
                   public juce::ScrollBar::Listener,
                   public juce::ValueTree::Listener,
                   private juce::AsyncUpdater
{
public:
    class PackColumn;
    class PresetColumn;

    explicit SearchCols (InternalPlugin* processor);
    ~SearchCols() override;

    /** The tree to show and listen to (the search layout's "results"); an invalid tree detaches. */
    void setResults (juce::ValueTree results);

    /** A new search: drops every item and both selections. */
    void resetView();

    void rebuildColumns();
    void fetchMoreIfNeeded();
    void downloadItem (const juce::ValueTree& record);

    /** Asks the user to confirm buying the record, then buys it off the message thread. */
    void confirmPurchase (const juce::ValueTree& record);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void resized() override;
    void scrollBarMoved (juce::ScrollBar*, double) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override {}
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;

    /** The view takes up the tree's changes in posted messages, a slice of them per message: these
        take the next slice now and tell whether a message is waiting. */
    using juce::AsyncUpdater::handleUpdateNowIfNeeded;
    using juce::AsyncUpdater::isUpdatePending;

    PackColumn& getPackColumn() noexcept        { return *packColumn; }
    PresetColumn& getPresetColumn() noexcept    { return *presetColumn; }
    juce::Viewport packViewport, presetViewport;

    InternalPlugin* getProcessor() const noexcept { return processor; }
    API_Adaptor& getApiClient() noexcept          { return *apiClient; }

    /** The text of the purchase question for a record. */
    static juce::String purchaseQuestion (const juce::ValueTree& record);

private:
    struct TreeEvent
    {
        enum Kind { childAdded, propertyChanged, redirected } kind;
        juce::ValueTree parent, tree;
    };

    void handleAsyncUpdate() override;
    void handleEvent (const TreeEvent& e);
    void focus();
    SearchLayout* getLayout() const;

    InternalPlugin* processor;
    std::shared_ptr<MySharedData> sharedData;
    API_Adaptor* apiClient;
    juce::ValueTree results;
    std::unique_ptr<PackColumn> packColumn;
    std::unique_ptr<PresetColumn> presetColumn;

    std::mutex eventLock;
    std::vector<TreeEvent> events;

    /** The events being taken up, a slice per message: a search of ten thousand results sends tens
        of thousands of them, more than one message should handle. What they ask of the view is
        gathered until the last slice. */
    std::vector<TreeEvent> batch;
    size_t batchDone = 0;
    struct CatchUp
    {
        bool rebuild = false, packsAdded = false, selectedListGrew = false;
    };
    CatchUp catchUp;
    static constexpr size_t eventsPerSlice = 2048;

    /** Takes the events up again shortly when a pass held the browser's lock. Owned, so that nothing
        is left waiting when the columns go. */
    struct RetryTimer final : public juce::Timer
    {
        explicit RetryTimer (juce::AsyncUpdater& u) : updater (u) {}
        void timerCallback() override { stopTimer(); updater.triggerAsyncUpdate(); }
        juce::AsyncUpdater& updater;
    };
    RetryTimer retry { *this };

    /** Looks the packs of results up in the library a few at a time (a search over thousands of
        presets names hundreds of packs), so that no batch of results holds the message thread. */
    struct PackLookups final : public juce::Timer
    {
        explicit PackLookups (SearchCols& c) : cols (c) {}
        void timerCallback() override;
        SearchCols& cols;
        std::set<juce::String> asked;        // this search's packs, asked for once
        std::vector<juce::String> pending;
    };
    PackLookups packLookups { *this };

    class PurchaseThread;
    std::unique_ptr<PurchaseThread> purchases;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SearchCols)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchCols)
};

//==============================================================================
/** The stack of pack tiles; shows at most visiblePackLimit of them, more as the user scrolls. */
class SearchCols::PackColumn : public ColorShiftingComponent,
                               public juce::Timer
{
public:
    class PackItem;

    PackColumn();
    ~PackColumn() override;

    void addPacks (const juce::ValueTree& packs);
    void selectPack (const juce::ValueTree& pack);
    void clear();
    void resized() override;
    void timerCallback() override;

    juce::ValueTree selectedPack;
    juce::OwnedArray<PackItem> items;
    int visiblePackLimit = 10;

private:
    JUCE_DECLARE_WEAK_REFERENCEABLE (PackColumn)
};

//==============================================================================
/** The rows of the picked pack's presets or clips, 20 px each.

    The column is as tall as all its rows, but only the rows inside its viewport's view (and a few
    around them) have a component; as the view moves, those components are handed the records that
    come into view, as a list box does. So a list of ten thousand results costs a few dozen rows. */
class SearchCols::PresetColumn : public ColorShiftingComponent
{
public:
    class PresetItem;

    PresetColumn();
    ~PresetColumn() override;

    void fill (const juce::ValueTree& list);
    void addItem (const juce::ValueTree& record);
    void clear();
    void resized() override;
    void moved() override;
    void parentSizeChanged() override;

    /** Marks the row of this record as the picked one (and no other). */
    void select (const juce::ValueTree& record);

    /** The rows shown: every child of the list with a "name" or a "title", in order. */
    int getNumRows() const noexcept                         { return (int) rows.size(); }
    juce::ValueTree getRecord (int row) const;
    /** The component of a row, or nullptr while the row is out of view. */
    PresetItem* getItemForRow (int row) const;
    /** The rows that have components now. */
    juce::Range<int> getRowsWithItems() const noexcept      { return built; }

    juce::ValueTree shownList, selectedItem;
    /** The components of the rows in view, in row order. */
    juce::OwnedArray<PresetItem> items;

    static constexpr int rowHeight = 20;

private:
    struct Row
    {
        juce::ValueTree record;
        int index = 0;   // its place among its list's children (the row shading follows it)
    };

    /** Gives the rows in view their components, reusing those that scrolled out. */
    void updateRowsInView();
    juce::Range<int> rowsInView() const;

    std::vector<Row> rows;
    juce::Range<int> built;
};

//==============================================================================
/** One pack tile: artwork or a placeholder, name, preset count, download progress and, while the
    pack is picked, its list and download buttons. */
class SearchCols::PackColumn::PackItem : public ColorShiftingComponent,
                                         public juce::FileDragAndDropTarget,
                                         public juce::Timer
{
public:
    explicit PackItem (juce::ValueTree record);
    ~PackItem() override;

    void postRefresh();
    void refresh();
    void showContents();
    bool isPackInstalled();

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;
    bool isInterestedInFileDrag (const juce::StringArray&) override;
    void filesDropped (const juce::StringArray& files, int, int) override;

    std::shared_ptr<MySharedData> sharedData;
    juce::ValueTree record;
    juce::File artworkFile;
    juce::Image artwork;
    juce::DrawableButton viewButton { "view", juce::DrawableButton::ImageFitted };
    juce::DrawableButton buyButton { "buy", juce::DrawableButton::ImageFitted };
    juce::DrawableButton downloadButton { "download", juce::DrawableButton::ImageFitted };
    API_Adaptor* apiClient;
    float itemHeight = 100.0f;
    bool selected = false;
    bool artworkRequested = false;

    /** The box artwork is decoded for, whole (the tiles are smaller). */
    static constexpr int artworkSide = 512;

    /** What the tile shows of its record, read under browserLock by refresh. */
    struct Shown
    {
        juce::String name, displayName, plugin, imageLink;
        int id = -1, count = 0;
        bool producer = false;
    };
    Shown shown;

private:
    void readRecord();
    void decodeArtwork (const juce::File& file, bool cached);

    std::shared_ptr<PictureDecoder> decoder;
    std::unique_ptr<PictureDecoder::Pending> decoding;
    juce::File decodingFile, refusedArtwork;
    bool refetched = false;
    bool isLocalPack() const { return shown.name == "All" || shown.name == "User"; }
    bool isDownloading() const;
    juce::File localArtworkFolder();

    JUCE_DECLARE_WEAK_REFERENCEABLE (PackItem)
};

/** True when the file looks like a whole image: a PNG ends with its "IEND" chunk, a JPEG with its
    end marker; other files count as whole. */
bool isCompleteImageFile (const juce::File& file);

//==============================================================================
/** One row: the record's name and tags, highlighted while picked or under the mouse. */
class SearchCols::PresetColumn::PresetItem : public ColorShiftingComponent,
                                             public juce::Timer,
                                             public juce::DragAndDropContainer
{
public:
    /** A row for the record at that index of its list (-1: looked up). */
    explicit PresetItem (juce::ValueTree record, int index = -1);

    /** Shows another record (or re-reads this one). */
    void setRecord (juce::ValueTree record, int index = -1);

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override { repaint(); }
    void mouseDrag (const juce::MouseEvent&) override;
    void timerCallback() override;

    bool shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails&, juce::StringArray&, bool&) override { return false; }
    bool shouldDropTextWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails&, juce::String&) override { return false; }

    juce::ValueTree record;
    int hoverCount = 100;
    bool selected = false;
    /** The row of the column this component shows (-1: none). */
    int row = -1;

    /** What the row shows of its record. */
    struct Shown
    {
        juce::String label, tags, description;
        int index = 0;
        bool ownLink = false, assetPreview = false;
    };
    Shown shown;

    /** Where the pills of the tags end up, right to left (for a width). */
    static juce::Array<juce::Rectangle<float>> tagPills (const juce::String& tags, int width, int height);
};
