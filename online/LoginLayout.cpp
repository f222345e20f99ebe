/*
 * Draws the account sign-in panel and runs its sign-ins. A choice page and a form page slide past
 * each other, and currentPanel says which one is in view. Clicks arrive in buttonClicked, which
 * switches page or tab, or starts a form request or a Google sign-in. The form's request is queued
 * on webClient at once, while the Google route waits for the browser, returns through
 * changeListenerCallback and then queues the code exchange. Both requests set busy, fill a shared
 * Reply and end in acceptReply, where the shared account data decides whether the user is signed
 * in.
 */
#include "LoginLayout.h"
#include "AccountData.h"
#include "ButtonPainting.h"
#include "PartnerLoginManager.h"
#include "core/MySharedData.h"
#include "core/Notice.h"
#include "editor/StyleSheet.h"
#include "editor/Windows.h"

namespace
{
/** The maker's mark on the account button: a plain monogram drawn here (no picture file). */
juce::Image makerMark()
{
    juce::Image mark (juce::Image::ARGB, 128, 128, true);
    juce::Graphics g (mark);
    g.setColour (juce::Colour (0xffd9a441));
    g.fillEllipse (8.0f, 8.0f, 112.0f, 112.0f);
    g.setColour (juce::Colour (0xff22222e));
    g.setFont (makeFont (84.0f));
    // The text box is 122 high, not 128, so the centred letter sits 3 pixels above the middle of
    // the image.
    g.drawText ("Q", 0, 0, 128, 122, juce::Justification::centred, false);
    return mark;
}

// Placeholders are ordinary label text, not a separate hint. They are set without notification, so
// labelTextChanged is not called again by its own change.
void setPlaceholder (juce::Label& field, const juce::String& placeholder)
{
    field.setText (placeholder, juce::dontSendNotification);
}
} // namespace

const juce::String LoginLayout::notConfiguredNote ("not set up");

//==============================================================================
LoginImageButton::LoginImageButton (const juce::String& captionText) : juce::ImageButton (captionText), caption (captionText)
{
}

// The picture gets what is left to the right of the first t pixels, less a one-pixel border; the
// sizes are clamped at 0 for very small buttons. For a 128 x 40 button, inner is (5, 5, 118, 30)
// and t is 78, which gives (84, 6, 38, 28).
juce::Rectangle<int> LoginImageButton::pictureArea (juce::Rectangle<int> inner, int t)
{
    return { inner.getX() + t + 1, inner.getY() + 1, juce::jmax (inner.getWidth() - t - 2, 0), juce::jmax (inner.getHeight() - 2, 0) };
}

