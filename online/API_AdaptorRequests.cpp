/*
 * Builds the address and fields of the server calls and sends them in one of two ways. Calls
 * through requestTree or send wait for the reply; queuePost only queues, so a method that uses it
 * returns before there is an answer. Several methods offer both through a sync flag. searchParams
 * remembers the current search: search and the methods it calls overwrite it, and nextPage raises
 * its page and sends it again. The account e-mail is read when a request is built, so signing in
 * or out affects the next one.
 */
#include "API_Adaptor.h"
#include "ApiReplies.h"
#include "JsonToJuceReader.h"
#include "core/MySharedData.h"
#include "core/Notice.h"

namespace
{
juce::URL endpoint (const char* path)
{
    return juce::URL (apiBaseUrl() + path);
}

/** The running application's name; in a plug-in, the product's. */
juce::String searchPlatform()
{
    // A plug-in has no application object of its own, so getInstance returns null there and the
    // compiled-in name is used.
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        return app->getApplicationName();

   #ifdef JucePlugin_Name
    return JucePlugin_Name;
   #else
    return "Vornelle";
   #endif
}

/** The account e-mail when somebody is signed in, else empty (preset requests send it only then). */
juce::String signedInEmail()
{
    // getAccountEmail can return the noUserEmail marker; it becomes empty here so that callers
    // need only test isNotEmpty.
    const auto email = API_Adaptor::getAccountEmail();
    return email == MySharedData::noUserEmail ? juce::String() : email;
}

// withParameter returns a new address and leaves the old one alone, so the result has to be
// assigned. The value is worked out even when the condition is false.
juce::URL withIf (const juce::URL& url, bool condition, const juce::String& name, const juce::String& value)
{
    return condition ? url.withParameter (name, value) : url;
}
} // namespace

//==============================================================================
juce::ValueTree API_Adaptor::requestTree (const juce::URL& url, int timeoutMs, const juce::Identifier& type, bool* wasJson,
                                          juce::String* error)
{
    // The tree is created first and returned whatever happens, so a failed call still gives a
    // valid tree of this type. Callers tell failure by wasJson or error, not by isValid.
    juce::ValueTree tree (type);
    const auto reply = send (url, effectiveTimeout (timeoutMs));
    bool json = false;
    // The request's own error is kept as it came; the text about a reply that was not understood
    // is set only when the server answered and parsing failed.
    juce::String failure = reply.error;

    if (reply.ok())
    {
        JsonToJuceReader reader;
        json = reader.parseInto (reply.text, tree);

        if (! json)
            failure = "the server's reply was not understood";
    }

    if (wasJson != nullptr)
        *wasJson = json;

    if (error != nullptr)
        *error = failure;

    return tree;
}

//==============================================================================
juce::ValueTree API_Adaptor::registerAccount (const juce::String& email, const juce::String& userName, const juce::String& password,
                                              juce::String* error)
{
    return requestTree (endpoint ("customer/register/").withParameter ("email", email)
                                                       .withParameter ("password", password)
                                                       .withParameter ("user_name", userName),
                        6000, "response", nullptr, error);
}

juce::ValueTree API_Adaptor::loginAccount (const juce::String& email, const juce::String& password, juce::String* error)
{
    return requestTree (endpoint ("customer/login/").withParameter ("email", email)
                                                    .withParameter ("password", password),
                        8000, "response", nullptr, error);
}

juce::ValueTree API_Adaptor::googleLogin (const juce::String& code, const juce::String& redirectUri, juce::String* error)
{
    // The result has type "tree", unlike the "response" of registerAccount and loginAccount, so
    // code that checks the type must allow for it.
    return requestTree (endpoint ("customer/google_login/").withParameter ("code", code)
                                                           .withParameter ("redirect_uri", redirectUri),
                        8000, "tree", nullptr, error);
}

juce::ValueTree API_Adaptor::requestUserInfoById (int userId, bool sync)
{
    // An invalid tree has two meanings here: the number was not positive, or the request was
    // merely queued. Only with sync does a valid tree come back, and requestTree does not store
    // it.
    if (userId <= 0)
        return {};

    const auto url = endpoint ("registration/get_user_info/").withParameter ("user_id", juce::String (userId));

    if (sync)
        return requestTree (url, 5000, "userData");

    queuePost (url);
    return {};
}

juce::ValueTree API_Adaptor::requestUserInfoByEmail (const juce::String& email, bool sync)
{
    // Unlike the number above, the e-mail is not checked, so an empty one is still sent.
    const auto url = endpoint ("registration/get_user_info/").withParameter ("user_email", email);

    if (sync)
        return requestTree (url, 6000, "userData");

    queuePost (url);
    return {};
}

