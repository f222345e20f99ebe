/*
 * Runs each input through the client's own parsing, path and sign-in code and aborts through
 * fuzzRequire when a result breaks a rule. Three of the entry points first turn the bytes into
 * text and return at once if that fails, while the sign-in one works on the raw bytes. The reply
 * target parses a body into a tree, checks it by endpoint and then walks the tree for links and
 * names. The path target gives its whole text to the same file checks and to the address rule. An
 * input that produces nothing to check passes, so returning 0 does not mean that it was accepted.
 */
#include "ApiFuzzTargets.h"
#include "online/API_Adaptor.h"
#include "online/AccountData.h"
#include "online/PartnerLoginManager.h"
#include "online/UpdatePanel.h"
#include "online/ApiReplies.h"
#include "online/JsonToJuceReader.h"
#include "online/ServerPaths.h"
#include "online/Utf8Text.h"
#include "core/DataFolders.h"
#include "FuzzRule.h"
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{
/** The input as text, or false when it is not UTF-8 (the client refuses such replies before this). */
bool asText (const uint8_t* data, size_t size, juce::String& text)
{
    // The size is tested first, so text over the reader's limit is never converted.
    return size <= JsonToJuceReader::maxTextBytes && utf8ToString (reinterpret_cast<const char*> (data), size, text);
}

// Counts levels with the root included: a lone node gives 1, a node whose child has a child gives
// 3.
int depthOf (const juce::ValueTree& tree)
{
    int deepest = 0;
    for (const auto& child : tree)
        deepest = juce::jmax (deepest, depthOf (child));
    return deepest + 1;
}

void requireCacheFileInside (const juce::String& link)
{
    const auto file = API_Adaptor::getCacheFileForUrl (juce::URL (link), true);
    // A default-constructed File stands for "no file" and passes; any other result must lie in one
    // of these three folders.
    fuzzRequire (file == juce::File() || ServerPaths::isInside (file, userDownloadsFolder)
             || ServerPaths::isInside (file, commonDownloadsFolder) || ServerPaths::isInside (file, userPresetsFolder));
}

void requirePresetFileInside (const juce::String& product, const juce::String& pack, const juce::String& name)
{
    const auto file = ServerPaths::presetFile (product, pack, name);
    fuzzRequire (file == juce::File() || ServerPaths::isInside (file, userPresetsFolder));
}

/** Every property anywhere in the reply that names a link or a preset, pack or product. */
void checkNamesAndLinks (const juce::ValueTree& node, const juce::String& product)
{
    static const juce::StringArray linkKeys { "download_link", "preview_link", "profile_image", "news_image", "image" };

    for (int i = 0; i < node.getNumProperties(); ++i)
    {
        const auto key = node.getPropertyName (i).toString();
        const auto value = node.getProperty (node.getPropertyName (i)).toString();

        if (linkKeys.contains (key))
            requireCacheFileInside (value);
    }

    const auto name = node.getProperty ("name").toString();
    const auto pack = node.getProperty ("pack").toString();
    // The nearest name wins: "plugin", then "product_name", then what the parent handed down. The
    // result goes on to the children, so a preset row without a product is tested under its
    // parent's.
    const auto plugin = node.getProperty ("plugin", node.getProperty ("product_name", product)).toString();
    requirePresetFileInside (plugin, pack, name);
    // Rows may also name a preset by "pack_name" and "preset_name"; this pair is tested with the
    // inherited product, not the row's own. Missing properties become empty strings and are tested
    // as such.
    requirePresetFileInside (product, node.getProperty ("pack_name").toString(), node.getProperty ("preset_name").toString());

    for (const auto& child : node)
        checkNamesAndLinks (child, plugin);
}
/** The text between "://" and the first "/", "?" or "#": what decides where a request goes. */
juce::String authorityOf (const juce::String& address)
{
    const auto rest = address.fromFirstOccurrenceOf ("://", false, false);
    int end = 0;
    while (end < rest.length() && ! juce::String ("/?#").containsChar (rest[end]))
        ++end;
    return rest.substring (0, end);
}

/** An address taken as the server's or this machine's has no user part and goes, over plain http,
    only to this machine's own names; a redirect followed from the server stays on its host and port. */
void requireAddressRule (const juce::String& text)
{
    const juce::URL url (text);

    // Text that isFetchable turns down needs no further check here; the rules bind only what it
    // lets through.
    if (ServerPaths::isFetchable (url))
    {
        const auto address = url.toString (false);
        const auto authority = authorityOf (address);
        fuzzRequire (authority.isNotEmpty() && ! authority.containsAnyOf ("@\\% "));

        if (! address.startsWithIgnoreCase ("https://"))
        {
            // An IPv6 host has colons of its own, so it is cut after its bracket: "[::1]:8080"
            // gives "[::1]", where a cut at the first colon would leave "[".
            const auto host = authority.startsWithChar ('[') ? authority.upToFirstOccurrenceOf ("]", true, false)
                                                             : authority.upToFirstOccurrenceOf (":", false, false);
            fuzzRequire (address.startsWithIgnoreCase ("http://"));
            fuzzRequire (host.equalsIgnoreCase ("127.0.0.1") || host.equalsIgnoreCase ("localhost") || host == "[::1]");
        }
    }

    const juce::URL asked ("http://127.0.0.1:8080/api/presets/get_preset/");
    const auto next = ServerPaths::redirectTarget (asked, text);

    // A target on another origin is not checked further. One that counts as the same origin is
    // taken apart again as text, so the verdict does not rest on isSameOrigin alone.
    if (ServerPaths::isSameOrigin (asked, next))
    {
        const auto authority = authorityOf (next.toString (false));
        fuzzRequire (next.toString (false).startsWithIgnoreCase ("http://"));
        fuzzRequire (authority.upToFirstOccurrenceOf (":", false, false) == "127.0.0.1");
        // An address without a port reads as 0 here and breaks the rule.
        fuzzRequire (authority.fromFirstOccurrenceOf (":", false, false).getIntValue() == 8080);
        fuzzRequire (! authority.containsChar ('@'));
    }
}
} // namespace

