/*
 * Lays out and paints the two result columns. The pack column holds a component for each pack
 * shown and animates the heights with a timer. The preset column keeps a light list of row handles
 * and makes components only for rows in or near the view, reusing them as it scrolls. Changes to
 * the rows end in resized(), which corrects the column height and then lets updateRowsInView()
 * pair rows with components. A row copies what it shows out of its record under browserLock, and
 * painting works from that copy.
 */
#include "SearchCols.h"
#include "SearchLayout.h"
#include "editor/StyleSheet.h"
#include "online/ButtonPainting.h"
#include <algorithm>

namespace
{
const juce::Identifier nameId ("name"), titleId ("title");
}

//==============================================================================
SearchCols::PackColumn::PackColumn() = default;

SearchCols::PackColumn::~PackColumn()
{
    stopTimer();
}

void SearchCols::PackColumn::clear()
{
    removeAllChildren();
    items.clear();
    // With no pack selected, the next addPacks() selects its first item again.
    selectedPack = juce::ValueTree();
    stopTimer();
}

void SearchCols::PackColumn::addPacks (const juce::ValueTree& packs)
{
    const juce::ScopedLock bl (browserLock);
    // Counts the named packs walked over, not the components added. When the limit goes from 10 to
    // 20, the first ten are counted and skipped as already shown, and the next ten get components.
    int counter = 0;

    for (const auto& child : packs)
    {
        if (counter >= visiblePackLimit)
            break;

        if (! child.hasProperty (nameId))
            continue;

        ++counter;
        const auto name = child.getProperty (nameId);
        bool shown = false;

        // Packs are told apart by name here, so a second pack of the same name gets no component,
        // although it has used up one place of the limit.
        for (auto* item : items)
            if (item->record.getProperty (nameId) == name)
                shown = true;

        if (shown)
            continue;

        auto* item = items.add (new PackItem (child));
        // These bounds are provisional; resized() stacks the items by their animated heights.
        item->setBounds (0, (items.size() - 1) * 100, getWidth(), 100);
        addAndMakeVisible (item);
    }

    // The first pack is selected only when there is no selection yet, so adding further packs does
    // not move the user's choice.
    if (! selectedPack.isValid() && ! items.isEmpty())
        selectPack (items.getFirst()->record);

    resized();
    repaint();
}

void SearchCols::PackColumn::selectPack (const juce::ValueTree& pack)
{
    selectedPack = pack;

    for (auto* item : items)
    {
        // ValueTree equality means the same underlying node, not equal contents. A pack that has
        // no item here simply leaves every item unselected.
        item->selected = item->record == selectedPack;
        item->resized();
    }

    startTimer (16);
    resized();
    repaint();
}

void SearchCols::PackColumn::timerCallback()
{
    bool moved = false;

    for (auto* item : items)
    {
        const float w = (float) item->getWidth();
        // The target depends on the width: at 300 wide a selected item goes to 200 and the others
        // to 150.
        const float target = item->selected ? juce::jmin (w, 200.0f) : juce::jmin (w / 2.0f, 200.0f);

        if (std::abs (item->itemHeight - target) > 0.5f)
        {
            // Each tick covers a fifth of the remaining distance, so 150 moves towards 200 as 160,
            // 168, 174.4 and so on. Within half a pixel the height snaps to the target, without
            // which the easing would hardly ever end.
            item->itemHeight += (target - item->itemHeight) * 0.2f;
            moved = true;
        }
        else
        {
            item->itemHeight = target;
        }
    }

    if (! moved)
        stopTimer();

    // The layout also has to follow the last tick, because that is when the remaining heights snap
    // to their targets.
    resized();
}

void SearchCols::PackColumn::resized()
{
    int y = 0;

    for (auto* item : items)
    {
        item->setBounds (0, y, getWidth(), juce::roundToInt (item->itemHeight));
        y += item->getHeight() + 10;
    }

    const int height = y + 16;

    // setSize() calls back into resized(), and the comparison ends that recursion on the second
    // pass. Items of 200 and 150 give a y of 370 and a height of 386.
    if (getHeight() != height)
        setSize (getWidth(), height);
}

//==============================================================================
SearchCols::PresetColumn::PresetColumn() = default;
SearchCols::PresetColumn::~PresetColumn() = default;

void SearchCols::PresetColumn::clear()
{
    removeAllChildren();
    items.clear();
    rows.clear();
    built = {};
    selectedItem = juce::ValueTree();
    shownList = juce::ValueTree();
}

