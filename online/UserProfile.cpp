/*
 * Shows a user's picture, name, headline and website, and lets the signed-in user change them. The
 * components ask for user data through a webClient; its change messages lead to
 * changeListenerCallback, which picks the user-info replies out of the result list and removes
 * those it has dealt with. A picture comes either from the server, by way of a cache file and the
 * decoder, or from the user's choice, which is decoded, cut, saved and uploaded. The profile page
 * writes reply fields into the shared account tree, and the tree's change messages bring about one
 * deferred refresh of the page.
 */
#include "UserProfile.h"
#include "AccountData.h"
#include "LoginLayout.h"
#include "ServerPaths.h"
#include "core/DataFolders.h"
#include "core/MySharedData.h"
#include "core/RegularFiles.h"
#include "core/Notice.h"
#include "editor/StyleSheet.h"

namespace
{
// Compared without GET parameters, so it accepts the reply for whichever user was asked about;
// requestedUser tells them apart.
bool isUserInfoReply (const ApiResult& r)
{
    return r.url.toString (false) == apiBaseUrl() + "registration/get_user_info/";
}

/** The "user_id" a user-info request asked for (empty for a request by e-mail). */
juce::String requestedUser (const ApiResult& r)
{
    // JUCE keeps parameter names and values in two parallel arrays, so the index of the name finds
    // its value.
    const int i = r.url.getParameterNames().indexOf ("user_id");
    return i >= 0 ? r.url.getParameterValues()[i] : juce::String();
}

/** Writes one profile edit into the account data, saves it, and sends just that field to the web API
    on the client's worker. */
void sendProfileEdit (MySharedData& shared, API_Adaptor& client, const juce::TextEditor& editor)
{
    // One field has three names: the editor's component name, the account property and the API's
    // name. Text from the editor "userHeadline" is stored as "userHeadline" but sent as
    // "headline". An editor whose component name is not in the first column is ignored without a
    // message.
    struct Field { const char* editor; const char* account; const char* sent; };
    static const Field fields[] = { { "userName", "user_name", "name" },
                                    { "userHeadline", "userHeadline", "headline" },
                                    { "userURL", "userURL", "url" } };

    for (const auto& f : fields)
    {
        if (editor.getName() != f.editor)
            continue;

        // The text is not compared with the old one: losing the focus without an edit saves and
        // sends it as well.
        const auto text = editor.getText();
        shared.getUserData().setProperty (f.account, text, nullptr);
        shared.saveUserData();

        const juce::ValueTree info ("userInfo", { { f.sent, text } });
        // info is captured by value, a counted handle that keeps the tree alive after this
        // function returns. The client is captured by reference and must outlive the job.
        client.queueJob ([&client, info] { client.setUserInfo (info); });
        return;
    }
}

void setUpEditor (juce::TextEditor& editor, juce::Component& owner, juce::TextEditor::Listener* listener,
                  const juce::String& textWhenEmpty)
{
    editor.setTextToShowWhenEmpty (textWhenEmpty, owner.findColour (VnColourIds::text).withAlpha (0.5f));
    editor.addListener (listener);
    owner.addAndMakeVisible (editor);
}

} // namespace

//==============================================================================
UserImageBox::UserImageBox()
    : localImageFile (settingsFolder.getChildFile ("Profile Image.jpeg")), sharedData (getSharedData()),
      decoder (PictureDecoder::getShared())
{
    // Registered before setUserId, which may send the first request.
    webClient.addChangeListener (this);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setUserId (sharedData->getUserID());
}

UserImageBox::~UserImageBox()
{
    // The callbacks of both decodes use this without a check, so their handles are given up before
    // anything else.
    decoding.reset();
    choosing.reset();
    webClient.removeChangeListener (this);
    webClient.stopWorker();
}

void UserImageBox::setUserId (int id)
{
    // The profile page calls this at every refresh. Returning for the same id spares a request and
    // keeps the picture shown, including one just chosen.
    if (id == userId)
        return;

    userId = id;
    // A download still running for the former user no longer matches when it arrives, because
    // changeListenerCallback compares the file with awaitedPicture.
    awaitedPicture = juce::File();
    pictureChosen = false;
    decoding.reset();
    // The former user's picture is covered at once and not only when the reply is there.
    image.clear (image.getBounds(), juce::Colour (0xff555555));
    webClient.requestUserInfoById (id, false);
    repaint();
}