int fuzzJsonReply (const uint8_t* data, size_t size)
{
    juce::String text;
    if (! asText (data, size, text))
        return 0;

    // The property set beforehand is a marker: after a refused parse it must still be the tree's
    // only content, which shows that no partial result was written.
    juce::ValueTree tree ("response", { { "before", 1 } });
    JsonToJuceReader reader;

    if (reader.parseInto (text, tree))
    {
        fuzzRequire (reader.getError().isEmpty());
        // The one extra level is the "response" root, which depthOf counts too.
        fuzzRequire (depthOf (tree) <= JsonToJuceReader::maxDepth + 1);
    }
    else
    {
        fuzzRequire (reader.getError().isNotEmpty());
        fuzzRequire (tree.getNumChildren() == 0 && tree.getNumProperties() == 1 && (int) tree.getProperty ("before") == 1);
    }

    return 0;
}

int fuzzApiReply (const uint8_t* data, size_t size)
{
    juce::String input;
    if (! asText (data, size, input))
        return 0;

    // Without a newline the whole input is the endpoint and the body is empty.
    const auto endpoint = input.upToFirstOccurrenceOf ("\n", false, false);
    const auto body = input.fromFirstOccurrenceOf ("\n", false, false);

    juce::ValueTree tree ("response");
    JsonToJuceReader reader;
    // A failed parse does not end the run: the checks below still interpret the tree, as a reply
    // that could not be read must also give a sound outcome.
    const bool json = reader.parseInto (body, tree);

    if (endpoint.contains ("purchase"))
    {
        const auto outcome = ApiReplies::purchase (tree, endpoint == "presets/purchase/");
        // Success needs a balance, except when the reply says "Already Owned"; the next rule makes
        // every failure carry a notice.
        fuzzRequire (! outcome.success || outcome.hasBalance || tree.getProperty ("error_message").toString() == "Already Owned");
        fuzzRequire (outcome.success || outcome.notice.isNotEmpty());
    }
    else if (endpoint == "registration/upload_profile_image/")
    {
        const auto outcome = ApiReplies::profileUpload (tree, json);
        // A body that did not parse must yield a non-empty errorMail.
        fuzzRequire (json || outcome.errorMail.isNotEmpty());
    }
    else if (endpoint == "clip/get_audio_info/")
    {
        requireCacheFileInside (ApiReplies::audioLink (tree));
    }
    else if (endpoint.startsWith ("customer/") || endpoint == "registration/get_user_info/")
    {
        // What the account keeps of a reply: known fields only, products with a number.
        const auto kept = AccountData::keptFields (tree);

        for (int i = 0; i < kept.getNumProperties(); ++i)
            fuzzRequire (AccountData::keptProperties().contains (kept.getPropertyName (i).toString()));

        // A kept product is reduced to a single "version" of type double, so a version held as
        // text or as an integer breaks the rule.
        for (const auto& product : kept)
            fuzzRequire (product.getNumProperties() == 1 && product.getProperty ("version").isDouble()
                     && product.getNumChildren() == 0);
    }
    else if (endpoint == "updates/get_all_current_versions/")
    {
        // An installer is one file of the Updates folder itself, or nothing.
        for (const auto& row : tree)
        {
            const auto installer = UpdatePanel::getInstallerFile (juce::URL (row.getProperty ("download").toString()));
            // The parent must be the folder itself; a file in a subfolder of it fails.
            fuzzRequire (installer == juce::File() || installer.getParentDirectory() == updatesFolder);
        }
    }

    // Runs for every endpoint, including those without a branch above. The name is the product
    // assumed until a node gives its own.
    checkNamesAndLinks (tree, "Vornelle");
    return 0;
}

