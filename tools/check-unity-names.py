#!/usr/bin/env python3
"""Finds names that would clash when two sources of one target meet in a unity batch.

A unity build compiles several sources as one, so whatever a source keeps to itself at namespace scope (in an
anonymous namespace, declared static, inline or const, a type or alias defined in the source, a macro, a name
brought in with a using-declaration or using-directive) is seen by the sources after it in the batch. Which
sources share a batch changes whenever one is added or removed, so two sources of one target that keep the same
name in the same namespace break the build some day, in files nobody touched. This check reads the sources (no compiler) and fails
on every such pair, whichever batches they are in today, and on every batched source that reads X11's headers.

Usage: check-unity-names.py [--compile <compile_commands.json>] <folder of lists> | <list file>...
With --compile it asks the compiler instead (see one_batch_commands): slower, but it sees what no reading of the
sources does, such as a system header's names meeting a header of ours.
Each list (written by vornelle_unity_build, tools/cmake/UnityBuild.cmake) names one target's sources:
    base <folder that relative paths start from; itself relative to the list's folder unless absolute>
    binary <build folder, whose generated sources do not count>
    juce <JUCE's modules folder, whose class names a `using namespace juce` brings in (optional)>
    alone <sources compiled on their own, ;-separated>
    sources <all the target's sources, ;-separated>
Only the sources of this repository that are batched count; headers among them are read for the names that a
using-directive in a batched source brings in. Names are compared whatever their signatures: two overloads that
differ today may not after an edit, and a call that found one may find both.
"""
import os
import re
import sys
from collections import defaultdict

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

TOKEN = re.compile(r"""
    (?P<id>[A-Za-z_]\w*)
  | (?P<num>\.?\d(?:[\w.']|[eEpP][+-])*)
  | (?P<punct>::|->|\[\[|\]\]|[{}()\[\];,=<>*&~:.!?+\-/%^|#@$])
  | (?P<space>\s+)
  | (?P<other>.)
""", re.VERBOSE | re.DOTALL)

SPECIFIERS = {"static", "inline", "constexpr", "consteval", "constinit", "const", "volatile", "extern",
              "thread_local", "mutable", "forcedinline", "noexcept", "virtual", "explicit", "typename",
              "unsigned", "signed", "JUCE_API"}
TYPE_KEYS = {"class", "struct", "union", "enum"}


def comment_end(text, k):
    """Where the comment that starts at text[k] ends (a line comment before its line break), or None."""
    if text.startswith("//", k):
        end = text.find("\n", k)
        return len(text) if end < 0 else end
    if text.startswith("/*", k):
        end = text.find("*/", k + 2)
        return len(text) if end < 0 else end + 2
    return None


def strip_source(text):
    """The text without comments, string and character literals (each becomes an empty literal token), with
    preprocessor lines taken out and returned apart as (line, directive text)."""
    out = []
    directives = []
    i, n = 0, len(text)

    def keep_lines(start, end):
        """Keeps the line breaks of text[start:end] in the output; returns their number."""
        count = text.count("\n", start, end)
        out.append("\n" * count)
        return count

    line_start = True
    line = 1
    while i < n:
        c = text[i]
        if line_start and c in " \t":
            out.append(c)
            i += 1
            continue
        if line_start and c == "#":
            j = i
            buf = []
            while j < n and text[j] != "\n":
                if text[j] == "\\" and j + 1 < n and text[j + 1] == "\n":
                    j += 2
                    line += 1
                    out.append("\n")
                    continue
                end = comment_end(text, j)
                if end is not None:
                    line += keep_lines(j, end)
                    j = end
                    continue
                buf.append(text[j])
                j += 1
            directives.append((line, "".join(buf)))
            i = j
            continue
        line_start = False
        end = comment_end(text, i)
        if end is not None:
            line += keep_lines(i, end)
            i = end
            continue
        raw = re.match(r'(?:u8|u|U|L)?R"([^()\\\s]{0,16})\(', text[i:i + 24])
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            end = text.find(")" + raw.group(1) + '"', i + raw.end())
            end = n if end < 0 else end + len(raw.group(1)) + 2
            out.append('""')
            line += keep_lines(i, end)
            i = end
            continue
        if c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum() and text[i - 1] != "u" and text[i - 1] != "L":
                out.append(c)   # a digit separator
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
            continue
        if c == "\n":
            line += 1
            line_start = True
        out.append(c)
        i += 1
    return "".join(out), directives