juce::Image UserImageBox::profilePicture (const juce::Image& source)
{
    if (! source.isValid())
        return {};

    // The largest centred square is cut out before scaling, so nothing is distorted: 300 x 200
    // gives side 200 at x = 50, y = 0, reduced to 80 x 80.
    const int side = juce::jmin (source.getWidth(), source.getHeight());
    const auto square = source.getClippedImage ({ (source.getWidth() - side) / 2, (source.getHeight() - side) / 2, side, side });
    return square.rescaled (80, 80, juce::Graphics::mediumResamplingQuality);
}

// Returns before the picture is shown. The handle in decoding stands for the decode under way;
// setUserId and takeChosenPicture clear it when its result is no longer wanted.
void UserImageBox::showPictureFile (const juce::File& file)
{
    // Decoded off the message thread; a picture that does not decode leaves the one shown.
    decoding = decoder->decode (file, { shownPictureSide, shownPictureSide, PictureFiles::Fit::whole }, [this] (const juce::Image& picture)
    {
        decoding.reset();

        if (picture.isValid())
        {
            image = picture;
            repaint();
        }
    });
}

void UserImageBox::setImageFile (const juce::File& file)
{
    // A cancelled chooser delivers the empty file and ends here without a notice, as does a name
    // whose extension belongs to no image format JUCE knows.
    if (file == juce::File() || juce::ImageFileFormat::findImageFormatForFileExtension (file) == nullptr)
        return;

    // Decoded off the message thread, reduced to the size it is kept at; only then cut, saved and sent.
    choosing = decoder->decode (file, { savedPictureSide, savedPictureSide, PictureFiles::Fit::fillCentred }, [this] (const juce::Image& decoded)
    {
        choosing.reset();
        takeChosenPicture (decoded);
    });
}

// Saves first, then shows and uploads. If decoding or saving fails, the function returns before
// the picture, pictureChosen or the upload is touched.
void UserImageBox::takeChosenPicture (const juce::Image& decoded)
{
    if (! decoded.isValid())
    {
        // The picture in use stays: nothing is replaced by a file that does not decode.
        showNotice ("That picture could not be read");
        return;
    }

    const auto picture = profilePicture (decoded);

    // Written beside the old file and then moved over it, so a failed write leaves the old picture.
    localImageFile.getParentDirectory().createDirectory();
    // If the move does not take place, the destructor of temp removes the half-finished file.
    juce::TemporaryFile temp (localImageFile);
    bool written = false;
    {
        // The inner block closes the stream before the move; Windows does not let a file be moved
        // while it is open like this.
        juce::FileOutputStream out (temp.getFile(), 16384);
        juce::JPEGImageFormat jpeg;
        written = out.openedOk() && jpeg.writeImageToStream (picture, out);
        out.flush();
        // Output is buffered, so a full disk may show only at the flush. The status is therefore
        // read after it.
        written = written && out.getStatus().wasOk();
    }

    if (! written || ! RegularFiles::moveInPlaceOf (temp.getFile(), localImageFile))
    {
        showNotice ("The profile picture could not be saved");
        return;
    }

    // The server's picture, asked for before this choice, may still be on its way: it is dropped.
    pictureChosen = true;
    // Covers both stages of a late server picture: one still downloading no longer matches
    // awaitedPicture, and one being decoded loses its handle.
    awaitedPicture = juce::File();
    decoding.reset();
    image = picture;
    repaint();

    // The job gets a copy of the path and reads the saved file later, on the worker, so the file
    // has to be in place before the job is queued.
    const auto path = localImageFile.getFullPathName();
    webClient.queueJob ([&client = webClient, path] { client.uploadProfileImage (path); });
}

