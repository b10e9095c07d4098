#!/usr/bin/python3
"""The tools as people run them: usage errors and exit codes, bad settings,
the serial upload's messages and progress line, a missing handheld
directory, and `ravelink inspect` as a support tool (a whole handheld
directory, standard input, CSV read back by Python's csv module, control
characters in a table, the documented JSON keys).

Each case of the table runs twice: with pipes, and in a pseudo-terminal made
by script(1). The progress line is read from a tmux pane."""

import csv
import io
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import dbfread

# A socat pseudo-terminal pair, stopped by its process id.
from tools_cli_test import Peers

BIN = os.environ["RAVELINK_BIN_DIR"]
SRC = os.environ["RAVELINK_SOURCE_DIR"]
RAVELINK = os.path.join(BIN, "ravelink")
HANDHELD = os.path.join(BIN, "ravelink-handheld")
FIXTURES = os.path.join(SRC, "tests", "fixtures", "tools")
RECORD = 619
CONS_NAME = (17, 40)
HINT = "ravelink: set --device DIR or H7720_DEVICE_DIR"


def base_env(**changes):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("RAVELINK_", "H7720_", "HHLINK_"))}
    env.update({"LC_ALL": "C.UTF-8", "RAVELINK_UNATTENDED": "abort"})
    for k, v in changes.items():
        if v is None:
            env.pop(k, None)
        else:
            env[k] = v
    return env


def run_piped(args, env, stdin=None):
    r = subprocess.run([str(a) for a in args], env=env, capture_output=True, timeout=60,
                       input=stdin)
    return r.returncode, r.stdout.decode("utf-8"), r.stderr.decode("utf-8")


def run_in_terminal(args, env):
    """Runs args in a pseudo-terminal; stdout and stderr both go to it."""
    r = subprocess.run(["script", "-q", "-e", "-c", shlex.join(str(a) for a in args),
                        "/dev/null"], env=env, capture_output=True, timeout=60,
                       stdin=subprocess.DEVNULL)
    text = r.stdout.decode("utf-8").replace("\r\n", "\n")
    return r.returncode, text, text


class Scratch:
    """A temporary directory with the fixture table and a handheld holding
    the fixture download (banben.dat included)."""

    def __init__(self, test):
        self.dir = tempfile.mkdtemp(prefix="ravelink-cli-")
        test.addCleanup(shutil.rmtree, self.dir, True)
        self.table = os.path.join(self.dir, "table.dbf")
        shutil.copy(os.path.join(FIXTURES, "table.dbf"), self.table)
        self.handheld = os.path.join(self.dir, "handheld")
        shutil.copytree(os.path.join(FIXTURES, "device"), self.handheld)
        with open(os.path.join(self.handheld, "banben.dat"), "wb") as f:
            f.write(b"K1.760\0")
        self.work = os.path.join(self.dir, "work")

    def path(self, *parts):
        return os.path.join(self.dir, *parts)


