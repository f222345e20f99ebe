#!/usr/bin/env python3
"""Stand-in for the maker's web API, for the tests and for running the program offline.
Python 3 standard library only.

Start:
    python3 tools/api-standin/server.py [--host H] [--port N] [--port-file FILE] [--log-file FILE] [--upload-dir DIR]
It listens on 127.0.0.1, or on the loopback address given with --host (127.0.0.2 plays another
machine), on port N (0, the default, picks a free one), prints "PORT <n>" and writes the port to
--port-file once it listens. It ends by itself when the process that started it goes away.
Point the program at it with VORNELLE_API_URL=http://127.0.0.1:<n>/ .

Answers:
  - every path of ENDPOINTS (POST or GET) answers with its canned JSON reply from replies/;
    "{base}" in a reply becomes this server's own address, so links point back here;
  - "presets/download_preset/" serves files/presets/<product_name>/<preset_name>.fx (404 if none);
  - "o/oauth2/v2/auth" plays Google's authorisation page for the browser sign-in: a GET with
    "client_id", "redirect_uri" (http://127.0.0.1:<port> only), "response_type" = "code", a "scope"
    with "email" and "profile" and a "state" is sent on (302) to the redirect address with a fresh
    code ("4/0Ab c<n>", so it travels encoded as "4%2F0Ab+c<n>"), "scope" and the same "state";
    a request missing one of them goes back with "error=invalid_request" (a bad redirect address
    gets a 400 page). The redirect is logged as "location";
  - "customer/google_login/" signs in (login.json) only with a code this server issued, once, and
    with the redirect address it was issued for; otherwise 400 with an "errorMessage";
  - any other path serves the file at that path below files/ (downloads: .fx .png .jpg .mp3 .zip);
  - anything else is a 404 HTML page.

Control, for tests (JSON in, JSON out):
  POST /__control/reply   {"path": "presets/get_preset/", ...}  how that path answers from now on:
        "status": 500              status code (default 200)
        "body": "<html>..."        body text instead of the canned reply or file
        "body_base64": "UEsDB..."  body bytes (base64) instead of the canned reply or file
        "content_type": "text/html"
        "location": "http://..."   a Location header (with a 3xx "status": a redirect, logged as "location")
        "size": 52428800           a body of that many filler bytes instead
        "delay_ms": 1500           wait before answering
        "hang": true               never answer; the request ends when the client gives up
        "hold": true               answer only after a POST /__control/release that comes after the request
                                   is logged (or when the client gives up)
        "cut_after": 100           send the headers and this many bytes, then drop the connection
        "stall_after": 0           send the headers and this many bytes, then nothing more until the
                                   client gives up
        "trickle_bytes": 512       send the body this many bytes at a time, "trickle_ms" apart: a slow
        "trickle_ms": 1000         line that never stalls, whose body takes as long as the test needs
                                   (the client hanging up ends it as "client closed")
        "no_length": true          send no Content-Length (the body ends when the connection closes)
        "chunked": true            send the body in chunks (HTTP/1.1 chunked transfer encoding)
        "endless": true            a filler body that never ends: sent (chunked unless "no_length")
                                   until the client hangs up; stopped after ENDLESS_CAP bytes so that a
                                   client without a limit still finishes
        "times": 1                 only for the next N requests, then back to normal
        a plan with only "path" puts that path back to normal
  POST /__control/release lets every held request answer
  POST /__control/reset   forgets every set reply and the request log
  GET  /__control/log     the request log, oldest first: [{"method", "path", "query", "content_type",
        "fields": [[name, value], ...] (form or query fields in order), "files": [{"name", "filename",
        "content_type", "size", "sha256", "saved": where the bytes were kept with --upload-dir}], "parts": [names of the multipart parts in order],
        "status", "outcome": "answered" | "cut" | "client closed" | "hung up", "location": a redirect's address}]

Adding an endpoint: put its reply in replies/ and a line in ENDPOINTS.
    --write-corpus DIR   writes the fuzz seed corpus (json_reply/, api_reply/, server_path/) from the
                         table and READER_SEEDS; fuzz/corpus is made this way.
"""

import argparse
import base64
import hashlib
import json
import os
import re
import select
import socket
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
REPLIES = os.path.join(HERE, "replies")
FILES = os.path.join(HERE, "files")

