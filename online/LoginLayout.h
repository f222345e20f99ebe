#pragma once
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include "online/API_Adaptor.h"

class MySharedData;
class PartnerLoginManager;

/** A sign-in choice: the button body, a caption on the left and a picture on the right. Without a
    picture the caption has the whole button. A note, when set, is a second, smaller line under the
    caption. */
class LoginImageButton : public juce::ImageButton
{
public:
    explicit LoginImageButton (const juce::String& captionText);

    juce::String caption;
    juce::String note;

    void paintButton (juce::Graphics& g, bool isMouseOver, bool isButtonDown) override;

    /** The picture area for a button of these bounds and text width. */
    static juce::Rectangle<int> pictureArea (juce::Rectangle<int> inner, int textWidth);
};

/** A text field whose text shows as one "*" per character, outside an edit as well as inside one;
    its placeholder (the text it starts with) shows as it is. Screen readers are not told the text. */
class MaskedLabel : public juce::Label
{
public:
    MaskedLabel (const juce::String& name, const juce::String& placeholderText);

    void paint (juce::Graphics& g) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    const juce::String placeholder;
};

/** The sign-in panel of the profile page while nobody is signed in: a choice panel with one button
    per way of signing in, and a form for signing in or registering with an e-mail address and a
    password. The two slide past each other. Every way ends with the web API's reply merged into the
    account data (only the fields the account keeps) and a change message. The web calls run on the
    panel's own client, so the window stays responsive; the submit button is disabled meanwhile.
    Message thread only. */
class LoginLayout : public juce::Component,
                    public juce::ChangeBroadcaster,
                    public juce::ChangeListener,
                    public juce::Button::Listener,
                    public juce::Label::Listener
{
public:
    LoginLayout();
    ~LoginLayout() override;

    class PartnerContainer : public juce::Component
    {
    public:
        PartnerContainer();
        void paint (juce::Graphics&) override;
        void resized() override;

        LoginImageButton googleButton { "Google" };
        LoginImageButton accountButton { "Quenmark" };
    };

    class LoginFormContainer : public juce::Component
    {
    public:
        LoginFormContainer();
        void lookAndFeelChanged() override;
        void resized() override;
        bool isSignUpMode() const { return signUpTab.getToggleState(); }

        juce::Label emailField { "email", "email" };
        juce::Label userField { "user", "username or email" };
        MaskedLabel passwordField { "password", "password" };
        MaskedLabel confirmField { "password confirm", "password (confirm)" };
        juce::TextButton signUpTab { "Sign Up" }, loginTab { "Login" };
        juce::TextButton submitButton { "Login" };
        juce::TextButton backButton { "< Back" };
    };

    /** Brings currentPanel to the front, sliding over 400 ms when animated. */
    void showPanel (bool animate);

    void visibilityChanged() override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void buttonClicked (juce::Button* button) override;
    void labelTextChanged (juce::Label* label) override;
    void editorShown (juce::Label* label, juce::TextEditor& editor) override;

    /** True while a sign-in or registration waits for the web API. */
    bool isBusy() const noexcept { return busy; }

    PartnerContainer partnerContainer;
    LoginFormContainer loginFormContainer;
    int currentPanel = 0;   // 0 the choice panel, 1 the form

    static const juce::String notConfiguredNote;

private:
    void submit();
    void startGoogleSignIn();
    void exchangeGoogleCode (int signInId, const juce::String& code, int port);
    /** Merges the kept fields of a sign-in reply; true when somebody is signed in now. */
    bool acceptReply (const juce::ValueTree& reply);
    void setBusy (bool shouldBeBusy);
    /** The text a field shows while it holds nothing of the user's. */
    juce::String placeholderFor (const juce::Label& field) const;
    void showHiddenWindow();
    void updateGoogleButton();

    std::shared_ptr<MySharedData> sharedData;
    PartnerLoginManager* loginManager = nullptr;
    juce::Component::SafePointer<juce::Component> hiddenWindow;
    int handledSignIn = 0;
    bool busy = false;
    API_Adaptor webClient;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoginLayout)
};