int fuzzServerPath (const uint8_t* data, size_t size)
{
    juce::String text;
    if (! asText (data, size, text))
        return 0;

    const auto folder = userDownloadsFolder;
    const auto file = ServerPaths::fileInside (folder, text);
    fuzzRequire (file == juce::File() || ServerPaths::isInside (file, folder));

    requireCacheFileInside (text);
    // The same text fills all three parts, so separators or dots are tried in each position at
    // once.
    requirePresetFileInside (text, text, text);
    requireAddressRule (text);
    return 0;
}

int fuzzLoginRequest (const uint8_t* data, size_t size)
{
    const juce::String state (fuzzLoginState);
    const auto request = PartnerLoginManager::parseRedirect (data, size, state);

    // A refusal is held to the same two rules as a code: it too must come from a matching request
    // line that carries the state.
    if (request.kind == PartnerLoginManager::RedirectRequest::withCode
        || request.kind == PartnerLoginManager::RedirectRequest::refused)
    {
        // Read as bytes: the input need not be text.
        const std::string_view bytes (reinterpret_cast<const char*> (data), juce::jmin (size, (size_t) PartnerLoginManager::maxRequestBytes));
        // Without a newline, find gives npos and the line is all the bytes in view. A state that
        // appears only in a later header line does not count.
        const auto line = bytes.substr (0, bytes.find ('\n'));
        fuzzRequire (line.substr (0, 6) == "GET /?");
        fuzzRequire (line.find ("state=" + std::string (fuzzLoginState)) != std::string_view::npos);
    }

    if (request.kind == PartnerLoginManager::RedirectRequest::withCode)
        fuzzRequire (request.code.isNotEmpty());

    // Checked for every kind of result: neither string may hold control characters (below 32, or
    // 127), line breaks included.
    for (const auto& value : { request.code, request.error })
        for (auto p = value.getCharPointer(); ! p.isEmpty(); ++p)
            fuzzRequire (*p >= 32 && *p != 127);

    return 0;
}
