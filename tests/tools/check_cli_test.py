#!/usr/bin/python3
"""`ravelink check` against the built binaries (RAVELINK_BIN_DIR): the demo's
set-up passes (dBase, SQLite ODBC, a serial port), each problem a call would
meet is named by its own check with what to do, and no check changes a file
of the site, whatever it finds."""

import fcntl
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from cli_cases_test import base_env
from tools_cli_test import Peers

BIN = os.environ["RAVELINK_BIN_DIR"]
SRC = os.environ["RAVELINK_SOURCE_DIR"]
RAVELINK = os.path.join(BIN, "ravelink")
HANDHELD = os.path.join(BIN, "ravelink-handheld")
MAKE_TABLE = os.path.join(SRC, "tools", "demo", "make_sample_table.py")
LOAD_TABLE = os.path.join(SRC, "tests", "table", "odbc", "load_table.py")


def sqlite_driver():
    arch = subprocess.run(["gcc", "-print-multiarch"], capture_output=True, text=True).stdout
    path = "/usr/lib/%s/odbc/libsqlite3odbc.so" % (arch.strip() or "x86_64-linux-gnu")
    return path if os.path.exists(path) else None


class Site:
    """The demo's set-up in a temporary directory: a sample table, an empty
    handheld made by `ravelink-handheld init`, a work directory of mode
    0700; with `odbc` the table in SQLite too, reached as the data source
    "tesmer" (as `tools/demo/demo.sh --odbc` sets it up)."""

    def __init__(self, test, odbc=False):
        self.root = tempfile.mkdtemp(prefix="ravelink-check-")
        test.addCleanup(shutil.rmtree, self.root, True)
        self.table = self.path("table.dbf")
        subprocess.run([sys.executable, MAKE_TABLE, self.table, "--consumers", "40",
                        "--seed", "7"], check=True, capture_output=True)
        self.handheld = self.path("handheld")
        subprocess.run([HANDHELD, "init", self.handheld], check=True, capture_output=True)
        self.work = self.path("work")
        os.mkdir(self.work, 0o700)
        self.env = base_env(H7720_DEVICE_DIR=self.handheld, RAVELINK_WORK_DIR=self.work)
        self.args = [self.table]
        if odbc:
            db = self.path("tesmer.db")
            subprocess.run([sys.executable, LOAD_TABLE, "sqlite", db, "table", self.table],
                           check=True, capture_output=True)
            os.mkdir(self.path("odbc"))
            with open(self.path("odbc", "odbcinst.ini"), "w") as f:
                f.write("[SQLite3]\nDriver=%s\n" % sqlite_driver())
            with open(self.path("odbc", "odbc.ini"), "w") as f:
                f.write("[tesmer]\nDriver=SQLite3\nDatabase=%s\nNoCreat=1\n" % db)
            os.remove(self.table)  # the table lives only in the data source
            # The drivers keep memory of every connection to the end of the
            # process: no leak check (as for the ODBC tests).
            self.env.update(ODBCSYSINI=self.path("odbc"), ODBCINI=self.path("odbc", "odbc.ini"),
                            ASAN_OPTIONS="detect_leaks=0")
            self.args = ["--table-access", "odbc", self.path("data", "table.dbf")]

    def path(self, *names):
        return os.path.join(self.root, *names)

    def snapshot(self):
        """Every entry under the site with its kind, mode, size, time of
        change and contents."""
        entries = {}
        for top, dirs, files in os.walk(self.root):
            for name in dirs + files:
                p = os.path.join(top, name)
                st = os.lstat(p)
                digest = None
                if os.path.isfile(p) and not os.path.islink(p):
                    with open(p, "rb") as f:
                        digest = hashlib.sha256(f.read()).hexdigest()
                entries[os.path.relpath(p, self.root)] = (st.st_mode, st.st_size,
                                                          st.st_mtime_ns, digest)
        return entries

    def check(self, *extra, args=None, env=None):
        """Runs the check as text and as JSON; returns (status, text, report)."""
        command = [RAVELINK, "check", *extra, *(self.args if args is None else args)]
        e = env or self.env
        text = subprocess.run(command, env=e, capture_output=True, timeout=120)
        as_json = subprocess.run(command + ["--json"], env=e, capture_output=True, timeout=120)
        if text.returncode != as_json.returncode:
            raise AssertionError("text and JSON disagree: %d, %d"
                                 % (text.returncode, as_json.returncode))
        return (text.returncode, text.stdout.decode("utf-8"),
                json.loads(as_json.stdout.decode("utf-8")))


