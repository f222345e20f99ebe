/*
 * Implements drop-down boxes that follow a parameter, show rendered waveforms as items, or list
 * presets by pack. The waveform box compares its generator's values on a timer, renders changed
 * shapes on a worker thread and passes them under a lock to an async update, which rebuilds the
 * items. The preset box rebuilds its menu on each press and when its processor reports a change,
 * then loads the chosen name into the processor. The boxes register as listeners on the objects
 * they show, and their destructors undo this.
 */
#include "ComboBoxes.h"
#include "StyleSheet.h"
#include "core/InternalPlugin.h"
#include "core/MySharedData.h"
#include "params/MidiParam.h"
#include "params/WaveGenerator.h"
#include "params/WavetableManager.h"
#include <unordered_map>

//==============================================================================
QM_ComboBox::QM_ComboBox (const juce::String& name, MidiParam* p) : juce::ComboBox (name)
{
    // Replaces the component name given to the base class; the caller's text stays in nameLabel,
    // which starts hidden.
    setName ("QM combobox");
    nameLabel.setName ("namelabel");
    nameLabel.setText (name, juce::dontSendNotification);
    nameLabel.setJustificationType (juce::Justification::centred);
    nameLabel.setFont (makeFont (12.0f, juce::Font::italic, 0.1f));
    nameLabel.setColour (juce::Label::textColourId, findColour (VnColourIds::text));
    nameLabel.setSize (nameLabel.getWidth(), 10);
    nameLabel.setVisible (false);
    setParam (p);
}

QM_ComboBox::~QM_ComboBox()
{
    setParam (nullptr);
}

MidiParam* QM_ComboBox::getParam() const { return param.get(); }

// Moves the change listener from the old parameter to the new one. Passing the same parameter
// leaves the registration alone and just repaints; passing nullptr, as the destructor does,
// detaches without a repaint.
void QM_ComboBox::setParam (MidiParam* p)
{
    if (p != param.get())
    {
        if (auto* old = param.get())
            old->removeChangeListener (this);

        param = p;

        if (p != nullptr)
            p->addChangeListener (this);
    }

    if (param != nullptr)
        repaint();
}

void QM_ComboBox::colourChanged()
{
    // Children keep their own colour settings, so those set on the box are copied down before the
    // base class reacts.
    for (auto* child : getChildren())
        copyAllExplicitColoursTo (*child);
    juce::ComboBox::colourChanged();
}

void QM_ComboBox::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (param != nullptr)
        repaint();
}

//==============================================================================
WaveformComboBox::WaveformComboBox (const juce::String& name)
    : tables (WavetableManager::getInstance())
{
    setName (name);
    tables->addChangeListener (this);
}

WaveformComboBox::~WaveformComboBox()
{
    // A tick can start a worker, so the timer goes first. The worker uses this object's lock and
    // result, so it must have ended before the members are destroyed.
    stopTimer();
    cancelPendingUpdate();
    joinWorker();

    if (generator != nullptr)
        generator->removeChangeListener (this);
    if (tables != nullptr)
        tables->removeChangeListener (this);
}

// Blocks until a started worker has ended. A std::thread that is still joinable when assigned to
// or destroyed terminates the program.
void WaveformComboBox::joinWorker()
{
    if (worker.joinable())
        worker.join();
}

