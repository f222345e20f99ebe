#pragma once
#include <cstddef>
#include <cstdint>

/*  Fuzz entry points for the web client's handling of server replies and sign-in requests, in
    libFuzzer's form (each returns 0; a broken rule aborts). The fuzz targets json_reply, api_reply,
    server_path and login_request call them; the test suite runs them over their seed corpora and known
    hostile inputs in every build. Seeds are in fuzz/corpus/<target>/; those of the first three are made
    by "python3 tools/api-standin/server.py --write-corpus fuzz/corpus" from the stand-in's replies (a
    test checks that they still are its replies).

    fuzzJsonReply   corpus/json_reply   a reply body: the JSON reader either converts it within its
                                        bounds or refuses it and leaves the tree untouched.
    fuzzApiReply    corpus/api_reply    an endpoint path, a newline and a reply body: the reply tree of
                                        that endpoint is interpreted as the client does (purchases,
                                        picture upload, audio links) and every name or link in it that
                                        could become a file maps inside its folder or to nothing.
    fuzzServerPath  corpus/server_path  a link or name from the server: it maps inside its folder or
                                        to nothing; as an address, it passes for the server's or this
                                        machine's only without a user part and, over plain http, only
                                        with this machine's own names; as a redirect's Location from
                                        the server, it is followed only to the same host and port.
    fuzzLoginRequest corpus/login_request  what a browser (or anything else on this machine) sends to the
                                        sign-in listener: a code is taken only from a GET of "/" that
                                        carries the listener's state, and it is clean UTF-8 text.

    They only compute: nothing is written, sent or shown. */
int fuzzJsonReply (const uint8_t* data, size_t size);
int fuzzApiReply (const uint8_t* data, size_t size);
int fuzzServerPath (const uint8_t* data, size_t size);
int fuzzLoginRequest (const uint8_t* data, size_t size);

/** The state the login-request target expects (its corpus carries it). */
constexpr const char* fuzzLoginState = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
