#!/usr/bin/python3
"""The man pages and bash completions of ravelink and ravelink-handheld say
what the tools' --help says: the same commands, and for each command the
same long options. The completions are also run through bash-completion.

  docs_sync_test.py [-v]   (RAVELINK_TOOL_DIR: where the built tools are)
"""

import os
import re
import shutil
import subprocess
import sys
import unittest

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
TOOL_DIR = os.environ.get("RAVELINK_TOOL_DIR", "")
VERSION = os.environ.get("RAVELINK_VERSION", "")
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"
TOOLS = ("ravelink", "ravelink-handheld")
LONG_OPTION = re.compile(r"(?<![\w-])--[a-z][a-z-]*")


def tool_help(tool, *args):
    out = subprocess.run([os.path.join(TOOL_DIR, tool)] + list(args) + ["--help"],
                         capture_output=True, text=True, timeout=60)
    if out.returncode != 0:
        raise AssertionError("%s %s --help: status %d" % (tool, " ".join(args), out.returncode))
    return out.stdout


def help_commands(text):
    """The first word of each line of the "commands:" block."""
    block = text.split("\ncommands:\n", 1)[1].split("\n\n", 1)[0]
    return [line.split()[0] for line in block.splitlines() if line.strip()]


def help_options(text):
    # --help is taken by every command, listed or not; "--opt" is how the
    # help spells an option's form, not an option.
    return (set(LONG_OPTION.findall(text)) | {"--help"}) - {"--opt"}


def man_text(tool):
    with open(os.path.join(SOURCE, "docs", "man", tool + ".1")) as f:
        return f.read()


def unescape(roff):
    return re.sub(r"\\f[BIRP]", "", roff).replace("\\-", "-").replace('"', "")


def man_sections(tool):
    """{command: set of long options} from the .SS "tool command ..." parts,
    and the options of the OPTIONS section under the key None."""
    sections, current, in_options = {}, "", False
    lines = man_text(tool).splitlines()
    for i, line in enumerate(lines):
        if line.startswith(".SH"):
            in_options = line.strip() == ".SH OPTIONS"
            current = None if in_options else ""
            if in_options:
                sections[None] = set()
            continue
        m = re.match(r'\.SS "%s (\S+)' % re.escape(tool), line)
        if m:
            current = m.group(1)
            sections[current] = {"--help"}
            continue
        if current != "" and i > 0 and lines[i - 1].startswith(".TP"):
            sections[current] |= set(LONG_OPTION.findall(unescape(line)))
    return sections


def completion_text(tool):
    with open(os.path.join(SOURCE, "tools", "completion", tool)) as f:
        return f.read()


def completion_lists(tool):
    text = completion_text(tool)
    commands = re.search(r'local commands="([^"]*)"', text).group(1).split()
    options = {cmd: set(opts.split())
               for cmd, opts in re.findall(r'^\s+([\w-]+)\) opts="([^"]*)"', text, re.M)}
    return commands, options


class DocsSync(unittest.TestCase):
    def test_commands_and_options_agree(self):
        for tool in TOOLS:
            top = tool_help(tool)
            commands = help_commands(top)
            sections = man_sections(tool)
            completion_commands, completion_options = completion_lists(tool)
            with self.subTest(tool=tool):
                self.assertEqual(sorted(k for k in sections if k), sorted(commands),
                                 "man page commands")
                self.assertEqual(completion_commands, commands, "completion commands")
                self.assertEqual(sections[None], {"--help", "--version"}, "man OPTIONS")
                self.assertLessEqual({"--help", "--version"}, help_options(top))
            for command in commands:
                want = help_options(tool_help(tool, command))
                with self.subTest(tool=tool, command=command):
                    self.assertEqual(sections.get(command), want, "man page")
                    self.assertEqual(completion_options.get(command), want, "completion")

    def test_man_page_names_every_setting_of_the_readme(self):
        with open(os.path.join(SOURCE, "README.md")) as f:
            readme = f.read()
        table = readme.split("## Settings", 1)[1].split("\n## ", 1)[0]
        settings = set(re.findall(r"^\| `([A-Z][A-Z0-9_]+)`", table, re.M))
        self.assertIn("RAVELINK_WORK_DIR", settings)
        man = man_text("ravelink")
        environment = man.split(".SH ENVIRONMENT", 1)[1].split("\n.SH ", 1)[0]
        self.assertEqual(set(re.findall(r"^\.B ([A-Z][A-Z0-9_]+)$", environment, re.M)), settings)

    def test_man_pages_carry_the_version_and_render_cleanly(self):
        for tool in TOOLS:
            text = man_text(tool)
            self.assertIn('"Ravelink %s"' % VERSION, text.splitlines()[0], tool)
            for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS",
                            "ENVIRONMENT", "EXIT STATUS", "EXAMPLES"):
                self.assertIn(".SH " + section, text, "%s: %s" % (tool, section))
            if shutil.which("groff") is None:
                continue
            out = subprocess.run(["groff", "-k", "-man", "-ww", "-z", "-Tutf8",
                                  os.path.join(SOURCE, "docs", "man", tool + ".1")],
                                 capture_output=True, text=True)
            self.assertEqual(out.stderr, "", tool)

    def complete(self, tool, line):
        """What bash-completion offers after `line` (the word being completed
        is its last word)."""
        words = line.split(" ")
        script = ("source %s\nsource %s\nCOMP_WORDS=(%s)\nCOMP_CWORD=%d\nCOMP_LINE=%s\n"
                  "COMP_POINT=${#COMP_LINE}\n%s\nprintf '%%s\\n' \"${COMPREPLY[@]}\"\n" %
                  (BASH_COMPLETION, os.path.join(SOURCE, "tools", "completion", tool),
                   " ".join("'%s'" % w for w in words), len(words) - 1, "'%s'" % line,
                   "_ravelink" if tool == "ravelink" else "_ravelink_handheld"))
        out = subprocess.run(["bash", "-c", script], capture_output=True, text=True,
                             timeout=60, cwd=SOURCE)
        return sorted(w for w in out.stdout.split("\n") if w)

    def test_completion_runs_in_bash(self):
        if not os.path.exists(BASH_COMPLETION):
            self.skipTest("bash-completion is not installed")
        cases = [
            ("ravelink", "ravelink ", ["--help", "--version", "check", "download", "inspect", "upload"]),
            ("ravelink", "ravelink upload --se", ["--serial", "--serial-device"]),
            ("ravelink", "ravelink download --answer ", ["abort", "ignore", "retry"]),
            ("ravelink", "ravelink inspect --type ", ["banben", "dbf", "index", "kdata", "tqdat"]),
            ("ravelink-handheld", "ravelink-handheld read-", ["read-all"]),
            ("ravelink-handheld", "ravelink-handheld send d --", ["--bps", "--help", "--serial",
                                                                 "--wait"]),
        ]
        for tool, line, want in cases:
            with self.subTest(line=line):
                self.assertEqual(self.complete(tool, line), want)


if __name__ == "__main__":
    if not TOOL_DIR:
        print("SKIP: RAVELINK_TOOL_DIR is not set (run through CTest)")
        sys.exit(77)
    unittest.main()