void LoginImageButton::paintButton (juce::Graphics& g, bool isMouseOver, bool isButtonDown)
{
    fillButtonBackground (g, *this, isMouseOver, isButtonDown, getToggleState());

    const auto inner = getLocalBounds().reduced (5);
    // The normal picture stands in for the pressed and mouse-over states, which have none of their own.
    auto picture = isButtonDown ? getDownImage() : (isMouseOver ? getOverImage() : juce::Image());
    if (! picture.isValid())
        picture = getNormalImage();
    const int w = inner.getWidth(), h = inner.getHeight();
    // With a picture, t leaves a strip of the button's inner height plus 10 pixels for it: 118 -
    // 30 - 10 = 78. Without one, t is the width left after the 15-pixel text indent: 118 - 15 =
    // 103.
    const int t = picture.isValid() ? juce::jmin (w, w - h - 10) : juce::jmax (w - 15, 0);

    g.setColour (findColour (VnColourIds::text).withAlpha (0.66f));
    g.setFont (makeFont (14.0f));

    if (note.isEmpty())
    {
        g.drawText (caption, inner.getX() + 15, inner.getY(), t, h, juce::Justification::centredLeft, true);
    }
    else
    {
        // With a note, the height is split into two rows that meet just below the middle. For h =
        // 30 the caption has 17 pixels and sits at their bottom, and the note has the remaining 13
        // and hangs from their top.
        g.drawText (caption, inner.getX() + 15, inner.getY(), t, h / 2 + 2, juce::Justification::bottomLeft, true);
        g.setFont (makeFont (11.0f, juce::Font::italic));
        g.drawText (note, inner.getX() + 15, inner.getY() + h / 2 + 2, t, h - h / 2 - 2, juce::Justification::topLeft, true);
    }

    if (picture.isValid())
    {
        g.setOpacity (isMouseOver || isButtonDown ? 1.0f : 0.6f);
        // The picture is only ever shrunk, keeping its proportions: the 128-pixel mark becomes 28
        // x 28 in a 38 x 28 area, while a smaller picture keeps its size.
        g.drawImageWithin (picture, pictureArea (inner, t).getX(), pictureArea (inner, t).getY(),
                           pictureArea (inner, t).getWidth(), pictureArea (inner, t).getHeight(),
                           juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
    }
}

//==============================================================================
MaskedLabel::MaskedLabel (const juce::String& name, const juce::String& placeholderText)
    : juce::Label (name, placeholderText), placeholder (placeholderText)
{
}

// Draws one asterisk per character in place of the text. The placeholder stays readable because it
// is a prompt, and during editing the label leaves the text to its editor, which editorShown masks
// separately.
void MaskedLabel::paint (juce::Graphics& g)
{
    if (isBeingEdited() || getText() == placeholder)
    {
        juce::Label::paint (g);
        return;
    }

    auto& lf = getLookAndFeel();
    g.fillAll (findColour (backgroundColourId));
    g.setColour (findColour (textColourId).withMultipliedAlpha (isEnabled() ? 1.0f : 0.5f));
    g.setFont (lf.getLabelFont (*this));
    g.drawFittedText (juce::String::repeatedString ("*", getText().length()),
                      lf.getLabelBorderSize (*this).subtractedFrom (getLocalBounds()),
                      getJustificationType(), 1, getMinimumHorizontalScale());
    g.setColour (findColour (outlineColourId));
    g.drawRect (getLocalBounds());
}

// A label's usual accessibility handler offers its text to screen readers, which here would be the
// unmasked password, so this component is left out of the accessibility tree.
std::unique_ptr<juce::AccessibilityHandler> MaskedLabel::createAccessibilityHandler()
{
    return createIgnoredAccessibilityHandler (*this);
}

//==============================================================================
LoginLayout::PartnerContainer::PartnerContainer()
{
    // Only the normal picture is given; paintButton falls back to it for the other states. The
    // opacities passed here have no effect on the drawing, since paintButton chooses its own.
    accountButton.setImages (true, true, true, makerMark(), 0.6f, juce::Colours::transparentBlack,
                             {}, 1.0f, juce::Colours::transparentBlack, {}, 1.0f, juce::Colours::transparentBlack, 0.0f);
    addAndMakeVisible (accountButton);

    // No third party's logo: a plain button with its name.
    googleButton.setSize (128, 40);
    addAndMakeVisible (googleButton);
}

void LoginLayout::PartnerContainer::resized()
{
    // The width is divided for three columns with 20-pixel margins and 10-pixel gaps, of which two
    // are filled. At a width of 360, col is 100, the buttons start at 20 and 130, and the third
    // column, from 240, stays empty.
    const int col = (getWidth() - 60) / 3;
    accountButton.setBounds (20, 42, col, 40);
    googleButton.setBounds (col + 30, 42, col, 40);
}

void LoginLayout::PartnerContainer::paint (juce::Graphics& g)
{
    const int w = getWidth();
    // The heading and the line are placed relative to the button, so they follow if resized moves
    // it. With the button at 42, the heading spans 17 to 32 and the line lies at 34.
    const int y = accountButton.getY();

    g.setFont (makeFont (15.0f));
    g.setColour (findColour (VnColourIds::text).withAlpha (0.5f));
    g.drawText ("Login", 20, y - 25, w - 40, 15, juce::Justification::centred, true);

    g.setColour (findColour (VnColourIds::border).withAlpha (0.4f));
    g.drawLine (20.0f, (float) (y - 8), (float) (w - 20), (float) (y - 8), 1.0f);
}

//==============================================================================
LoginLayout::LoginFormContainer::LoginFormContainer()
{
    // The casts give the list a single element type, which the loop needs to deduce it. The last
    // argument of setEditable keeps what was typed when a field loses the focus instead of
    // discarding it.
    for (auto* field : { &emailField, &userField, static_cast<juce::Label*> (&passwordField), static_cast<juce::Label*> (&confirmField) })
    {
        field->setEditable (true, true, false);
        addAndMakeVisible (*field);
    }

    loginTab.setToggleState (true, juce::dontSendNotification);
    backButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);

    for (auto* b : { &signUpTab, &loginTab, &submitButton, &backButton })
        addAndMakeVisible (*b);

    lookAndFeelChanged();
}

