/*
 * Draws one pack as a tile in the pack column and handles its explore and download buttons, its
 * artwork and pictures dropped on it. readRecord copies the shared record into shown under
 * browserLock, so that painting need not touch the shared tree. refresh is the hub: it rereads the
 * record, finds or requests artwork, starts a decode and lays the tile out again. It is reached
 * through postRefresh, and the timer repeats it while a pack download or missing artwork is
 * pending. Library records are read under the library's own lock, separate from browserLock.
 */
#include "SearchCols.h"
#include "SearchLayout.h"
#include "LibraryManager.h"
#include "core/DataFolders.h"
#include "core/InternalPlugin.h"
#include "core/MySharedData.h"
#include "core/RegularFiles.h"
#include "editor/StyleSheet.h"
#include "online/ServerPaths.h"

namespace
{
using PackItem = SearchCols::PackColumn::PackItem;

// The sheet keeps its own icon and the caller owns the copy. Without a default sheet the caller
// still gets a drawable, an empty path, so it needs no null check.
std::unique_ptr<juce::Drawable> iconCopy (int index)
{
    if (auto* sheet = StyleSheet::getDefault())
        return sheet->getIcon (index).createCopy();

    return std::make_unique<juce::DrawablePath>();
}

void setImages (juce::DrawableButton& b, int normal, int over, int on)
{
    // DrawableButton makes its own copies, so these three may be freed when the function ends. A
    // negative over leaves the button without a separate hover image. The on image shows while the
    // toggle state is set, as refresh does for downloadButton during a download.
    const auto n = iconCopy (normal), o = iconCopy (over), t = iconCopy (on);
    b.setImages (n.get(), over >= 0 ? o.get() : nullptr, nullptr, nullptr, t.get());
}

// A quick test made before a decode is started. A known picture extension is enough, without
// opening the file; otherwise the content decides, so a cached picture without an extension can
// still pass. Passing does not prove that the picture decodes: decodeArtwork's callback deals with
// that.
bool readsAsImage (const juce::File& file)
{
    if (! RegularFiles::isRegular (file))
        return false;

    if (juce::ImageFileFormat::findImageFormatForFileExtension (file) != nullptr)
        return true;

    const auto in = RegularFiles::open (file);
    return in != nullptr && juce::ImageFileFormat::findImageFormatForStream (*in) != nullptr;
}

/** The last bytes of a file; fewer when it is shorter. */
juce::MemoryBlock tail (juce::InputStream& in, int count)
{
    juce::MemoryBlock block;
    const auto size = in.getTotalLength();

    // A file shorter than count is read from its start: with 5 bytes and a count of 12 the
    // position is max (0, -7) = 0. A failed seek leaves the block empty, so callers check its
    // size.
    if (in.setPosition (std::max<juce::int64> (0, size - count)))
        in.readIntoMemoryBlock (block, count);

    return block;
}
} // namespace

// Tells a finished download from a cut-off one by the end marker, without decoding. True means
// only that no cut was found, not that the picture is valid. refresh deletes an idle cached file
// when this returns false, so formats that have no end check here are answered with true.
bool isCompleteImageFile (const juce::File& file)
{
    const auto opened = RegularFiles::open (file);

    if (opened == nullptr || opened->getTotalLength() < 4)
        return false;

    auto& in = *opened;
    unsigned char head[4] = {};

    if (in.read (head, 4) != 4)
        return false;

    const auto ext = file.getFileExtension().toLowerCase();
    const bool pngSignature = head[0] == 0x89 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G';
    const bool jpegSignature = head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
    // The extension counts only when neither signature matches. A JPEG saved as ".png" is checked
    // as a JPEG, while a text page saved as ".png" goes through the PNG check and fails for want
    // of an end chunk.
    const bool known = pngSignature || jpegSignature;

    if (pngSignature || (! known && ext == ".png"))
    {
        if (in.getTotalLength() < 12)
            return false;

        const auto last = tail (in, 12);

        // The file has at least 12 bytes, so a short tail means that reading failed. That does not
        // show a cut, so the file is reported as complete and refresh keeps it.
        if (last.getSize() < 12)
            return true;

        // A PNG closes with an empty IEND chunk of 12 bytes: 4 for the length, 4 for the type, 4
        // for the CRC. The type therefore starts at offset 4 of the tail.
        return std::memcmp (static_cast<const char*> (last.getData()) + 4, "IEND", 4) == 0;
    }

    if (jpegSignature || (! known && (ext == ".jpg" || ext == ".jpeg")))
    {
        const auto last = tail (in, 2);

        if (last.getSize() < 2)
            return true;

        // FF D9 is the JPEG end-of-image marker. The casts are needed because the block holds
        // plain chars: where char is signed, FF would read as -1 and never equal 0xFF.
        return (unsigned char) last[0] == 0xFF && (unsigned char) last[1] == 0xD9;
    }

    return true;
}