void UserImageBox::mouseDown (const juce::MouseEvent&)
{
    // Only the box of the account's own user opens the chooser. Until a "userId" is in the account
    // the property reads as 0.
    if ((int) sharedData->getUserData().getProperty ("userId", 0) != userId)
        return;

    // JUCE's own chooser (where the system has none) is shown inside the window that shows this box,
    // above everything in it: as a window of its own it opened beneath a panel that the window manager
    // does not stack (the account panel once it is on the desktop), unseen, and modal all the same.
    auto* host = getTopLevelComponent();
    // Kept in a member because launchAsync returns while the dialog is still open, and the chooser
    // must live until it is closed.
    fileChooser = std::make_unique<juce::FileChooser> ("Set Profile Image", juce::File(), "*.jpg, *.jpeg, *.png", true, false, host);
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                                  | juce::FileBrowserComponent::canSelectDirectories,
                              [safe = juce::Component::SafePointer<UserImageBox> (this)] (const juce::FileChooser& chooser)
                              {
                                  // The box may have been deleted while the dialog was open; the
                                  // SafePointer is then null and the choice is dropped.
                                  if (auto* box = safe.getComponent())
                                      box->setImageFile (chooser.getResult());
                              });

    // Only JUCE's own dialog is a child of host. With the system's chooser the loop finds nothing
    // and changes nothing.
    for (auto* child : host->getChildren())
    {
        if (auto* dialog = dynamic_cast<juce::FileChooserDialogBox*> (child))
        {
            dialog->setAlwaysOnTop (true);   // and to the front, which reorders the children: done here
            // Moves the dialog, and shrinks it if need be, so that it lies wholly within the
            // window.
            dialog->setBounds (dialog->getBounds().constrainedWithin (host->getLocalBounds()));
            break;
        }
    }
}

void UserImageBox::changeListenerCallback (juce::ChangeBroadcaster*)
{
    const auto results = webClient.copyResults();

    // Runs over a copy, so results can be removed from the client during the loop. Replies about
    // another user and files not waited for stay in the client's list.
    for (int i = results.size(); --i >= 0;)
    {
        const auto r = results[i];

        if (isUserInfoReply (r))
        {
            // Only the picture of the user the box shows now, and never over one the user chose here.
            if (requestedUser (r) != juce::String (userId))
                continue;

            // The reply is removed although its picture is not used; otherwise it would be met
            // again at the next message.
            if (pictureChosen)
            {
                webClient.removeResult (r);
                continue;
            }

            // Three outcomes: a picture already in the cache is shown without a download, one not
            // there is fetched if its address is fetchable, and in any other case the picture
            // stays as it is. The reply is used up each time.
            const auto link = r.tree.getProperty ("profile_image").toString();
            const juce::URL address (link);
            const auto cached = link.isEmpty() ? juce::File() : API_Adaptor::getCacheFileForUrl (address, false);

            if (RegularFiles::isRegular (cached))
                showPictureFile (cached);
            else if (cached != juce::File() && ServerPaths::isFetchable (address))
            {
                // Noted before the download starts, so that its result can be recognised when it
                // is reported.
                awaitedPicture = cached;
                webClient.downloadToCache (address);
            }

            webClient.removeResult (r);
        }
        else if (r.url.toString (false).startsWith ("file"))
        {
            // For a finished download the result's text is the path of the cached file.
            const juce::File file (r.text);

            // Only the file last waited for is shown. The extension is put in lower case first, so
            // ".JPG" is looked up as ".jpg".
            if (file == awaitedPicture && imageFileExtensions.contains (file.getFileExtension().toLowerCase()))
            {
                showPictureFile (file);
                awaitedPicture = juce::File();
                webClient.removeResult (r);
            }
        }
    }

    repaint();
}

void UserImageBox::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll (juce::Colours::black.withAlpha (0.7f));

    // An id of -1 stands for nobody: the prompt is then drawn even if an image is still held.
    if (userId != -1 && image.isValid())
    {
        g.drawImageWithin (image, 0, 0, w, h, juce::RectanglePlacement::centred);
    }
    else
    {
        g.setColour (juce::Colours::white.withAlpha (0.6f));
        g.setFont (makeFont (13.0f));
        g.drawText ("add image", getLocalBounds(), juce::Justification::centred, true);
    }

    if (w < 8 || h < 8)
        return;

    auto c1 = findColour (VnColourIds::border).withMultipliedBrightness (0.5f);
    auto c2 = findColour (VnColourIds::raisedBackground).withRotatedHue ((float) w / (float) hueSpread);

    if (isMouseOverOrDragging())
    {
        c1 = c1.withMultipliedBrightness (1.2f);
        c2 = c2.withMultipliedBrightness (1.25f);
    }

    // The argument true also counts a focused child, so the frame brightens for either. Hover and
    // focus add up.
    if (hasKeyboardFocus (true))
    {
        c2 = c2.withMultipliedBrightness (1.5f);
        c1 = c1.withMultipliedBrightness (1.4f);
    }

    // The frame is drawn with a vertical gradient, from c1 at the top edge to c2 at the bottom.
    g.setGradientFill (juce::ColourGradient (c1, 0.0f, 0.0f, c2, 0.0f, (float) h, false));
    g.drawRect (getLocalBounds().toFloat(), 2.0f);
}