// A colour set on a field itself overrides the look-and-feel, so it has to be copied again
// whenever that changes. The constructor calls this once for the first set of colours.
void LoginLayout::LoginFormContainer::lookAndFeelChanged()
{
    for (auto* field : { &emailField, &userField, static_cast<juce::Label*> (&passwordField), static_cast<juce::Label*> (&confirmField) })
        field->setColour (juce::Label::backgroundColourId, findColour (VnColourIds::wells));
}

// Lays out the form for the current mode and also switches the mode's visible fields, the user
// field's wording and the submit caption. A change of tab therefore takes effect only once this
// has run.
void LoginLayout::LoginFormContainer::resized()
{
    const int w = getWidth();
    backButton.setBounds (10, 10, 60, 25);

    // The form is at most 320 wide, centred, with at least 30 pixels on each side. At a width of
    // 400, b is 320, a is 40 and each tab gets 160.
    const int b = juce::jmin (w - 60, 320);
    const int a = (w - b) / 2;
    int c = b / 2;

    signUpTab.setBounds (a, 35, c, 25);
    loginTab.setBounds (a + c, 35, c, 25);

    if (isSignUpMode())
    {
        // Taking 5 off each half makes the 10-pixel gap between the columns: 155 + 10 + 155 = 320,
        // so the right edge still lines up with the submit button.
        c -= 5;
        emailField.setVisible (true);
        emailField.setBounds (a, 70, c, 25);
        userField.setText ("username", juce::dontSendNotification);
        userField.setBounds (emailField.getRight() + 10, 70, c, 25);
        passwordField.setBounds (a, 105, c, 25);
        confirmField.setVisible (true);
        confirmField.setBounds (passwordField.getRight() + 10, 105, c, 25);
        submitButton.setButtonText ("Register");
    }
    else
    {
        emailField.setVisible (false);
        userField.setText ("username or email", juce::dontSendNotification);
        userField.setBounds (a, 70, b, 25);
        passwordField.setBounds (a, 105, b, 25);
        confirmField.setVisible (false);
        submitButton.setButtonText ("Login");
    }

    submitButton.setBounds (a, 150, b, 25);
}

//==============================================================================
LoginLayout::LoginLayout() : sharedData (getSharedData())
{
    addAndMakeVisible (partnerContainer);
    addAndMakeVisible (loginFormContainer);

    auto& form = loginFormContainer;

    // The buttons are of different classes, so the list type is spelled out as the common base; it
    // could not be deduced.
    for (auto* b : std::initializer_list<juce::Button*> { &partnerContainer.googleButton, &partnerContainer.accountButton,
                                                          &form.signUpTab, &form.loginTab, &form.submitButton, &form.backButton })
        b->addListener (this);

    for (auto* field : { &form.emailField, &form.userField, static_cast<juce::Label*> (&form.passwordField),
                         static_cast<juce::Label*> (&form.confirmField) })
        field->addListener (this);

    updateGoogleButton();
    showPanel (false);
}