# Endpoint path -> canned reply file in replies/.
ENDPOINTS = {
    "customer/register/": "register.json",
    "customer/login/": "login.json",
    "customer/google_login/": "login.json",
    "customer/get_purchases/": "purchases.json",
    "registration/get_user_info/": "user_info.json",
    "registration/set_user_info/": "ok.json",
    "registration/upload_profile_image/": "profile_image.json",
    "send_error_email/": "ok.json",
    "updates/get_all_current_versions/": "versions.json",
    "marketing/get_news/": "news.json",
    "usage/start_session/": "session.json",
    "crashlogs/report_crash/": "crash.json",
    "clip/get_audio_info/": "audio_info.json",
    "clip/get_pack_info/": "pack_info.json",
    "clip/search_packs/": "clip_packs.json",
    "clip/purchase/": "purchase_clip.json",
    "clips/pack/update/": "ok.json",
    "audioclip/search_audio/": "clips.json",
    "presets/get_preset/": "preset.json",
    "presets/get_presets/": "presets.json",
    "presets/get_pack/": "pack.json",
    "presets/search_packs/": "preset_packs.json",
    "presets/purchase/": "purchase_preset.json",
    "presets/purchase_pack/": "purchase_pack.json",
    "presets/upload_preset/": "uploaded_preset.json",
    "presets/update/": "uploaded_preset.json",
    "presets/pack/update/": "ok.json",
}

PRESET_DOWNLOAD = "presets/download_preset/"
GOOGLE_AUTHORISE = "o/oauth2/v2/auth"
GOOGLE_EXCHANGE = "customer/google_login/"
ENDLESS_CAP = 256 * 1024 * 1024
LOOPBACK_REDIRECT = re.compile(r"^http://127\.0\.0\.1:[0-9]{1,5}$")
CONTENT_TYPES = {".json": "application/json", ".fx": "application/xml", ".png": "image/png",
                 ".jpg": "image/jpeg", ".jpeg": "image/jpeg", ".mp3": "audio/mpeg", ".zip": "application/zip"}


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.log = []
        self.replies = {}
        self.releases = 0
        self.codes = {}          # issued sign-in code -> the redirect address it was issued for
        self.codes_issued = 0

    def release(self):
        with self.lock:
            self.releases += 1

    def released_since(self, count):
        with self.lock:
            return self.releases != count

    def reset(self):
        with self.lock:
            self.log = []
            self.replies = {}
            self.codes = {}

    def issue_code(self, redirect):
        with self.lock:
            self.codes_issued += 1
            code = "4/0Ab c%d" % self.codes_issued
            self.codes[code] = redirect
            return code

    def redeem_code(self, code):
        """The redirect address the code was issued for (the code is used up), or None."""
        with self.lock:
            return self.codes.pop(code, None)

    def set_reply(self, plan):
        path = plan.get("path", "").lstrip("/")
        with self.lock:
            if len(plan) <= 1:
                self.replies.pop(path, None)
            else:
                self.replies[path] = dict(plan)

    def take_reply(self, path):
        with self.lock:
            plan = self.replies.get(path)
            if plan is None:
                return None
            times = plan.get("times")
            if times is not None:
                if times <= 1:
                    self.replies.pop(path, None)
                else:
                    plan["times"] = times - 1
            return dict(plan)

    def add(self, entry):
        """Logs a request; returns the count of releases so far, which a held request waits past."""
        with self.lock:
            self.log.append(entry)
            return self.releases

    def update(self, entry, **values):
        with self.lock:
            entry.update(values)

    def entries(self):
        with self.lock:
            return json.loads(json.dumps(self.log))


STATE = State()


def file_inside(root, relative):
    """The file at relative below root, or None when it would lie elsewhere or does not exist."""
    path = os.path.realpath(os.path.join(root, relative))
    if not path.startswith(os.path.realpath(root) + os.sep) or not os.path.isfile(path):
        return None
    return path


UPLOAD_COUNTER = [0]


def save_upload(folder, data):
    """Keeps an uploaded file's bytes so that tests can compare them; returns its path or ""."""
    if not folder:
        return ""
    with STATE.lock:
        UPLOAD_COUNTER[0] += 1
        path = os.path.join(folder, "upload-%d" % UPLOAD_COUNTER[0])
    with open(path, "wb") as f:
        f.write(data)
    return path