//==============================================================================
UserInfoBox::UserInfoBox (int userId) : sharedData (getSharedData())
{
    // The picture box asks for the user's data through its own client; the request further down
    // serves the text fields.
    imageBox.setUserId (userId);
    addAndMakeVisible (imageBox);

    for (auto* editor : { &nameEditor, &headlineEditor, &urlEditor })
    {
        setUpEditor (*editor, *this, this, {});
        editor->setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
        editor->setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    }

    webClient.addChangeListener (this);
    webClient.requestUserInfoById (userId, false);
    setVisible (true);
    updateEditable();
}

UserInfoBox::~UserInfoBox()
{
    webClient.removeChangeListener (this);
    webClient.stopWorker();
}

void UserInfoBox::showUserInfo (const juce::ValueTree& record)
{
    shownTree = record;

    const auto text = [&record] (const char* key)
    {
        // A property that is absent shows as "-", while one that is present but empty stays empty,
        // and updateEditable hides such a headline or website from other users.
        return record.hasProperty (key) ? record.getProperty (key).toString() : juce::String ("-");
    };

    // "label_name" takes precedence over "name" whenever the record has it, even if it is empty.
    nameEditor.setText (record.hasProperty ("label_name") ? text ("label_name") : text ("name"), true);
    headlineEditor.setText (text ("headline"), true);
    urlEditor.setText (text ("url"), true);
    // A record without an "id" gives -1, which turns the picture box to nobody.
    imageBox.setUserId ((int) record.getProperty ("id", -1));
    updateEditable();
}

void UserInfoBox::updateEditable()
{
    const int me = sharedData->getUserID();
    // The test for -1 is needed: with nobody signed in and a record without "userId", both sides
    // would be -1 and the card would become editable.
    const bool own = me != -1 && me == (int) shownTree.getProperty ("userId", -1);

    for (auto* editor : { &nameEditor, &headlineEditor, &urlEditor })
        editor->setEnabled (own);

    // 90 is the same limit resized uses to choose between the tall and the short card; the two
    // have to change together. The user's own empty fields stay visible so that they can be filled
    // in.
    headlineEditor.setVisible (getHeight() >= 90 && (own || headlineEditor.getText().isNotEmpty()));
    urlEditor.setVisible (getHeight() >= 90 && (own || urlEditor.getText().isNotEmpty()));
}

void UserInfoBox::changeListenerCallback (juce::ChangeBroadcaster*)
{
    const auto results = webClient.copyResults();

    for (int i = results.size(); --i >= 0;)
    {
        if (isUserInfoReply (results[i]))
        {
            // results is a copy, so the tree can still be read after the removal. One reply is
            // handled per message.
            webClient.removeResult (results[i]);
            showUserInfo (results[i].tree);
            return;
        }
    }

    repaint();
}

void UserInfoBox::textEditorFocusLost (juce::TextEditor& editor)
{
    // Does not test who is signed in; updateEditable enables the editors only on the signed-in
    // user's own card.
    sendProfileEdit (*sharedData, webClient, editor);
}

void UserInfoBox::paint (juce::Graphics& g)
{
    g.fillAll (findColour (VnColourIds::raisedBackground));
}

void UserInfoBox::resized()
{
    const int w = getWidth(), h = getHeight();

    // At height 100 the picture is a square of 92 at (4, 4), and the editors start at x = 100 with
    // tops at 4, 29 and 54. At height 40 the picture fills the height and the name starts at x =
    // 44.
    if (h >= 90)
    {
        imageBox.setBounds (4, 4, h - 8, h - 8);
        const int r = imageBox.getRight(), t = imageBox.getY();
        nameEditor.setBounds (r + 4, t, w - r - 9, 20);
        headlineEditor.setBounds (r + 4, t + 25, w - r - 9, 20);
        urlEditor.setBounds (r + 4, t + 50, w - r - 9, 20);
    }
    else
    {
        imageBox.setBounds (0, 0, h, h);
        nameEditor.setBounds (h + 4, 4, w - (h + 4) - 4, h - 8);
    }

    // The short card has room for the name only.
    updateEditable();
}

