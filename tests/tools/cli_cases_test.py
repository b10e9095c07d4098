#!/usr/bin/python3
"""The tools as people run them: usage errors and exit codes, bad settings,
the serial upload's messages and progress line, the upload's closing line
when the table's own changes were kept, the tools' own words about
the handheld directory and a missing table before a call, and `ravelink
inspect` as a support tool (a whole handheld directory, its version file, a
directory operand, standard input, CSV read back by Python's csv module,
control characters in a table, a table's code page, JSON that stays UTF-8
whatever a file holds, the documented JSON keys).

Each case of the table runs twice: with pipes, and in a pseudo-terminal made
by script(1). The progress line is read from a tmux pane."""

import csv
import io
import json
import os
import re
import shlex
import struct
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
    # Options that contradict each other, and ports that are none.
    ([RAVELINK, "upload", "--serial", "1", "--mode", "V", "t.dbf"],
     "ravelink upload: --serial and --mode both choose the link; give one of them"),
    ([RAVELINK, "upload", "--mode", "2", "--serial", "2", "t.dbf"],
     "ravelink upload: --serial and --mode both choose the link; give one of them"),
    ([RAVELINK, "upload", "--serial", "1", "--device", "d", "t.dbf"],
     "ravelink upload: --device names the handheld's directory for USB; a serial upload does "
     "not use it"),
    ([RAVELINK, "upload", "--serial-device", "/dev/ttyUSB0", "t.dbf"],
     "ravelink upload: --serial-device needs the serial link (--serial PORT)"),
    ([RAVELINK, "download", "--order-by", "DATA_ID", "t.dbf"],
     "ravelink download: --order-by applies to odbc table access only (--table-access odbc)"),
    ([RAVELINK, "download", "--table-access", "dbase", "--order-by=DATA_ID", "t.dbf"],
     "ravelink download: --order-by applies to odbc table access only (--table-access odbc)"),
    ([RAVELINK, "download", "--mode", "V", "--mode=2", "t.dbf"],
     "ravelink download: --mode given twice ('V' and '2')"),
    ([RAVELINK, "upload", "--serial", "0", "t.dbf"],
     "ravelink upload: bad value for --serial: '0' (ports start at 1: COM1 is 1)"),
    ([RAVELINK, "upload", "--serial=-1", "t.dbf"], "ravelink upload: bad value for --serial: '-1'"),
    ([RAVELINK, "upload", "--serial", "86", "t.dbf"],
     "ravelink upload: bad value for --serial: '86' (the mode rule reads it as USB, V)"),
    ([RAVELINK, "upload", "--serial", "A", "t.dbf"], "ravelink upload: bad value for --serial: 'A'"),
    ([RAVELINK, "check", "--serial", "0"],
     "ravelink check: bad value for --serial: '0' (a port from 1: COM1 is 1)"),
    ([RAVELINK, "check", "--serial-device", "/dev/ttyUSB0"],
     "ravelink check: --serial-device needs --serial PORT"),
    ([RAVELINK, "check", "--order-by", "DATA_ID", "t.dbf"],
     "ravelink check: --order-by applies to odbc table access only (--table-access odbc)"),
    ([RAVELINK, "check", "--table-access", "csv"],
     "ravelink check: --table-access takes dbase or odbc, not 'csv'"),
    ([RAVELINK, "check", "a.dbf", "b.dbf"],
     "ravelink check: only one table, please ('b.dbf' is a second)"),
    ([RAVELINK, "check", "--bogus"], "ravelink check: unknown option '--bogus'"),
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
     "ravelink inspect: --type takes kdata, index, tqdat, banben or dbf"),
    ([RAVELINK, "inspect", "--type", "kdata", os.path.join(FIXTURES, "device")],
     "ravelink inspect: --type does not apply to a directory ('%s')"
     % os.path.join(FIXTURES, "device")),
    ([RAVELINK, "inspect", "--csv", os.path.join(FIXTURES, "device")],
     "ravelink inspect: --csv takes one file"),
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
                 [RAVELINK, "check", "--help"], [HANDHELD, "--help"], [HANDHELD, "send", "--help"]]
        for args in helps:
            rc, out, err = run_piped(args, base_env())
            self.assertEqual(rc, 0, args)
            self.assertEqual(err, "", args)
            self.assertTrue(out.startswith("usage: "), args)
        for args in helps[:7]:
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