LoginLayout::~LoginLayout()
{
    // Asking for the instance without creating it keeps the destructor from starting a manager
    // just to leave it. The listener is removed before cancel, so a change which that sets off
    // cannot reach an object being destroyed.
    if (auto* manager = PartnerLoginManager::getInstanceWithoutCreating())
    {
        manager->removeChangeListener (this);
        manager->cancel (this);   // a browser still waiting is told that the sign-in was cancelled
    }

    // Queued jobs refer to webClient, and their completion functions to this, so the worker is
    // stopped while both still exist.
    webClient.stopWorker();
}

// Places the page not in view one full width away, the choice page to the left and the form to the
// right. At a width of 400 with currentPanel 1, the choice page is at x = -400 and the form at 0.
void LoginLayout::showPanel (bool animate)
{
    const auto here = getLocalBounds();
    const auto left = here.translated (-getWidth(), 0);
    const auto right = here.translated (getWidth(), 0);

    const auto choiceTarget = currentPanel == 0 ? here : left;
    const auto formTarget = currentPanel == 1 ? here : right;

    if (animate)
    {
        auto& animator = juce::Desktop::getInstance().getAnimator();
        // Both pages must be visible for the slide to be seen. The one that leaves ends
        // transparent and outside the panel, and is marked invisible only by the next call without
        // animation.
        partnerContainer.setVisible (true);
        loginFormContainer.setVisible (true);
        animator.animateComponent (&partnerContainer, choiceTarget, currentPanel == 0 ? 1.0f : 0.0f, 400, false, 1.0, 0.5);
        animator.animateComponent (&loginFormContainer, formTarget, currentPanel == 1 ? 1.0f : 0.0f, 400, false, 1.0, 0.5);
        return;
    }

    partnerContainer.setBounds (choiceTarget);
    partnerContainer.setAlpha (currentPanel == 0 ? 1.0f : 0.0f);
    partnerContainer.setVisible (currentPanel == 0);
    loginFormContainer.setBounds (formTarget);
    loginFormContainer.setAlpha (currentPanel == 1 ? 1.0f : 0.0f);
    loginFormContainer.setVisible (currentPanel == 1);
}

void LoginLayout::resized()
{
    showPanel (false);
}

// JUCE calls this on hiding as well as on showing. While nobody is logged in, either change puts
// the placeholders back, so a typed password does not stay in its field.
void LoginLayout::visibilityChanged()
{
    partnerContainer.repaint();

    if (! sharedData->isLoggedIn())
    {
        auto& form = loginFormContainer;
        for (auto* field : { &form.emailField, &form.userField, static_cast<juce::Label*> (&form.passwordField),
                             static_cast<juce::Label*> (&form.confirmField) })
            setPlaceholder (*field, placeholderFor (*field));
    }

    updateGoogleButton();
    resized();
}

// The client id is asked for on each call, so one that appears later is noticed. An empty note
// also switches paintButton back to its single-row layout.
void LoginLayout::updateGoogleButton()
{
    auto& button = partnerContainer.googleButton;
    button.note = PartnerLoginManager::googleClientId().isEmpty() ? notConfiguredNote : juce::String();
    button.setTooltip (button.note.isEmpty() ? juce::String ("Sign in with Google in your web browser")
                                             : juce::String ("Google sign-in needs a client id (VORNELLE_OAUTH_CLIENT_ID)"));
    button.repaint();
}

