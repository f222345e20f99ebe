#pragma once
#include <juce_core/juce_core.h>
#include <unistd.h>
#include "online/API_Adaptor.h"
#include "online/WebTransfer.h"
#include "TestPaths.h"


namespace vntest
{
/** The stand-in for the maker's web API (tools/api-standin/server.py), run as a child process on a
    free loopback port for as long as this object lives. While it runs, the program's API base address
    points at it; afterwards it points back where it did. A second one made with another loopback
    address and without becoming the base plays another machine (nothing should reach it). The server ends with
    this object (which waits for it) and by itself if this process dies. Tests set replies per path and read the request log; see the script's header for the
    control requests. */
class ApiStandIn
{
public:
    /** How one path answers (the fields the script's reply control takes). */
    struct Reply
    {
        int status = 200;
        juce::String body;            // used when hasBody
        bool hasBody = false;
        juce::String contentType;
        juce::int64 size = -1;        // a filler body of that many bytes
        int delayMs = 0;
        bool hang = false;
        bool hold = false;            // answers only after release()
        int cutAfter = -1;
        int stallAfter = -1;          // the headers and this many bytes, then nothing until the client gives up
        int trickleBytes = 0;         // with trickleMs: the body sent this many bytes at a time, trickleMs
        int trickleMs = 0;            // apart (a slow line that never stalls)
        bool noLength = false;
        bool chunked = false;
        bool endless = false;         // filler sent until the client hangs up (chunked unless noLength)
        int times = -1;
        juce::String location;        // a Location header (a redirect with a 3xx status)

        static Reply withStatus (int s, const juce::String& text = {})
        {
            Reply r;
            r.status = s;
            r.body = text;
            r.hasBody = text.isNotEmpty();
            return r;
        }

        static Reply withBody (const juce::String& text, const juce::String& type = "application/json")
        {
            Reply r;
            r.body = text;
            r.hasBody = true;
            r.contentType = type;
            return r;
        }

        /** A redirect to that address. */
        static Reply redirectTo (const juce::String& address, int s = 302)
        {
            Reply r;
            r.status = s;
            r.location = address;
            return r;
        }

        /** A body of any bytes (a file made by the test). */
        static Reply withBytes (const juce::MemoryBlock& bytes, const juce::String& type = "application/octet-stream")
        {
            Reply r;
            r.bytes = bytes;
            r.hasBytes = true;
            r.contentType = type;
            return r;
        }

        juce::MemoryBlock bytes;      // used when hasBytes
        bool hasBytes = false;
    };

    /** One logged request. */
    struct Request
    {
        juce::String method, path, query, contentType, outcome;
        juce::String location;   // where a redirect sent the client
        juce::StringArray fieldNames, fieldValues, parts;
        juce::var files;   // array of {name, filename, content_type, size, sha256, saved}
        int status = 0;

        juce::String field (const juce::String& name) const
        {
            const int i = fieldNames.indexOf (name);
            return i >= 0 ? fieldValues[i] : juce::String();
        }

        /** The bytes that arrived as the file part of that name (empty when there was none). */
        juce::MemoryBlock uploaded (const juce::String& name) const
        {
            juce::MemoryBlock block;
            if (auto* list = files.getArray())
                for (auto& f : *list)
                    if (f["name"].toString() == name)
                        juce::File (f["saved"].toString()).loadFileAsData (block);
            return block;
        }
    };

    explicit ApiStandIn (const juce::String& loopbackHost = "127.0.0.1", bool becomesApiBase = true)
        : host (loopbackHost)
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("vornelle-standin-" + juce::String ((int) getpid()) + "-" + juce::Uuid().toString());
        folder.createDirectory();
        const auto portFile = folder.getChildFile ("port");
        const auto python = findPython();

        if (python.isEmpty() || ! script().existsAsFile())
            return;

        process.start (juce::StringArray { python, script().getFullPathName(), "--host", host, "--port-file", portFile.getFullPathName(),
                                           "--log-file", folder.getChildFile ("server.log").getFullPathName(),
                                           "--upload-dir", folder.getChildFile ("uploads").getFullPathName() }, 0);

        // A loaded machine can take most of a minute to start Python: the port is waited for as long as
        // the server lives (the deadline is one only a hang reaches), and a server that ends without one
        // is a failure at once. The server writes the file whole (a rename), so a port read is complete.
        for (const auto end = juce::Time::getMillisecondCounterHiRes() + startLimitMs; port == 0;)
        {
            port = portFile.loadFileAsString().trim().getIntValue();
            if (port == 0)
            {
                if (! process.isRunning() || juce::Time::getMillisecondCounterHiRes() > end)
                    break;
                juce::Thread::sleep (10);
            }
        }

        if (port != 0 && becomesApiBase)
        {
            isBase = true;
            previousBase = apiBaseUrl();
            setApiBaseUrl (baseUrl());
        }
    }

    ~ApiStandIn()
    {
        if (isBase)
            setApiBaseUrl (previousBase);

        // Ended, and waited for (reaped) before this object goes: a killed process ends, so the wait's limit is
        // reached only by a hang.
        if (process.isRunning())
            process.kill();

        process.waitForProcessToFinish (startLimitMs);
        folder.deleteRecursively();
    }

    /** How long the server may take to start or to answer a control request: reached only by a hang. */
    static constexpr int startLimitMs = 10 * 60 * 1000;