def text_field(data, column):
    """(offset in a record, width) of a .dbf image's field `column`."""
    offset, pos = 1, 32
    while data[pos] != 0x0D:
        name = data[pos:pos + 11].split(b"\0")[0].decode()
        if name == column:
            return offset, data[pos + 16]
        offset += data[pos + 16]
        pos += 32
    raise KeyError(column)


class UploadLineTest(unittest.TestCase):
    def test_the_line_says_when_the_tables_own_changes_were_kept(self):
        s = Scratch(self)
        rc, out, err = run_piped([RAVELINK, "download", "--device", s.handheld, "--work-dir",
                                  s.work, s.table], base_env())
        self.assertEqual(rc, 0, err)
        run_piped([HANDHELD, "read-all", s.handheld, "--seed=4", "--skip=0"], base_env())
        # The first consumer's name corrected on the host after the download.
        with open(s.table, "rb") as f:
            data = bytearray(f.read())
        offset, width = text_field(data, "CONS_NAME")
        at = struct.unpack_from("<H", data, 8)[0] + offset
        data[at:at + width] = b"Zhang Li".ljust(width)
        with open(s.table, "wb") as f:
            f.write(data)
        for _ in range(2):  # and again: the table still differs from the handheld's copy
            rc, out, err = run_piped([RAVELINK, "upload", "--device", s.handheld, "--work-dir",
                                      s.work, s.table], base_env())
            self.assertEqual(rc, 0, err)
            self.assertEqual(out, "merged 6 records into 8 rows of %s, keeping the changes made "
                                  "to it since the download\n" % s.table)
            with open(s.table, "rb") as f:
                self.assertEqual(f.read()[at:at + width], b"Zhang Li".ljust(width))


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
    def test_the_tool_says_what_is_wrong_before_the_call(self):
        """A handheld directory that is not set, not there or empty: the
        tool's two lines alone, nothing of the library's, and the call is not
        made (the work directory is not even made). A handheld with files
        (no version file, one the transfer refuses, nothing downloaded to
        it) speaks for itself: the library's message, and the table stays."""
        s = Scratch(self)
        empty = s.path("empty")
        os.mkdir(empty)
        strange = s.path("strange")
        os.mkdir(strange)
        with open(os.path.join(strange, "notes.txt"), "w") as f:
            f.write("x")
        old = s.path("old")
        shutil.copytree(s.handheld, old)
        with open(os.path.join(old, "banben.dat"), "wb") as f:
            f.write(b"K1.750\0")
        short = s.path("short")
        shutil.copytree(s.handheld, short)
        with open(os.path.join(short, "banben.dat"), "wb") as f:
            f.write(b"K1.760")  # no NUL: both transfers refuse it
        fresh = s.path("fresh")
        run_piped([HANDHELD, "init", fresh], base_env())
        nowhere = s.path("nowhere")
        set_hint = "ravelink: set --device DIR or H7720_DEVICE_DIR"
        cases = [
            ("download", None, ["ravelink: no handheld directory is set", set_hint]),
            ("upload", nowhere,
             ["ravelink: the handheld directory %s does not exist" % nowhere,
              set_hint + ", or for an emulated handheld run 'ravelink-handheld init %s'"
              % nowhere]),
            ("download", nowhere,
             ["ravelink: the handheld directory %s does not exist" % nowhere,
              set_hint + ", or for an emulated handheld run 'ravelink-handheld init %s'"
              % nowhere]),
            ("download", s.table,
             ["ravelink: the handheld directory %s is not a directory" % s.table, set_hint]),
            ("download", empty,
             ["ravelink: the handheld directory %s is empty (no banben.dat)" % empty,
              "ravelink: run 'ravelink-handheld init %s' for an emulated handheld, or mount the "
              "handheld there" % empty]),
            ("upload", empty,
             ["ravelink: the handheld directory %s is empty (no banben.dat)" % empty,
              "ravelink: run 'ravelink-handheld init %s' for an emulated handheld, or mount the "
              "handheld there" % empty]),
        ]
        with open(s.table, "rb") as f:
            before = f.read()
        for runner in (run_piped, run_in_terminal):
            for command, device, expected in cases:
                args = [RAVELINK, command, s.table]
                rc, out, err = runner(args, base_env(H7720_DEVICE_DIR=device,
                                                     RAVELINK_WORK_DIR=s.work))
                self.assertEqual(rc, 1, (command, device, err))
                lines = err.splitlines()
                self.assertEqual(len(lines), 2, (runner.__name__, command, device, lines))
                self.assertFalse([l for l in lines if l.startswith("Ravelink: ")], lines)
                if expected is not None:
                    self.assertEqual(lines, expected, (runner.__name__, command, device))
                self.assertFalse(os.path.exists(s.work), (command, device))
        for command, device in (("upload", strange), ("download", old), ("upload", short),
                                ("upload", fresh)):
            rc, out, err = run_piped([RAVELINK, command, s.table],
                                     base_env(H7720_DEVICE_DIR=device, RAVELINK_WORK_DIR=s.work))
            self.assertEqual(rc, 1, (command, device, err))
            self.assertTrue([l for l in err.splitlines() if l.startswith("Ravelink: ")],
                            (command, device, err))
        with open(s.table, "rb") as f:
            self.assertEqual(f.read(), before)

    def test_a_missing_table_is_said_once(self):
        s = Scratch(self)
        gone = s.path("gone.dbf")
        env = base_env(H7720_DEVICE_DIR=s.handheld, RAVELINK_WORK_DIR=s.work)
        for args in ([RAVELINK, "download", gone],
                     [RAVELINK, "upload", "--serial", "1", "--serial-device", s.path("tty"), gone]):
            for runner in (run_piped, run_in_terminal):
                rc, out, err = runner(args, env)
                self.assertEqual(rc, 1, args)
                self.assertEqual(err.splitlines(), ["ravelink: the table %s does not exist" % gone],
                                 (runner.__name__, args))
        # A USB upload puts the handheld's copy in place of a missing table.
        rc, out, err = run_piped([RAVELINK, "download", s.table], env)
        self.assertEqual(rc, 0, err)
        os.remove(s.table)
        rc, out, err = run_piped([RAVELINK, "upload", s.table], env)
        self.assertEqual(rc, 0, err)
        self.assertTrue(os.path.exists(s.table))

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
        self.assertEqual((rc, err), (0, ""))
        banben = os.path.join(s.handheld, "banben.dat")
        self.assertIn("%s: banben.dat, 7 bytes, reads 'K1.760' and a NUL (required: K1.760)"
                      % banben, out.splitlines())
        for name in ("index.dat", "kdata.dat", "tqdat.dat"):
            self.assertIn("%s: %s," % (os.path.join(s.handheld, name), name), out)
        # The directory itself: the same files in the same order.
        rc, from_dir, err = inspect(s.handheld)
        self.assertEqual((rc, err, from_dir), (0, "", out))
        missing = s.path("gone", "kdata.dat")
        rc, out, err = inspect("--json", *files, missing)
        self.assertEqual(rc, 1)
        docs = json.loads(out)
        self.assertEqual([d["file"] for d in docs], files + [missing])
        by_name = {os.path.basename(d["file"]): d for d in docs}
        version = by_name["banben.dat"]
        self.assertEqual((version["type"], version["length"], version["nul_offset"]),
                         ("banben", 7, 6))
        self.assertEqual(version["rows"][0]["values"], {"version": "K1.760"})
        for transfer in ("download", "upload"):
            self.assertEqual(version[transfer], {"accepted": True, "what": None, "message": None})
        self.assertEqual(docs[-1]["type"], "kdata")
        self.assertIn(missing, docs[-1]["error"]["what"])
        for name in ("index.dat", "tqdat.dat"):
            self.assertNotIn("error", by_name[name])
            self.assertTrue(by_name[name]["rows"])

    def test_a_directory_operand(self):
        """Only the files inspect knows, by name in any case, in name order;
        an array in JSON even for one; a directory with none is named."""
        s = Scratch(self)
        d = s.path("mixed")
        os.mkdir(d)
        shutil.copy(os.path.join(s.handheld, "tqdat.dat"), os.path.join(d, "TQDAT.DAT"))
        for other in ("notes.txt", ".h7720-unfinished", "table.dbf.ravelink-backup"):
            with open(os.path.join(d, other), "w") as f:
                f.write("x")
        os.mkdir(os.path.join(d, "kdata.dat"))  # a directory of a known name is no file
        rc, out, err = inspect("--json", d)
        self.assertEqual((rc, err), (0, ""))
        docs = json.loads(out)
        self.assertEqual([x["file"] for x in docs], [os.path.join(d, "TQDAT.DAT")])
        self.assertEqual(docs[0]["type"], "tqdat")
        rc, out, err = inspect(d, os.path.join(s.handheld, "index.dat"))
        self.assertEqual(rc, 0, err)
        self.assertLess(out.index("TQDAT.DAT"), out.index("index.dat"))
        empty = s.path("empty")
        os.mkdir(empty)
        for flags in ([], ["--json"]):
            rc, out, err = inspect(*flags, empty)
            self.assertEqual(rc, 1, flags)
            self.assertEqual(err.splitlines(), [
                "ravelink: inspect: %s: no file inspect knows (kdata.dat, index.dat, tqdat.dat, "
                "banben.dat or a .dbf)" % empty], flags)
        self.assertEqual(json.loads(out), [])

    def test_version_file_verdicts(self):
        """banben.dat decoded whatever it holds; exit 1 when a transfer
        would refuse it, with the transfer's reason and message."""
        s = Scratch(self)
        cases = [
            # bytes, download accepts, upload accepts, nul_offset, words of the refusal
            (b"K1.760\0", True, True, 6, None),
            (b"K1.760\0trailing", True, True, 6, None),
            (b"K1.760", False, False, None, "the download reads 7 bytes, the file has 6"),
            (b"K1.760X\0", True, False, 7, "the upload compares the text before the NUL, "
                                           "'K1.760X', with K1.760"),
            (b"K1.750\0", False, False, 6, "'K1.750', with K1.760"),
            (b"", False, False, None, "the file has 0"),
            (b"\xb0\xe6\0\0\0\0\0", False, False, 2, "'版'"),  # GBK
        ]
        path = s.path("banben.dat")
        for data, download, upload, nul, words in cases:
            with open(path, "wb") as f:
                f.write(data)
            rc, out, err = inspect("--json", path)
            self.assertEqual(rc, 0 if download and upload else 1, data)
            doc = json.loads(out)
            self.assertEqual((doc["download"]["accepted"], doc["upload"]["accepted"],
                              doc["nul_offset"], doc["length"]),
                             (download, upload, nul, len(data)), data)
            if words is None:
                self.assertEqual(err, "", data)
                continue
            self.assertEqual(len(err.splitlines()), 1, err)
            self.assertTrue(err.startswith("ravelink: inspect: %s: the " % path), err)
            self.assertIn(words, err, data)
            refused = doc["download"] if not download else doc["upload"]
            self.assertIn(refused["message"], ["版本文件长度不正确！", "版本号不正确！", "版本号效验不正确!"],
                          data)
        # Any name with --type, and the text form names both verdicts.
        other = s.path("version.bin")
        shutil.copy(path, other)
        rc, out, err = inspect("--type", "banben", other)
        self.assertEqual(rc, 1)
        rows = [line.split()[:2] for line in out.splitlines()[3:]]
        self.assertEqual(rows, [["download", "refused"], ["upload", "refused"]])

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