//==============================================================================
UserProfileLayout::UserProfileLayout() : sharedData (getSharedData())
{
    loginLayout = std::make_unique<LoginLayout>();
    loginLayout->addChangeListener (this);
    addAndMakeVisible (*loginLayout);

    accountTree = sharedData->getUserData();
    // Listeners belong to the ValueTree handle they were added to, so the handle is a member:
    // added to a temporary one, the page would hear nothing.
    accountTree.addListener (this);

    const auto name = accountTree.getProperty ("name").toString();
    const auto headline = accountTree.getProperty ("headline").toString();
    const auto url = accountTree.getProperty ("url").toString();

    loginButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    loginButton.addListener (this);
    addAndMakeVisible (loginButton);

    const auto email = sharedData->getEmail();
    if (email.isNotEmpty() && email != MySharedData::noUserEmail)
        loginButton.setButtonText ("Logout");

    addAndMakeVisible (imageBox);
    if (RegularFiles::whatIsAt (imageBox.localImageFile) != RegularFiles::Kind::nothing)
        imageBox.showPictureFile (imageBox.localImageFile);   // what is there, or a log line saying what it is
    // The box took this id in its own constructor. With the id unchanged the call returns at once
    // and leaves the decode started above alone; a different id would give it up.
    imageBox.setUserId (sharedData->getUserID());

    setUpEditor (nameEditor, *this, this, "Your Name");
    setUpEditor (headlineEditor, *this, this, "Your headline!");
    setUpEditor (urlEditor, *this, this, "Your Website!");
    nameEditor.setText (name, true);
    headlineEditor.setText (headline, true);
    urlEditor.setText (url, true);

    webClient.addChangeListener (this);
    updateLoginState();   // asks for the signed-in user's account data
}

UserProfileLayout::~UserProfileLayout()
{
    // An account change may have left a refresh pending, which must not reach a page that is being
    // taken apart.
    cancelPendingUpdate();
    accountTree.removeListener (this);
    loginLayout->removeChangeListener (this);
    webClient.removeChangeListener (this);
    webClient.stopWorker();
}

void UserProfileLayout::updateLoginState()
{
    const bool signedIn = sharedData->isLoggedIn();

    // The account data of whoever is signed in now, once per sign-in: the picture is the user's own
    // (and opens its chooser) only once the reply's "userId" is in the account.
    if (const int id = sharedData->getUserID(); id != askedUserId)
    {
        // Remembered before asking. The reply changes the account, which leads back here through
        // handleAsyncUpdate; without this each reply that changes something would cause another
        // request.
        askedUserId = id;
        webClient.requestUserInfoById (id, false);   // nothing is sent for nobody
    }

    for (auto* editor : { &nameEditor, &headlineEditor, &urlEditor })
        editor->setEnabled (signedIn);

    if (signedIn)
    {
        nameEditor.setText (sharedData->getUserName(), true);
        imageBox.setUserId (sharedData->getUserID());
        loginButton.setButtonText ("Logout");
    }
    else
    {
        nameEditor.setText ({}, true);
        loginButton.setButtonText ("Login");
        // Turns the box to nobody, so the picture of the user who signed out is no longer drawn.
        imageBox.setUserId (-1);
    }

    // Called directly because signing in or out swaps the visible children without changing the
    // page's size.
    resized();
    repaint();
}

// Shared by resized and paint, so that captions and editors line up. At width 500 the picture ends
// at x = 135, and row 1 is the rectangle (145, 45, 345, 20).
juce::Rectangle<int> UserProfileLayout::captionRow (int row) const
{
    const int x0 = imageBox.getRight() + 10;
    return { x0, imageBox.getY() + 25 * row, getWidth() - x0 - 10, 20 };
}