    bool isRunning() const noexcept { return port != 0; }
    juce::String baseUrl() const    { return "http://" + host + ":" + juce::String (port) + "/"; }
    int getPort() const noexcept    { return port; }

    /** The stand-in's own copy of a file it serves below files/. */
    static juce::File servedFile (const juce::String& path) { return directory().getChildFile ("files").getChildFile (path); }
    static juce::File directory()   { return juce::File (VORNELLE_SOURCE_DIR).getChildFile ("tools/api-standin"); }
    static juce::File script()      { return directory().getChildFile ("server.py"); }

    /** VORNELLE_PYTHON when set, else the system's python3, else the first python3 on the PATH. */
    static juce::String findPython()
    {
        juce::StringArray candidates;
        candidates.add (juce::SystemStats::getEnvironmentVariable ("VORNELLE_PYTHON", {}));
        candidates.add ("/usr/bin/python3");

        for (auto& dir : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", ""))
            if (dir.isNotEmpty())
                candidates.add (dir + "/python3");

        for (auto& c : candidates)
            if (c.isNotEmpty() && access (c.toRawUTF8(), X_OK) == 0)
                return c;

        return {};
    }

    void setReply (const juce::String& path, const Reply& reply)
    {
        auto* plan = new juce::DynamicObject();
        plan->setProperty ("path", path);
        plan->setProperty ("status", reply.status);
        if (reply.hasBody)               plan->setProperty ("body", reply.body);
        if (reply.hasBytes)              plan->setProperty ("body_base64", juce::Base64::toBase64 (reply.bytes.getData(), reply.bytes.getSize()));
        if (reply.contentType.isNotEmpty()) plan->setProperty ("content_type", reply.contentType);
        if (reply.size >= 0)             plan->setProperty ("size", reply.size);
        if (reply.delayMs > 0)           plan->setProperty ("delay_ms", reply.delayMs);
        if (reply.hang)                  plan->setProperty ("hang", true);
        if (reply.hold)                  plan->setProperty ("hold", true);
        if (reply.cutAfter >= 0)         plan->setProperty ("cut_after", reply.cutAfter);
        if (reply.stallAfter >= 0)       plan->setProperty ("stall_after", reply.stallAfter);
        if (reply.trickleBytes > 0)      plan->setProperty ("trickle_bytes", reply.trickleBytes);
        if (reply.trickleMs > 0)         plan->setProperty ("trickle_ms", reply.trickleMs);
        if (reply.noLength)              plan->setProperty ("no_length", true);
        if (reply.chunked)               plan->setProperty ("chunked", true);
        if (reply.endless)               plan->setProperty ("endless", true);
        if (reply.times > 0)             plan->setProperty ("times", reply.times);
        if (reply.location.isNotEmpty()) plan->setProperty ("location", reply.location);
        control ("reply", juce::JSON::toString (juce::var (plan)));
    }

    /** Puts one path back to its normal answer. */
    void clearReply (const juce::String& path)
    {
        auto* plan = new juce::DynamicObject();
        plan->setProperty ("path", path);
        control ("reply", juce::JSON::toString (juce::var (plan)));
    }

    void reset()   { control ("reset", "{}"); }

    /** Lets every held request answer. */
    void release() { control ("release", "{}"); }

    juce::Array<Request> requests() const
    {
        juce::Array<Request> list;
        const auto log = juce::JSON::parse (control ("log", {}));

        if (auto* entries = log.getArray())
        {
            for (auto& e : *entries)
            {
                Request r;
                r.method = e["method"].toString();
                r.path = e["path"].toString();
                r.query = e["query"].toString();
                r.contentType = e["content_type"].toString();
                r.outcome = e["outcome"].toString();
                r.location = e["location"].toString();
                r.status = (int) e["status"];
                r.files = e["files"];

                if (auto* fields = e["fields"].getArray())
                    for (auto& f : *fields)
                    {
                        r.fieldNames.add (f[0].toString());
                        r.fieldValues.add (f[1].toString());
                    }

                if (auto* parts = e["parts"].getArray())
                    for (auto& p : *parts)
                        r.parts.add (p.toString());

                list.add (r);
            }
        }

        return list;
    }

    /** The logged requests to one path. */
    juce::Array<Request> requestsTo (const juce::String& path) const
    {
        juce::Array<Request> list;
        for (auto& r : requests())
            if (r.path == path)
                list.add (r);
        return list;
    }

private:
    juce::String control (const juce::String& what, const juce::String& json) const
    {
        if (port == 0)
            return {};

        const auto url = juce::URL (baseUrl() + "__control/" + what);
        const auto post = json.isNotEmpty();
        const auto options = juce::URL::InputStreamOptions (post ? juce::URL::ParameterHandling::inPostData
                                                                 : juce::URL::ParameterHandling::inAddress)
                                 .withConnectionTimeoutMs (startLimitMs)
                                 .withExtraHeaders (post ? "Content-Type: application/json" : "");

        // Opened as the product opens it: kept loaded to the end, so the leak check at exit still sees
        // what the library set up for itself.
        WebTransfer::httpLibraryLoads();
        if (auto stream = (post ? url.withPOSTData (json) : url).createInputStream (options))
            return stream->readEntireStreamAsString();

        return {};
    }

    juce::String host;
    juce::File folder;
    juce::ChildProcess process;
    int port = 0;
    bool isBase = false;
    juce::String previousBase;
};
} // namespace vntest