void LoginLayout::buttonClicked (juce::Button* button)
{
    auto& form = loginFormContainer;

    if (button == &partnerContainer.accountButton)
    {
        currentPanel = 1;
        showPanel (true);
    }
    else if (button == &form.backButton)
    {
        currentPanel = 0;
        showPanel (true);
    }
    else if (button == &form.signUpTab || button == &form.loginTab)
    {
        const bool signUp = button == &form.signUpTab;
        form.signUpTab.setToggleState (signUp, juce::dontSendNotification);
        form.loginTab.setToggleState (! signUp, juce::dontSendNotification);
        // Switching tabs leaves the form's bounds as they were, so JUCE would not call resized by
        // itself. It must come after both toggle states are set, because it lays out for the mode.
        form.resized();
    }
    else if (button == &partnerContainer.googleButton)
    {
        startGoogleSignIn();
    }
    else if (button == &form.submitButton)
    {
        submit();
    }
}

void LoginLayout::labelTextChanged (juce::Label* label)
{
    if (label != nullptr && label->getText().isEmpty())
        setPlaceholder (*label, placeholderFor (*label));
}

// The masked fields carry their own placeholder and are tested first; any label that is not the
// email field then counts as the user field. Its two wordings must match those set in the form's
// resized.
juce::String LoginLayout::placeholderFor (const juce::Label& field) const
{
    if (auto* masked = dynamic_cast<const MaskedLabel*> (&field))
        return masked->placeholder;

    if (&field == &loginFormContainer.emailField)
        return "email";

    return loginFormContainer.isSignUpMode() ? "username" : "username or email";
}

void LoginLayout::editorShown (juce::Label* label, juce::TextEditor& editor)
{
    // MaskedLabel::paint does not mask during editing, so the editor needs its own password
    // character.
    if (label == &loginFormContainer.passwordField || label == &loginFormContainer.confirmField)
        editor.setPasswordCharacter ('*');
}

//==============================================================================
void LoginLayout::setBusy (bool shouldBeBusy)
{
    // The flag is shared by both sign-in routes, so a form request and a code exchange cannot
    // overlap. Besides the disabled buttons, submit and startGoogleSignIn check it themselves.
    busy = shouldBeBusy;
    loginFormContainer.submitButton.setEnabled (! busy);
    partnerContainer.googleButton.setEnabled (! busy);
}

// Success is read from the shared data after the merge, not from the reply itself, so the merge
// has to come first.
bool LoginLayout::acceptReply (const juce::ValueTree& reply)
{
    sharedData->mergeUserInfo (AccountData::keptFields (reply));
    return sharedData->isLoggedIn();
}

void LoginLayout::submit()
{
    if (busy)
        return;

    auto& form = loginFormContainer;
    const bool signUp = form.isSignUpMode();
    // The texts are copied here so that the job works on its own strings and touches no component.
    const auto email = form.emailField.getText();
    const auto user = form.userField.getText();
    const auto password = form.passwordField.getText();

    // This check comes before any change of state: on a mismatch nothing is sent and the form
    // stays usable.
    if (signUp && password != form.confirmField.getText())
    {
        showNotice ("Not registered: the two passwords differ");
        return;
    }

    if (! signUp)
        sharedData->logout();   // the old account is signed out before another signs in

    struct Reply { juce::ValueTree tree; juce::String error; };
    // Both functions below hold this pointer, so the reply outlives submit: the first fills it,
    // the second reads it.
    auto reply = std::make_shared<Reply>();
    setBusy (true);

    webClient.queueJob ([&client = webClient, reply, signUp, email, user, password]
                        {
                            reply->tree = signUp ? client.registerAccount (email, user, password, &reply->error)
                                                 : client.loginAccount (user, password, &reply->error);
                        },
                        [this, reply]
                        {
                            setBusy (false);

                            if (! acceptReply (reply->tree))
                                showNotice ("Login Failed: " + AccountData::signInFailure (reply->tree, reply->error));

                            // Sent after a failure too, because a log-in attempt has by then
                            // signed out the previous account.
                            sendChangeMessage();
                        });
}