def small_dbf(path, fields, records, language_driver=0):
    """Writes a dBase III table: fields [(name, type, width)], records
    [[bytes per field]], values space-padded."""
    header_length = 32 + 32 * len(fields) + 1
    record_length = 1 + sum(w for _, _, w in fields)
    out = bytearray(struct.pack("<BBBBIHH", 0x03, 126, 1, 1, len(records), header_length,
                                record_length))
    out += bytes(17) + bytes([language_driver]) + bytes(2)
    for name, kind, width in fields:
        out += name.encode("ascii").ljust(11, b"\0") + kind.encode("ascii") + bytes(4)
        out += bytes([width, 0]) + bytes(14)
    out += b"\r"
    for values in records:
        out += b" " + b"".join(v.ljust(w, b" ") for v, (_, _, w) in zip(values, fields))
    out += b"\x1a"
    with open(path, "wb") as f:
        f.write(out)


class InspectCodePageTest(unittest.TestCase):
    """A table's texts are read in its code page, as the download reads
    them: the .cpg file, else the language driver; a .cpg naming no known
    code page is refused as the library refuses it."""

    def test_texts_in_the_tables_code_page(self):
        s = Scratch(self)
        fields = [("CONS_NO", "C", 8), ("CONS_NAME", "C", 12)]
        utf8 = s.path("utf8.dbf")
        small_dbf(utf8, fields, [[b"0001", "张伟".encode("utf-8")], [b"0002", "café".encode("utf-8")]])
        latin = s.path("latin.dbf")
        small_dbf(latin, fields, [[b"0001", "café".encode("cp1252")]], language_driver=0x03)
        cases = [
            # table, .cpg text (None: no file), names shown, code page
            (utf8, "UTF-8", ["张伟", "café"], 65001),
            (utf8, "utf-8\r\n", ["张伟", "café"], 65001),
            (utf8, "65001", ["张伟", "café"], 65001),
            (latin, None, ["café"], 1252),  # the language driver
            (latin, "LDID/3", ["café"], 1252),
        ]
        for table, cpg, names, code_page in cases:
            cpg_path = table[:-4] + ".cpg"
            if os.path.exists(cpg_path):
                os.remove(cpg_path)
            if cpg is not None:
                with open(cpg_path, "w", newline="") as f:
                    f.write(cpg)
            rc, out, err = inspect("--json", table)
            self.assertEqual((rc, err), (0, ""), (table, cpg))
            doc = json.loads(out)
            self.assertEqual(doc["code_page"], code_page, (table, cpg))
            self.assertEqual([r["values"]["CONS_NAME"] for r in doc["rows"]], names, (table, cpg))
            rc, out, err = inspect("--csv", table)
            self.assertEqual([line.split(",")[2] for line in out.splitlines()[1:]], names)
            rc, out, err = inspect(table)
            self.assertIn("code page %d (%s)" % (code_page, "language driver" if cpg is None
                                                 else ".cpg file"), out.splitlines()[0])
        # Without its .cpg file the UTF-8 table reads as GBK: not the names.
        os.remove(s.path("utf8.cpg"))
        rc, out, err = inspect("--json", utf8)
        self.assertEqual(rc, 0, err)
        self.assertNotEqual(json.loads(out)["rows"][0]["values"]["CONS_NAME"], "张伟")
        # Standard input has no .cpg file beside it; its language driver counts.
        with open(latin, "rb") as f:
            rc, out, err = inspect("--json", "--type", "dbf", "-", stdin=f.read())
        self.assertEqual(json.loads(out)["rows"][0]["values"]["CONS_NAME"], "café")

    def test_an_unknown_code_page_is_refused(self):
        s = Scratch(self)
        table = s.path("t.dbf")
        shutil.copy(os.path.join(FIXTURES, "table.dbf"), table)
        with open(s.path("t.cpg"), "w") as f:
            f.write("KLINGON")
        rc, out, err = inspect(table)
        self.assertEqual(rc, 1)
        self.assertEqual(out, "")
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertIn("names no known code page ('KLINGON')", err)
        rc, out, err = inspect("--json", table, os.path.join(s.handheld, "tqdat.dat"))
        self.assertEqual(rc, 1)
        refused, other = json.loads(out)
        self.assertEqual(list(refused), ["file", "type", "ravelink_version", "error"])
        self.assertEqual(list(refused["error"]), ["what"])  # the fault is in no byte of it
        self.assertIn("no known code page", refused["error"]["what"])
        self.assertNotIn("error", other)


