#include "online/AccountTestSupport.h"
#include "online/LoginLayout.h"
#include "editor/Windows.h"

using vntest::answerOf;
using vntest::ApiStandIn;
using vntest::pumpUntil;

namespace
{
struct LoginPanelTest : vntest::AccountPageTest
{
    void SetUp() override
    {
        AccountPageTest::SetUp();
        panel = std::make_unique<LoginLayout>();
        panel->setSize (400, 200);
    }

    void TearDown() override
    {
        panel.reset();
        AccountPageTest::TearDown();
    }

    // Dereferences panel, so it may be called only while this fixture still owns the panel;
    // GoogleSignInTest gives it away and works through layout instead.
    LoginLayout::LoginFormContainer& form() { return panel->loginFormContainer; }

    // The synchronous notification runs the label's listeners before setText returns, so a test
    // can check their effect on the next line without pumping messages.
    void type (juce::Label& field, const juce::String& text) { field.setText (text, juce::sendNotificationSync); }

    /** Presses submit and waits until the web API has answered and the panel is done. */
    void submitAndWait()
    {
        // Calls the handler itself, so it has run by the next line. The panel must be busy by
        // then, or the wait ends at once; a submission refused on the spot therefore needs another
        // kind of wait.
        panel->buttonClicked (&form().submitButton);
        ASSERT_TRUE (pumpUntil ([&] { return ! panel->isBusy(); }));
    }

    /** The user's settings file as read back from disk. */
    static juce::ValueTree userFile()
    {
        bool corrupt = false;
        return MySharedData::readTreeFromFile (settingsFolder.getChildFile ("user"), corrupt);
    }

    std::unique_ptr<LoginLayout> panel;
};
} // namespace

TEST_F (LoginPanelTest, TheTabsSwitchTheFormBetweenSigningInAndRegistering)
{
    auto& f = form();
    panel->buttonClicked (&panel->partnerContainer.accountButton);
    panel->showPanel (false);
    EXPECT_EQ (f.getBounds(), panel->getLocalBounds());
    EXPECT_FALSE (panel->partnerContainer.isVisible());

    EXPECT_FALSE (f.emailField.isVisible());
    EXPECT_EQ (f.userField.getBounds(), juce::Rectangle<int> (40, 70, 320, 25));
    EXPECT_EQ (f.userField.getText(), "username or email");
    EXPECT_EQ (f.submitButton.getButtonText(), "Login");

    panel->buttonClicked (&f.signUpTab);
    EXPECT_TRUE (f.signUpTab.getToggleState());
    EXPECT_FALSE (f.loginTab.getToggleState());
    EXPECT_TRUE (f.emailField.isVisible());
    EXPECT_TRUE (f.confirmField.isVisible());
    // Registering fits two columns into the space of one: 40 + 155 = 195, a gap of 10, then 205 +
    // 155 = 360, the same right edge as 40 + 320.
    EXPECT_EQ (f.emailField.getBounds(), juce::Rectangle<int> (40, 70, 155, 25));
    EXPECT_EQ (f.userField.getBounds(), juce::Rectangle<int> (205, 70, 155, 25));
    EXPECT_EQ (f.passwordField.getWidth(), 155);
    EXPECT_EQ (f.userField.getText(), "username");
    EXPECT_EQ (f.submitButton.getButtonText(), "Register");
}

TEST_F (LoginPanelTest, BackSlidesTheFormOutToTheRightAndTheChoiceInFromTheLeft)
{
    panel->buttonClicked (&panel->partnerContainer.accountButton);
    ASSERT_TRUE (pumpUntil ([&] { return ! juce::Desktop::getInstance().getAnimator().isAnimating(); }));
    EXPECT_EQ (form().getBounds(), panel->getLocalBounds());
    EXPECT_EQ (panel->partnerContainer.getBounds(), panel->getLocalBounds().translated (-400, 0));

    panel->buttonClicked (&form().backButton);
    // Checked before any pumping: the form must be on the move at this point, which a jump
    // straight to the final bounds would fail.
    EXPECT_TRUE (juce::Desktop::getInstance().getAnimator().isAnimating (&form()));
    ASSERT_TRUE (pumpUntil ([&] { return ! juce::Desktop::getInstance().getAnimator().isAnimating(); }));
    EXPECT_EQ (panel->currentPanel, 0);
    EXPECT_EQ (panel->partnerContainer.getBounds(), panel->getLocalBounds());
    EXPECT_EQ (form().getBounds(), panel->getLocalBounds().translated (400, 0));
    EXPECT_EQ (form().getAlpha(), 0.0f);
}