def tokenize(text):
    tokens = []
    line = 1
    for m in TOKEN.finditer(text):
        kind = m.lastgroup
        value = m.group()
        if kind == "space":
            line += value.count("\n")
            continue
        if kind == "other" and value in "\"'":
            continue
        tokens.append((value, line))
    return tokens


class Definition:
    def __init__(self, path, line, name, kind, scope):
        self.path, self.line, self.name, self.kind, self.scope = path, line, name, kind, scope


def skip_balanced(words, k, opening, closing, stops=()):
    """Index past the balanced run of opening ... closing that starts at words[k] (or of a stop token met first)."""
    depth = 0
    while k < len(words):
        t = words[k]
        if t == opening:
            depth += 1
        elif t == closing:
            depth -= 1
            if depth == 0:
                return k + 1
        elif t in stops:
            return k
        k += 1
    return k


def skip_angles(words, k):
    return skip_balanced(words, k, "<", ">", (";", "{"))


def declared_name(head):
    """[(name, kind)] of what a namespace-scope declaration names, or None. kind is 'type', 'alias', 'using' (a
    using-declaration), 'directive' (using namespace; the name is the namespace), 'function' or 'variable'. Qualified names (definitions of members declared elsewhere) and operators give None."""
    words = [t for t, _ in head]
    k = 0
    while k < len(words):
        w = words[k]
        if w == "template":
            k = skip_angles(words, k + 1)
        elif w in SPECIFIERS:
            k += 1
        elif w == "[[":
            while k < len(words) and words[k] != "]]":
                k += 1
            k += 1
        elif w in ("alignas", "__attribute__", "JUCE_DEPRECATED", "static_assert"):
            if w == "static_assert":
                return None
            k += 1
            depth = 0
            while k < len(words):
                depth += words[k] == "("
                depth -= words[k] == ")"
                k += 1
                if depth == 0:
                    break
        else:
            break
    rest = words[k:]
    if not rest:
        return None
    if rest[0] == "using":
        if len(rest) > 2 and rest[1] == "namespace":
            return [("::".join(x for x in rest[2:] if x != "::"), "directive")]
        if len(rest) > 2 and rest[2] == "=":
            return [(rest[1], "alias")]
        if "::" in rest and rest[-1] not in ("::",) and re.match(r"[A-Za-z_]\w*$", rest[-1]) and rest[-1] != "operator":
            return [(rest[-1], "using")]
        return None
    if rest[0] == "typedef":
        names = [x for x in rest if re.match(r"[A-Za-z_]\w*$", x)]
        return [(names[-1], "alias")] if names else None
    if rest[0] in TYPE_KEYS:
        j = 1
        if rest[0] == "enum" and j < len(rest) and rest[j] in ("class", "struct"):
            j += 1
        while j < len(rest) and (rest[j] == "[[" or rest[j] in ("alignas", "JUCE_API")):
            if rest[j] == "[[":
                while j < len(rest) and rest[j] != "]]":
                    j += 1
            j += 1
        if j < len(rest) and re.match(r"[A-Za-z_]\w*$", rest[j]) and (j + 1 == len(rest) or rest[j + 1] in (":", "final", "{", ";", "<")):
            if j + 1 < len(rest) and rest[j + 1] == "<":
                return None   # a specialisation of a template declared elsewhere
            return [(rest[j], "type")]
        return None   # a nested class defined outside its class, or a variable of an elaborated type
    # A function or a variable: the name before the first '(' '=' '[' '{' or ',' outside template arguments.
    angle = 0
    previous = None
    before = None
    stop = len(rest)
    for j, t in enumerate(rest):
        if t == "<" and previous is not None and re.match(r"[A-Za-z_]\w*$", previous):
            angle += 1
        elif t == ">" and angle > 0:
            angle -= 1
        elif angle == 0 and t in ("(", "=", "[", "{", ",", ";"):
            if t == "(" and previous == ")":
                return None
            stop = j
            break
        before, previous = previous, t
    name = previous
    if name is None or not re.match(r"[A-Za-z_]\w*$", name) or name in SPECIFIERS or name in TYPE_KEYS:
        return None
    if before == "::" or before == "~" or before == "operator" or name == "operator":
        return None
    if "operator" in rest[:stop]:
        return None
    if re.match(r"[A-Z][A-Z0-9_]+$", name) and rest[0] == name:
        return None   # a macro invoked at namespace scope
    names = [name]
    # Further declarators of the same declaration: the name before each top-level comma's '=', '[', '(' or end.
    depth = 0
    j = stop
    while j < len(rest):
        t = rest[j]
        if t in ("(", "[", "{"):
            depth += 1
        elif t in (")", "]", "}"):
            depth -= 1
        elif t == "," and depth == 0:
            k = j + 1
            while k < len(rest) and rest[k] in ("*", "&", "const"):
                k += 1
            if k < len(rest) and re.match(r"[A-Za-z_]\w*$", rest[k]) and (k + 1 == len(rest) or rest[k + 1] in ("=", "[", "(", "{", ",")):
                names.append(rest[k])
        j += 1
    first_kind = "function" if stop < len(rest) and rest[stop] == "(" else "variable"
    return [(names[0], first_kind)] + [(x, "variable") for x in names[1:]]