def statuses(report):
    return {c["check"]: c["status"] for c in report["checks"]}


class DemoSetUpTest(unittest.TestCase):
    def assert_all_hold(self, site, status, text, report):
        self.assertEqual(status, 0, text)
        self.assertTrue(report["ok"])
        self.assertEqual(text.splitlines()[-1], "every check holds")
        for c in report["checks"]:
            self.assertIn(c["status"], ("ok", "note"), c)
            self.assertIsNone(c["hint"], c)

    def test_the_demos_set_up_passes_and_nothing_changes(self):
        site = Site(self)
        before = site.snapshot()
        status, text, report = site.check()
        self.assert_all_hold(site, status, text, report)
        self.assertEqual([c["check"] for c in report["checks"]],
                         ["settings", "work_dir", "work_dir_lock", "usb_library",
                          "serial_library", "handheld_dir", "handheld_version", "handheld_work",
                          "table_location", "table_code_page", "table", "table_dir",
                          "work_dir_room"])
        checks = {c["check"]: c for c in report["checks"]}
        self.assertIn("40 consumers", checks["table"]["what"])
        self.assertIn(os.path.join(BIN, "libh7720.so"), checks["usb_library"]["what"])
        self.assertIn("'K1.760' and a NUL", checks["handheld_version"]["what"])
        self.assertEqual(checks["handheld_work"]["status"], "note")
        # One line per check in the text form, the same words.
        lines = text.splitlines()[:-1]
        self.assertEqual(len(lines), len(report["checks"]))
        for line, c in zip(lines, report["checks"]):
            self.assertEqual(line.split()[0], "ok" if c["status"] == "ok" else c["status"])
            self.assertIn(c["name"] + ": " + c["what"], line)
        self.assertEqual(site.snapshot(), before)
        # A work directory not made yet is not made by the check.
        os.rmdir(site.work)
        status, text, report = site.check()
        self.assertEqual(status, 0, text)
        self.assertIn("does not exist yet", {c["check"]: c for c in report["checks"]}
                      ["work_dir"]["what"])
        self.assertFalse(os.path.exists(site.work))
        # After a download the handheld holds work to bring back.
        os.mkdir(site.work, 0o700)
        subprocess.run([RAVELINK, "download", site.table], env=site.env, check=True,
                       capture_output=True)
        status, text, report = site.check()
        self.assertEqual(status, 0, text)
        self.assertNotIn("handheld_work", statuses(report))

    @unittest.skipUnless(sqlite_driver(), "needs SQLite ODBC")
    def test_the_demos_odbc_set_up_passes(self):
        site = Site(self, odbc=True)
        before = site.snapshot()
        status, text, report = site.check()
        self.assert_all_hold(site, status, text, report)
        checks = {c["check"]: c for c in report["checks"]}
        for name in ("odbc_data_source", "odbc_connection", "odbc_table", "odbc_order",
                     "odbc_row_identity", "table"):
            self.assertEqual(checks[name]["status"], "ok", name)
        self.assertNotIn("table_code_page", checks)
        self.assertIn("SQLite", checks["odbc_connection"]["what"])
        self.assertEqual(checks["odbc_row_identity"]["what"], "SQLite's row id (rowid)")
        self.assertIn("40 consumers", checks["table"]["what"])
        status, text, report = site.check("--order-by", "DATA_ID")
        self.assertEqual(status, 0, text)
        self.assertIn("DATA_ID", {c["check"]: c for c in report["checks"]}["odbc_order"]["what"])
        self.assertEqual(site.snapshot(), before)

    @unittest.skipUnless(shutil.which("socat"), "needs socat")
    def test_with_a_serial_port(self):
        site = Site(self)
        peers = Peers(self, site.root)
        before = site.snapshot()
        status, text, report = site.check("--serial", "1", "--serial-device", peers.b)
        self.assertEqual(status, 0, text)
        checks = {c["check"]: c for c in report["checks"]}
        self.assertEqual(checks["serial_port"]["status"], "ok")
        self.assertIn("COM1 (%s) opens" % peers.b, checks["serial_port"]["what"])
        self.assertEqual(site.snapshot(), before)
        # %d stands for the port, as the serial library reads it.
        pattern = os.path.join(os.path.dirname(peers.b), "tty%d")
        os.symlink(peers.b, pattern.replace("%d", "3"))
        status, text, report = site.check("--serial", "3", "--serial-device", pattern)
        self.assertEqual(status, 0, text)