void SearchCols::PresetColumn::fill (const juce::ValueTree& list)
{
    const juce::ScopedLock bl (browserLock);

    // Only handles are kept: the rows in view read their records when they get a component.
    shownList = list;
    rows.clear();
    rows.reserve ((size_t) list.getNumChildren());
    // The index counts every child, including those left out, so it stays the position in the
    // list: with a nameless record between A and B, these get 0 and 2.
    int index = -1;

    for (const auto& child : list)
    {
        ++index;

        if (child.hasProperty (nameId) || child.hasProperty (titleId))
            rows.push_back ({ child, index });
    }

    // Components left from the previous list still carry their row numbers. updateRowsInView(),
    // reached from here whether or not the height changes, gives them the new records.
    resized();
}

void SearchCols::PresetColumn::addItem (const juce::ValueTree& record)
{
    const juce::ScopedLock bl (browserLock);

    if (record.isValid() && (record.hasProperty (nameId) || record.hasProperty (titleId)))
    {
        const bool hasTitle = record.hasProperty (titleId), hasName = record.hasProperty (nameId);
        const auto title = record.getProperty (titleId), name = record.getProperty (nameId);

        const bool shown = std::any_of (rows.begin(), rows.end(), [&] (const Row& r)
        {
            // A match on either the title or the name counts as already shown.
            return (hasTitle && r.record.getProperty (titleId) == title) || (hasName && r.record.getProperty (nameId) == name);
        });

        if (! shown)
        {
            const int index = record.getParent().indexOf (record);
            // A record without a parent has index -1 and goes to the top. An index beyond the end
            // is clamped: index 7 with three rows is appended at 3 but keeps 7 as its index.
            const auto at = (size_t) juce::jlimit (0, (int) rows.size(), index);
            rows.insert (rows.begin() + (std::ptrdiff_t) at, { record, index >= 0 ? index : (int) at });

            // The rows from there on move down one: their components show other records now.
            for (auto* item : items)
                if (item->row >= (int) at)
                    item->row = -1;
        }
    }

    resized();
    repaint();
}

juce::ValueTree SearchCols::PresetColumn::getRecord (int row) const
{
    return juce::isPositiveAndBelow (row, (int) rows.size()) ? rows[(size_t) row].record : juce::ValueTree();
}

SearchCols::PresetColumn::PresetItem* SearchCols::PresetColumn::getItemForRow (int row) const
{
    // Row -1 marks a component without a valid row, so asking for -1 must not find one.
    for (auto* item : items)
        if (item->row == row && row >= 0)
            return item;

    return nullptr;
}

void SearchCols::PresetColumn::select (const juce::ValueTree& record)
{
    selectedItem = record;

    // Only existing components are marked here; rows that come into view later take their flag in
    // updateRowsInView().
    for (auto* item : items)
        item->selected = item->record == selectedItem;

    repaint();
}

juce::Range<int> SearchCols::PresetColumn::rowsInView() const
{
    // The view is the part of the column its parent (the viewport's holder) shows; a few rows on
    // either side are kept ready, so that a small scroll paints at once.
    auto* parent = getParentComponent();

    if (parent == nullptr || rows.empty())
        return {};

    // The parent's area is converted to the column's own coordinates, in which row r starts at
    // rowHeight * r.
    const auto view = getLocalArea (parent, parent->getLocalBounds()).getIntersection (getLocalBounds());

    if (view.isEmpty())
        return {};

    constexpr int spare = 4;
    // A view from the top of row 10 to the top of row 20 gives first 6 and last 25, that is rows 6
    // to 24, since the end is exclusive.
    const int first = juce::jmax (0, view.getY() / rowHeight - spare);
    const int last = juce::jmin ((int) rows.size(), view.getBottom() / rowHeight + 1 + spare);
    // The column is taller than its rows, so a view can start past the last one; the maximum keeps
    // the range from running backwards.
    return { first, juce::jmax (first, last) };
}