//==============================================================================
PackItem::PackItem (juce::ValueTree r)
    : sharedData (getSharedData()),
      record (r),
      apiClient (&sharedData->getLibraryManager().getApiAdaptor())
{
    setImages (viewButton, 41, -1, 42);
    viewButton.setTooltip ("Explore");
    viewButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    viewButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xffb8860b));
    viewButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffffd700));
    viewButton.setColour (VnColourIds::border, juce::Colour (0xffffd700));

    setImages (buyButton, 68, 76, 68);
    buyButton.setTooltip ("Unlock");
    buyButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    buyButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff008000));
    buyButton.setColour (VnColourIds::border, juce::Colour (0xff008000));

    setImages (downloadButton, 19, -1, 14);
    downloadButton.setTooltip ("Download");

    for (auto* b : { &viewButton, &buyButton, &downloadButton })
        addAndMakeVisible (*b);

    readRecord();
    // Deferred because refresh looks up parent components for the plugin name and the button
    // layout, and a tile still being built has no parent.
    postRefresh();

    viewButton.onClick = [this] { showContents(); };

    // Buying a whole pack spends money: only the browser's confirmed purchase path may do it, and
    // this button is never shown.
    buyButton.onClick = [] {};

    // The button is a toggle: a click while this pack downloads stops, any other click starts. The
    // 100 ms timer then drives refresh and repaint, which keep the button state and the progress
    // bar current until timerCallback stops it.
    downloadButton.onClick = [this]
    {
        auto& library = sharedData->getLibraryManager();

        if (library.isDownloadingPack (shown.id))
            library.stopDownloads();
        else
            library.downloadPack (shown.plugin, shown.id);

        resized();
        startTimer (100);
    };

    postRefresh();
}

PackItem::~PackItem()
{
    stopTimer();
}

void PackItem::readRecord()
{
    // The lock covers the whole read, so the fields in shown all come from one state of the
    // record.
    const juce::ScopedLock bl (browserLock);
    shown.name = record.getProperty ("name").toString();
    shown.displayName = shown.name.isNotEmpty() ? shown.name : record.getProperty ("pack_name").toString();
    shown.plugin = record.getProperty ("plugin").toString();
    shown.id = record.getProperty ("id", -1);
    shown.producer = record.hasProperty ("producer");

    // The first non-empty link of "image_link", "artwork_link" and "image" wins. When all are
    // empty, refresh skips the cache and looks for local artwork only.
    shown.imageLink = record.getProperty ("image_link").toString();

    if (shown.imageLink.isEmpty())
        shown.imageLink = record.getProperty ("artwork_link").toString();

    if (shown.imageLink.isEmpty())
        shown.imageLink = record.getProperty ("image").toString();

    shown.count = record.getProperty ("preset_count", 0);

    // A count that is missing or 0 is replaced by the number of children under "presets"; a record
    // without that child gives 0, since an invalid tree has no children.
    if (shown.count == 0)
        shown.count = record.getChildWithName ("presets").getNumChildren();
}

