#pragma once
#include <juce_core/juce_core.h>
#include <functional>

/** The one way in which names and links that come from the web API (download and preview links,
    profile and news pictures, preset, pack and product names) become local files. Nothing else in
    the program turns server text into a path. */
namespace ServerPaths
{
    using Rewrite = std::function<juce::String (const juce::String&)>;

    /** The file at a relative path below folder.

        The path's percent escapes are decoded first (once; "+" is left alone), then rewrite, when
        given, changes the decoded text. The text is split at "/" and "\"; each segment is made a
        legal file name (control characters and <>:"|?* removed, surrounding spaces and trailing
        dots dropped). Refused, giving an empty File: an empty path, a segment that is empty, "." or
        ".." (before or after cleaning) or longer than 255 bytes, more than maxSegments segments, an
        absolute path ("/x", "\x", "C:x"), a path starting with "~", an escaped NUL, text or escapes
        that are not UTF-8, and any result that would not lie inside folder. */
    juce::File fileInside (const juce::File& folder, const juce::String& path, const Rewrite& rewrite = {});

    constexpr int maxSegments = 32;

    /** True when file's path lies below folder's (compared as text, without walking up the path). */
    bool isInside (const juce::File& file, const juce::File& folder);

    /** Where a downloaded preset lands, the same for the download request and for the lookup of a
        download address:
            <user Presets folder> / <product without a leading "QM "> / <pack> / <name>.fx
        with pack and name in their file-safe display form (PresetFiles::safeName); without a pack
        the file lies directly in the product folder. A download address carries no pack, so it maps
        to the product folder itself. Empty when a part is refused. */
    juce::File presetFile (const juce::String& product, const juce::String& pack, const juce::String& name);

    /** The product name that preset downloads use: without a leading "QM ". */
    juce::String presetProductName (const juce::String& product);

    /** An address split into its parts the way the HTTP transfer reads it:
            scheme "://" [user-info "@"] host [":" port] [path, query, fragment]
        The authority (between "//" and the first "/", "?" or "#") is all that decides where a request
        goes, so only the plainest form of it is accepted: a host of letters, digits, ".", "-" and "_"
        or a bracketed IPv6 literal of hexadecimal digits, ":" and ".", and a decimal port from 1 to
        65535. Anything else (a percent escape, a backslash, a blank, an empty host or port) leaves
        valid false. A user-info part is taken apart but makes the address unfit for every use. */
    struct WebAddress
    {
        juce::String scheme;       // in lower case
        juce::String userInfo;     // the text before the "@"
        juce::String host;         // in lower case; an IPv6 literal with its brackets
        int port = -1;             // -1 when the address gives none
        bool hasUserInfo = false;
        bool valid = false;

        /** The port, or the scheme's own (80 for http, 443 for https; -1 for another scheme). */
        int effectivePort() const noexcept;
    };

    WebAddress parseAddress (const juce::String& address);

    /** True for the host names of this machine that the program accepts over plain http, compared
        exactly (in any case): "127.0.0.1", "localhost" and "[::1]". */
    bool isThisMachine (const juce::String& host);

    /** The one address rule: true for the addresses the program sends anything to, fetches from,
        or trusts enough to install what came from them or to give them account data. That is https
        to any host, or plain http to this machine only (isThisMachine: the tests and a local
        stand-in of the server, which is the only place the server itself may be configured at over
        http), with a valid host and port and without a user-info part. Plain http to another host
        is never used: neither pictures nor packs nor anything else is asked for there, whoever
        names the address (a reply's links, a news entry, a setting). */
    bool isFetchable (const juce::URL& url);

    /** True when both addresses are fetchable and have the same scheme, host and port. */
    bool isSameOrigin (const juce::URL& a, const juce::URL& b);

    /** Where a redirect's Location leads from the address that was asked: an absolute address as it
        is, one starting with "//" on the asked scheme, one starting with "/" on the asked scheme,
        host and port, any other relative to the asked path's folder. An empty URL when the location
        is empty or holds control characters. */
    juce::URL redirectTarget (const juce::URL& from, const juce::String& location);
}