def scan(path):
    """Every name the source defines or brings in at namespace scope, as Definition objects. scope is the named
    namespaces around it joined by '::' ('#' for macros); local tells whether the name is the source's own (see
    record), as opposed to a function or variable that the whole program shares."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text, directives = strip_source(f.read())
    tokens = tokenize(text)
    defs = []

    # X11's headers define macros (None, Bool, Status, Success...) and global types (Screen, Window, Display) that
    # any later source of a batch may use as names of its own; a source that reads them is compiled on its own.
    for line, d in directives:
        if re.match(r"\s*#\s*(include\s*<X11/|define\s+JUCE_GUI_BASICS_INCLUDE_XHEADERS\b)", d):
            defs.append((Definition(path, line, "X11", "X11 headers", "!"), True))
            break

    undefined = {m.group(1) for _, d in directives for m in [re.match(r"\s*#\s*undef\s+(\w+)", d)] if m}
    for line, d in directives:
        m = re.match(r"\s*#\s*define\s+([A-Za-z_]\w*)", d)
        if m and m.group(1) not in undefined and not m.group(1).startswith("JUCE_"):
            defs.append((Definition(path, line, m.group(1), "macro", "#"), True))

    # Scope stack entries: ('ns', name or '' for anonymous); anything else is skipped whole.
    stack = []
    head = []
    i = 0
    n = len(tokens)

    def in_anonymous():
        return any(kind == "ns" and name == "" for kind, name in stack)

    def scope_name():
        return "::".join(name for kind, name in stack if kind == "ns" and name)

    def record(head_tokens):
        if not head_tokens:
            return
        words = [t for t, _ in head_tokens]
        for name, kind in declared_name(head_tokens) or []:
            specifiers = set(words[: words.index(name)]) if name in words else set()
            # Internal linkage (anonymous namespace, static, a const variable), an inline definition, or a name
            # that is no object of its own: each source may have one, and a batch sees them all.
            local = in_anonymous() or bool(specifiers & {"static", "inline"}) \
                or (kind == "variable" and bool(specifiers & {"const", "constexpr"}) and "extern" not in specifiers) \
                or kind in ("type", "alias", "using", "directive")
            defs.append((Definition(path, head_tokens[0][1], name, kind, scope_name()), local))

    token_words = [t for t, _ in tokens]

    def skip_braces(k):
        return skip_balanced(token_words, k, "{", "}")

    while i < n:
        t, line = tokens[i]
        if t == "{":
            words = [w for w, _ in head]
            if words and words[0] == "namespace" or words[:2] == ["inline", "namespace"]:
                names = [w for w in words if w not in ("namespace", "inline", "::")]
                if not names:
                    stack.append(("ns", ""))
                else:
                    for name in names:
                        stack.append(("ns", name))
                    stack.append(("group", len(names)))
                head = []
                i += 1
                continue
            if words == ["extern"]:
                stack.append(("extern", None))
                head = []
                i += 1
                continue
            # A body: of a function (the declaration ends with it), or of a type or an initialiser (the declaration
            # goes on to a ';', perhaps with more declarators).
            k = 0
            while k < len(words) and words[k] == "template":
                k = skip_angles(words, k + 1)
            declarator = words[k:]
            is_function = "(" in declarator and "=" not in declarator[: declarator.index("(")] \
                and not (declarator and declarator[0] in TYPE_KEYS)
            i = skip_braces(i)
            if is_function:
                record(head)
                head = []
            else:
                head += [("{", line), ("}", line)]
            continue
        if t == "}":
            if stack:
                top = stack.pop()
                if top[0] == "group":
                    for _ in range(top[1]):
                        stack.pop()
            head = []
            i += 1
            continue
        if t == ";":
            record(head)
            head = []
            i += 1
            continue
        if t == ")" and len(head) > 1 and head[1][0] == "(" and re.match(r"[A-Z][A-Z0-9_]+$", head[0][0]):
            # A macro invoked at namespace scope without a semicolon after it (JUCE_BEGIN_IGNORE_WARNINGS...)
            depth = sum(1 if w == "(" else -1 if w == ")" else 0 for w, _ in head) - 1
            if depth == 0 and not (i + 1 < n and tokens[i + 1][0] in ("{", ";", ":")):
                head = []
                i += 1
                continue
        head.append((t, line))
        i += 1
    return defs


def read_list(path):
    fields = {}
    with open(path, encoding="utf-8") as f:
        for row in f:
            key, _, value = row.rstrip("\n").partition(" ")
            fields[key] = value
    base = os.path.join(os.path.dirname(os.path.abspath(path)), fields.get("base", "."))
    binary = fields.get("binary")
    resolve = lambda p: os.path.normpath(p if os.path.isabs(p) else os.path.join(base, p))
    alone = {resolve(p) for p in fields.get("alone", "").split(";") if p}
    sources = [resolve(p) for p in fields.get("sources", "").split(";") if p]
    ours = [p for p in sources if p.startswith(REPO + os.sep) and os.path.isfile(p)
            and not (binary and p.startswith(os.path.normpath(binary) + os.sep))]
    batched = [p for p in ours if p.endswith((".cpp", ".cc", ".cxx")) and p not in alone]
    headers = [p for p in ours if p.endswith((".h", ".hpp"))]
    return batched, headers, fields.get("juce")


def juce_class_names(modules):
    """The classes and structs JUCE's module headers define (what `using namespace juce` brings in that a source's
    own type is most likely to be named like)."""
    names = set()
    pattern = re.compile(r"^\s*(?:class|struct)\s+(?:JUCE_API\s+)?([A-Z]\w+)\b(?!\s*;)", re.M)
    for folder, _, files in os.walk(modules):
        for f in files:
            if f.endswith(".h"):
                with open(os.path.join(folder, f), encoding="utf-8", errors="replace") as header:
                    names.update(pattern.findall(header.read()))
    return names


def check_target(batched, headers, juce_modules=None):
    """Messages for every clash among the batched sources of one target."""
    # The names each header puts into a namespace, for the using-directives of the sources.
    namespace_members = defaultdict(set)
    if juce_modules and os.path.isdir(juce_modules):
        namespace_members["juce"] = juce_class_names(juce_modules)
    for h in headers:
        for d, _ in scan(h):
            if d.scope and d.kind in ("type", "alias", "function", "variable"):
                namespace_members[d.scope].add(d.name)

    by_key = defaultdict(list)   # (scope, name) -> [(Definition, local)]
    for source in batched:
        for d, local in scan(source):
            if d.kind == "directive":
                used = d.name.lstrip(":")
                for member in namespace_members.get(used, ()):
                    by_key[(d.scope, member)].append(
                        (Definition(d.path, d.line, member, "via using namespace " + used, d.scope), True))
                continue
            by_key[(d.scope, d.name)].append((d, local))

    problems = []
    for d, _ in by_key.pop(("!", "X11"), []):
        problems.append("%s:%d reads X11's headers: it must be compiled on its own (vornelle_unity_build's list)"
                        % (os.path.relpath(d.path, REPO), d.line))
    for (scope, name), entries in sorted(by_key.items()):
        files = {d.path for d, _ in entries}
        if len(files) < 2 or not any(local for _, local in entries):
            continue
        # The same using-declaration or using-directive in several sources declares one entity again: allowed.
        if all(d.kind == "using" or d.kind.startswith("via ") for d, _ in entries):
            continue
        shown = "macro " + name if scope == "#" else "::".join(x for x in (scope, name) if x)
        where = ", ".join("%s:%d (%s)" % (os.path.relpath(d.path, REPO), d.line, d.kind)
                          for d, _ in sorted(entries, key=lambda e: (e[0].path, e[0].line)))
        problems.append("%s in more than one source: %s" % (shown, where))
    return problems


def one_batch_commands(target, batched, compile_commands):
    """The compiler runs (syntax only) that compile all the batched sources of a target as one batch, forwards and
    backwards, with the flags the build gives the target's own batches: every pair of sources then meets once in
    each order, as any batching may join them. Returns ([(order, command, folder, source text)], problems)."""
    import json
    import shlex
    with open(compile_commands, encoding="utf-8") as f:
        commands = json.load(f)
    # A command of one of the target's batches, or of one of its sources where the build makes none.
    entries = [e for e in commands if os.sep + target + ".dir" + os.sep + "Unity" + os.sep in e["file"]] \
        or [e for e in commands if os.path.normpath(e["file"]) in batched]
    if not entries:
        return [], ["no compile command for %s in %s" % (target, compile_commands)]
    entry = entries[0]
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    runs = []
    for order, sources in (("forwards", batched), ("backwards", list(reversed(batched)))):
        command, skip = [], False
        for w in words:
            if skip:
                skip = False
            elif w in ("-o", "-c"):
                skip = w == "-o"
            elif w == entry["file"] or w.endswith(os.sep + os.path.basename(entry["file"])):
                command.append(None)   # the batch's file, written when it runs
            elif not w.startswith(("-MD", "-MF", "-MT")) and not (command and command[-1] in ("-MF", "-MT")):
                command.append(w)
        if command and os.path.basename(command[0]) == "ccache":
            command = command[1:]
        text = "".join('#include "%s"\n' % source for source in sources)
        runs.append((order, command + ["-fsyntax-only", "-w"], entry["directory"], text))
    return runs, []


class BatchRuns:
    """The compiler runs of one --compile check and the folder of their batch files (in the build folder, beside the
    compile commands). The folder is emptied before the runs and removed after them however the check ends; a
    check killed outright (a test's timeout) leaves it for the next run to empty. A signal to end the check stops
    its compilers first."""

    def __init__(self, compile_commands):
        import shutil
        import threading
        self.folder = os.path.join(os.path.dirname(os.path.abspath(compile_commands)), "unity-one-batch")
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        self.lock = threading.Lock()
        self.running = set()
        self.stopping = False
        # The compiler's driver is killed when the thread that started it ends (util-linux's setpriv, where
        # installed); its own children end with their work.
        setpriv = shutil.which("setpriv")
        self.prefix = [setpriv, "--pdeathsig", "KILL", "--"] if setpriv else []

    def close(self):
        import shutil
        with self.lock:
            self.stopping = True
            for run in self.running:
                try:
                    os.killpg(run.pid, 9)   # the driver and the compiler it started
                except ProcessLookupError:
                    pass
        shutil.rmtree(self.folder, ignore_errors=True)

    def compile(self, name, order, command, folder, text):
        """Runs one of one_batch_commands' compilers; returns its problem or None."""
        import subprocess
        import shutil
        batch = os.path.join(self.folder, "%s-%s.cxx" % (name, order))
        with open(batch, "w", encoding="utf-8") as one:
            one.write(text)
        # A header given with -include is read from a copy of its own: beside the original, the build may be
        # writing its precompiled form (header.gch) at this very moment, which the compiler would try to read
        # half-written. The check reads the text; the precompiled form only saves time.
        command = list(command)
        for k in range(1, len(command)):
            if command[k - 1] == "-include" and command[k] is not None and os.path.isfile(os.path.join(folder, command[k])):
                copy = os.path.join(self.folder, "%s-%s-%d-%s" % (name, order, k, os.path.basename(command[k])))
                shutil.copyfile(os.path.join(folder, command[k]), copy)
                command[k] = copy
        with self.lock:
            if self.stopping:
                return None
            run = subprocess.Popen(self.prefix + [batch if w is None else w for w in command], cwd=folder,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
            self.running.add(run)
        try:
            _, stderr = run.communicate()
        finally:
            with self.lock:
                self.running.discard(run)
        if run.returncode == 0:
            return None
        errors = [line for line in stderr.splitlines() if "error" in line][:20]
        return "all sources as one batch, %s, do not compile:\n    %s" % (order, "\n    ".join(errors))


def compile_jobs():
    """How many compilers run at once: VORNELLE_JOBS, else the cores this process may use."""
    try:
        return max(1, int(os.environ["VORNELLE_JOBS"]))
    except (KeyError, ValueError):
        return max(1, len(os.sched_getaffinity(0)))


def main(argv):
    compile_commands = None
    if len(argv) > 2 and argv[1] == "--compile":
        compile_commands = argv[2]
        argv = argv[:1] + argv[3:]
    lists = []
    for a in argv[1:]:
        if os.path.isdir(a):
            lists += [os.path.join(a, f) for f in sorted(os.listdir(a)) if f.endswith(".txt")]
        else:
            lists.append(a)
    if not lists:
        print("check-unity-names: no source lists given", file=sys.stderr)
        return 2
    failed = 0
    results = []   # per list: (target, batched sources, problems, pending compiler runs)
    for lst in lists:
        target = os.path.splitext(os.path.basename(lst))[0]
        batched, headers, juce_modules = read_list(lst)
        if not batched:
            print("%s: the list names no batched source of this repository" % target)
            failed += 1
            continue
        runs = []
        if compile_commands:
            runs, problems = one_batch_commands(target, batched, compile_commands)
        else:
            problems = check_target(batched, headers, juce_modules)
        results.append((target, batched, problems, runs))
    # Every target's compiler runs at once, as many as there are cores: one after another they took most of the
    # test suite's time on a many-core machine.
    if compile_commands:
        import signal
        from concurrent.futures import ThreadPoolExecutor
        batches = BatchRuns(compile_commands)
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
        try:
            with ThreadPoolExecutor(max_workers=compile_jobs()) as pool:
                try:
                    results = [(target, batched, problems, [pool.submit(batches.compile, target, *run) for run in runs])
                               for target, batched, problems, runs in results]
                    results = [(target, batched, problems + [p for p in (f.result() for f in futures) if p], [])
                               for target, batched, problems, futures in results]
                except BaseException:
                    # The pool waits for its runs as it closes: stop them first.
                    batches.close()
                    raise
        finally:
            batches.close()
    for target, batched, problems, _ in results:
        for p in problems:
            print("%s: %s" % (target, p))
        print("%s: %d batched sources, %d problems" % (target, len(batched), len(problems)))
        failed += len(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
