#pragma once
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include "editor/ColorShiftingComponent.h"
#include "core/PictureDecoder.h"
#include "online/API_Adaptor.h"

class MySharedData;
class LoginLayout;

/** A user's square profile picture. It asks the web API for the user's picture address and shows
    the picture from the download cache, downloading it first when needed. Pictures are decoded off
    the message thread (PictureDecoder, which refuses oversized ones). A click on one's own
    picture opens a file chooser: the chosen picture, once it has decoded, is cut to its centred
    square, scaled to 80 x 80, kept as "Profile Image.jpeg" in the Settings folder and uploaded on
    the box's client (the window does not wait for the upload). Message thread only. */
class UserImageBox : public juce::Component,
                     public juce::ChangeListener,
                     public juce::ValueTree::Listener
{
public:
    UserImageBox();
    ~UserImageBox() override;

    /** Shows that user's picture (-1 for nobody): grey until the picture arrives. */
    void setUserId (int id);
    int getUserId() const noexcept { return userId; }

    /** Takes a chosen picture file once it has decoded (the empty file, a folder or an unknown
        format: nothing changes; a file that does not decode or is too large: the old picture stays
        and the user is told). */
    void setImageFile (const juce::File& file);

    /** Shows a picture file (the local profile picture) once it has decoded, when it decodes. */
    void showPictureFile (const juce::File& file);

    /** True while a picture is being decoded. */
    bool isDecoding() const noexcept               { return decoding != nullptr || choosing != nullptr; }

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    const juce::Image& getImage() const noexcept   { return image; }
    bool isChoosingFile() const noexcept           { return fileChooser != nullptr; }
    API_Adaptor& getWebClient() noexcept           { return webClient; }

    /** The picture cut to its centred square and scaled to 80 x 80 (invalid for an invalid source). */
    static juce::Image profilePicture (const juce::Image& source);

    const juce::File localImageFile;

    /** The box a shown picture is decoded for (whole within it), and the side of the square one kept
        and sent (decoded to fill it, centred). */
    static constexpr int shownPictureSide = 256, savedPictureSide = 80;

private:
    void takeChosenPicture (const juce::Image& decoded);

    std::shared_ptr<MySharedData> sharedData;
    std::shared_ptr<PictureDecoder> decoder;
    std::unique_ptr<PictureDecoder::Pending> decoding, choosing;
    API_Adaptor webClient;
    juce::Image image { juce::Image::ARGB, 200, 200, true };
    int userId = -1;
    juce::File awaitedPicture;   // the cache file of the picture being downloaded for userId
    bool pictureChosen = false;  // the user chose a picture here: the server's older one never replaces it
    std::unique_ptr<juce::FileChooser> fileChooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserImageBox)
};

/** A compact card of a user: picture, name, headline and website, editable only when it shows the
    signed-in user. The preset save panel fills one through showUserInfo. */
class UserInfoBox : public ColorShiftingComponent,
                    public juce::TextEditor::Listener,
                    public juce::ChangeListener
{
public:
    explicit UserInfoBox (int userId);
    ~UserInfoBox() override;

    /** Shows a user record: "label_name" (else "name"), "headline", "url" ("-" when missing), "id". */
    void showUserInfo (const juce::ValueTree& record);
    /** The editors are enabled only for the signed-in user's own record. */
    void updateEditable();

    void paint (juce::Graphics&) override;
    void resized() override;
    void textEditorFocusLost (juce::TextEditor&) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    UserImageBox imageBox;
    juce::TextEditor nameEditor { "userName" }, headlineEditor { "userHeadline" }, urlEditor { "userURL" };
    juce::ValueTree shownTree;

    API_Adaptor& getWebClient() noexcept { return webClient; }

private:
    std::shared_ptr<MySharedData> sharedData;
    API_Adaptor webClient;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserInfoBox)
};

/** The "MY ACCOUNT" page. Signed out it shows only the sign-in panel; signed in, the profile
    picture, the editable name, headline and website and a "Logout" button. It refreshes the
    account data from the web API when built and after each sign-in, and sends edits back (on its
    client's worker). It broadcasts a change when the user signs in or out. Owned by the account page. */
class UserProfileLayout : public ColorShiftingComponent,
                          public juce::TextEditor::Listener,
                          public juce::Button::Listener,
                          public juce::ChangeListener,
                          public juce::ValueTree::Listener,
                          public juce::ChangeBroadcaster,
                          private juce::AsyncUpdater
{
public:
    UserProfileLayout();
    ~UserProfileLayout() override;

    void updateLoginState();

    void paint (juce::Graphics&) override;
    void resized() override;
    void textEditorFocusLost (juce::TextEditor&) override;
    void buttonClicked (juce::Button*) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    LoginLayout& getLoginLayout() noexcept { return *loginLayout; }
    API_Adaptor& getWebClient() noexcept   { return webClient; }

    UserImageBox imageBox;
    juce::TextButton loginButton { "Login" };
    juce::TextEditor nameEditor { "userName" }, headlineEditor { "userHeadline" }, urlEditor { "userURL" };
    const int minimumHeight = 200;

private:
    void handleAsyncUpdate() override;
    juce::Rectangle<int> captionRow (int row) const;

    std::shared_ptr<MySharedData> sharedData;
    API_Adaptor webClient;
    juce::ValueTree accountTree;
    std::unique_ptr<LoginLayout> loginLayout;
    int askedUserId = -1;   // the user whose account data was last asked for

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserProfileLayout)
};