void API_Adaptor::setUserInfo (const juce::ValueTree& profile)
{
    auto url = endpoint ("registration/set_user_info/").withParameter ("user_email", getAccountEmail());

    for (int i = 0; i < profile.getNumProperties(); ++i)
    {
        const auto name = profile.getPropertyName (i);
        const auto value = profile.getProperty (name).toString();
        // Empty values are skipped, so the request cannot tell the server that a field was
        // cleared.
        url = withIf (url, value.isNotEmpty(), name.toString(), value);
    }

    send (url, effectiveTimeout (3000));
}

void API_Adaptor::uploadProfileImage (const juce::String& jpegPath)
{
    // getChildFile takes an absolute path as it is and resolves a relative one against the working
    // directory, so both kinds are accepted.
    const auto picture = juce::File::getCurrentWorkingDirectory().getChildFile (jpegPath);
    const auto url = endpoint ("registration/upload_profile_image/")
                         .withFileToUpload ("profile_image", picture, "image/jpeg")
                         .withParameter ("user_email", hasAccountEmail() ? getAccountEmail() : juce::String ("none"));

    bool wasJson = false;
    const auto reply = requestTree (url, 10000, "response", &wasJson);
    // wasJson goes along because requestTree returns a tree of the same type for an unreadable
    // reply as for a good one.
    const auto outcome = ApiReplies::profileUpload (reply, wasJson);

    showNotice (outcome.notice);

    if (outcome.errorMail.isNotEmpty())
        sendErrorEmail ("ERROR", outcome.errorMail);
}

void API_Adaptor::sendErrorEmail (const juce::String& subject, const juce::String& message)
{
    send (endpoint ("send_error_email/").withParameter ("subject", subject)
                                        .withParameter ("message", message),
          effectiveTimeout (5000));
}

void API_Adaptor::requestCurrentVersions()
{
    queuePost (endpoint ("updates/get_all_current_versions/").withParameter ("OS", "Windows"));
}

//==============================================================================
void API_Adaptor::fetchAudioInfo (int clipId, const juce::String& packName, bool owned)
{
    if (clipId == -1)
        return;

    auto url = endpoint ("clip/get_audio_info/").withParameter ("id", juce::String (clipId));
    url = withIf (url, hasAccountEmail(), "email", getAccountEmail());
    url = withIf (url, packName.isNotEmpty(), "pack", packName);
    url = withIf (url, owned, "owned", "1");

    // The info request is made and awaited here, but the file it links to is only queued; without
    // a link nothing is downloaded.
    const auto link = ApiReplies::audioLink (requestTree (url, 10000, "resp"));

    if (link.isNotEmpty())
        downloadToCache (juce::URL (link));
}

void API_Adaptor::requestAudioInfoById (int clipId, bool sync, bool owned)
{
    if (clipId <= 0)
        return;

    auto url = endpoint ("clip/get_audio_info/").withParameter ("id", juce::String (clipId));
    url = withIf (url, owned, "owned", "1");
    const auto email = getAccountEmail();
    url = withIf (url, email.isNotEmpty(), "email", email);

    if (sync)
        store (makeResult (url, send (url, effectiveTimeout (3000))));
    else
        queuePost (url);
}

