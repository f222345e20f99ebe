#include <benchmark/benchmark.h>
#include <chrono>
#include "BenchSupport.h"
#include "TestSupport.h"
#include "online/ApiStandIn.h"
#include "online/API_Adaptor.h"
#include "online/LoginLayout.h"
#include "online/UpdatePanel.h"
#include "online/UserProfile.h"
#include "core/MySharedData.h"

/*  How long the account pages hold the message thread while the web API takes 2 s to answer. Each
    iteration times only the call made on the message thread (the click, the chosen picture, the
    page's construction); the reply is then awaited outside the timing. The peers make the same
    request synchronously, as a page that waits for the network would. */

namespace
{
constexpr int serverDelayMs = 2000;

vntest::ApiStandIn& standIn()
{
    static vntest::ApiStandIn server;
    return server;
}

bool prepare (benchmark::State& state, const juce::String& path)
{
    useTemporaryDataRoots();

    if (! standIn().isRunning())
    {
        state.SkipWithError ("the stand-in server did not start (python3 missing?)");
        return false;
    }

    setApiBaseUrl (standIn().baseUrl());
    standIn().reset();
    vntest::ApiStandIn::Reply slow;
    slow.delayMs = serverDelayMs;
    standIn().setReply (path, slow);
    return true;
}

template <typename Call>
double secondsFor (Call&& call)
{
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

juce::File widePicture()
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vornelle-bench-picture.jpg");

    if (! file.existsAsFile())
    {
        juce::Image img (juce::Image::RGB, 300, 200, true);
        juce::Graphics (img).fillAll (juce::Colours::green);
        juce::FileOutputStream out (file);
        juce::JPEGImageFormat().writeImageToStream (img, out);
    }

    return file;
}

void signBenchUserIn (MySharedData& shared)
{
    shared.logout();
    shared.mergeUserInfo (juce::ValueTree ("userData", { { "id", 42 }, { "email", "ada@example.com" }, { "userId", 42 } }));
    API_Adaptor::setUserData (shared.getUserData());
}
} // namespace

// Sign-in by e-mail: the submit click.
static void BM_SignInClick (benchmark::State& state)
{
    if (! prepare (state, "customer/login/"))
        return;

    auto shared = getSharedData();
    LoginLayout panel;
    panel.setSize (400, 200);

    for (auto _ : state)
    {
        state.SetIterationTime (secondsFor ([&] { panel.buttonClicked (&panel.loginFormContainer.submitButton); }));
        vntest::pumpUntil ([&] { return ! panel.isBusy(); }, 30000);
    }

    shared->logout();
}
BENCHMARK (BM_SignInClick)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);

// Registration: the submit click in sign-up mode.
static void BM_RegistrationClick (benchmark::State& state)
{
    if (! prepare (state, "customer/register/"))
        return;

    auto shared = getSharedData();
    LoginLayout panel;
    panel.setSize (400, 200);
    panel.buttonClicked (&panel.loginFormContainer.signUpTab);
    panel.loginFormContainer.confirmField.setText ("password", juce::dontSendNotification);

    for (auto _ : state)
    {
        state.SetIterationTime (secondsFor ([&] { panel.buttonClicked (&panel.loginFormContainer.submitButton); }));
        vntest::pumpUntil ([&] { return ! panel.isBusy(); }, 30000);
        shared->logout();
    }
}
BENCHMARK (BM_RegistrationClick)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);

// Peer: the same sign-in made synchronously on the calling thread.
static void BM_SignInSynchronous_Peer (benchmark::State& state)
{
    if (! prepare (state, "customer/login/"))
        return;

    API_Adaptor api;

    for (auto _ : state)
        state.SetIterationTime (secondsFor ([&] { benchmark::DoNotOptimize (api.loginAccount ("ada", "secret").isValid()); }));
}
BENCHMARK (BM_SignInSynchronous_Peer)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);

// Profile picture: choosing the file (decode, crop, scale, write, queue the upload).
static void BM_PictureUploadChoice (benchmark::State& state)
{
    if (! prepare (state, "registration/upload_profile_image/"))
        return;

    auto shared = getSharedData();
    signBenchUserIn (*shared);
    UserImageBox box;
    const auto picture = widePicture();

    for (auto _ : state)
    {
        const auto before = standIn().requestsTo ("registration/upload_profile_image/").size();
        state.SetIterationTime (secondsFor ([&]
        {
            box.setImageFile (picture);   // decoded off the message thread, then cut, written and queued
            vntest::pumpUntil ([&] { return ! box.isDecoding(); }, 30000);
        }));
        vntest::pumpUntil ([&] { return standIn().requestsTo ("registration/upload_profile_image/").size() > before
                                        && ! box.getWebClient().isThreadRunning(); }, 30000);
    }

    shared->logout();
}
BENCHMARK (BM_PictureUploadChoice)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);

// Peer: the same upload made synchronously on the calling thread.
static void BM_PictureUploadSynchronous_Peer (benchmark::State& state)
{
    if (! prepare (state, "registration/upload_profile_image/"))
        return;

    API_Adaptor api;
    const auto picture = widePicture();

    for (auto _ : state)
        state.SetIterationTime (secondsFor ([&] { api.uploadProfileImage (picture.getFullPathName()); }));
}
BENCHMARK (BM_PictureUploadSynchronous_Peer)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);

// Update check: building the update panel (old installers swept, versions requested).
static void BM_UpdateCheckPanel (benchmark::State& state)
{
    if (! prepare (state, "updates/get_all_current_versions/"))
        return;

    auto shared = getSharedData();

    for (auto _ : state)
    {
        std::unique_ptr<UpdatePanel> panel;
        state.SetIterationTime (secondsFor ([&] { panel = std::make_unique<UpdatePanel> (shared->getUserData()); }));
        vntest::pumpUntil ([&] { return panel->rowButtons.size() > 0; }, 30000);
    }
}
BENCHMARK (BM_UpdateCheckPanel)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);

// Peer: the version request made synchronously on the calling thread.
static void BM_UpdateCheckSynchronous_Peer (benchmark::State& state)
{
    if (! prepare (state, "updates/get_all_current_versions/"))
        return;

    API_Adaptor api;
    const auto url = juce::URL (apiBaseUrl() + "updates/get_all_current_versions/").withParameter ("OS", "Windows");

    for (auto _ : state)
        state.SetIterationTime (secondsFor ([&] { benchmark::DoNotOptimize (api.postRequest (url, true).failed()); }));
}
BENCHMARK (BM_UpdateCheckSynchronous_Peer)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
