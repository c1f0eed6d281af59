#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The structure check: reads the layers from src/CMakeLists.txt and the sources under src/, and
fails when the house has eroded:

  - an include that runs up or sideways: a header of a layer that the including layer does not
    name in USES (CMake refuses those too; this says which line);
  - an outside library's header (<allegro.h>, <sndfile.h>, <alsa/...>) in a layer that does not
    name the library in LIBS;
  - a cycle of includes between modules (a module is NAME.h with NAME.cpp and NAME*.inc);
  - a function over 80 lines, unless the comment right above it has a line that starts with
    "Kept whole:" and says why a longer one reads better;
  - a struct or class with more than 15 data members (statics not counted);
  - a source file (C++, Python, shell, CMake) without its SPDX-License-Identifier line in its first
    three lines.

    tools/structure_check.py [ROOT]

Prints its figures either way: longest function, widest struct, cycles, includes that run up, and
how many translation units include <allegro.h> and how many unit-test files start Allegro.
"""
import os
import re
import sys

MAX_FUNCTION_LINES = 80
MAX_DATA_MEMBERS = 15
KEPT_WHOLE = "Kept whole:"

# Outside headers, by the name a layer's LIBS gives the library.
OUTSIDE_HEADERS = {
    "ALLEGRO": re.compile(r"^(?:allegro|xalleg|winalleg)"),
    "SNDFILE": re.compile(r"^sndfile"),
    "ALSA": re.compile(r"^alsa/"),
    "X11": re.compile(r"^X11/"),
}


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def read_layers(root):
    """[(name, [layers it uses, directly], [outside libraries])] from src/CMakeLists.txt."""
    text = read(os.path.join(root, "src", "CMakeLists.txt"))
    text = re.sub(r"#.*", "", text)
    layers = []
    for m in re.finditer(r"twirlix_layer\(\s*(\w+)([^)]*)\)", text):
        words = m.group(2).split()
        uses, libs, key = [], [], None
        for w in words:
            if w in ("USES", "LIBS"):
                key = w
            elif key == "USES":
                uses.append(w)
            elif key == "LIBS":
                libs.append(w)
        layers.append((m.group(1), uses, libs))
    return layers


def read_entries(root):
    """{file under src/: [outside libraries]} of the program's entry points, which
    twirlix_entry(FILE LIBS ...) in src/CMakeLists.txt names: each may use what its folder's
    layer uses, and those libraries too."""
    text = re.sub(r"#.*", "", read(os.path.join(root, "src", "CMakeLists.txt")))
    entries = {}
    for m in re.finditer(r"twirlix_entry\(\s*([\w/.]+)([^)]*)\)", text):
        words = m.group(2).split()
        entries[m.group(1)] = [w.split("::")[-1] for w in words[words.index("LIBS") + 1:]] if "LIBS" in words else []
    return entries


def allowed_layers(layers):
    """Each layer's own name and every layer it may reach through USES."""
    direct = {name: uses for name, uses, _ in layers}
    reach = {}
    for name in direct:
        seen, todo = {name}, list(direct[name])
        while todo:
            lower = todo.pop()
            if lower not in seen:
                seen.add(lower)
                todo.extend(direct.get(lower, []))
        reach[name] = seen
    return reach