TEST_F (LoginPanelTest, SigningInRunsOffTheMessageThreadAndKeepsOnlyTheAccountFields)
{
    // Starts with another account, so that a replaced account (42) can be told from one left in
    // place (7).
    signIn (7, "old@example.com");
    server.setReply ("customer/login/", [] { ApiStandIn::Reply r; r.hold = true; return r; }());
    vntest::ChangeCounter changes (*panel);

    panel->buttonClicked (&form().submitButton);

    // The click returned at once: the request waits at the server while the window stays live.
    ASSERT_TRUE (pumpUntil ([&] { return server.requestsTo ("customer/login/").size() == 1; }));
    EXPECT_TRUE (panel->isBusy());
    EXPECT_FALSE (form().submitButton.isEnabled());
    EXPECT_FALSE (shared->isLoggedIn());   // the old account was signed out first

    // The untouched form sends what its fields show.
    const auto sent = server.requestsTo ("customer/login/")[0];
    EXPECT_EQ (sent.fieldNames, juce::StringArray ({ "email", "password" }));
    EXPECT_EQ (sent.field ("email"), "username or email");
    EXPECT_EQ (sent.field ("password"), "password");

    server.release();
    ASSERT_TRUE (pumpUntil ([&] { return ! panel->isBusy(); }));
    EXPECT_TRUE (form().submitButton.isEnabled());
    EXPECT_EQ (shared->getUserID(), 42);
    EXPECT_EQ (shared->getEmail(), "ada@example.com");
    EXPECT_EQ (changes.count, 1);
    EXPECT_TRUE (notices.get().isEmpty());

    // The reply's session token never reaches the account data or the disk.
    EXPECT_FALSE (shared->getUserData().hasProperty ("token"));
    shared->saveUserData();
    const auto onDisk = userFile();
    // An invalid tree has no properties at all, so without this check the absence tests below
    // would pass on an unreadable file.
    ASSERT_TRUE (onDisk.isValid());
    EXPECT_EQ ((int) onDisk.getProperty ("id"), 42);
    EXPECT_FALSE (onDisk.hasProperty ("token"));
    EXPECT_FALSE (onDisk.hasProperty ("password"));
}

TEST_F (LoginPanelTest, AFailedSignInSaysLoginFailedWithTheReason)
{
    struct Case { ApiStandIn::Reply reply; const char* notice; };
    // In order: an HTTP error, an error message in the body, a body that is not JSON, and two JSON
    // replies without a usable id. An id of 0 and the text "42" both count as not signed in, so
    // the id's type matters as well as its value.
    const Case cases[] = {
        { ApiStandIn::Reply::withStatus (500), "Login Failed: HTTP 500" },
        { ApiStandIn::Reply::withBody (R"({"error_message": "Wrong password", "token": "x"})"), "Login Failed: Wrong password" },
        { ApiStandIn::Reply::withBody ("<html>Maintenance</html>", "text/html"), "Login Failed: the server's reply was not understood" },
        { ApiStandIn::Reply::withBody (R"({"id": 0, "email": "a@b.c"})"), "Login Failed: the server did not sign you in" },
        { ApiStandIn::Reply::withBody (R"({"id": "42"})"), "Login Failed: the server did not sign you in" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.notice);
        server.setReply ("customer/login/", c.reply);
        vntest::ChangeCounter changes (*panel);
        notices.texts.clear();

        submitAndWait();
        EXPECT_FALSE (shared->isLoggedIn());
        EXPECT_EQ (notices.get(), juce::StringArray (c.notice));
        // A failure is broadcast too. Its message may still be queued when the panel stops being
        // busy, so it is waited for.
        EXPECT_TRUE (pumpUntil ([&] { return changes.count == 1; }));
        EXPECT_FALSE (shared->getUserData().hasProperty ("token"));
    }
}