class ForeignLibraryTest(unittest.TestCase):
    def test_a_sites_own_usb_library_is_left_to_speak_for_itself(self):
        """A libh7720.so from elsewhere than beside the tool (here found on
        LD_LIBRARY_PATH) is not ours: H7720_DEVICE_DIR means nothing to it,
        so neither check nor download judges the handheld's directory."""
        site = Site(self)
        elsewhere = site.path("bin")
        os.mkdir(elsewhere)
        tool = os.path.join(elsewhere, "ravelink")
        shutil.copy(RAVELINK, tool)
        env = dict(site.env, LD_LIBRARY_PATH=BIN)
        env.pop("H7720_DEVICE_DIR")
        r = subprocess.run([tool, "check", "--json", site.table], env=env, capture_output=True)
        report = json.loads(r.stdout.decode("utf-8"))
        checks = {c["check"]: c for c in report["checks"]}
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertIn(os.path.join(BIN, "libh7720.so"), checks["usb_library"]["what"])
        self.assertIn("not one of ours", checks["usb_library"]["what"])
        self.assertEqual(checks["handheld_dir"]["status"], "note")
        self.assertNotIn("handheld_version", checks)
        r = subprocess.run([tool, "download", site.table], env=env, capture_output=True)
        self.assertEqual(r.returncode, 1)
        self.assertTrue(r.stderr.decode("utf-8").startswith("Ravelink: "), r.stderr)


