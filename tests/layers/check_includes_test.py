#!/usr/bin/env python3
"""The include check on small trees: a sideways include fails naming the
file and line, allowed ones pass, and an include that names no file or two
files fails too."""
import os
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


def run(files):
    with tempfile.TemporaryDirectory() as root:
        make_tree(root, files)
        p = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return p.returncode, p.stdout


BASE = {
    "src/common/trim.h": "// trim\n",
    "src/table/table_cursor.h": '#include "common/trim.h"\n',
    "src/formats/text_rules.h": '#include "common/trim.h"\n',
    "include/h7720_api.h": "// api\n",
    "devices/h7720/device_os.h": "// os\n",
    "devices/h7720/h7720.cpp": '#include "device_os.h"\n#include "h7720_api.h"\n'
                               '#include "common/trim.h"\n',
    "tools/common/text_table.h": '#include "formats/text_rules.h"\n',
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
        files["tools/common/trim.h"] = "// a second trim.h\n"
        files["tools/ravelink/main.cpp"] = '#include "common/trim.h"\n'
        code, out = run(files)
        self.assertEqual(code, 1)
        self.assertIn("names more than one file", out)


if __name__ == "__main__":
    unittest.main()