// The weak reference is checked when the message runs: a tile deleted in the meantime gives null
// and the call does nothing.
void PackItem::postRefresh()
{
    juce::MessageManager::callAsync ([safe = juce::WeakReference<PackItem> (this)]
                                     {
                                         if (auto* item = safe.get())
                                             item->refresh();
                                     });
}

bool PackItem::isDownloading() const
{
    return sharedData->getLibraryManager().isDownloadingPack (shown.id);
}

// Runs again and again, from the timer and after posts, so each step first checks whether its work
// is done or under way. It must end with resized, which settles the button visibility that is only
// roughly set at the top.
void PackItem::refresh()
{
    readRecord();
    const bool downloading = isDownloading();
    viewButton.setVisible (! downloading);
    buyButton.setVisible (! downloading);
    downloadButton.setToggleState (downloading, juce::dontSendNotification);

    const juce::URL url (shown.imageLink);
    const auto file = shown.imageLink.isNotEmpty() && ServerPaths::isFetchable (url)
                          ? API_Adaptor::getCacheFileForUrl (url, false) : juce::File();

    // An empty link or one that may not be fetched leaves file empty and skips the cache. The
    // folder check comes before the deletion below, so nothing outside the downloads folder is
    // deleted here.
    if (file != juce::File() && ServerPaths::isInside (file, userDownloadsFolder))
    {
        // A cut-off download is fetched again; only the cache's own files are ever deleted.
        if (file.existsAsFile() && ! apiClient->isDownloading (file) && ! isCompleteImageFile (file))
            file.deleteFile();

        if (! file.existsAsFile())
        {
            // One request is enough while the file is missing. Later passes, 500 ms apart, only
            // look whether it has arrived; the flag is cleared once a finished file is seen, so a
            // file lost later can be requested again.
            if (! artworkRequested)
            {
                apiClient->downloadToCache (url);
                artworkRequested = true;
            }

            startTimer (500);
        }
        else if (apiClient->isDownloading (file))
        {
            // The file exists but is still being written, so decoding waits for a later pass.
            startTimer (500);
        }
        else if (artworkFile != file || ! artwork.isValid())
        {
            artworkRequested = false;

            // Skips a picture that is already shown, being decoded or known to be unreadable.
            // Local artwork on show does not block this: artworkFile then names the local file, so
            // the cached picture is decoded and replaces it.
            if (artworkFile != file && decodingFile != file && refusedArtwork != file && readsAsImage (file))
                decodeArtwork (file, true);
        }
    }

    if (! artwork.isValid() && decoding == nullptr)
    {
        const auto folder = localArtworkFolder();

        if (folder.isDirectory())
        {
            const auto images = folder.findChildFiles (juce::File::findFiles, false, "*.png;*.jpg;*.jpeg");

            if (! images.isEmpty() && artworkFile != images.getFirst() && refusedArtwork != images.getFirst()
                && readsAsImage (images.getFirst()))
                decodeArtwork (images.getFirst(), false);
        }
    }

    resized();
    repaint();
}

void PackItem::decodeArtwork (const juce::File& file, bool cached)
{
    if (decoder == nullptr)
        decoder = PictureDecoder::getShared();

    // Decoded off the message thread; a cached picture that does not decode is fetched again (a
    // refused or broken one at most once per address while the tile lives).
    decodingFile = file;
    decoding = decoder->decode (file, { artworkSide, artworkSide, PictureFiles::Fit::whole }, [this, file, cached] (const juce::Image& decoded)
    {
        // Both markers are cleared before the result is judged, so whatever the outcome, the next
        // refresh is free to start another decode.
        decoding.reset();
        decodingFile = juce::File();

        // Only a cached, regular, non-empty file is deleted, and only while refetched is false,
        // which prevents an endless cycle of download and failed decode. The timer then brings
        // refresh back, which finds the file missing and requests it. Local artwork comes with
        // cached false and goes to the refused branch.
        if (! decoded.isValid() && cached && ! refetched && RegularFiles::isRegular (file) && file.getSize() > 0)
        {
            refetched = true;
            file.deleteFile();
            artworkRequested = false;
            startTimer (500);
        }
        else if (! decoded.isValid())
        {
            refusedArtwork = file;   // a picture that stays unreadable is not decoded again
        }
        else
        {
            artworkFile = file;
            artwork = decoded;
        }

        resized();
        repaint();
    });
}