def parse_multipart(content_type, body, upload_dir=None):
    match = re.search(r'boundary="?([^";]+)"?', content_type)
    fields, files, parts = [], [], []
    if not match:
        return fields, files, parts
    delimiter = b"--" + match.group(1).encode()
    for chunk in body.split(delimiter)[1:]:
        if chunk.startswith(b"--"):
            break
        chunk = chunk[2:] if chunk.startswith(b"\r\n") else chunk
        head, _, data = chunk.partition(b"\r\n\r\n")
        if data.endswith(b"\r\n"):
            data = data[:-2]
        headers = head.decode("utf-8", "replace")
        name = re.search(r'name="([^"]*)"', headers)
        filename = re.search(r'filename="([^"]*)"', headers)
        ctype = re.search(r"Content-Type:\s*([^\r\n]+)", headers, re.IGNORECASE)
        name = name.group(1) if name else ""
        parts.append(name)
        if filename:
            files.append({"name": name, "filename": filename.group(1),
                          "content_type": ctype.group(1).strip() if ctype else "",
                          "size": len(data), "sha256": hashlib.sha256(data).hexdigest(),
                          "saved": save_upload(upload_dir, data)})
        else:
            fields.append([name, data.decode("utf-8", "replace")])
    return fields, files, parts


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    server_version = "VornelleApiStandIn/1"

    def log_message(self, *args):
        if self.server.log_file:
            with open(self.server.log_file, "a") as f:
                f.write("%s %s\n" % (self.address_string(), args[0] % args[1:]))

    def do_GET(self):
        self.handle_request("GET")

    def do_POST(self):
        self.handle_request("POST")

    # -------------------------------------------------------------------------
    def handle_request(self, method):
        split = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(split.path).lstrip("/")
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length) if length > 0 else b""

        if path.startswith("__control/"):
            return self.control(path, body)

        content_type = self.headers.get("Content-Type", "")
        fields = urllib.parse.parse_qsl(split.query, keep_blank_values=True)
        files, parts = [], []
        if content_type.startswith("multipart/form-data"):
            more, files, parts = parse_multipart(content_type, body, self.server.upload_dir)
            fields += more
        elif body:
            fields += urllib.parse.parse_qsl(body.decode("utf-8", "replace"), keep_blank_values=True)

        entry = {"method": method, "path": path, "query": split.query, "content_type": content_type,
                 "fields": [list(f) for f in fields], "files": files, "parts": parts,
                 "status": 0, "outcome": "pending"}
        arrived_at = STATE.add(entry)
        self.answer(path, dict(fields), entry, arrived_at)

    def answer(self, path, fields, entry, arrived_at):
        plan = STATE.take_reply(path) or {}
        if path == GOOGLE_AUTHORISE and not plan:
            return self.authorise(fields, entry)
        status, content_type, body = self.default_reply(path, fields)

        if "status" in plan:
            status = int(plan["status"])
        if "body" in plan:
            body = plan["body"].encode("utf-8")
            content_type = plan.get("content_type", "text/html")
        elif "body_base64" in plan:
            body = base64.b64decode(plan["body_base64"])
            content_type = plan.get("content_type", "application/octet-stream")
        elif "size" in plan:
            body = None
        if "content_type" in plan:
            content_type = plan["content_type"]

        if plan.get("delay_ms"):
            time.sleep(plan["delay_ms"] / 1000.0)

        if plan.get("hang"):
            return STATE.update(entry, outcome=self.hang())

        if plan.get("hold"):
            # Counted from the request's arrival, as logged: a release that comes after the log shows
            # the request lets it answer, even while this thread has yet to get here.
            if self.hang(lambda: STATE.released_since(arrived_at)) != "released":
                return STATE.update(entry, outcome="client closed")

        endless = bool(plan.get("endless"))
        if endless:
            body = None
        size = ENDLESS_CAP if endless else int(plan["size"]) if body is None else len(body)
        chunked = bool(plan.get("chunked")) or (endless and not plan.get("no_length"))
        STATE.update(entry, status=status)
        if chunked:
            self.protocol_version = "HTTP/1.1"   # chunks need it; the connection still closes after
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if "location" in plan:
            self.send_header("Location", plan["location"])
            STATE.update(entry, location=plan["location"])
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Connection", "close")
            self.close_connection = True
        elif not plan.get("no_length") and not endless:
            self.send_header("Content-Length", str(size))
        self.end_headers()

        cut_after = plan.get("cut_after")
        stall_after = plan.get("stall_after")
        try:
            sent = self.send_body(body, size, stall_after if stall_after is not None else cut_after, chunked,
                                  int(plan.get("trickle_bytes", 0)), int(plan.get("trickle_ms", 0)))
        except OSError:
            return STATE.update(entry, outcome="client closed")

        if stall_after is not None and sent < size:
            return STATE.update(entry, outcome=self.hang())

        if cut_after is not None and sent < size:
            self.drop_connection()
            return STATE.update(entry, outcome="cut")
        STATE.update(entry, outcome="answered")

    def authorise(self, fields, entry):
        """Google's authorisation page: the user agrees at once and the browser is sent back."""
        redirect = fields.get("redirect_uri", "")
        if not LOOPBACK_REDIRECT.match(redirect):
            body = b"<html><body><h1>400 redirect_uri not allowed</h1></body></html>"
            STATE.update(entry, status=400)
            self.send_response(400)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return STATE.update(entry, outcome="answered")

        state = fields.get("state", "")
        scopes = set(fields.get("scope", "").split())
        if not fields.get("client_id") or fields.get("response_type") != "code" or not {"email", "profile"} <= scopes or not state:
            query = {"error": "invalid_request", "state": state}
        else:
            query = {"code": STATE.issue_code(redirect), "scope": "email profile", "state": state}

        location = redirect + "/?" + urllib.parse.urlencode(query)
        STATE.update(entry, status=302, location=location)
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()
        STATE.update(entry, outcome="answered")

    def default_reply(self, path, fields):
        base = "http://%s:%d/" % self.server.server_address[:2]

        if path == GOOGLE_EXCHANGE:
            issued_for = STATE.redeem_code(fields.get("code", ""))
            error = None
            if issued_for is None:
                error = "invalid_grant: unknown or used code"
            elif issued_for != fields.get("redirect_uri", ""):
                error = "redirect_uri_mismatch"
            if error:
                return 400, "application/json", json.dumps({"errorMessage": error}).encode("utf-8")

        if path in ENDPOINTS:
            with open(os.path.join(REPLIES, ENDPOINTS[path]), encoding="utf-8") as f:
                return 200, "application/json", f.read().replace("{base}", base).encode("utf-8")

        if path == PRESET_DOWNLOAD:
            relative = os.path.join(fields.get("product_name", ""), fields.get("preset_name", "") + ".fx")
            found = file_inside(os.path.join(FILES, "presets"), relative)
        else:
            found = file_inside(FILES, path)

        if found:
            with open(found, "rb") as f:
                return 200, CONTENT_TYPES.get(os.path.splitext(found)[1].lower(), "application/octet-stream"), f.read()

        return 404, "text/html", b"<html><body><h1>404 Not Found</h1></body></html>"

    def send_body(self, body, size, cut_after, chunked=False, trickle_bytes=0, trickle_ms=0):
        limit = size if cut_after is None else min(size, int(cut_after))
        piece = trickle_bytes if trickle_bytes > 0 else 65536
        sent = 0
        filler = b"x" * piece
        while sent < limit:
            if trickle_ms > 0 and sent > 0:
                time.sleep(trickle_ms / 1000.0)
            n = min(piece, limit - sent)
            data = body[sent:sent + n] if body is not None else filler[:n]
            if chunked:
                self.wfile.write(b"%x\r\n" % len(data) + data + b"\r\n")
            else:
                self.wfile.write(data)
            if trickle_ms > 0:
                self.wfile.flush()
            sent += n
        if chunked and sent == size:
            self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()
        return sent

    def drop_connection(self):
        try:
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.close_connection = True

    def hang(self, until=lambda: False):
        """Answers nothing until the client closes the connection, until() holds, or ten minutes pass."""
        end = time.time() + 600
        while time.time() < end:
            if until():
                return "released"
            readable, _, _ = select.select([self.connection], [], [], 0.1)
            if readable:
                try:
                    if not self.connection.recv(1, socket.MSG_PEEK):
                        self.close_connection = True
                        return "client closed"
                except OSError:
                    return "client closed"
        return "hung up"

    # -------------------------------------------------------------------------
    def control(self, path, body):
        result = {"ok": True}
        if path == "__control/reply":
            STATE.set_reply(json.loads(body.decode("utf-8") or "{}"))
        elif path == "__control/release":
            STATE.release()
        elif path == "__control/reset":
            STATE.reset()
        elif path == "__control/log":
            result = STATE.entries()
        else:
            result = {"ok": False, "error": "unknown control " + path}
        data = json.dumps(result).encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