def strip_code(text):
    """The text with comments, string and character literals blanked, newlines kept, so that
    braces and semicolons can be counted and lines still line up."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == 'R' and text.startswith('R"', i):
            m = re.match(r'R"([^(]*)\(', text[i:])
            end = text.find(")" + m.group(1) + '"', i) if m else -1
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""' + re.sub(r"[^\n]", " ", text[i + 2:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + c if j - i >= 2 else text[i:j])
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


FUNCTION_TAIL = re.compile(r"\)\s*(?:const|noexcept(?:\([^)]*\))?|override|final|mutable|&|&&|\s)*"
                           r"(?:->\s*[\w:<>,\s*&]+)?\s*$")
RECORD_HEAD = re.compile(r"^\s*(?:template\s*<.*>\s*)?(?:typedef\s+)?(class|struct|union)\b(?![^{]*\()", re.S)


def find_blocks(code):
    """Function bodies and class bodies at namespace or class scope:
    [("function" | "class", name, first line, last line, body start offset, body end offset)]."""
    blocks = []
    stack = []  # (kind, head, where the head starts) of the scopes open: namespace, class, function, other
    segment_start = 0
    for i, c in enumerate(code):
        scope = stack[-1][0] if stack else "namespace"
        if c == ";" and scope in ("namespace", "class"):
            segment_start = i + 1
        elif c == "{":
            if scope in ("namespace", "class"):
                segment = code[segment_start:i]
                # Access specifiers and preprocessor lines before the head are not part of it.
                segment = re.sub(r"^\s*#.*$", lambda m: " " * len(m.group(0)), segment, flags=re.M)
                m = re.match(r"^(?:\s*(?:public|private|protected)\s*:)*", segment)
                head = segment[m.end():]
                head_start = i - len(head) + (len(head) - len(head.lstrip()))
                if re.match(r"^\s*(?:inline\s+)?namespace\b|^\s*extern\s*\"\"", head):
                    kind = "namespace"
                elif re.match(r"^\s*(?:typedef\s+)?enum\b", head):
                    kind = "other"
                elif RECORD_HEAD.match(head):
                    kind = "class"
                elif FUNCTION_TAIL.search(head) or re.search(r"\)\s*:[^:]", head):
                    kind = "function"
                else:
                    kind = "other"
                stack.append((kind, head, head_start))
            else:
                stack.append(("other", "", i))
        elif c == "}" and stack:
            kind, head, head_start = stack.pop()
            if kind in ("function", "class"):
                head_text = head.strip()
                if kind == "function":
                    m = re.search(r"((?:[\w:~]+::)?(?:operator\s*[^\s(]+|[\w~]+))\s*\(", head_text)
                    name = m.group(1) if m else head_text[:40]
                else:
                    m = RECORD_HEAD.match(head)
                    rest = head[m.end():] if m else head
                    words = [w for w in re.findall(r"[A-Za-z_]\w*", re.split(r"(?<!:):(?!:)", rest)[0])
                             if w != "final"]
                    name = words[-1] if words else "(unnamed)"
                first_line = code.count("\n", 0, head_start) + 1
                body_start = head_start + len(head.lstrip())
                blocks.append((kind, name, first_line, code.count("\n", 0, i) + 1, body_start, i))
            # A brace initialiser (kind "other") is part of the declaration around it.
            if kind != "other" and (not stack or stack[-1][0] in ("namespace", "class")):
                segment_start = i + 1
    return blocks


def strip_nested(text, opening, closing):
    """The text with every group opening..closing (nested) taken out."""
    out, depth = [], 0
    for c in text:
        if c == opening:
            depth += 1
        elif c == closing and depth > 0:
            depth -= 1
        elif depth == 0:
            out.append(c)
    return "".join(out)


SKIPPED_MEMBER = re.compile(r"^(?:using|typedef|friend|static|template|enum|class|struct|union|"
                            r"static_assert|constexpr\s+static|inline\s+static)\b")


def data_members(code, start, end):
    """The number of non-static data members declared directly in the class body code[start+1:end]."""
    body = code[start + 1:end]
    # Nested bodies (member functions, nested classes, brace initialisers) out of the way; a
    # member function's body ends its declaration as a semicolon would.
    flat, depth = [], 0
    for c in body:
        if c == "{":
            if depth == 0:
                flat.append("{")
            depth += 1
        elif c == "}":
            depth -= 1
            if depth == 0:
                flat.append("}")
        elif depth == 0:
            flat.append(c)
    text = "".join(flat)
    count = 0
    for statement in re.split(r";|\)\s*(?:const\s*)?(?:noexcept\s*)?(?:override\s*)?\{\}", text):
        s = re.sub(r"(?:public|private|protected)\s*:", " ", statement)
        s = re.sub(r"^\s*#.*$", "", s, flags=re.M).strip()
        if not s or SKIPPED_MEMBER.match(s) or s.startswith("}"):
            continue
        s = s.replace("{}", "")
        if "{" in s or "}" in s:
            continue  # what is left of a member function or nested type's body
        s = re.split(r"(?<![=!<>])=(?!=)", s)[0]
        s = strip_nested(s, "<", ">")
        if "operator" in s:
            continue
        if "(" in s and not re.search(r"\(\s*\*\s*\w+\s*\)", s):
            continue  # a member function's declaration
        s = strip_nested(s, "(", ")") if re.search(r"\(\s*\*\s*\w+\s*\)", s) is None else s
        count += 1 + s.count(",")
    return count


def comment_above(lines, first_line):
    """The comment lines right above line `first_line` (1-based), nearest last."""
    k = first_line - 2
    found = []
    while k >= 0 and (lines[k].strip().startswith("//") or lines[k].strip().startswith("template")):
        found.append(lines[k].strip())
        k -= 1
    return list(reversed(found))


def project_includes(text):
    return re.findall(r'^\s*#\s*include\s*"([^"]+)"', text, re.M)


def outside_includes(text):
    return re.findall(r"^\s*#\s*include\s*<([^>]+)>", text, re.M)


def sccs(graph):
    """Tarjan's strongly connected components of {node: set(nodes)}."""
    index, low, on, stack, out, counter = {}, {}, set(), [], [], [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in sorted(graph.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            out.append(sorted(comp))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    return out


def module_of(filename):
    stem = os.path.splitext(filename)[0]
    return stem


SPDX = "SPDX-License-Identifier:"
SPDX_FOLDERS = ("src", "tests", "bench", "tools", "fuzz", "scripts", "packaging")


def unlicensed_files(root):
    """The project's source files whose first three lines name no licence."""
    paths = [os.path.join(root, "CMakeLists.txt")]
    for top in SPDX_FOLDERS:
        for folder, subdirs, names in os.walk(os.path.join(root, top)):
            subdirs[:] = [d for d in subdirs if not d.startswith("build") and d != "__pycache__"]
            paths += [os.path.join(folder, n) for n in names
                      if n.endswith((".h", ".cpp", ".inc", ".py", ".sh")) or n == "CMakeLists.txt"]
    missing = []
    for path in sorted(paths):
        if os.path.isfile(path) and SPDX not in "".join(read(path).split("\n", 3)[:3]):
            missing.append(os.path.relpath(path, root))
    return missing


def check(root):
    layers = read_layers(root)
    if not layers:
        return ["src/CMakeLists.txt names no layer"], {}
    reach = allowed_layers(layers)
    libs = {name: set(l.split("::")[-1] for l in lib) for name, _, lib in layers}
    entries = read_entries(root)
    files = {}  # "layer/file" -> text
    where = {}  # file name -> layer
    for name, _, _ in layers:
        folder = os.path.join(root, "src", name)
        for f in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            if f.endswith((".h", ".cpp", ".inc")):
                files[name + "/" + f] = read(os.path.join(folder, f))
                where[f] = name
    failures = []
    figures = {"runs_up": 0}

    # Includes: up, sideways, outside libraries; the module graph.
    graph = {}
    for path, text in files.items():
        layer, f = path.split("/")
        me = layer + "/" + module_of(f)
        graph.setdefault(me, set())
        for k, line in enumerate(text.split("\n"), 1):
            m = re.match(r'^\s*#\s*include\s*"([^"]+)"', line)
            if m:
                inc = os.path.basename(m.group(1))
                if inc not in where:
                    continue
                if where[inc] not in reach[layer]:
                    failures.append("src/%s:%d: %s includes %s/%s, a layer it does not use" %
                                    (path, k, layer, where[inc], inc))
                    figures["runs_up"] += 1
                target = where[inc] + "/" + module_of(inc)
                if target != me:
                    graph[me].add(target)
            m = re.match(r"^\s*#\s*include\s*<([^>]+)>", line)
            if m:
                allowed = libs[layer] | set(entries.get(path, []))
                for lib, pattern in OUTSIDE_HEADERS.items():
                    if pattern.match(m.group(1)) and lib not in allowed:
                        failures.append("src/%s:%d: %s includes <%s> but does not name %s in LIBS" %
                                        (path, k, layer, m.group(1), lib))
    cycles = [c for c in sccs(graph) if len(c) > 1]
    for c in cycles:
        failures.append("a cycle of includes between modules: " + " -> ".join(c))
    figures["cycles"] = len(cycles)

    # Functions and structs.
    longest, widest, kept = (0, "", ""), (0, "", ""), 0
    for path, text in files.items():
        code = strip_code(text)
        lines = text.split("\n")
        for kind, name, first, last, start, end in find_blocks(code):
            where_text = "src/%s:%d" % (path, first)
            if kind == "function":
                length = last - first + 1
                if length > longest[0]:
                    longest = (length, name, where_text)
                if length > MAX_FUNCTION_LINES:
                    if any(KEPT_WHOLE in line for line in comment_above(lines, first)):
                        kept += 1
                    else:
                        failures.append("%s: %s is %d lines (at most %d, unless a comment above it "
                                        "starting \"%s\" says why)" %
                                        (where_text, name, length, MAX_FUNCTION_LINES, KEPT_WHOLE))
            else:
                members = data_members(code, start, end)
                if members > widest[0]:
                    widest = (members, name, where_text)
                if members > MAX_DATA_MEMBERS:
                    failures.append("%s: %s has %d data members (at most %d)" %
                                    (where_text, name, members, MAX_DATA_MEMBERS))
    figures.update(longest=longest, widest=widest, kept=kept)

    # Allegro: the translation units that include it, through the project's headers too.
    by_name = {p.split("/")[1]: t for p, t in files.items()}

    def reaches_allegro(name, seen):
        if name in seen or name not in by_name:
            return False
        seen.add(name)
        text = by_name[name]
        if any(OUTSIDE_HEADERS["ALLEGRO"].match(h) for h in outside_includes(text)):
            return True
        return any(reaches_allegro(os.path.basename(h), seen) for h in project_includes(text))

    units = [p.split("/")[1] for p in files if p.endswith(".cpp")]
    figures["allegro_units"] = (sum(reaches_allegro(u, set()) for u in units), len(units))
    tests = []
    for folder, _, names in os.walk(os.path.join(root, "tests")):
        tests += [os.path.join(folder, f) for f in names if f.endswith("_test.cpp")]
    starting = [t for t in tests
                if re.search(r"\b(ensure_allegro|allegro_init|install_allegro)\s*\(", read(t))]
    figures["allegro_tests"] = (len(starting), len(tests))
    for path in unlicensed_files(root):
        failures.append("%s: no %s line in its first three lines" % (path, SPDX))
    figures["modules"] = len(graph)
    figures["layers"] = len(layers)
    return failures, figures


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    failures, f = check(root)
    for line in failures:
        print(line)
    if f:
        print("structure: %d layers, %d modules" % (f["layers"], f["modules"]))
        print("includes that run up or sideways: %d" % f["runs_up"])
        print("cycles between modules: %d" % f["cycles"])
        print("longest function: %d lines, %s (%s); %d over %d lines kept whole with a reason" %
              (f["longest"] + (f["kept"], MAX_FUNCTION_LINES)))
        print("widest struct or class: %d data members, %s (%s)" % f["widest"])
        print("translation units that include <allegro.h>: %d of %d" % f["allegro_units"])
        print("unit-test files that start Allegro: %d of %d" % f["allegro_tests"])
    print("structure check: %s" % ("FAILED, %d findings" % len(failures) if failures else "passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