TEST_F (LoginPanelTest, ARegistrationIsSentOnlyWhenBothPasswordsMatch)
{
    auto& f = form();
    panel->buttonClicked (&f.signUpTab);
    type (f.emailField, "new@example.com");
    type (f.userField, "newcomer");
    type (f.passwordField, "s3cret!");
    type (f.confirmField, "s3cret?");

    panel->buttonClicked (&f.submitButton);
    // A request that must not be sent gives nothing to wait for, so the loop runs for a fixed time
    // in which a wrongly sent one could arrive.
    vntest::pumpMessages (200);
    EXPECT_FALSE (panel->isBusy());
    EXPECT_TRUE (server.requestsTo ("customer/register/").isEmpty());
    EXPECT_EQ (notices.get(), juce::StringArray ("Not registered: the two passwords differ"));

    // Only the confirmation is typed again; the values checked below show that the refused attempt
    // left the other three fields as they were.
    type (f.confirmField, "s3cret!");
    submitAndWait();
    const auto sent = server.requestsTo ("customer/register/");
    ASSERT_EQ (sent.size(), 1);
    EXPECT_EQ (sent[0].field ("email"), "new@example.com");
    EXPECT_EQ (sent[0].field ("user_name"), "newcomer");
    EXPECT_EQ (sent[0].field ("password"), "s3cret!");
    EXPECT_EQ (shared->getUserID(), 43);
}

TEST_F (LoginPanelTest, PasswordsAreNeverShownAndEmptiedFieldsGetTheirPlaceholderBack)
{
    auto& f = form();
    panel->buttonClicked (&panel->partnerContainer.accountButton);
    panel->showPanel (false);
    panel->buttonClicked (&f.signUpTab);

    // What the field shows does not depend on the password, only on its length.
    type (f.passwordField, "hunter22");
    // All three texts have 8 characters, so their pictures must match. The row of stars is the
    // reference: a field that drew its real text would differ from it.
    const auto typed = vntest::render (f.passwordField);
    type (f.passwordField, "********");
    const auto stars = vntest::render (f.passwordField);
    type (f.passwordField, "abcdefgh");
    const auto other = vntest::render (f.passwordField);
    vntest::savePng (typed, "login-password-field");

    // Loops over the size of a, so both pictures must have the same size; they do, since the field
    // is not resized between the renderings.
    const auto same = [] (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    };
    EXPECT_TRUE (same (typed, stars));
    EXPECT_TRUE (same (typed, other));

    // While it is edited, the editor masks it too.
    f.passwordField.showEditor();
    ASSERT_NE (f.passwordField.getCurrentTextEditor(), nullptr);
    EXPECT_EQ (f.passwordField.getCurrentTextEditor()->getPasswordCharacter(), (juce::juce_wchar) '*');
    f.passwordField.hideEditor (true);

    // The placeholder is back before setText returns. The form is still in its register mode, so
    // the user field below goes back to "username" and not to "username or email".
    type (f.passwordField, {});
    EXPECT_EQ (f.passwordField.getText(), "password");
    type (f.userField, {});
    EXPECT_EQ (f.userField.getText(), "username");
    type (f.confirmField, {});
    EXPECT_EQ (f.confirmField.getText(), "password (confirm)");

    // Shown again while nobody is signed in, every field starts over.
    type (f.emailField, "x@y.z");
    // Hidden first because setVisible does nothing on a component that already has the visibility
    // asked for.
    panel->setVisible (false);
    panel->setVisible (true);
    EXPECT_EQ (f.emailField.getText(), "email");
}

TEST_F (LoginPanelTest, WithoutAClientIdTheGoogleButtonSaysSoAndOpensNothing)
{
    // The id can come from the program or from the environment, so both must be empty here.
    PartnerLoginManager::setGoogleClientId ({});
    const auto previous = juce::SystemStats::getEnvironmentVariable (PartnerLoginManager::clientIdVariable, {});
    unsetenv (PartnerLoginManager::clientIdVariable);

    LoginLayout unconfigured;
    unconfigured.setSize (400, 200);
    EXPECT_EQ (unconfigured.partnerContainer.googleButton.note, LoginLayout::notConfiguredNote);

    unconfigured.buttonClicked (&unconfigured.partnerContainer.googleButton);
    EXPECT_TRUE (browser.get().isEmpty());
    EXPECT_EQ (notices.get(), juce::StringArray ("Google sign-in is not set up on this computer"));
    EXPECT_EQ (PartnerLoginManager::getInstanceWithoutCreating(), nullptr);

    // The checks above are EXPECTs, which do not leave the test, so the variable is put back even
    // when one fails. If it was unset or empty before, it stays unset.
    if (previous.isNotEmpty())
        setenv (PartnerLoginManager::clientIdVariable, previous.toRawUTF8(), 1);
}