void LoginLayout::startGoogleSignIn()
{
    if (busy)
        return;

    updateGoogleButton();

    if (PartnerLoginManager::googleClientId().isEmpty())
    {
        showNotice ("Google sign-in is not set up on this computer");
        return;
    }

    auto& manager = PartnerLoginManager::getInstance();

    // The panel registers as a listener at its first Google sign-in only; later ones find the
    // pointer already set.
    if (loginManager != &manager)
    {
        loginManager = &manager;
        manager.addChangeListener (this);
    }

    // Passing this marks the sign-in as the panel's own. changeListenerCallback compares it with
    // the outcome's requester, and the destructor cancels by it.
    if (! manager.startGoogleSignIn (this))
    {
        showNotice ("Login Failed: " + manager.getOutcome().error);
        return;
    }

    // The browser takes over; the panel's window leaves the editor and steps aside until it is done.
    if (auto* window = findParentComponentOfClass<SettingsWindow>())
    {
        moveToDesktop (window);
        window->setVisible (false);
        hiddenWindow = window;
    }
}

void LoginLayout::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == nullptr || source != loginManager)
        return;

    partnerContainer.repaint();

    const auto outcome = loginManager->getOutcome();

    // A change message carries no data and may arrive more than once for one outcome, so the id
    // decides. With handledSignIn at 3, an outcome numbered 3 is ignored and one numbered 4 is
    // taken. Statuses not handled below leave the id open for a later message.
    if (outcome.requester != this || outcome.signInId <= handledSignIn)
        return;

    if (outcome.status == PartnerLoginManager::Status::codeReceived && outcome.code.isNotEmpty())
    {
        // Recorded before the exchange starts, so a repeated message cannot send the same code
        // twice; OAuth codes are meant for a single use.
        handledSignIn = outcome.signInId;
        exchangeGoogleCode (outcome.signInId, outcome.code, outcome.port);
    }
    else if (outcome.status == PartnerLoginManager::Status::failed)
    {
        handledSignIn = outcome.signInId;
        showHiddenWindow();
        showNotice ("Login Failed: " + outcome.error);
    }
}

void LoginLayout::exchangeGoogleCode (int signInId, const juce::String& code, int port)
{
    struct Reply { juce::ValueTree tree; juce::String error; };
    auto reply = std::make_shared<Reply>();
    setBusy (true);

    // OAuth ties a code to the redirect address it was requested with, so the address is built
    // from the port reported with this outcome and sent along with the code.
    webClient.queueJob ([&client = webClient, reply, code, redirect = PartnerLoginManager::redirectAddressFor (port)]
                        {
                            reply->tree = client.googleLogin (code, redirect, &reply->error);
                        },
                        [this, reply, signInId]
                        {
                            setBusy (false);
                            const bool signedIn = acceptReply (reply->tree);
                            auto reason = signedIn ? juce::String() : AccountData::signInFailure (reply->tree, reply->error);

                            // Ensures that a failure always has a reason, since the same text goes
                            // to the browser through finishSignIn and into the notice.
                            if (! signedIn && reason.isEmpty())
                                reason = "the server did not sign you in";

                            // Only now does the browser hear how it ended.
                            if (auto* manager = PartnerLoginManager::getInstanceWithoutCreating())
                                manager->finishSignIn (signInId, signedIn, reason);

                            // The window comes back before the notice or the change message,
                            // whichever the result calls for.
                            showHiddenWindow();

                            if (signedIn)
                                sendChangeMessage();
                            else
                                showNotice ("Login Failed: " + reason);
                        });
}

void LoginLayout::showHiddenWindow()
{
    // Does nothing when no window was hidden. Clearing the pointer afterwards means a second call
    // will not bring the window forward again.
    if (auto* window = hiddenWindow.getComponent())
    {
        window->setVisible (true);
        window->toFront (true);
    }

    hiddenWindow = nullptr;
}