// Works in three steps: sort the components into kept and free, fill each wanted row from a kept,
// a free or a new component, then delete what is left. Every wanted row has one component
// afterwards.
void SearchCols::PresetColumn::updateRowsInView()
{
    const auto wanted = rowsInView();

    // Components whose row left the view (or whose row now holds another record) are free again.
    juce::Array<PresetItem*> free;

    for (auto* item : items)
        if (! wanted.contains (item->row) || ! juce::isPositiveAndBelow (item->row, (int) rows.size()))
            free.add (item);

    std::vector<PresetItem*> byRow ((size_t) wanted.getLength(), nullptr);

    for (auto* item : items)
        if (! free.contains (item))
        {
            auto& slot = byRow[(size_t) (item->row - wanted.getStart())];

            // If two components claim the same row, the first keeps it and the other is reused.
            if (slot == nullptr)
                slot = item;
            else
                free.add (item);
        }

    for (int r = wanted.getStart(); r < wanted.getEnd(); ++r)
    {
        auto* item = byRow[(size_t) (r - wanted.getStart())];
        const auto& row = rows[(size_t) r];

        if (item == nullptr)
        {
            if (! free.isEmpty())
            {
                item = free.removeAndReturn (free.size() - 1);
                item->stopTimer();
                // 100 is past the 50 at which the hover fade ends, so a reused component does not
                // carry the previous row's glow to its new record.
                item->hoverCount = 100;
            }
            else
            {
                item = new PresetItem (row.record, row.index);
                items.add (item);
                addAndMakeVisible (item);
            }

            item->row = r;
            item->setRecord (row.record, row.index);
        }
        else if (item->record != row.record || item->shown.index != row.index)
        {
            // The row number is still right but the list behind it was changed, by fill() for
            // example.
            item->setRecord (row.record, row.index);
        }

        item->selected = item->record == selectedItem;
        item->setBounds (0, rowHeight * r, getWidth(), rowHeight);
    }

    // Components left over are deleted; the list is kept in row order.
    for (auto* item : free)
    {
        removeChildComponent (item);
        items.removeObject (item, true);
    }

    std::sort (items.begin(), items.end(), [] (const PresetItem* a, const PresetItem* b) { return a->row < b->row; });
    built = wanted;
}

void SearchCols::PresetColumn::resized()
{
    // One spare row of height is left below the last row, so an empty column is still one row
    // high.
    const int height = rowHeight * (int) rows.size() + rowHeight;

    if (getHeight() != height)
        setSize (getWidth(), height);   // comes back here with the new height
    else
        updateRowsInView();
}

// A viewport scrolls by moving its content, so this is where scrolling brings new rows into view.
void SearchCols::PresetColumn::moved()
{
    updateRowsInView();
}

// A resized parent shows another part of the column even if the column itself keeps its size and
// place.
void SearchCols::PresetColumn::parentSizeChanged()
{
    updateRowsInView();
}

//==============================================================================
SearchCols::PresetColumn::PresetItem::PresetItem (juce::ValueTree r, int index)
{
    setRecord (r, index);
}

void SearchCols::PresetColumn::PresetItem::setRecord (juce::ValueTree r, int index)
{
    const juce::ScopedLock bl (browserLock);
    record = r;
    // The texts are copied while the lock is held, so that paint() and mouseDrag() can use them
    // without reading the tree. A title wins over a name.
    shown.label = r.hasProperty (titleId) ? r.getProperty (titleId).toString() : r.getProperty (nameId).toString();
    shown.tags = r.getProperty ("tags").toString();
    shown.index = index >= 0 ? index : r.getParent().indexOf (r);
    shown.ownLink = r.hasProperty ("path") || r.hasProperty ("preview_link");
    shown.assetPreview = r.getChildWithName ("asset").hasProperty ("preview_link");

    // The first non-empty one of path, download link and preview link becomes the description that
    // a drag carries.
    shown.description = r.getProperty ("path").toString();

    if (shown.description.isEmpty())
        shown.description = r.getProperty ("download_link").toString();

    if (shown.description.isEmpty())
        shown.description = r.getProperty ("preview_link").toString();

    repaint();
}

// Places the tags from the right edge, last tag first, so pill i belongs to the i-th non-empty tag
// counted from the end. At width 300 a last tag 30 wide gets a pill of 38 starting at 258, and the
// next pill ends at 254. Tags that would reach left of 120 are dropped, together with all tags
// before them.
juce::Array<juce::Rectangle<float>> SearchCols::PresetColumn::PresetItem::tagPills (const juce::String& tags, int width, int height)
{
    juce::Array<juce::Rectangle<float>> pills;

    if (tags.isEmpty())
        return pills;

    juce::StringArray tokens;
    tokens.addTokens (tags, ",", "\"");
    const auto font = makeFont (10.0f);
    float right = (float) width - 4.0f;

    for (int i = tokens.size(); --i >= 0;)
    {
        const auto token = tokens[i].trim();

        if (token.isEmpty())
            continue;

        const float pillWidth = font.getStringWidthFloat (token) + 8.0f;
        right -= pillWidth;

        if (right < 120.0f)
            break;

        pills.add ({ right, (float) (height - 16) / 2.0f, pillWidth, 16.0f });
        right -= 4.0f;
    }

    return pills;
}