juce::ValueTree API_Adaptor::requestAudioInfoByFilename (const juce::String& fileName, bool sync, const juce::String& packName)
{
    if (fileName.isEmpty())
        return {};

    auto url = withIf (endpoint ("clip/get_audio_info/"), packName.isNotEmpty(), "pack", packName);
    url = withIf (url, hasAccountEmail(), "email", getAccountEmail());
    // Characters outside this list are dropped, not escaped: "Kick (1).wav" is asked for as "Kick
    // 1.wav".
    url = url.withParameter ("filename", fileName.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_:/=+- ."));

    if (! sync)
    {
        queuePost (url);
        return {};
    }

    return postAndStore (url, 3000).tree;
}

void API_Adaptor::requestPackInfoById (int packId)
{
    queuePost (endpoint ("clip/get_pack_info/").withParameter ("id", juce::String (packId)));
}

void API_Adaptor::requestPackInfoByName (const juce::String& packName)
{
    queuePost (endpoint ("clip/get_pack_info/").withParameter ("name", packName));
}

ApiResult API_Adaptor::requestPresetById (int presetId, bool sync)
{
    const auto email = signedInEmail();
    return postRequest (withIf (endpoint ("presets/get_preset/").withParameter ("preset_id", juce::String (presetId)),
                                email.isNotEmpty(), "user_email", email),
                        sync);
}

ApiResult API_Adaptor::requestPresetByName (const juce::String& productName, const juce::String& presetName, bool sync)
{
    const auto email = signedInEmail();
    return postRequest (withIf (endpoint ("presets/get_preset/").withParameter ("preset_name", presetName)
                                                                .withParameter ("product_name", productName),
                                email.isNotEmpty(), "user_email", email),
                        sync);
}

void API_Adaptor::requestPackById (int packId)
{
    queuePost (endpoint ("presets/get_pack/").withParameter ("id", juce::String (packId)));
}

void API_Adaptor::requestPackByName (const juce::String& productName, const juce::String& packName)
{
    queuePost (endpoint ("presets/get_pack/").withParameter ("product_name", productName)
                                             .withParameter ("pack_name", packName));
}

ApiResult API_Adaptor::uploadPreset (const juce::ValueTree& preset, const juce::String& presetFilePath, bool sync)
{
    auto url = endpoint ("presets/upload_preset/");

    for (int i = 0; i < preset.getNumProperties(); ++i)
    {
        const auto name = preset.getPropertyName (i).toString();
        const auto value = preset.getProperty (preset.getPropertyName (i)).toString();
        // "state" and "owned" stay out of the request, as do empty names and values; every other
        // property becomes a field under its own name.
        url = withIf (url, name != "state" && name != "owned" && name.isNotEmpty() && value.isNotEmpty(), name, value);
    }

    const auto asset = preset.getChildWithName ("asset");
    // getProperty gives -1 for a preset without an "asset" child as well as for a child without an
    // id, and in both cases no asset_id is sent.
    const int assetId = asset.getProperty ("id", -1);
    url = withIf (url, asset.isValid() && assetId != -1, "asset_id", juce::String (assetId));

    url = url.withFileToUpload ("preset_file", juce::File::getCurrentWorkingDirectory().getChildFile (presetFilePath), "txt")
             .withParameter ("user_email", getAccountEmail());

    return postRequest (url, sync);
}

//==============================================================================
int API_Adaptor::buyerId()
{
    // -1 stands for nobody signed in. The notice appears on every such call, so ask once for each
    // purchase.
    const int userId = getAccountId();

    if (userId == -1)
        showNotice ("Not Logged In!");

    return userId;
}

// Buys one item and waits for the answer: the buyer is checked first, the reply is stored, and
// ApiReplies::purchase reads it for the notice, balance and success. alreadyOwnedCounts decides
// whether an item the user already has is a success; packs pass false and presets true.
bool API_Adaptor::purchase (const char* path, const char* itemField, int itemId, bool alreadyOwnedCounts)
{
    const int userId = buyerId();

    if (userId == -1)
        return false;

    const auto url = endpoint (path).withParameter ("user_id", juce::String (userId))
                                    .withParameter (itemField, juce::String (itemId));
    const auto result = makeResult (url, send (url, effectiveTimeout (20000)));
    store (result);

    const auto outcome = ApiReplies::purchase (result.tree, alreadyOwnedCounts);

    if (outcome.notice.isNotEmpty())
        showNotice (outcome.notice);

    // The balance changes only when the reply carries one, and the change message is sent after it
    // has been set, so listeners read the new value.
    if (outcome.hasBalance)
    {
        setAccountBalance (outcome.balance);
        sendChangeMessage();
    }

    return outcome.success;
}

void API_Adaptor::purchaseClip (int clipId)
{
    if (clipId == -1)
        return;

    // Queued, unlike pack and preset purchases: on return nothing says yet whether the clip was
    // bought, and no balance is updated here.
    if (const int userId = buyerId(); userId != -1)
        queuePost (endpoint ("clip/purchase/").withParameter ("user_id", juce::String (userId))
                                              .withParameter ("clip_id", juce::String (clipId)));
}

bool API_Adaptor::purchasePack (int packId)
{
    return purchase ("presets/purchase_pack/", "pack_id", packId, false);
}

bool API_Adaptor::purchasePreset (int presetId)
{
    // A preset that is already owned counts as bought.
    return purchase ("presets/purchase/", "preset_id", presetId, true);
}

//==============================================================================
void API_Adaptor::search (SearchParams params, bool reset)
{
    // A new search replaces the old one's requests and replies only: pack look-ups that the library
    // has marked as asked, purchases and queued downloads would otherwise never happen.
    if (reset)
        clearSearches();

    // Set before the switch, so an unknown kind sends nothing but still becomes the current
    // search.
    searchParams = params;

    // An audio or preset search sends two requests, one for the items and one for the packs that
    // match.
    switch (params.kind)
    {
        case SearchKind::audio:       searchAudio (params); searchClipPacks (params); break;
        case SearchKind::clipPacks:   searchClipPacks (params); break;
        case SearchKind::presets:     searchPresets (params); searchPresetPacks (params); break;
        case SearchKind::presetPacks: searchPresetPacks (params); break;
        default: break;
    }
}

void API_Adaptor::nextPage()
{
    // pages is the last page number: with page 2 of 3 this asks for page 3, and the next call does
    // nothing. reset is false, so search requests still queued are kept.
    if (searchParams.page >= searchParams.pages)
        return;

    ++searchParams.page;
    search (searchParams, false);
}

namespace
{
/** The artist, type, genre and e-mail fields that both clip searches end with. */
juce::URL withClipFilters (juce::URL url, const SearchParams& p)
{
    // Both forms use the same "artist" field, and a known id wins over the name; -1 means no id.
    if (p.artistId != -1)
        url = url.withParameter ("artist", juce::String (p.artistId));
    else
        url = withIf (url, p.artistName.isNotEmpty(), "artist", p.artistName);

    url = withIf (url, p.type.isNotEmpty(), "type", p.type);
    url = withIf (url, p.genre.isNotEmpty(), "genre", p.genre);
    const auto email = API_Adaptor::getAccountEmail();
    return withIf (url, email.isNotEmpty(), "email", email);
}
} // namespace

void API_Adaptor::searchAudio (SearchParams p)
{
    searchParams = p;
    auto url = endpoint ("audioclip/search_audio/").withParameter ("search", p.text);

    if (p.packId != -1)
        url = url.withParameter ("pack_id", juce::String (p.packId));
    else
        url = withIf (url, p.packName.isNotEmpty(), "pack_name", p.packName);

    // The page is sent only once a page count is known, so a search with pages at 0 carries no
    // page.
    url = withIf (url, p.pages > 0, "page", juce::String (p.page));
    // Tempo limits below these floors are not sent: a low of 79 is left out, 80 goes along.
    // searchClipPacks sends any value but 0.
    url = withIf (url, p.bpmLow >= 80.0f, "bpm_low", juce::String (p.bpmLow));
    url = withIf (url, p.bpmHigh >= 85.0f, "bpm_high", juce::String (p.bpmHigh));
    queuePost (withClipFilters (url, p));
}

void API_Adaptor::searchClipPacks (SearchParams p)
{
    searchParams = p;
    auto url = endpoint ("clip/search_packs/").withParameter ("search", p.text)
                                              .withParameter ("searchPlatform", searchPlatform());
    url = withIf (url, p.pages > 0, "page", juce::String (p.page));
    url = withIf (url, p.bpmLow != 0.0f, "bpm_low", juce::String (p.bpmLow));
    url = withIf (url, p.bpmHigh != 0.0f, "bpm_high", juce::String (p.bpmHigh));
    queuePost (withClipFilters (url, p));
}

void API_Adaptor::searchPresets (SearchParams p)
{
    searchParams = p;
    auto url = endpoint ("presets/get_presets/").withParameter ("product_name", p.productName)
                                                .withParameter ("user_email", getAccountEmail())
                                                .withParameter ("page", juce::String (p.page));
    url = withIf (url, p.packId != -1, "pack_id", juce::String (p.packId));
    url = withIf (url, p.text.isNotEmpty(), "search", p.text);
    queuePost (withIf (url, p.ownedOnly, "owned_only", "1"));
}

void API_Adaptor::searchPresetPacks (SearchParams p)
{
    searchParams = p;
    const auto email = getAccountEmail();
    queuePost (withIf (endpoint ("presets/search_packs/").withParameter ("search", p.text)
                                                         .withParameter ("product_name", p.productName)
                                                         .withParameter ("page", juce::String (p.page)),
                       email.isNotEmpty(), "email", email));
}

namespace
{
/** The search becomes the listing of one pack's contents. */
void browsePack (SearchParams& p, int packId, int kind)
{
    // Both callers pass the adaptor's own searchParams, not a copy. Fields not set here, such as
    // productName and the tempo limits, keep the values of the previous search.
    p.packId = packId;
    p.page = 0;
    p.pages = 1;
    p.kind = kind;
    // The old search words go, or nextPage would narrow the pack's listing by them.
    p.text = {};
}
} // namespace

void API_Adaptor::searchPackAudio (int packId, int page)
{
    browsePack (searchParams, packId, SearchKind::audio);

    // The request is built here, not by searchAudio, so the artist, type, genre and tempo filters
    // are not sent with it.
    const auto email = getAccountEmail();
    queuePost (withIf (endpoint ("audioclip/search_audio/").withParameter ("pack", juce::String (packId))
                                                           .withParameter ("search", {})
                                                           .withParameter ("searchPlatform", searchPlatform())
                                                           .withParameter ("page", juce::String (page)),
                       email.isNotEmpty(), "email", email));
}

void API_Adaptor::requestPackPresets (int packId)
{
    browsePack (searchParams, packId, SearchKind::presets);

    // The pack number alone selects the presets: no product name is sent, and the page is fixed at
    // 1.
    const auto email = getAccountEmail();
    queuePost (withIf (endpoint ("presets/get_presets/").withParameter ("pack_id", juce::String (packId))
                                                        .withParameter ("search", {})
                                                        .withParameter ("page", "1"),
                       email.isNotEmpty(), "user_email", email));
}