void UserProfileLayout::resized()
{
    const int w = getWidth(), h = getHeight();

    if (h < minimumHeight)
    {
        // The changed height makes JUCE call resized again, and that inner call does the layout;
        // going on here would work with the old h.
        setSize (w, minimumHeight);   // lays the page out again
        return;
    }

    const bool signedIn = sharedData->isLoggedIn();

    // Signed in, this is true for every child but the login layout; signed out, for the login
    // layout alone.
    for (auto* child : getChildren())
        child->setVisible (signedIn != (child == loginLayout.get()));

    if (! signedIn)
    {
        loginLayout->setBounds ((w - 400) / 2, (h - 200) / 2, 400, 200);
        return;
    }

    const int d = (int) (w * 0.25);
    imageBox.setBounds (10, 20, d, d);
    loginButton.setBounds (2 * w / 3, imageBox.getBottom() - 20, w / 3 - 10, 20);

    int row = 0;
    for (auto* editor : { &nameEditor, &headlineEditor, &urlEditor })
    {
        const auto caption = captionRow (row++);
        // Leaves 100 pixels for the caption and ends 10 before the caption's band: at width 500
        // the editor runs from x = 245 to 480.
        editor->setBounds (caption.getX() + 100, caption.getY(), w - caption.getX() - 120, 20);
    }
}

void UserProfileLayout::paint (juce::Graphics& g)
{
    if (! sharedData->isLoggedIn())
        return;

    const int w = getWidth();
    const auto c1 = findColour (VnColourIds::border).withRotatedHue (0.1f).withMultipliedBrightness (0.8f);
    // In the same order as the editors in resized, since both count the rows of captionRow.
    const char* captions[] = { "Username", "Headline", "Website" };

    for (int row = 0; row < 3; ++row)
    {
        const auto area = captionRow (row);
        g.setColour (c1);
        g.fillRect (area);

        if (row == 0)
            g.fillRect (w / 2, area.getY(), w / 2 - 10, 20);

        g.setColour (findColour (VnColourIds::text));
        g.setFont (makeFont (15.0f));
        g.drawText (captions[row], area.getX() + 10, area.getY(), 100, 20, juce::Justification::centredLeft, true);
    }
}

void UserProfileLayout::textEditorFocusLost (juce::TextEditor& editor)
{
    // Signing out disables and hides the editors. A focus lost that way must not write to the
    // account or send anything.
    if (sharedData->isLoggedIn())
        sendProfileEdit (*sharedData, webClient, editor);
}

void UserProfileLayout::buttonClicked (juce::Button* button)
{
    // The button only signs out from here. Signing in is up to loginLayout, which reports it with
    // a change message.
    if (button != &loginButton || ! sharedData->isLoggedIn())
        return;

    sharedData->logout();
    sendChangeMessage();
}

void UserProfileLayout::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == loginLayout.get())
    {
        updateLoginState();
        resized();
        return;
    }

    if (source != &webClient)
        return;

    const auto results = webClient.copyResults();

    for (int i = results.size(); --i >= 0;)
    {
        const auto r = results[i];

        if (! isUserInfoReply (r))
            continue;

        // Removed before the user is checked, so that an outdated answer does not stay in the list
        // either.
        webClient.removeResult (r);

        if (requestedUser (r) != juce::String (sharedData->getUserID()))
            continue;   // an answer about somebody who is no longer signed in

        // Only the fields the account keeps; the signed-in identity stays as it is.
        const auto kept = AccountData::keptFields (r.tree);

        // ValueTree reports a property only when its value really changes, so a reply that equals
        // the account sets off no refresh.
        for (int p = 0; p < kept.getNumProperties(); ++p)
            if (const auto name = kept.getPropertyName (p); name != juce::Identifier ("id"))
                accountTree.setProperty (name, kept.getProperty (name), nullptr);

        // Read back from the account and not from the reply, so a field the reply lacks keeps its
        // stored value.
        nameEditor.setText (accountTree.getProperty ("user_name").toString(), true);
        headlineEditor.setText (accountTree.getProperty ("userHeadline").toString(), true);
    }

    resized();
    repaint();
}

void UserProfileLayout::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&)
{
    triggerAsyncUpdate();   // many properties change at once: one refresh, later, if the page still exists
}

void UserProfileLayout::handleAsyncUpdate()
{
    // Runs later on the message thread, once for a whole batch of changes, and so sees the account
    // with all of them made.
    updateLoginState();
}