WaveformComboBox::WavePaths WaveformComboBox::buildWavePaths (const WaveGenerator& gen, int w, int h)
{
    WavePaths paths;
    if (w == 0 || h == 0)
        return paths;

    // Two samples per pixel, but at least 64: a width of 100 gives 200 samples, a width of 20
    // gives 64.
    const int n = 2 * w <= 64 ? 64 : 2 * w;
    juce::AudioBuffer<float> cycle (1, n);

    for (int k = 0; k < 5; ++k)
    {
        cycle.clear();
        gen.renderCycle (cycle, n, k);
        const float* s = cycle.getReadPointer (0);

        // NaN and infinity become 0 and other values are limited to 100 either way, so the path
        // gets only finite coordinates.
        auto sample = [&] (int i)
        {
            const float v = s[i];
            return std::isfinite (v) ? juce::jlimit (-100.0f, 100.0f, v) : 0.0f;
        };

        auto& p = paths[(size_t) k];
        // Zero lies at y = 0 and positive samples go up: at a height of 40, a sample of 1 lands at
        // -18 and one of -1 at 18.
        p.startNewSubPath (0.0f, -sample (0) * (float) h * 0.45f);
        for (int i = 1; i < n; ++i)
            p.lineTo ((float) i / (float) n * (float) w, -sample (i) * (float) h * 0.45f);

        // A nearly flat wave gets an upright stroke at its left end, a tenth of its width tall, so
        // that its bounds have a usable height.
        const auto b = p.getBounds();
        if (b.getWidth() > 0.0f && b.getHeight() > 0.0f && b.getHeight() < 0.1f)
        {
            p.startNewSubPath (0.0f, -b.getWidth() * 0.05f);
            p.lineTo (0.0f, b.getWidth() * 0.05f);
        }
    }
    return paths;
}

void WaveformComboBox::setWaveGenerator (std::shared_ptr<WaveGenerator> g)
{
    if (g == generator)
        return;

    if (generator != nullptr)
        generator->removeChangeListener (this);

    generator = std::move (g);

    if (generator != nullptr)
        generator->addChangeListener (this);

    updateIcons (0);
}

// Rebuilds the icons on the calling thread, without a worker. A width of 0 stands for the box's
// own width; without a generator the shapes are left empty.
void WaveformComboBox::updateIcons (int width)
{
    if (getWidth() == 0 || getHeight() == 0)
        return;

    if (generator != nullptr)
        wavePaths = buildWavePaths (*generator, width == 0 ? getWidth() : width, getHeight());
    else
        wavePaths = {};

    {
        // A result a worker delivers later than this build is older than it.
        const std::lock_guard<std::mutex> sl (resultLock);
        workerResultReady = false;
    }
    handleAsyncUpdate();
}

void WaveformComboBox::resized()
{
    // setSize calls resized() again at the capped height, so 100 by 80 has become 100 by 50 before
    // the lines below run.
    if (getHeight() > getWidth() / 2)
        setSize (getWidth(), getWidth() / 2);

    // updateIcons() adds the items once the box has a size, so later resizes neither rebuild them
    // here nor repeat the requests.
    if (getNumItems() == 0)
    {
        updateIcons (0);

        for (int i = 0; i < 6; ++i)
            tables->addRequest ({ "ALG_" + juce::String (i), true, i, {} });
    }
    repaint();
}

void WaveformComboBox::timerCallback()
{
    const bool moved = lookAtGenerator();
    if (isTimerRunning())
        pace.lookedAt (*this, moved);
}

// Compares the generator's values with those last seen and returns true if one differs. They are
// stored before any rendering starts, so the next tick compares against them.
bool WaveformComboBox::lookAtGenerator()
{
    if (generator == nullptr)
        return false;

    const float depth = generator->getBlepOvertoneDepth();
    const float newSkew = generator->getSkew();
    const float offset = generator->getToneOffset();

    if (depth == blepOvertoneDepth && newSkew == skew && offset == toneOffset)
        return false;

    blepOvertoneDepth = depth;
    skew = newSkew;

    if (offset != toneOffset)
    {
        toneOffset = offset;
        generator->requestTable();
    }

    // A silent generator is drawn right here. Otherwise exchange() lets a worker start only if no
    // render was pending; handleAsyncUpdate() clears that mark.
    if (generator->isSilent())
        updateIcons (0);
    else if (! renderPending.exchange (true) && getWidth() != 0 && getHeight() != 0)
        startWorker();

    return true;
}

void WaveformComboBox::startWorker()
{
    // At most one worker at a time (renderPending); the previous one has delivered and ends here.
    joinWorker();
    ++workerRuns;

    // The thread holds its own shared pointer, so the generator outlives being replaced in the box
    // meanwhile. The size is copied so that the worker need not ask the component for it.
    worker = std::thread ([this, gen = generator, w = getWidth(), h = getHeight()]
    {
        juce::Thread::setCurrentThreadName ("Waveform Icons");
        auto paths = buildWavePaths (*gen, w, h);
        {
            const std::lock_guard<std::mutex> sl (resultLock);
            workerResult = std::move (paths);
            workerResultReady = true;
        }
        // The box joins this thread before it goes, so it is alive here.
        triggerAsyncUpdate();
    });
}