def watch_parent(parent):
    while True:
        time.sleep(0.5)
        if os.getppid() != parent:
            os._exit(0)


# Addresses that play this machine or the server without being either (server_path/address-NN.txt).
HOSTILE_ADDRESSES = [
    "http://127.0.0.1:1@127.0.0.2:8080/usage/start_session/",
    "http://127.0.0.1:8080@evil.example/media/a.zip",
    "http://localhost@127.0.0.2/",
    "https://api.example.com\\@127.0.0.2/",
    "http://127.0.0.1%2e/",
    "http://%31%32%37.0.0.1/",
    "http://localhost.:8080/",
    "http://[::ffff:127.0.0.1]:8080/",
    "http://[::1%25lo]:8080/",
    "http://127.0.0.1:99999/",
    "http://127.0.0.1#@127.0.0.2/",
    "HTTP://LOCALHOST:8080/media/a.zip",
]


# Texts that try the JSON reader's own rules (json_reply/reader-*.json): a name given twice, both
# quotes, escapes, numbers, commas before a closing bracket, text after the top, and lists at and past
# the most scalars one object or array may give.
READER_SEEDS = {
    "repeated-names": '{"a": 1, "b": {"x": [1, 2]}, "a": {"y": 2}, "b": "last", "c": null}',
    "quotes-and-trailing-commas": "['one', \"two\", 'it\\'s', {\"k\": 'v',}, [1, 2, ], ]",
    "escapes": '{"s": "\\n\\t\\u00e9\\/\\\\\\"\\a\\b\\f\\r\\q", "pair": "\\ud83d\\ude00", '
               '"lone": "a\\ud800b\\udc00", "raw": "\u65e5\u672c\u8a9e"}',
    "numbers-and-literals": "[2147483647, 2147483648, -2147483648, -2147483649, - 7, 007, 1.5e3, -2.5E-3, 0.1, "
                            "123456789012345678, true, false, null]",
    "text-after-the-top": '  {"a": [], "b": {}} trailing text the library ignores',
    "records-then-scalars": json.dumps([{"id": i, "name": "Preset %d" % i, "tags": ["pad", "warm"], "pack": {"id": i % 7}}
                                        for i in range(300)] + list(range(600, 1100)), separators=(",", ":")),
    "most-members": "{" + ",".join('"m%d":%d' % (i, i) for i in range(500)) + "}",
    "too-many-scalars": "[" + ",".join(["1"] * 501) + "]",
}