// Finds a folder that may hold a picture for the pack, or returns an empty File. Sample packs,
// marked by a producer, are looked up under "Samples" and then by the library's sample records;
// preset packs by plugin and pack name under the preset folders.
juce::File PackItem::localArtworkFolder()
{
    const auto name = LibraryManager::safeFileName (shown.displayName);

    // An empty name would make getChildFile return the parent itself, and a picture unrelated to
    // this pack could be taken.
    if (name.isEmpty())
        return {};

    auto& library = sharedData->getLibraryManager();

    if (shown.producer)
    {
        const auto folder = userDataRoot.getChildFile ("Samples").getChildFile (name);

        if (folder.isDirectory())
            return folder;

        const juce::ScopedLock ll (library.getLock());

        // A sample whose pack matches leads to its own folder, which helps when the pack's files
        // lie outside "Samples" under another name. The lock is held for the whole loop because
        // the records belong to the library.
        for (const auto& sample : library.getCategory ("Samples"))
        {
            const juce::File file (sample.getProperty ("path").toString());

            if (sample.getProperty ("pack").toString() == shown.displayName && juce::File::isAbsolutePath (file.getFullPathName())
                && file.existsAsFile())
                return file.getParentDirectory();
        }

        return {};
    }

    auto plugin = shown.plugin;

    // A record without a plugin is taken to belong to the plugin whose browser shows this tile.
    // Outside a SearchLayout the name stays empty and the search ends.
    if (plugin.isEmpty())
        if (auto* layout = findParentComponentOfClass<SearchLayout>())
            if (layout->getProcessor() != nullptr)
                plugin = layout->getProcessor()->getName();

    plugin = LibraryManager::safeFileName (plugin);

    if (plugin.isEmpty())
        return {};

    // The common folder is tried first, so it wins when both hold the pack.
    for (const auto& root : { commonPresetsFolder, userPresetsFolder })
        if (const auto folder = root.getChildFile (plugin).getChildFile (name); folder.isDirectory())
            return folder;

    juce::String presetName;
    {
        const juce::ScopedLock ll (library.getLock());

        for (const auto& preset : library.getPresetTree (plugin))
        {
            if (preset.getProperty ("pack").toString() == shown.displayName)
            {
                presetName = LibraryManager::safeFileName (preset.getProperty ("name").toString());
                break;
            }
        }
    }

    if (presetName.isNotEmpty())
        for (const auto& root : { userPresetsFolder, commonPresetsFolder })
            if (const auto file = root.getChildFile (plugin).getChildFile (name).getChildFile (presetName + ".fx"); file.existsAsFile())
                return file.getParentDirectory();

    return {};
}

void PackItem::showContents()
{
    juce::ValueTree copy;
    {
        // The lock is held only for the copy, so the requests below run without it.
        const juce::ScopedLock bl (browserLock);
        copy = record.createCopy();
    }

    const int id = copy.getProperty ("id", -1);
    apiClient->searchParams.page = 1;
    apiClient->searchParams.pages = 1;

    // A producer marks an audio pack, whose clips are searched for; other packs have their presets
    // requested by id. A record with neither property sends nothing, though the paging is already
    // reset.
    if (copy.hasProperty ("producer"))
        apiClient->searchPackAudio (id, 1);
    else if (copy.hasProperty ("id"))
        apiClient->requestPackPresets (id);
}