class ProblemsTest(unittest.TestCase):
    def test_each_problem_is_named_by_its_check(self):
        def unset_device(site):
            site.env.pop("H7720_DEVICE_DIR")

        def missing_device(site):
            site.env["H7720_DEVICE_DIR"] = site.path("nowhere")

        def empty_device(site):
            os.mkdir(site.path("empty"))
            site.env["H7720_DEVICE_DIR"] = site.path("empty")

        def version(data):
            def change(site):
                with open(os.path.join(site.handheld, "banben.dat"), "wb") as f:
                    f.write(data)
            return change

        def missing_table(site):
            site.args = [site.path("gone.dbf")]

        def table_at_work_file(site):
            shutil.copy(site.table, os.path.join(site.work, "DataBase.dbf"))
            site.args = [os.path.join(site.work, "DataBase.dbf")]

        def unknown_code_page(site):
            with open(site.path("table.cpg"), "w") as f:
                f.write("KLINGON")

        def group_writable_work_dir(site):
            os.chmod(site.work, 0o770)

        def held_lock(site):
            f = open(os.path.join(site.work, "ravelink.lock"), "w")
            fcntl.flock(f, fcntl.LOCK_EX)
            self.addCleanup(f.close)

        def unknown_data_source(site):
            # The system's odbc.ini lies in ODBCSYSINI too: neither has "tesmer".
            os.mkdir(site.path("other"))
            shutil.copy(site.path("odbc", "odbcinst.ini"), site.path("other"))
            with open(site.path("other", "odbc.ini"), "w") as f:
                f.write("[another]\nDriver=SQLite3\nDatabase=%s\n" % site.path("tesmer.db"))
            site.env.update(ODBCSYSINI=site.path("other"), ODBCINI=site.path("other", "odbc.ini"))

        def bad_ordering_column(site):
            site.args = ["--order-by", "NOPE"] + site.args

        def table_not_in_data_source(site):
            site.args = ["--table-access", "odbc", site.path("data", "nosuch.dbf")]

        def serial_port_missing(site):
            site.args = ["--serial", "1", "--serial-device", site.path("ttyUSB0")] + site.args

        cases = [
            # label, odbc, change, the checks that fail, words of the first one's finding
            ("no handheld directory set", False, unset_device, ["handheld_dir"],
             "no handheld directory is set"),
            ("a missing handheld directory", False, missing_device, ["handheld_dir"],
             "does not exist"),
            ("an empty handheld directory", False, empty_device, ["handheld_dir"], "is empty"),
            ("a bad version file", False, version(b"K1.750\0"), ["handheld_version"],
             "'K1.750'"),
            ("a version file without its NUL", False, version(b"K1.760"), ["handheld_version"],
             "without a NUL"),
            ("a missing table", False, missing_table, ["table"], "No such file or directory"),
            ("a table at a work-file path", False, table_at_work_file, ["table_location"],
             "is the work file"),
            ("a code page the library refuses", False, unknown_code_page,
             ["table_code_page", "table"], "names no known code page ('KLINGON')"),
            ("a work directory others may write", False, group_writable_work_dir, ["work_dir"],
             "writable by its group (mode 0770)"),
            ("a work directory a call holds", False, held_lock, ["work_dir_lock"],
             "held by a call"),
            ("a serial port that is not there", False, serial_port_missing, ["serial_port"],
             "cannot open COM1"),
            ("an unknown data source", True, unknown_data_source, ["odbc_data_source"],
             'no data source "tesmer"'),
            ("a bad ordering column", True, bad_ordering_column, ["odbc_order"], "NOPE"),
            ("a table the data source lacks", True, table_not_in_data_source, ["odbc_table"],
             "nosuch"),
        ]
        for label, odbc, change, failing, words in cases:
            if odbc and not sqlite_driver():
                continue
            with self.subTest(label):
                site = Site(self, odbc=odbc)
                change(site)
                before = site.snapshot()
                status, text, report = site.check()
                self.assertEqual(status, 1, text)
                self.assertFalse(report["ok"])
                failed = [c for c in report["checks"] if c["status"] == "failed"]
                self.assertEqual([c["check"] for c in failed], failing, text)
                self.assertIn(words, failed[0]["what"])
                for c in failed:
                    self.assertTrue(c["hint"], c)
                    line = next(l for l in text.splitlines()
                                if l.startswith("FAILED ") and c["name"] + ": " in l)
                    self.assertIn("; to fix: " + c["hint"], line)
                self.assertEqual(text.splitlines()[-1], "%d of %d checks failed"
                                 % (len(failing), len(report["checks"])))
                self.assertEqual(site.snapshot(), before, label)
                # What depends on a failed step is skipped, not failed.
                if failing == ["odbc_data_source"]:
                    self.assertEqual(statuses(report)["table"], "skipped")
                if failing == ["handheld_dir"]:
                    self.assertEqual(statuses(report)["handheld_version"], "skipped")

    def test_hints_say_what_to_do(self):
        site = Site(self)
        os.mkdir(site.path("empty"))
        site.env["H7720_DEVICE_DIR"] = site.path("empty")
        status, text, report = site.check()
        hint = {c["check"]: c for c in report["checks"]}["handheld_dir"]["hint"]
        self.assertIn("ravelink-handheld init %s" % site.path("empty"), hint)
        site.env["H7720_DEVICE_DIR"] = site.path("nowhere")
        status, text, report = site.check()
        hint = {c["check"]: c for c in report["checks"]}["handheld_dir"]["hint"]
        self.assertIn("--device DIR or H7720_DEVICE_DIR", hint)


if __name__ == "__main__":
    unittest.main()