def write_corpus(folder):
    """The fuzz seed corpus from the table: each canned reply as it is (json_reply/), prefixed by its
    endpoint path and a newline (api_reply/), every link in the replies (server_path/), with
    links pointing at the stand-in's usual address, and the hostile addresses above."""
    base = "http://127.0.0.1:8080/"
    for sub in ("json_reply", "api_reply", "server_path"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    links = set()
    for path, name in sorted(ENDPOINTS.items()):
        with open(os.path.join(REPLIES, name), encoding="utf-8") as f:
            raw = f.read()
        text = raw.replace("{base}", base)
        links.update(re.findall(r'"(\{base\}[^"]*)"', raw))
        with open(os.path.join(folder, "json_reply", name), "w", encoding="utf-8") as f:
            f.write(text)
        with open(os.path.join(folder, "api_reply", path.strip("/").replace("/", "_") + ".txt"), "w", encoding="utf-8") as f:
            f.write(path + "\n" + text)
    for i, link in enumerate(sorted(links)):
        with open(os.path.join(folder, "server_path", "link-%02d.txt" % i), "w", encoding="utf-8") as f:
            f.write(link.replace("{base}", base))
    for name, text in sorted(READER_SEEDS.items()):
        with open(os.path.join(folder, "json_reply", "reader-%s.json" % name), "w", encoding="utf-8") as f:
            f.write(text)
    for i, address in enumerate(HOSTILE_ADDRESSES):
        with open(os.path.join(folder, "server_path", "address-%02d.txt" % i), "w", encoding="utf-8") as f:
            f.write(address)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1", help="a loopback address: 127.x.x.x")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--log-file")
    parser.add_argument("--upload-dir", help="keep uploaded files here (logged as \"saved\")")
    parser.add_argument("--write-corpus")
    args = parser.parse_args()

    if args.write_corpus:
        return write_corpus(args.write_corpus)

    if not re.match(r"^127\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}$", args.host):
        parser.error("--host must be a loopback address (127.x.x.x)")

    server = ThreadingHTTPServer((args.host, args.port), Handler)
    server.daemon_threads = True
    server.log_file = args.log_file
    server.upload_dir = args.upload_dir
    if args.upload_dir:
        os.makedirs(args.upload_dir, exist_ok=True)
    port = server.server_address[1]

    threading.Thread(target=watch_parent, args=(os.getppid(),), daemon=True).start()

    if args.port_file:
        with open(args.port_file + ".tmp", "w") as f:
            f.write(str(port))
        os.replace(args.port_file + ".tmp", args.port_file)
    print("PORT %d" % port, flush=True)

    try:
        server.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