// Checks the disk first and the library's records after it; one match is enough. paint calls this
// for a tile without artwork to choose its icon, so slow work added here would slow down drawing.
bool PackItem::isPackInstalled()
{
    const auto name = shown.displayName;

    if (name == "All" || name == "User")
        return true;

    auto& library = sharedData->getLibraryManager();
    const auto folderName = LibraryManager::safeFileName (name);
    auto plugin = shown.plugin;

    if (plugin.isEmpty())
        if (auto* layout = findParentComponentOfClass<SearchLayout>())
            if (layout->getProcessor() != nullptr)
                plugin = layout->getProcessor()->getName();

    // Records are compared by the display name, folders by its file-safe form. Both callers hold
    // the library lock while this walks the records.
    const auto hasPack = [&name] (const juce::ValueTree& records)
    {
        for (const auto& r : records)
            if (r.getProperty ("pack").toString() == name)
                return true;

        return false;
    };

    if (plugin.isNotEmpty() && folderName.isNotEmpty())
    {
        const auto pluginFolder = LibraryManager::safeFileName (plugin);

        if (commonPresetsFolder.getChildFile (pluginFolder).getChildFile (folderName).isDirectory()
            || userPresetsFolder.getChildFile (pluginFolder).getChildFile (folderName).isDirectory())
            return true;

        const juce::ScopedLock ll (library.getLock());

        if (hasPack (library.getPresetTree (plugin)))
            return true;
    }

    if (folderName.isNotEmpty() && userDataRoot.getChildFile ("Samples").getChildFile (folderName).isDirectory())
        return true;

    const juce::ScopedLock ll (library.getLock());
    return hasPack (library.getCategory ("Samples"));
}

//==============================================================================
void PackItem::resized()
{
    const int w = getWidth(), h = getHeight();
    // For a 120 by 120 tile s is 20: the view button starts at x 38 and the download button at 62,
    // leaving a gap of 4 around the centre. From a width of 180 up, s stays at 30.
    const int s = juce::jmin (w / 6, 30);
    const bool downloading = isDownloading();

    viewButton.setBounds (w / 2 - s - 2, h - s - 4, s, s);
    const int d = downloading ? 20 : s;
    downloadButton.setBounds (downloading ? w / 2 - 10 : w / 2 + 2, h - s - 4, d, d);
    // refresh may just have made this button visible, so it is hidden again on each layout.
    buyButton.setVisible (false);

    if (isLocalPack())
    {
        viewButton.setVisible (false);
        downloadButton.setVisible (false);
        return;
    }

    if (auto* column = findParentComponentOfClass<SearchCols::PackColumn>())
    {
        // Trees compare equal only when they refer to the same node, so another record with the
        // same contents does not count as picked.
        const bool picked = column->selectedPack == record;
        viewButton.setVisible (picked && ! downloading);
        downloadButton.setVisible (picked);
    }
    else
    {
        viewButton.setVisible (false);
        downloadButton.setVisible (false);
    }
}

