#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The structure check's own test: small trees made here, each with one fault the check must
name, and one without, which it must pass."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import structure_check  # noqa: E402

LAYERS = """# SPDX-License-Identifier: GPL-3.0-or-later
twirlix_layer(low LIBS Threads::Threads)
twirlix_layer(high USES low LIBS PkgConfig::SNDFILE)
twirlix_entry(high/main.cpp LIBS PkgConfig::ALLEGRO)
"""


def function(name, lines, comment=""):
    body = "".join("    x += %d;\n" % k for k in range(lines - 4))
    return "%sint %s(int x)\n{\n%s    return x;\n}\n" % (comment, name, body)


def record(name, members, kind="struct"):
    fields = "".join("    int f%d = 0;\n" % k for k in range(members))
    return ("%s %s {\n    %s() = default;\n    int get() const { return f0; }\n"
            "    static int shared;\n    using type = int;\n%s};\n" % (kind, name, name, fields))


LICENSED = "// SPDX-License-Identifier: GPL-3.0-or-later\n"

CLEAN = {
    "low/a.h": LICENSED + "#pragma once\n#include <cstdint>\n" + record("small", 15) + "int a(int x);\n",
    "low/a.cpp": LICENSED + '#include "a.h"\n' + function("a", 80),
    "high/b.h": LICENSED + '#pragma once\n#include "a.h"\n#include <sndfile.h>\n',
    "high/b.cpp": LICENSED + '#include "b.h"\n' + function("b", 120, "// Kept whole: one table, read top to bottom.\n"),
    "high/main.cpp": LICENSED + '#include <allegro.h>\n#include "b.h"\n',
}


class StructureCheck(unittest.TestCase):
    def run_on(self, changes):
        with tempfile.TemporaryDirectory() as root:
            files = dict(CLEAN)
            files.update(changes)
            os.makedirs(os.path.join(root, "src"))
            for path, text in [("CMakeLists.txt", LAYERS)] + list(files.items()):
                os.makedirs(os.path.join(root, "src", os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, "src", path), "w") as f:
                    f.write(text)
            return structure_check.check(root)

    def test_a_clean_tree_passes_and_gives_its_figures(self):
        failures, figures = self.run_on({})
        self.assertEqual(failures, [])
        self.assertEqual(figures["longest"][:2], (120, "b"))
        self.assertEqual(figures["kept"], 1)
        self.assertEqual(figures["widest"][:2], (15, "small"))
        self.assertEqual(figures["cycles"], 0)

    def test_each_fault_is_named(self):
        cases = [
            ("an include running up", {"low/a.cpp": '#include "a.h"\n#include "b.h"\n'}, "a layer it does not use"),
            ("an outside library not named", {"low/a.h": "#pragma once\n#include <sndfile.h>\n"},
             "does not name SNDFILE"),
            ("the toolkit's X11 port not named", {"low/a.cpp": "#include <xalleg.h>\n"},
             "does not name ALLEGRO"),
            ("an entry point's library elsewhere in its folder", {"high/b.cpp": "#include <allegro.h>\n"},
             "high/b.cpp:1: high includes <allegro.h> but does not name ALLEGRO"),
            ("a cycle", {"high/c.h": '#pragma once\n#include "b.h"\n', "high/b.cpp": '#include "c.h"\n'},
             "a cycle of includes between modules: high/b -> high/c"),
            ("a long function", {"low/a.cpp": function("a", 81)}, "a is 81 lines"),
            ("a long member function", {"low/a.cpp": function("thing::run", 95, "// Long, but no reason.\n")},
             "thing::run is 95 lines"),
            ("a file without its licence line", {"low/c.cpp": "// no licence\nint c;\n"},
             "low/c.cpp: no SPDX-License-Identifier: line"),
            ("a wide struct", {"low/a.h": record("wide", 16)}, "wide has 16 data members"),
            ("a wide class", {"low/a.h": record("wide_one final : public small", 17, "class")},
             "wide_one has 17 data members"),
            ("several members in one declaration", {"low/a.h": "struct pair_list {\n" +
                                                    "".join("    int a%d, b%d;\n" % (k, k) for k in range(8)) + "};\n"},
             "pair_list has 16 data members"),
        ]
        for what, changes, expected in cases:
            with self.subTest(what):
                failures, _ = self.run_on(changes)
                self.assertTrue(any(expected in f for f in failures), failures)

    def test_what_is_not_code_does_not_count(self):
        # Braces in strings and comments, a function pointer member, brace initialisers.
        text = (LICENSED + '#pragma once\nstruct tricky {\n    const char *open = "{{{";  // }}\n'
                '    void (*callback)(void *ctx) = nullptr;\n    int list[2]{1, 2};\n};\n')
        failures, figures = self.run_on({"low/a.h": text})
        self.assertEqual(failures, [])
        self.assertEqual(figures["widest"][:2], (3, "tricky"))


if __name__ == "__main__":
    unittest.main()