//==============================================================================
namespace
{
/** The sign-in panel in its settings window, with the browser played by the test. */
struct GoogleSignInTest : LoginPanelTest
{
    void SetUp() override
    {
        LoginPanelTest::SetUp();

        // A skip or fatal failure in the base set-up returns only from that function, so it has to
        // be asked for here. TearDown still runs and finds window null.
        if (IsSkipped() || HasFatalFailure())
            return;

        // Ownership passes to the window here: from now on panel is null, and form() must not be
        // used.
        window = new SettingsWindow ("My Account", panel.release(), 1.25f);
        layout = dynamic_cast<LoginLayout*> (window->getContent());

        // The browser goes to the stand-in's authorisation page, which sends it back to the listener
        // with a code that only the stand-in's exchange accepts, once, for the same redirect address.
        browser.onOpen = [this] (const juce::String& address)
        {
            // Runs inside the click handler, which is why the tests can check redirect.valid()
            // right after buttonClicked. The future later yields the page that the listener sends
            // to the browser.
            redirect = vntest::signInThroughStandIn (server.baseUrl(), address);
        };
    }

    void TearDown() override
    {
        // Null if the test has already deleted the window, and deleting null does nothing.
        delete window.getComponent();
        LoginPanelTest::TearDown();
    }

    vntest::ScopedLoginPorts ports;
    juce::Component::SafePointer<SettingsWindow> window;
    // Borrowed from the window and not cleared with it, so it must not be used once the window is
    // gone.
    LoginLayout* layout = nullptr;
    std::future<juce::String> redirect;
};
} // namespace

TEST_F (GoogleSignInTest, TheBrowserHearsOfSuccessOnlyAfterTheExchangeSignedTheUserIn)
{
    server.setReply ("customer/google_login/", [] { ApiStandIn::Reply r; r.hold = true; return r; }());
    // Unregisters itself in its destructor, so it must go before the panel; it ends with the test
    // body, ahead of TearDown.
    vntest::ChangeCounter changes (*layout);

    layout->buttonClicked (&layout->partnerContainer.googleButton);
    ASSERT_TRUE (redirect.valid());

    // The window steps aside while the browser has the user.
    EXPECT_TRUE (window->isOnDesktop());
    EXPECT_FALSE (window->isVisible());

    // The authorisation page was asked for a code for our loopback port ...
    const auto authorisation = requestsTo ("o/oauth2/v2/auth");
    ASSERT_EQ (authorisation.size(), 1);
    EXPECT_EQ (authorisation[0].fieldNames, juce::StringArray ({ "client_id", "redirect_uri", "response_type", "scope", "state" }));
    EXPECT_EQ (authorisation[0].field ("client_id"), PartnerLoginManager::googleClientId());
    EXPECT_EQ (authorisation[0].field ("redirect_uri"), "http://127.0.0.1:8080");
    EXPECT_EQ (authorisation[0].field ("scope"), "email profile");
    EXPECT_TRUE (authorisation[0].location.startsWith ("http://127.0.0.1:8080/?code=4%2F0Ab+c"));

    // ... and the code it sent back, decoded, reaches the web API; the browser still waits for its page.
    const auto exchange = requestsTo ("customer/google_login/");
    ASSERT_EQ (exchange.size(), 1);
    EXPECT_EQ (exchange[0].field ("code"), vntest::parameterOf (authorisation[0].location, "code"));
    // In a query %2F stands for a slash and + for a space, so 4%2F0Ab+c has to arrive as "4/0Ab
    // c".
    EXPECT_TRUE (exchange[0].field ("code").startsWith ("4/0Ab c"));
    EXPECT_EQ (exchange[0].field ("redirect_uri"), "http://127.0.0.1:8080");
    EXPECT_EQ (redirect.wait_for (std::chrono::milliseconds (100)), std::future_status::timeout);

    server.release();
    EXPECT_EQ (answerOf (redirect), juce::String (PartnerLoginManager::successReply));
    EXPECT_EQ (shared->getUserID(), 42);
    EXPECT_FALSE (shared->getUserData().hasProperty ("token"));
    EXPECT_TRUE (window->isVisible());
    EXPECT_TRUE (pumpUntil ([&] { return changes.count == 1; }));
    EXPECT_TRUE (notices.get().isEmpty());
}