def start_sender(test, scratch, device, *extra):
    p = subprocess.Popen([HANDHELD, "send", scratch.handheld, "--serial", device, "--wait", "20",
                          *extra], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop():
        if p.poll() is None:
            os.kill(p.pid, signal.SIGTERM)
        p.wait()
    test.addCleanup(stop)
    return p


USAGE_ERRORS = [
    # (arguments, the error line)
    ([RAVELINK], "ravelink: no command given"),
    ([RAVELINK, "frobnicate"], "ravelink: unknown command 'frobnicate'"),
    ([RAVELINK, "--bogus"], "ravelink: unknown option '--bogus'"),
    ([RAVELINK, "upload", "--bogus", "t.dbf"], "ravelink upload: unknown option '--bogus'"),
    ([RAVELINK, "upload", "t.dbf", "--serial"],
     "ravelink upload: option '--serial' needs a value"),
    ([RAVELINK, "upload", "--serial=V", "t.dbf"], "ravelink upload: bad value for --serial: 'V'"),
    ([RAVELINK, "download", "-qz", "t.dbf"], "ravelink download: unknown option '-z'"),
    ([RAVELINK, "download", "--quiet=yes", "t.dbf"],
     "ravelink download: option '--quiet' takes no value"),
    ([RAVELINK, "download", "--answer=maybe", "t.dbf"],
     "ravelink download: --answer takes abort, retry or ignore, not 'maybe'"),
    ([RAVELINK, "download"], "ravelink download: no table given"),
    ([RAVELINK, "download", "a.dbf", "b.dbf"],
     "ravelink download: only one table, please ('b.dbf' is a second)"),
    ([RAVELINK, "download", "--serial", "1", "t.dbf"],
     "ravelink download: unknown option '--serial'"),
    ([RAVELINK, "inspect"], "ravelink inspect: no file given"),
    ([RAVELINK, "inspect", "--type=bogus", "x"],
     "ravelink inspect: --type takes kdata, index, tqdat or dbf"),
    ([RAVELINK, "inspect", "-"], "ravelink inspect: standard input (-) needs --type"),
    ([RAVELINK, "inspect", "--csv", "a.dbf", "b.dbf"], "ravelink inspect: --csv takes one file"),
    ([RAVELINK, "inspect", "--csv", "--json", "a.dbf"],
     "ravelink inspect: --json or --csv, not both"),
    ([HANDHELD], "ravelink-handheld: no command given"),
    ([HANDHELD, "frobnicate"], "ravelink-handheld: unknown command 'frobnicate'"),
    ([HANDHELD, "sections", "d", "--bogus"], "ravelink-handheld sections: unknown option '--bogus'"),
    ([HANDHELD, "read-all", "d", "--skip=101"],
     "ravelink-handheld read-all: --skip takes a percentage from 0 to 100"),
    ([HANDHELD, "send", "d", "--wait"], "ravelink-handheld send: option '--wait' needs a value"),
    ([HANDHELD, "send", "d", "--bps", "12"],
     "ravelink-handheld send: --bps takes 300 to 115200 bits per second"),
]


class UsageTest(unittest.TestCase):
    def test_a_usage_error_is_one_line_and_a_hint(self):
        for runner in (run_piped, run_in_terminal):
            for args, line in USAGE_ERRORS:
                rc, out, err = runner(args, base_env())
                self.assertEqual(rc, 2, (runner.__name__, args, err))
                program = line.split(":")[0]
                lines = err.splitlines()
                self.assertEqual(lines, [line, "try '%s --help'" % program],
                                 (runner.__name__, args))
                if runner is run_piped:
                    self.assertEqual(out, "", args)

    def test_help_documents_the_exit_statuses(self):
        helps = [[RAVELINK, "--help"], [RAVELINK, "-h"], [RAVELINK, "download", "--help"],
                 [RAVELINK, "upload", "-h"], [RAVELINK, "inspect", "--help"],
                 [HANDHELD, "--help"], [HANDHELD, "send", "--help"]]
        for args in helps:
            rc, out, err = run_piped(args, base_env())
            self.assertEqual(rc, 0, args)
            self.assertEqual(err, "", args)
            self.assertTrue(out.startswith("usage: "), args)
        for args in helps[:5] + helps[5:6]:
            out = run_piped(args, base_env())[1]
            self.assertIn("exit status: 0 ", out, args)
            self.assertIn("2 a usage error", out, args)

    def test_option_forms_and_the_end_of_options(self):
        s = Scratch(self)
        odd = s.path("-odd.dbf")  # a table whose name looks like an option
        shutil.copy(s.table, odd)
        for runner in (run_piped, run_in_terminal):
            rc, out, err = runner([RAVELINK, "download", "--device=" + s.handheld,
                                   "--work-dir=" + s.work, "--", odd], base_env())
            self.assertEqual(rc, 0, err)
            self.assertIn("downloaded 6 consumers in 4 sections to %s\n" % s.handheld, out)
            rc, out, err = runner([RAVELINK, "upload", "-q", "--device", s.handheld,
                                   "--work-dir", s.work, s.table], base_env())
            self.assertEqual(rc, 0, err)
            self.assertNotIn("merged", out)  # (the library's own progress may show)
        rc, out, err = run_piped([RAVELINK, "upload", "--device", s.handheld, "--work-dir", s.work,
                                  s.table], base_env())
        # The handheld holds the new download, nothing read yet.
        self.assertEqual(rc, 0, err)
        self.assertEqual(out, "merged 0 records into 0 rows of %s\n" % s.table)
        run_piped([HANDHELD, "read-all", s.handheld, "--seed=4", "--skip=0"], base_env())
        rc, out, err = run_piped([RAVELINK, "upload", "--device", s.handheld, "--work-dir", s.work,
                                  s.table], base_env())
        self.assertEqual(rc, 0, err)
        self.assertEqual(out, "merged 6 records into 8 rows of %s\n" % s.table)


class SettingsTest(unittest.TestCase):
    def test_unknown_values_are_named_once_and_the_defaults_used(self):
        s = Scratch(self)
        env = base_env(RAVELINK_TABLE_ACCESS="bogus", RAVELINK_UNATTENDED="maybe",
                       HHLINK_TIMEOUT_MS="abc", H7720_DEVICE_DIR=s.handheld,
                       RAVELINK_WORK_DIR=s.work)
        expected = [
            "ravelink: RAVELINK_UNATTENDED=maybe is not abort, retry or ignore; using the default",
            "ravelink: RAVELINK_TABLE_ACCESS=bogus is not dbase or odbc; using dbase",
            "ravelink: HHLINK_TIMEOUT_MS=abc is not a number of milliseconds from 1 to 536870911;"
            " using 3000",
        ]
        for runner in (run_piped, run_in_terminal):
            rc, out, err = runner([RAVELINK, "download", s.table], env)
            self.assertEqual(rc, 0, err)  # the defaults: the .dbf file directly
            for line in expected:
                self.assertEqual(err.splitlines().count(line), 1, (runner.__name__, line, err))
        # --answer replaces RAVELINK_UNATTENDED, so its value is not named.
        rc, out, err = run_piped([RAVELINK, "download", "--answer", "abort", s.table], env)
        self.assertEqual(rc, 0, err)
        self.assertNotIn("RAVELINK_UNATTENDED", err)
        # Sound values and empty ones say nothing.
        quiet = base_env(RAVELINK_TABLE_ACCESS="DBase", RAVELINK_UNATTENDED="", HHLINK_TIMEOUT_MS="",
                         H7720_DEVICE_DIR=s.handheld, RAVELINK_WORK_DIR=s.work)
        rc, out, err = run_piped([RAVELINK, "download", s.table], quiet)
        self.assertEqual((rc, err), (0, ""))


class HandheldDirectoryTest(unittest.TestCase):
    def test_a_missing_directory_gets_the_hint_after_the_library_message(self):
        s = Scratch(self)
        cases = [
            ([RAVELINK, "download", s.table], None, "ravelink: no handheld directory is set"),
            ([RAVELINK, "upload", s.table], s.path("nowhere"),
             "ravelink: the handheld directory %s does not exist" % s.path("nowhere")),
            ([RAVELINK, "download", s.table], s.path("nowhere"),
             "ravelink: the handheld directory %s does not exist" % s.path("nowhere")),
        ]
        with open(s.table, "rb") as f:
            before = f.read()
        for runner in (run_piped, run_in_terminal):
            for args, device, line in cases:
                rc, out, err = runner(args, base_env(H7720_DEVICE_DIR=device,
                                                     RAVELINK_WORK_DIR=s.work))
                self.assertEqual(rc, 1, (args, err))
                lines = err.splitlines()
                self.assertTrue(lines[0].startswith("Ravelink: "), lines)  # the system's text
                self.assertEqual(lines[-2:], [line, HINT], (runner.__name__, args))
        with open(s.table, "rb") as f:
            self.assertEqual(f.read(), before)

    def test_no_hint_when_the_directory_is_there(self):
        s = Scratch(self)
        with open(os.path.join(s.handheld, "banben.dat"), "wb") as f:
            f.write(b"K0.001\0")
        rc, out, err = run_piped([RAVELINK, "download", s.table],
                                 base_env(H7720_DEVICE_DIR=s.handheld, RAVELINK_WORK_DIR=s.work))
        self.assertEqual(rc, 1)
        self.assertNotIn(HINT, err)


@unittest.skipUnless(shutil.which("socat"), "needs socat")
class SerialTest(unittest.TestCase):
    def env(self, s, **more):
        return base_env(RAVELINK_WORK_DIR=s.work, **more)

    def test_a_device_that_cannot_be_opened(self):
        s = Scratch(self)
        nope = s.path("ttyUSB0")
        for runner in (run_piped, run_in_terminal):
            rc, out, err = runner([RAVELINK, "upload", "--serial", "1", "--serial-device", nope,
                                   s.table], self.env(s))
            self.assertEqual(rc, 1)
            self.assertEqual(err.splitlines(),
                             ["ravelink: cannot open %s: No such file or directory" % nope])

    def test_no_sender(self):
        s = Scratch(self)
        peers = Peers(self, s.dir)
        for runner in (run_piped, run_in_terminal):
            started = time.monotonic()
            rc, out, err = runner([RAVELINK, "upload", "--serial", "1", "--serial-device", peers.b,
                                   s.table], self.env(s, HHLINK_TIMEOUT_MS="600"))
            self.assertEqual(rc, 1)
            self.assertEqual(err.splitlines(), [
                "ravelink: waiting for the handheld on %s (start sending within 2 s)" % peers.b,
                "ravelink: no answer from the handheld within 2 s"], runner.__name__)
            self.assertLess(time.monotonic() - started, 30)

    def test_without_a_terminal_there_is_no_progress_line(self):
        s = Scratch(self)
        run_piped([HANDHELD, "read-all", s.handheld, "--seed", "2", "--skip", "0"], base_env())
        peers = Peers(self, s.dir)
        sender = start_sender(self, s, peers.a, "--bps", "38400")
        rc, out, err = run_piped([RAVELINK, "upload", "--serial", "1", "--serial-device", peers.b,
                                  s.table], self.env(s))
        self.assertEqual(rc, 0, err)
        self.assertEqual(sender.wait(timeout=30), 0)
        self.assertEqual(err, "ravelink: waiting for the handheld on %s (start sending within "
                              "10 s)\n" % peers.b)
        self.assertEqual(out, "merged 6 records into 8 rows of %s\n" % s.table)

    @unittest.skipUnless(shutil.which("tmux"), "needs tmux")
    def test_a_slow_sender_shows_progress_on_a_terminal(self):
        s = Scratch(self)
        run_piped([HANDHELD, "read-all", s.handheld, "--seed", "2", "--skip", "0"], base_env())
        size = os.path.getsize(os.path.join(s.handheld, "kdata.dat"))
        peers = Peers(self, s.dir)
        # 9600 bits per second: about a second for each of the four 1K blocks.
        sender = start_sender(self, s, peers.a, "--bps", "9600")
        sock = s.path("tmux.sock")
        status = s.path("status")
        command = "%s upload --serial 1 --serial-device %s %s; echo $? > %s; sleep 60" % (
            shlex.quote(RAVELINK), shlex.quote(peers.b), shlex.quote(s.table),
            shlex.quote(status))
        env = self.env(s, TERM="xterm")
        subprocess.run(["tmux", "-S", sock, "-f", "/dev/null", "new-session", "-d", "-x", "160",
                        "-y", "20", command], env=env, check=True)
        self.addCleanup(subprocess.run, ["tmux", "-S", sock, "kill-server"],
                        stderr=subprocess.DEVNULL)

        def pane():
            return subprocess.run(["tmux", "-S", sock, "capture-pane", "-p"], env=env,
                                  capture_output=True, text=True).stdout

        progress = re.compile(r"ravelink: (\d+) of (\d+) bytes, (\d+) of (\d+) records, "
                              r"([\d.]+) KB/s, (\d+):(\d\d) left")
        seen = []
        deadline = time.monotonic() + 60
        while not os.path.exists(status) and time.monotonic() < deadline:
            for m in progress.finditer(pane()):
                seen.append(tuple(int(g) if i != 4 else float(g)
                                  for i, g in enumerate(m.groups())))
            time.sleep(0.1)
        self.assertTrue(os.path.exists(status), pane())
        with open(status) as f:
            self.assertEqual(f.read().strip(), "0", pane())
        self.assertEqual(sender.wait(timeout=30), 0)
        # A line part way through: bytes and records of the announced size,
        # a rate near 960 bytes a second and a few seconds left.
        partway = [p for p in seen if 0 < p[0] < size]
        self.assertTrue(partway, seen)
        got, total, records, all_records, rate, minutes, seconds = partway[0]
        self.assertEqual((total, all_records), (size, size // RECORD))
        self.assertEqual(records, got // RECORD)
        self.assertTrue(0.3 < rate < 3.0, rate)
        self.assertLess(minutes * 60 + seconds, 15)
        # The line is redrawn in place and ends complete, before the summary.
        final = pane()
        self.assertEqual(len(progress.findall(final)), 1, final)
        last = progress.search(final).groups()
        self.assertEqual((int(last[0]), int(last[2])), (size, size // RECORD))
        self.assertIn("merged 6 records into 8 rows of %s" % s.table, final)


def inspect(*args, stdin=None):
    return run_piped([RAVELINK, "inspect", *args], base_env(), stdin=stdin)


class InspectTest(unittest.TestCase):
    def test_a_whole_handheld_directory(self):
        s = Scratch(self)
        files = sorted(os.path.join(s.handheld, n) for n in os.listdir(s.handheld))
        self.assertIn(os.path.join(s.handheld, "banben.dat"), files)
        rc, out, err = inspect(*files)
        self.assertEqual(rc, 1)
        banben = os.path.join(s.handheld, "banben.dat")
        self.assertEqual(err.splitlines(), ["ravelink: inspect: %s: not a file inspect knows "
                                            "(kdata.dat, index.dat, tqdat.dat or a .dbf); "
                                            "give --type" % banben])
        for name in ("index.dat", "kdata.dat", "tqdat.dat"):
            self.assertIn("%s: %s," % (os.path.join(s.handheld, name), name), out)
        missing = s.path("gone", "kdata.dat")
        rc, out, err = inspect("--json", *files, missing)
        self.assertEqual(rc, 1)
        docs = json.loads(out)
        self.assertEqual([d["file"] for d in docs], files + [missing])
        by_name = {os.path.basename(d["file"]): d for d in docs}
        self.assertEqual(by_name["banben.dat"]["type"], None)
        self.assertIn("give --type", by_name["banben.dat"]["error"]["what"])
        self.assertEqual(docs[-1]["type"], "kdata")
        self.assertIn(missing, docs[-1]["error"]["what"])
        for name in ("index.dat", "tqdat.dat"):
            self.assertNotIn("error", by_name[name])
            self.assertTrue(by_name[name]["rows"])

    def test_standard_input(self):
        kdata = os.path.join(FIXTURES, "device", "kdata.dat")
        with open(kdata, "rb") as f:
            data = f.read()
        for flags in ([], ["--json"], ["--csv"], ["--all-fields"]):
            rc, from_file, err = inspect("--type", "kdata", *flags, kdata)
            self.assertEqual(rc, 0, err)
            rc, from_stdin, err = inspect("--type=kdata", *flags, "-", stdin=data)
            self.assertEqual(rc, 0, err)
            self.assertEqual(from_stdin.replace('"-"', '"%s"' % kdata).replace("-:", kdata + ":"),
                             from_file, flags)
        rc, out, err = inspect("--type", "kdata", "-", stdin=data[:-1])
        self.assertEqual(rc, 1)
        self.assertIn("-: byte", err)

    def test_csv_reads_back_with_the_csv_module(self):
        table = os.path.join(FIXTURES, "table.dbf")
        r = subprocess.run([RAVELINK, "inspect", "--csv", table], capture_output=True,
                           env=base_env())
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.endswith(b"\r\n"))
        rows = list(csv.reader(io.StringIO(r.stdout.decode("utf-8"), newline="")))
        expected = list(dbfread.DBF(table, encoding="gbk", char_decode_errors="strict"))
        self.assertEqual(rows[0][1:], list(expected[0].keys()))
        self.assertEqual(len(rows), len(expected) + 1)
        for n, (got, want) in enumerate(zip(rows[1:], expected)):
            self.assertEqual(got[0], str(n))
            for cell, (name, value) in zip(got[1:], want.items()):
                if value is None:
                    self.assertEqual(cell, "", name)
                elif isinstance(value, str):
                    self.assertEqual(cell, value.rstrip(" "), name)
                else:
                    self.assertEqual(float(cell), float(value), name)

    def test_control_characters(self):
        """A name holding TAB, LF, CR, ESC, a comma and quotes: escaped in the
        text table, exact in CSV and JSON."""
        s = Scratch(self)
        path = os.path.join(s.handheld, "kdata.dat")
        with open(path, "rb") as f:
            data = bytearray(f.read())
        name = b'A\tB\nC\rD\x1bE,"F"'
        off, n = CONS_NAME
        data[RECORD + off:RECORD + off + n] = name + b"\0" * (n - len(name))
        with open(path, "wb") as f:
            f.write(data)
        rc, out, err = inspect(path)
        self.assertEqual(rc, 0, err)
        lines = out.splitlines()
        self.assertEqual(len(lines), 3 + len(data) // RECORD)  # summary, header, rule, rows
        self.assertIn(r'A\tB\nC\rD\x1BE,"F"', lines[4])
        self.assertEqual(lines[4].split()[:2], ["1", "3100002"])
        r = subprocess.run([RAVELINK, "inspect", "--csv", path], capture_output=True,
                           env=base_env())
        rows = list(csv.reader(io.StringIO(r.stdout.decode("utf-8"), newline="")))
        self.assertEqual(len(rows), 1 + len(data) // RECORD)
        self.assertEqual(rows[2][2], name.decode())
        rc, out, err = inspect("--json", path)
        self.assertEqual(json.loads(out)["rows"][1]["values"]["CONS_NAME"], name.decode())


class LocaleTest(unittest.TestCase):
    def test_one_rule_for_the_locale(self):
        """UTF-8 for a UTF-8 locale, else the locale's character set with '?'
        for what it cannot show; JSON stays UTF-8."""
        device = os.path.join(FIXTURES, "device")
        cases = [("C.UTF-8", "utf-8", "其它"), ("zh_CN.UTF-8", "utf-8", "其它"),
                 ("zh_CN.GBK", "gbk", "其它"), ("en_US.ISO-8859-1", "latin-1", "????")]
        for locale, encoding, shown in cases:
            env = base_env(LC_ALL=locale)
            r = subprocess.run([HANDHELD, "sections", device], env=env, capture_output=True)
            self.assertEqual(r.returncode, 0, locale)
            lines = r.stdout.decode(encoding).splitlines()
            self.assertEqual(lines[-2].split(), [shown, "1"], locale)
            r = subprocess.run([HANDHELD, "consumers", device, "9999"], env=env,
                               capture_output=True)
            self.assertIn(shown, r.stderr.decode(encoding), locale)  # a refusal names them
            r = subprocess.run([RAVELINK, "inspect", "--json",
                                os.path.join(device, "tqdat.dat")], env=env, capture_output=True)
            self.assertEqual(json.loads(r.stdout.decode("utf-8"))["rows"][3]["values"]["name"],
                             "其它", locale)


def documented_keys():
    """{heading: [keys]} from the tables of docs/json-output.md."""
    keys, heading = {}, None
    with open(os.path.join(SRC, "docs", "json-output.md"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("### "):
                heading = line[4:].strip().replace("`", "")
                keys[heading] = []
            m = re.match(r"^\| `(\w+)` \|", line)
            if m and heading:
                keys[heading].append(m.group(1))
    return keys


class InspectJsonDocumentTest(unittest.TestCase):
    def test_the_documented_keys_are_the_keys_produced(self):
        doc = documented_keys()
        s = Scratch(self)
        files = [os.path.join(s.handheld, n) for n in ("kdata.dat", "index.dat", "tqdat.dat")]
        files.append(os.path.join(FIXTURES, "table.dbf"))
        rc, out, err = inspect("--json", *files)
        self.assertEqual(rc, 0, err)
        produced = {}
        for obj in json.loads(out):
            t = obj["type"]
            produced["%s object" % t] = list(obj)
            produced["%s schema entry" % t] = sorted({k for e in obj["schema"] for k in e})
            produced["%s row" % t] = sorted({k for r in obj["rows"] for k in r})
            names = [e["name"] for e in obj["schema"]]
            for row in obj["rows"]:
                self.assertEqual(list(row["values"]), names, t)
            if "sections" in obj:
                produced["%s section" % t] = sorted({k for e in obj["sections"] for k in e})
        for heading, keys in produced.items():
            self.assertIn(heading, doc)
            want = doc[heading] if heading.endswith("object") else sorted(doc[heading])
            self.assertEqual(keys, want, heading)
        # The frame and the error objects: a damaged file, an unreadable one,
        # one of no known type.
        damaged = os.path.join(s.dir, "index.dat")
        with open(files[1], "rb") as f, open(damaged, "wb") as g:
            g.write(f.read()[:-1])
        rc, out, err = inspect("--json", damaged, s.path("gone", "tqdat.dat"),
                               os.path.join(s.handheld, "banben.dat"))
        self.assertEqual(rc, 1)
        objects = json.loads(out)
        for obj in objects:
            self.assertEqual(list(obj), doc["every file object"] + ["error"])
        self.assertEqual(sorted(objects[0]["error"]), sorted(doc["error object"]))
        for obj in objects[1:]:
            self.assertEqual(list(obj["error"]), ["what"])
        self.assertEqual(set(doc) - set(produced),
                         {"every file object", "error object"})


if __name__ == "__main__":
    unittest.main()