void SearchCols::PresetColumn::PresetItem::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();

    if (w < 30 || h <= 9)
        return;

    deriveColoursFromParent();
    auto base = findColour (VnColourIds::raisedBackground);
    base = base.withBrightness (base.getBrightness() * 0.75f);
    float factor = 0.0f;

    if (selected)
    {
        factor = 2.0f;
    }
    else if (isMouseOver())
    {
        // Each paint under the mouse resets the count, so the fade runs only once the mouse has
        // left.
        hoverCount = 0;
        startTimer (10);
        factor = 1.5f;
    }
    else if (hoverCount < 50)
    {
        // Fades from 1.5 down towards 1: a count of 0 gives 1.5 and 25 gives 1.25. From 50 on the
        // plain colour is used.
        factor = 1.5f - (float) hoverCount * 0.5f / 50.0f;
    }

    if (factor > 0.0f)
        base = base.withMultipliedBrightness (factor);

    g.fillAll (shown.index % 2 == 1 ? base : base.withMultipliedBrightness (0.75f));

    // The label ends at w - 130 both here and in the icon case below, where the start moves right
    // by the icon's square and the width shrinks to match.
    int x = 4, width = w - 134;

    if (! shown.ownLink && shown.assetPreview)
    {
        if (auto* sheet = StyleSheet::getDefault())
            sheet->getIcon (8).drawWithin (g, { 4.0f, 4.0f, (float) h - 8.0f, (float) h - 8.0f },
                                           juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 0.5f);
        x = h;
        width = w - 130 - h;
    }

    const auto text = findColour (VnColourIds::text);
    g.setColour (text);
    g.setFont (makeFont (13.0f));
    g.drawText (shown.label, x, 0, width, h, juce::Justification::centredLeft, true);

    juce::StringArray tokens;
    // The tokens must be trimmed and filtered just as in tagPills(), or the texts would land in
    // the wrong pills. With three tags, pill 0 takes token 2.
    tokens.addTokens (shown.tags, ",", "\"");
    tokens.trim();
    tokens.removeEmptyStrings();
    const auto pills = tagPills (shown.tags, w, h);
    g.setFont (makeFont (10.0f));

    for (int i = 0; i < pills.size(); ++i)
    {
        const auto& pill = pills.getReference (i);
        g.setColour (findColour (VnColourIds::border).withAlpha (0.6f));
        g.fillRoundedRectangle (pill, 3.0f);
        g.setColour (text.withAlpha (0.2f));
        g.drawRoundedRectangle (pill, 3.0f, 1.0f);
        g.setColour (text.withAlpha (0.8f));
        g.drawText (tokens[tokens.size() - 1 - i], pill, juce::Justification::centred, false);
    }
}

void SearchCols::PresetColumn::PresetItem::timerCallback()
{
    // 50 ticks of 10 ms make the fade last about half a second.
    if (hoverCount >= 50)
    {
        stopTimer();
        return;
    }

    ++hoverCount;
    repaint();
}

void SearchCols::PresetColumn::PresetItem::mouseDrag (const juce::MouseEvent& e)
{
    // mouseDrag() is called again for each movement, so a drag starts only beyond 9 pixels and
    // only if none is running.
    if (e.getDistanceFromDragStart() <= 9 || isDragAndDropActive())
        return;

    juce::Image image (juce::Image::RGB, 200, 20, true);
    {
        // The inner scope ends the Graphics object, and with it the drawing, before the image is
        // handed to the drag.
        juce::Graphics g (image);
        paintRaisedPanel (g, image.getBounds().toFloat(), findColour (VnColourIds::raisedBackground));
        g.setColour (findColour (VnColourIds::text));
        g.setFont (makeFont (12.0f));
        g.drawText (shown.label, 4, 4, 192, 12, juce::Justification::centredLeft, true);
        g.setColour (findColour (VnColourIds::border));
        g.drawRect (image.getBounds(), 1);
    }

    startDragging (shown.description, this, juce::ScaledImage (image, 1.0), true);
}