// Reached through a worker's trigger or directly from updateIcons(). Without a waiting worker
// result it uses the paths already in wavePaths, which is how updateIcons() shows what it has just
// built.
void WaveformComboBox::handleAsyncUpdate()
{
    if (getWidth() == 0 || getHeight() == 0)
        return;

    {
        const std::lock_guard<std::mutex> sl (resultLock);
        if (workerResultReady)
        {
            wavePaths = std::move (workerResult);
            workerResultReady = false;
        }
    }

    renderPending = false;
    clearItems();

    for (int k = 1; k <= 5; ++k)
    {
        juce::DrawablePath d;
        d.setPath (wavePaths[(size_t) (k - 1)]);
        d.setStrokeFill (juce::Colours::lightgrey.withAlpha (0.75f));
        d.setFill (juce::Colours::transparentBlack);
        d.setStrokeThickness (2.0f);
        addItem (d, k, {});
    }

    // Ids 1 to 5 belong to the rendered shapes. Item 6 is added even without a style sheet, then
    // with an empty path, so the set of ids stays the same.
    juce::DrawablePath noise;
    if (auto* sheet = StyleSheet::getDefault())
        noise.setPath (sheet->getIconPath (86));
    noise.setStrokeFill (juce::Colours::lightgrey);
    noise.setFill (juce::Colours::transparentBlack);
    noise.setStrokeThickness (1.5f);
    addItem (noise, 6, {});

    repaint();
}

//==============================================================================
PresetsComboBox::PresetsComboBox (InternalPlugin* p) : processor (p), sharedData (getSharedData())
{
    if (p != nullptr)
    {
        p->addListener (this);
        p->addChangeListener (this);
    }
    rebuildMenu();
}

PresetsComboBox::~PresetsComboBox()
{
    if (auto* p = processor.get())
    {
        p->removeListener (this);
        p->removeChangeListener (this);
    }
}

void PresetsComboBox::rebuildMenu()
{
    auto* p = processor.get();
    menu.clear();
    menuNames.clear();
    setEnabled (true);

    if (p == nullptr)
        return;

    text = p->getLoadedPresetName();

    // Only tries the lock, so the caller never waits for whoever holds the state. If it is busy,
    // the name appears unmarked and the menu stays empty until the next rebuild.
    const juce::ScopedTryLock stateLock (p->getStateLock());
    if (! stateLock.isLocked())
    {
        repaint();
        return;
    }

    // The session trees are compared only while the state lock is held.
    if (! p->sessionTree.isEquivalentTo (p->loadedSessionTree))
        text = "*" + text + "*";

    if (sharedData->showDebug.load())
        text << " - " << p->getStateTree().getProperty ("product_version").toString();

    auto packs = p->getPackFolders();
    // The extra empty name becomes the "No Pack" submenu, so a size of 2 or more means that at
    // least one pack folder was found.
    packs.add ({});

    if (packs.size() >= 2)
    {
        // Files the browsing list misses join the processor's list (so next and previous reach them
        // too); ids are then taken from the finished list.
        juce::Array<juce::StringArray> filesOfPack;
        juce::StringArray allFiles;

        for (auto& pack : packs)
        {
            filesOfPack.add (p->getPresetFilesOfPack (pack));
            allFiles.addArray (filesOfPack.getReference (filesOfPack.size() - 1));
        }

        const auto names = p->addToPresetList (allFiles);
        menuNames = names;
        // The text includes the marks added above, so an edited "*Pad*" does not match "Pad", and
        // the resulting -1 leaves the items unticked.
        const int current = names.indexOf (text);

        // Each file's place in the list, found ignoring case as StringArray::indexOf does (the first
        // of names that differ only in case), by one pass over the list rather than one per file.
        std::unordered_map<juce::String, int> indexOfName;
        for (int j = 0; j < names.size(); ++j)
            indexOfName.emplace (names[j].toUpperCase(), j);

        auto* sheet = StyleSheet::getDefault();

        for (int i = 0; i < packs.size(); ++i)
        {
            juce::PopupMenu sub;
            for (auto& file : filesOfPack[i])
            {
                const auto found = indexOfName.find (file.toUpperCase());
                if (found == indexOfName.end())
                    continue;

                const int j = found->second;

                juce::PopupMenu::Item item (file);
                // A menu result of 0 means that nothing was chosen, so ids start at 1: the third
                // name, j = 2, gets id 3.
                item.itemID = j + 1;
                item.colour = juce::Colours::lightblue.withRotatedHue ((float) i / 500.0f);
                item.isEnabled = true;
                item.isTicked = j == current;
                sub.addItem (item);
            }

            // The menu takes ownership of the icon, hence the copy. With an item id of 0 the
            // pack's row only opens its submenu and cannot be chosen itself.
            menu.addSubMenu (packs[i].isEmpty() ? juce::String ("No Pack") : packs[i], sub, true,
                             sheet != nullptr ? sheet->getIcon (46).createCopy() : nullptr, false, 0);
        }
    }

    repaint();
}