TEST_F (GoogleSignInTest, ARejectedCodeSaysLoginFailedInTheBrowserAndInTheProgram)
{
    server.setReply ("customer/google_login/", ApiStandIn::Reply::withStatus (500));
    vntest::ChangeCounter changes (*layout);

    layout->buttonClicked (&layout->partnerContainer.googleButton);
    ASSERT_TRUE (redirect.valid());

    const auto page = answerOf (redirect);
    EXPECT_TRUE (page.contains ("Login Failed"));
    EXPECT_TRUE (page.contains ("HTTP 500"));
    EXPECT_FALSE (page.contains ("Login Successful"));
    EXPECT_TRUE (pumpUntil ([&] { return notices.get().contains ("Login Failed: HTTP 500"); }));
    EXPECT_FALSE (shared->isLoggedIn());
    EXPECT_TRUE (window->isVisible());
    // A rejected code sends no change message, unlike a failed sign-in through the form, where one
    // is expected.
    EXPECT_EQ (changes.count, 0);
}

TEST_F (GoogleSignInTest, ACodeTheServerNeverIssuedIsRefusedAndTheBrowserHearsWhy)
{
    // Something else on this machine answers in the browser's place, with our state but its own code.
    browser.onOpen = [this] (const juce::String& address)
    {
        // Replaces the opener from SetUp. The state is copied from the real address, so the
        // listener accepts the request and passes the code on; the refusal has to come from the
        // exchange.
        redirect = vntest::browse (8080, "/?code=4%2FforgeD&state=" + vntest::parameterOf (address, "state"));
    };

    layout->buttonClicked (&layout->partnerContainer.googleButton);
    ASSERT_TRUE (redirect.valid());

    // The stand-in refuses the code (400); the browser and the panel say so.
    const auto page = answerOf (redirect);
    EXPECT_TRUE (page.contains ("Login Failed"));
    EXPECT_TRUE (page.contains ("HTTP 400"));
    EXPECT_FALSE (page.contains ("Login Successful"));
    EXPECT_EQ (requestsTo ("customer/google_login/")[0].status, 400);
    EXPECT_TRUE (pumpUntil ([&] { return notices.get().contains ("Login Failed: HTTP 400"); }));
    EXPECT_FALSE (shared->isLoggedIn());
}

TEST_F (GoogleSignInTest, WithPort8080HeldTheWholeSignInRunsOnPort8081)
{
    juce::StreamingSocket holder;
    // Taken before the click, so the listener finds its first port occupied and moves on.
    ASSERT_TRUE (holder.createListener (8080, "127.0.0.1"));

    layout->buttonClicked (&layout->partnerContainer.googleButton);
    ASSERT_TRUE (redirect.valid());
    EXPECT_EQ (answerOf (redirect), juce::String (PartnerLoginManager::successReply));

    // The stand-in signs in only when the exchange names the redirect address the code was issued for.
    EXPECT_EQ (requestsTo ("o/oauth2/v2/auth")[0].field ("redirect_uri"), "http://127.0.0.1:8081");
    EXPECT_EQ (requestsTo ("customer/google_login/")[0].field ("redirect_uri"), "http://127.0.0.1:8081");
    EXPECT_TRUE (pumpUntil ([&] { return shared->getUserID() == 42; }));
}

TEST_F (GoogleSignInTest, ClosingThePanelWhileTheBrowserWaitsCancelsTheSignIn)
{
    server.setReply ("customer/google_login/", [] { ApiStandIn::Reply r; r.hold = true; return r; }());
    layout->buttonClicked (&layout->partnerContainer.googleButton);
    ASSERT_TRUE (waitForRequests ("customer/google_login/"));

    // No ChangeCounter is attached in this test, as it would outlive the panel and unregister from
    // a deleted object. From here on layout dangles.
    delete window.getComponent();   // the panel goes with its window
    EXPECT_TRUE (answerOf (redirect).contains ("cancelled"));
    server.release();
    // getInstance makes a new manager if none is left, and one that has started nothing has no
    // running thread, so the check works in both cases.
    EXPECT_FALSE (PartnerLoginManager::getInstance().isThreadRunning());
}