void PackItem::paint (juce::Graphics& g)
{
    deriveColoursFromParent();
    const float w = (float) getWidth(), h = (float) getHeight();
    const auto text = findColour (VnColourIds::text);
    const bool local = shown.displayName == "All" || shown.displayName == "User";

    if (local || ! artwork.isValid())
    {
        const auto raised = findColour (VnColourIds::raisedBackground);
        g.setGradientFill (juce::ColourGradient (raised.withAlpha (0.8f), w / 2, h / 2, raised.withAlpha (0.4f), w, h, true));
        g.fillAll();

        if (! local)
        {
            if (auto* sheet = StyleSheet::getDefault())
            {
                auto path = sheet->getIconPath (isPackInstalled() ? 64 : 55);
                const float side = juce::jmin (w, h) * 0.45f;
                const juce::Rectangle<float> square ((w - side) / 2, (h - side) / 2, side, side);
                path.applyTransform (path.getTransformToScaleToFit (square, true));
                g.setColour (text.withAlpha (0.15f));
                g.strokePath (path, juce::PathStrokeType (1.2f));
            }
        }
    }

    if (artwork.isValid())
    {
        g.setOpacity (selected ? 0.9f : 0.66f);
        // The picture gets a square as wide as the tile, centred in height: at 100 by 140 it
        // starts at y 20. Smaller pictures are not enlarged.
        g.drawImageWithin (artwork, 0, (int) ((h - w) / 2), (int) w, (int) w,
                           juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
        g.setOpacity (1.0f);
    }

    g.setColour (text);
    g.setFont (makeFont (20.0f, juce::Font::bold));
    g.drawFittedText (shown.displayName, getLocalBounds(), juce::Justification::centred, 1);

    if (! local)
    {
        g.setFont (makeFont (14.0f));
        g.drawText (juce::String (shown.count) + " presets", juce::Rectangle<float> (4, h / 2 - w / 2 + 4, w / 2, 10),
                    juce::Justification::centredLeft, true);
    }

    if (isDownloading())
    {
        // Drawn after the picture and the name to dim them. The buttons are child components,
        // painted after this method, so the download button stays clear and can still be clicked
        // to stop.
        g.fillAll (findColour (VnColourIds::wells).withAlpha (0.85f));
        g.setColour (text);
        g.setFont (makeFont (14.0f, juce::Font::italic));
        g.drawText ("downloading", getLocalBounds(), juce::Justification::centred, false);

        const float p = juce::jlimit (0.0f, 1.0f, sharedData->getLibraryManager().getDownloadProgress());
        g.setColour (text.withBrightness (0.3f + 0.6f * p));
        g.drawRect (juce::Rectangle<float> (10, h / 2 + 10, w - 20, 15), 1.5f);
        // The fill sits 3 pixels inside the frame. With w 120 and p 0.5 it is 100 * 0.5 - 6 = 44
        // wide, at p 1 it is 94; the outer jmax keeps it from going negative when p is close to 0.
        g.fillRect (juce::Rectangle<float> (13, h / 2 + 13, juce::jmax (0.0f, juce::jmax (0.0f, (w - 20) * p) - 6), 9));
    }

    paintLightGradient (g, *this);

    if (downloadButton.isVisible())
    {
        const float top = (float) downloadButton.getY();
        g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, 0, top - 10,
                                                 juce::Colours::black.withAlpha (0.66f), 0, top + 10, false));
        g.fillRect (juce::Rectangle<float> (0, top - 10, w, h - (top - 10)));
    }
}

void PackItem::timerCallback()
{
    const bool downloading = isDownloading();
    const auto url = juce::URL (shown.imageLink);
    const bool missing = shown.imageLink.isNotEmpty() && ServerPaths::isFetchable (url)
                         && API_Adaptor::getCacheFileForUrl (url, false) != juce::File()
                         && ! API_Adaptor::getCacheFileForUrl (url, false).existsAsFile();

    // Stopping comes before postRefresh, so that the refresh which follows can start the timer
    // again, for example while an artwork file exists but is still downloading.
    if (! downloading && ! missing)
        stopTimer();

    postRefresh();
    repaint();
}

//==============================================================================
bool PackItem::isInterestedInFileDrag (const juce::StringArray&)
{
    return sharedData->isAdminUser();
}

void PackItem::filesDropped (const juce::StringArray& files, int, int)
{
    // The drop is a separate call from the drag query, so the admin right is checked again here.
    // Only the first of several files is used.
    if (! sharedData->isAdminUser() || files.isEmpty())
        return;

    const auto& path = files[0];

    if (! (path.endsWith ("png") || path.endsWith ("jpeg") || path.endsWith ("jpg")))
        return;

    // Audio packs and preset packs have separate update addresses; the producer flag makes the
    // same choice for the follow-up request below, which asks for the pack's data once the upload
    // is queued.
    const auto url = juce::URL (apiBaseUrl() + (shown.producer ? "clips/pack/update/" : "presets/pack/update/"))
                         .withParameter ("id", juce::String (shown.id))
                         .withFileToUpload ("pack_image", juce::File (path), "image");
    apiClient->queueRequest (url, ApiRequestKind::post, {});

    if (shown.producer)
        apiClient->requestPackInfoById (shown.id);
    else
        apiClient->requestPackById (shown.id);
}