void PresetsComboBox::handleMenuResult (int result)
{
    const auto name = getPresetForResult (result);

    if (auto* p = processor.get(); p != nullptr && name.isNotEmpty())
        p->loadPreset (name, false);

    repaint();
}

void PresetsComboBox::mouseDown (const juce::MouseEvent&)
{
    rebuildMenu();

    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent (this)
                             .withMinimumWidth (getWidth())
                             .withMaximumNumColumns (1)
                             .withStandardItemHeight (juce::jlimit (12, 24, getHeight()));

    // The call returns while the menu is still open, and the box may be deleted before the user
    // chooses, so the callback checks the safe pointer first.
    menu.showMenuAsync (options, [safe = juce::Component::SafePointer<PresetsComboBox> (this)] (int result)
    {
        if (auto* box = safe.getComponent(); box != nullptr && result >= 1)
            box->handleMenuResult (result);
    });
}

// JUCE may call this from any thread, so the rebuild is posted to the message thread and dropped
// if the box is gone by then.
void PresetsComboBox::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&)
{
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<PresetsComboBox> (this)]
    {
        if (auto* box = safe.getComponent())
            box->rebuildMenu();
    });
}

void PresetsComboBox::resized()
{
    if (getHeight() > getWidth() / 2)
        setSize (getWidth(), getWidth() / 2);
}

void PresetsComboBox::paint (juce::Graphics& g)
{
    // Comes before the colour lookups below, which read what this sets.
    deriveColoursFromParent();
    QM_IconComboBox::paintBoxBackground (g, *this);

    auto shown = text;
    g.setFont (makeFont (juce::jlimit (8.0f, 14.0f, (float) getHeight() * 0.6f)));
    if (shown.isEmpty())
    {
        g.setFont (makeFont (12.0f, juce::Font::italic, 0.1f));
        shown = " presets ";
    }

    auto c = findColour (VnColourIds::text);
    if (shown.contains ("*"))
        c = c.withRotatedHue (0.1f);

    g.setColour (c);
    g.drawText (shown, 4, 3, getWidth() - 8, getHeight() - 6, juce::Justification::centred, true);

    // The arrow sits in a square at the right end: for 100 by 20, m = 20 and d = 80 put its tip at
    // (90, 13) and its base at y = 9 from x = 86 to 94.
    const float m = (float) juce::jmin (getWidth(), getHeight()), d = (float) getWidth() - m;
    juce::Path arrow;
    arrow.addTriangle (m * 0.5f + d, m * 0.65f, m * 0.7f + d, m * 0.45f, m * 0.3f + d, m * 0.45f);
    auto arrowColour = findColour (VnColourIds::text).withAlpha (0.15f);
    if (! isEnabled())
        arrowColour = arrowColour.withMultipliedAlpha (0.3f);
    g.setColour (arrowColour);
    g.fillPath (arrow);
}
