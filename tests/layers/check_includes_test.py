#!/usr/bin/env python3
"""The include check on small trees: a sideways include, quoted or in angle
brackets, fails naming the file and line, allowed ones pass, and an include
that names no file or two files fails too. The rules come from the Layers
table of docs/architecture.md: a table that cannot be read, or that names a
folder that is not there, fails the check, and editing the table changes
what it accepts. On a copy of the real tree, an upward include planted in the
dBase backend fails. The include roots' manifest is checked against the
table as well."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_includes.py")


def make_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)


def run(files, *args):
    with tempfile.TemporaryDirectory() as root:
        make_tree(root, files)
        return check(root, *args)


def check(root, *args):
    p = subprocess.run([sys.executable, CHECK, root] + list(args), capture_output=True, text=True)
    return p.returncode, p.stdout


SOURCE = os.path.normpath(os.path.join(os.path.dirname(CHECK), "..", ".."))

TABLE = """| folder | may include |
|---|---|
| `common` | — |
| `table`, `formats` | `common` |
| `frame` | `src/*`, `include` |
| `devices/*` | `common`, `include` |
| `tools/*` | `src/*`, `devices/*`, `include`, `tools/cli_support` |
"""


def doc(table=TABLE):
    return "# Architecture\n\n## Layout\n\ntext\n\n## Layers\n\nSome words.\n\n" + table + \
        "\nMore words.\n\n## Rules\n\n| folder | may include |\n|---|---|\n| `x` | `y` |\n"


BASE = {
    "docs/architecture.md": doc(),
    "src/frame/exports.cpp": '#include "table/table_cursor.h"\n#include "h7720_api.h"\n',
    "src/common/trim.h": "// trim\n",
    "src/table/table_cursor.h": '#include "common/trim.h"\n',
    "src/formats/text_rules.h": '#include "common/trim.h"\n',
    "include/h7720_api.h": "// api\n",
    "devices/h7720/device_os.h": "// os\n",
    "devices/h7720/h7720.cpp": '#include "device_os.h"\n#include "h7720_api.h"\n'
                               '#include "common/trim.h"\n',
    "tools/cli_support/text_table.h": '#include "formats/text_rules.h"\n',
}


class CheckIncludesTest(unittest.TestCase):
    def test_allowed_includes_pass(self):
        code, out = run(BASE)
        self.assertEqual(code, 0, out)

    def test_a_sideways_include_names_file_and_line(self):
        files = dict(BASE)
        files["src/formats/consumer_record.cpp"] = (
            '// a record\n#include "formats/text_rules.h"\n#include "table/table_cursor.h"\n')
        code, out = run(files)
        self.assertEqual(code, 1)
        self.assertIn('src/formats/consumer_record.cpp:3: #include "table/table_cursor.h"', out)
        self.assertIn("formats may not include table", out)
        self.assertNotIn(":2:", out)

    def test_downward_only(self):
        cases = [
            ("src/common/gbk.h", '#include "formats/text_rules.h"\n', "common may not include formats"),
            ("src/table/x.cpp", '#include "h7720_api.h"\n', "table may not include include"),
            ("devices/h7720/x.cpp", '#include "table/table_cursor.h"\n',
             "devices/h7720 may not include table"),
            ("devices/hhlink/x.cpp", '#include "h7720/device_os.h"\n',
             "devices/hhlink may not include devices/h7720"),
        ]
        for rel, text, message in cases:
            files = dict(BASE)
            files[rel] = text
            code, out = run(files)
            self.assertEqual(code, 1, rel)
            self.assertIn(rel + ":1:", out)
            self.assertIn(message, out)

    def test_a_generated_header_belongs_to_its_folder(self):
        files = dict(BASE)
        files["cmake/version.h.in"] = "#define V\n"
        files["src/frame/x.cpp"] = '#include "frame/version.h"\n'
        files["tools/ravelink/main.cpp"] = '#include "frame/version.h"\n'
        self.assertEqual(run(files)[0], 0)
        files["src/formats/y.cpp"] = '#include "frame/version.h"\n'
        code, out = run(files)
        self.assertEqual(code, 1)
        self.assertIn("src/formats/y.cpp:1:", out)

    def test_an_include_naming_no_file_or_two_files_fails(self):
        files = dict(BASE)
        files["src/formats/x.cpp"] = '#include "formats/missing.h"\n'
        code, out = run(files)
        self.assertEqual(code, 1)
        self.assertIn("names no file", out)
        files = dict(BASE)
        files["devices/common/trim.h"] = "// a second trim.h\n"
        files["tools/ravelink/main.cpp"] = '#include "common/trim.h"\n'
        code, out = run(files)
        self.assertEqual(code, 1)
        self.assertIn("names more than one file", out)


    def test_angle_includes_of_our_folders_count(self):
        files = dict(BASE)
        files["src/formats/consumer_record.cpp"] = (
            "#include <string>\n#include <sys/types.h>\n#include <common/trim.h>\n"
            "#include <table/table_cursor.h>\n")
        code, out = run(files)
        self.assertEqual(code, 1, out)
        self.assertIn("src/formats/consumer_record.cpp:4: #include <table/table_cursor.h>: "
                      "formats may not include table", out)
        self.assertNotIn(":1:", out)
        self.assertNotIn(":3:", out)
        # A file of ours named in angle brackets without a folder counts too.
        files = dict(BASE)
        files["src/table/x.cpp"] = "#include <h7720_api.h>\n"
        code, out = run(files)
        self.assertEqual(code, 1, out)
        self.assertIn("src/table/x.cpp:1: #include <h7720_api.h>: table may not include include",
                      out)
        # An angle include into one of our folders must name a file of it.
        files = dict(BASE)
        files["src/frame/y.cpp"] = "#include <table/missing.h>\n"
        code, out = run(files)
        self.assertEqual(code, 1, out)
        self.assertIn("src/frame/y.cpp:1: #include <table/missing.h>: names no file", out)

    def test_the_rules_come_from_the_table(self):
        files = dict(BASE)
        files["src/formats/consumer_record.cpp"] = '#include "table/table_cursor.h"\n'
        code, out = run(files)
        self.assertEqual(code, 1, out)
        files["docs/architecture.md"] = doc(TABLE.replace(
            "| `table`, `formats` | `common` |",
            "| `table` | `common` |\n| `formats` | `common`, `table` |"))
        code, out = run(files)
        self.assertEqual(code, 0, out)
        # Taking `common` from the devices' row forbids what BASE's device does.
        files = dict(BASE)
        files["docs/architecture.md"] = doc(TABLE.replace(
            "| `devices/*` | `common`, `include` |", "| `devices/*` | `include` |"))
        code, out = run(files)
        self.assertEqual(code, 1, out)
        self.assertIn('devices/h7720/h7720.cpp:3: #include "common/trim.h": '
                      "devices/h7720 may not include common", out)

    def test_a_table_that_cannot_be_read_fails(self):
        cases = [
            ("no section", "# Architecture\n\n## Layout\n", "no \"## Layers\" section"),
            ("no table", doc(""), "no table"),
            ("a third column", doc(TABLE.replace("| `common` | — |", "| `common` | — | x |")),
             "docs/architecture.md:13: a row of the Layers table"),
            ("no backquotes", doc(TABLE.replace("| `common` | — |", "| common | — |")),
             "docs/architecture.md:13: 'common' is not a folder in backquotes"),
            ("prose in a cell", doc(TABLE.replace("`src/*`, `include`", "all of `src/`")),
             "not a folder in backquotes"),
            ("a folder twice", doc(TABLE + "| `table` | — |\n"), "`table` has a row already"),
            ("no separator", doc(TABLE.replace("|---|---|\n", "")), "no separator"),
        ]
        for label, text, message in cases:
            files = dict(BASE)
            files["docs/architecture.md"] = text
            code, out = run(files)
            with self.subTest(label):
                self.assertEqual(code, 1, out)
                self.assertIn(message, out)
        files = dict(BASE)
        del files["docs/architecture.md"]
        code, out = run(files)
        self.assertEqual(code, 1, out)
        self.assertIn("cannot read docs/architecture.md", out)

    def test_a_table_naming_a_folder_not_there_fails(self):
        for row in ("| `handheld` | `common` |\n", "| `table2` | — |\n",
                    "| `common` | `upload` |\n".replace("common", "frame2"),
                    "| `tools/nothing` | — |\n"):
            files = dict(BASE)
            files["docs/architecture.md"] = doc(TABLE + row)
            code, out = run(files)
            with self.subTest(row):
                self.assertEqual(code, 1, out)
                self.assertIn("names no folder of the tree", out)

    def test_a_folder_without_a_row_fails(self):
        files = dict(BASE)
        files["src/upload/merge.cpp"] = '#include "common/trim.h"\n'
        code, out = run(files)
        self.assertEqual(code, 1, out)
        self.assertIn("src/upload/merge.cpp:1: #include \"common/trim.h\": upload has no row", out)

    def test_the_include_roots_against_the_table(self):
        files = dict(BASE)
        good = "common: common: common\ntable: table: common table\n" \
               "formats: formats: common formats\nframe: frame: common table formats frame include\n"
        cases = [
            (good, 0, "every include root keeps the layering"),
            (good.replace("common table\n", "common table formats\n"), 1,
             "root table (for table) sees too much: formats"),
            (good.replace("common formats\n", "formats\n"), 1,
             "root formats (for formats) sees too little: common"),
            ("\n".join(good.splitlines()[:3]) + "\n", 1, "no include root compiles src/frame"),
            (good + "upload: upload: common\n", 1, "root upload compiles upload"),
            (good + "frame only\n", 1, "not \"root: compiled folders"),
        ]
        for manifest, want, message in cases:
            files["build/roots.txt"] = manifest
            with tempfile.TemporaryDirectory() as root:
                make_tree(root, files)
                code, out = check(root, "--roots", os.path.join(root, "build", "roots.txt"))
            with self.subTest(manifest):
                self.assertEqual(code, want, out)
                self.assertIn(message, out)


class RealTreeTest(unittest.TestCase):
    """The check on a scratch copy of this source tree."""

    def setUp(self):
        self.root = tempfile.mkdtemp()
        for top in ("src", "include", "devices", "tools", "docs", "cmake"):
            shutil.copytree(os.path.join(SOURCE, top), os.path.join(self.root, top),
                            ignore=shutil.ignore_patterns("__pycache__", "*.pyc"))

    def tearDown(self):
        shutil.rmtree(self.root)

    def edit(self, rel, change):
        path = os.path.join(self.root, rel)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        with open(path, "w", encoding="utf-8") as f:
            f.write(change(text))

    def test_the_tree_keeps_its_layering(self):
        code, out = check(self.root)
        self.assertEqual(code, 0, out)

    def test_an_upward_include_in_the_dbase_backend_fails(self):
        rel = "src/table/dbase/dbase_cursor.cpp"
        with open(os.path.join(self.root, rel), encoding="utf-8") as f:
            lines = f.read().splitlines(True)
        last = max(i for i, line in enumerate(lines) if line.startswith("#include"))
        for planted in ('#include "download/download_job.h"\n',
                        "#include <download/download_job.h>\n",
                        "#  include <upload/merge.h>\n"):
            with self.subTest(planted):
                self.edit(rel, lambda _: "".join(lines[:last + 1] + [planted] + lines[last + 1:]))
                code, out = check(self.root)
                self.assertEqual(code, 1, out)
                self.assertIn("%s:%d: #include %s" % (rel, last + 2, planted.split()[-1]), out)
                self.assertIn("table may not include", out)
        self.edit(rel, lambda _: "".join(lines))
        self.assertEqual(check(self.root)[0], 0)

    def test_editing_the_real_table_changes_what_is_accepted(self):
        code, out = check(self.root)
        self.assertEqual(code, 0, out)
        self.edit("docs/architecture.md", lambda text: text.replace(
            "| `download`, `upload` | `common`, `platform`, `messages`, `table`, `formats`, "
            "`handheld` |",
            "| `download`, `upload` | `common`, `platform`, `messages`, `table`, `formats` |"))
        code, out = check(self.root)
        self.assertEqual(code, 1, out)
        self.assertRegex(out, r"src/download/\S+:\d+: #include \"handheld/\S+\": "
                              r"download may not include handheld")


if __name__ == "__main__":
    unittest.main()