class InspectJsonUtf8Test(unittest.TestCase):
    def test_the_document_is_utf8_whatever_the_bytes(self):
        """Field type bytes from 0x80, a field name and texts that are not
        GBK, a file name that is not UTF-8: strict UTF-8 all the same, and a
        type byte comes back as the code of its character."""
        s = Scratch(self)
        with open(os.path.join(FIXTURES, "table.dbf"), "rb") as f:
            table = bytearray(f.read())
        table[32 + 11] = 0xC3   # DATA_ID's type byte
        table[64 + 11] = 0x85   # APP_NO's: a C1 control character
        table[32] = 0xFF        # DATA_ID's name: no GBK
        name = os.fsencode(s.dir) + b"/\xff\xfe.dbf"
        with open(name, "wb") as f:
            f.write(table)
        kdata = bytearray(open(os.path.join(s.handheld, "kdata.dat"), "rb").read())
        kdata[CONS_NAME[0]:CONS_NAME[0] + 3] = b"\xff\x80\xc3"
        with open(os.path.join(s.handheld, "kdata.dat"), "wb") as f:
            f.write(kdata)
        r = subprocess.run([RAVELINK.encode(), "inspect", "--json", name,
                            os.path.join(s.handheld, "kdata.dat").encode()],
                           capture_output=True, env=base_env())
        self.assertEqual(r.returncode, 0, r.stderr)
        dbf_doc, kdata_doc = json.loads(r.stdout.decode("utf-8", errors="strict"))
        types = [f["type"] for f in dbf_doc["schema"]]
        self.assertEqual((ord(types[0]), ord(types[1]), types[2]), (0xC3, 0x85, "C"))
        self.assertIn(b'"type":"\\u0085"', r.stdout)  # a control character as an escape
        self.assertTrue(dbf_doc["schema"][0]["name"].startswith("\ufffd"))
        self.assertTrue(dbf_doc["file"].endswith(".dbf"))
        self.assertIn("\ufffd", kdata_doc["rows"][0]["values"]["CONS_NAME"])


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
        files = [os.path.join(s.handheld, n)
                 for n in ("kdata.dat", "index.dat", "tqdat.dat", "banben.dat")]
        files.append(os.path.join(FIXTURES, "table.dbf"))
        rc, out, err = inspect("--json", *files)
        self.assertEqual(rc, 0, err)
        produced = {}
        for obj in json.loads(out):
            t = obj["type"]
            if t == "banben":
                produced["banben verdict"] = sorted(set(obj["download"]) | set(obj["upload"]))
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
        unknown = s.path("notes.txt")
        with open(unknown, "w") as f:
            f.write("x")
        rc, out, err = inspect("--json", damaged, s.path("gone", "tqdat.dat"), unknown)
        self.assertEqual(rc, 1)
        objects = json.loads(out)
        for obj in objects:
            self.assertEqual(list(obj), doc["every file object"] + ["error"])
        self.assertEqual(sorted(objects[0]["error"]), sorted(doc["error object"]))
        for obj in objects[1:]:
            self.assertEqual(list(obj["error"]), ["what"])
        self.assertIsNone(objects[2]["type"])
        # `ravelink check --json`: its document and entries, and every check
        # it names is one the document lists.
        env = base_env(H7720_DEVICE_DIR=s.handheld, RAVELINK_WORK_DIR=s.work)
        r = subprocess.run([RAVELINK, "check", "--json", s.table], env=env, capture_output=True)
        self.assertEqual(r.returncode, 0, r.stdout)
        report = json.loads(r.stdout.decode("utf-8"))
        produced["check document"] = list(report)
        produced["check entry"] = sorted({k for e in report["checks"] for k in e})
        self.assertEqual(list(report), doc["check document"])
        self.assertEqual(produced["check entry"], sorted(doc["check entry"]))
        with open(os.path.join(SRC, "docs", "json-output.md"), encoding="utf-8") as f:
            row = next(l for l in f if l.startswith("| `check` |"))
        listed = re.findall(r"`(\w+)`", row.split("|")[2])
        for entry in report["checks"]:
            self.assertIn(entry["check"], listed)
        self.assertEqual(set(doc) - set(produced),
                         {"every file object", "error object"})


if __name__ == "__main__":
    unittest.main()
