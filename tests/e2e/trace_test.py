"""End to end through the exports with RAVELINK_TRACE: a download and an
upload over a dBase table and over SQLite ODBC each leave a trace holding
every call of the handheld's USB library, every SQL statement (checked
against the ODBC driver manager's own trace of the same call) and every
phase; texts are escaped; no setting means no trace; a trace file that
cannot be opened is one message and the call still succeeds.

usage: trace_test.py [-v]   (RAVELINK_LIB, RAVELINK_SQLITE_ODBC_DRIVER from CTest)"""

import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import dbf_tables  # noqa: E402
import odbc_round_trip_test as ort  # noqa: E402
import round_trip_test as rt  # noqa: E402

LIB = os.environ.get("RAVELINK_LIB", "")
SQLITE_DRIVER = os.environ.get("RAVELINK_SQLITE_ODBC_DRIVER", "")

LINE = re.compile(r"^(\d+\.\d{3}) (\d+) (call|phase|device|library|file|sql|rows|message) (.*)$")
DOWNLOAD_PHASES = ["open", "counting pass", "building pass", "files written", "transfer"]
UPLOAD_PHASES = ["fetch", "check", "merge", "commit"]
WORK_FILES = ["kdata.dat", "index.dat", "tqdat.dat", "DataBase.dbf"]


def parse(text):
    """The trace's lines as (ms, thread, kind, details); fails on any other."""
    out = []
    for line in text.splitlines():
        m = LINE.match(line)
        if not m:
            raise AssertionError("not a trace line: %r" % line)
        out.append((float(m.group(1)), int(m.group(2)), m.group(3), m.group(4)))
    return out


def details(lines, kind):
    return [d for _, _, k, d in lines if k == kind]


def odbc_statements(log):
    """The statement texts that the driver manager's trace shows prepared or
    run directly (SQLPrepareW, SQLExecDirectW), in order. It cuts long ones
    short ("..."): those are their beginnings."""
    out = []
    entry = False
    for line in log.splitlines():
        if re.match(r"^\[ODBC\]\[\d+\]\[[\d.]+\]\[", line):
            entry = re.search(r"\[(SQLPrepareW?|SQLExecDirectW?)\.c\]", line) is not None
            continue
        if entry and "SQL = [" in line:
            text = re.sub(r"\]\[length = .*$", "", line.split("SQL = [", 1)[1])
            out.append(text)
            entry = False
    return out


@unittest.skipUnless(LIB, "RAVELINK_LIB not set")
class TraceTest(unittest.TestCase):
    def setUp(self):
        self.env = rt.Env()
        self.addCleanup(self.env.close)
        self.trace = os.path.join(self.env.root, "trace.log")

    def read_trace(self):
        with open(self.trace, "rb") as f:
            data = f.read()
        # Printable ASCII only: every outside byte is escaped.
        self.assertTrue(all(0x20 <= b < 0x7f or b == 0x0a for b in data), data)
        return parse(data.decode("ascii"))

    def call(self, export, extra=None):
        vars_ = {"RAVELINK_TRACE": self.trace}
        vars_.update(extra or {})
        code, err = self.env.call(export, 86, vars_)
        self.assertEqual(code, 1, err)
        return err

    def assert_call(self, lines, name, phases):
        calls = details(lines, "call")
        self.assertTrue(calls[0].startswith(name + " begin mode=86 table="), calls)
        self.assertRegex(calls[-1], r"^%s end result=1 \d+\.\d{3} ms$" % name)
        self.assertEqual(len({t for _, t, _, _ in lines}), 1, "every step on the calling thread")
        times = [ms for ms, _, _, _ in lines]
        self.assertEqual(times, sorted(times))
        begun = [d[len("begin "):] for d in details(lines, "phase") if d.startswith("begin ")]
        ended = [re.sub(r" \d+\.\d{3} ms$", "", d[len("end "):])
                 for d in details(lines, "phase") if d.startswith("end ")]
        for p in phases:
            self.assertIn(p, begun)
            self.assertIn(p, ended)

    def assert_download_device_calls(self, lines):
        device = details(lines, "device")
        sent = [re.search(r'dev="([^"]*)"', d).group(1) for d in device
                if d.startswith("PCFileCopyToDev(")]
        self.assertEqual(sent, WORK_FILES)
        self.assertTrue(all(d.endswith(") = 0") for d in device if "CopyToDev(" in d), device)
        fetched = [d for d in device if d.startswith("DevFileCopyToPC(")]
        self.assertEqual(len(fetched), 1)
        self.assertIn('dev="banben.dat"', fetched[0])
        # Each lookup of the handheld's list is the count, then its entries.
        nums = [i for i, d in enumerate(device) if d.startswith("GetFileNum()")]
        self.assertEqual(len(nums), 1 + 2 * len(WORK_FILES))
        for i in nums:
            self.assertTrue(device[i + 1].startswith("GetFileInfo(first=0) = 0 "), device[i + 1])
        self.assertIn('"kdata.dat":%d' % len(self.env.device_file("kdata.dat")), device[-1])
        for name in ("kdata.dat", "index.dat", "tqdat.dat"):
            self.assertIn('open create "%s" ok' % os.path.join(self.env.work, name),
                          details(lines, "file"))
            self.assertIn('delete "%s" ok' % os.path.join(self.env.work, name),
                          details(lines, "file"))

    def assert_upload_device_calls(self, lines):
        device = details(lines, "device")
        fetched = [re.search(r'dev="([^"]*)"', d).group(1) for d in device
                   if d.startswith("DevFileCopyToPC(")]
        self.assertEqual(fetched, ["banben.dat", "kdata.dat", "DataBase.dbf"])
        self.assertEqual([d for d in device if "CopyToDev(" in d or "DelDevFile" in d], [])

    def enter_results(self):
        results = rt.enter_results(self.env.device_file("kdata.dat"))
        with open(os.path.join(self.env.device, "kdata.dat"), "wb") as f:
            f.write(results)

    def test_download_and_upload_over_dbase(self):
        self.call("TxSendDataFromDbf")
        lines = self.read_trace()
        self.assert_call(lines, "download", DOWNLOAD_PHASES)
        self.assert_download_device_calls(lines)
        self.assertIn('open read-write "%s" ok' % self.env.table, details(lines, "file"))
        self.assertEqual(details(lines, "sql"), [])

        self.enter_results()
        self.call("TxGetDataToDbf")
        lines = self.read_trace()
        # Appended: the download's call is still there, the upload's after it.
        calls = details(lines, "call")
        self.assertEqual([c.split(" ")[:2] for c in calls],
                         [["download", "begin"], ["download", "end"],
                          ["upload", "begin"], ["upload", "end"]])
        upload = lines[[i for i, l in enumerate(lines) if l[3].startswith("upload begin")][0]:]
        self.assert_call(upload, "upload", UPLOAD_PHASES)
        self.assert_upload_device_calls(upload)
        files = details(upload, "file")
        prepared = [f for f in files if f.startswith("prepare-replacement ")]
        self.assertEqual(len(prepared), 1, files)
        self.assertIn('-> "%s" ok copy ' % self.env.table, prepared[0])
        copy = re.search(r' copy ("[^"]*")$', prepared[0]).group(1)
        self.assertIn("commit %s ok" % copy, files)

    @unittest.skipUnless(SQLITE_DRIVER, "the SQLite ODBC driver is not set")
    def test_download_and_upload_over_sqlite_odbc(self):
        os.remove(self.env.table)  # the table lives only in the data source
        self.env.table = os.path.join(self.env.root, "data", "CB0905.DBF")
        source = ort.Source(self.env, "sqlite", ort.ROWS)
        self.addCleanup(source.close)
        # The driver manager's own trace of the same calls.
        odbc_log = os.path.join(self.env.root, "odbc.log")
        ini = os.path.join(os.path.dirname(source.env_vars["ODBCINI"]), "odbcinst.ini")
        with open(ini, "a") as f:
            f.write("[ODBC]\nTrace=Yes\nTraceFile=%s\n" % odbc_log)

        self.call("TxSendDataFromDbf", source.env_vars)
        lines = self.read_trace()
        self.assert_call(lines, "download", DOWNLOAD_PHASES)
        self.assert_download_device_calls(lines)
        sql = details(lines, "sql")
        selects = [s for s in sql if s.startswith("prepare SELECT") and "cb0905" in s]
        self.assertTrue(selects, sql)
        fetched = [int(d.split(" ")[1]) for d in details(lines, "rows") if d.startswith("fetched")]
        self.assertIn(len(ort.ROWS), fetched)
        self.assert_each_statement(sql, odbc_log)

        self.enter_results()
        os.remove(odbc_log)
        os.remove(self.trace)
        self.call("TxGetDataToDbf", source.env_vars)
        lines = self.read_trace()
        self.assert_call(lines, "upload", UPLOAD_PHASES)
        self.assert_upload_device_calls(lines)
        sql = details(lines, "sql")
        self.assertTrue([s for s in sql if "UPDATE" in s], sql)
        self.assertIn("commit ok", sql)
        updated = [int(d.split(" ")[1]) for d in details(lines, "rows") if d.startswith("updated")]
        self.assertTrue(updated, details(lines, "rows"))
        self.assertTrue(all(n >= 1 for n in updated), updated)
        self.assert_each_statement(sql, odbc_log)

    def assert_each_statement(self, sql, odbc_log):
        with open(odbc_log, "rb") as f:
            theirs = odbc_statements(f.read().decode("utf-8", "replace"))
        self.assertTrue(theirs, "the driver manager traced no statement")
        ours = [s.split(" ", 1)[1] for s in sql if s.startswith(("prepare ", "exec "))]
        self.assertEqual(len(ours), len(theirs), (ours, theirs))
        for mine, seen in zip(ours, theirs):
            if seen.endswith("..."):
                self.assertTrue(mine.startswith(seen[:-3]), (mine, seen))
            else:
                self.assertEqual(mine, seen)

    def test_texts_are_escaped(self):
        # A table path with GBK bytes and a control byte ("表\x01.dbf").
        table = os.path.join(self.env.root, "表\x01.dbf")
        os.rename(self.env.table, table.encode("gbk"))
        self.env.table = table
        self.call("TxSendDataFromDbf")
        lines = self.read_trace()
        self.assertTrue(details(lines, "call")[0].endswith('\\xb1\\xed\\x01.dbf"'),
                        details(lines, "call")[0])
        self.assertIn('dev="DataBase.dbf"', "".join(details(lines, "device")))
        # The library's progress texts are GBK: "数据..." as bytes.
        self.assertIn('progress="\\xca\\xfd\\xbe\\xdd', "".join(details(lines, "device")))

    def test_no_setting_no_trace(self):
        for extra in ({}, {"RAVELINK_TRACE": ""}):
            with self.subTest(extra=extra):
                before = sorted(os.listdir(self.env.root))
                code, err = self.env.call("TxSendDataFromDbf", 86, extra)
                self.assertEqual(code, 1, err)
                self.assertEqual(err, "")
                self.assertEqual(sorted(os.listdir(self.env.root)), before)

    def test_trace_to_standard_error(self):
        code, err = self.env.call("TxSendDataFromDbf", 86, {"RAVELINK_TRACE": "-"})
        self.assertEqual(code, 1, err)
        lines = parse(err)
        self.assert_call(lines, "download", DOWNLOAD_PHASES)

    def test_unwritable_trace_file_is_one_message_and_the_call_succeeds(self):
        for target in (os.path.join(self.env.root, "no-such-dir", "trace.log"),
                       os.path.join(self.env.root, "device")):  # a directory
            with self.subTest(target=target):
                code, err = self.env.call("TxSendDataFromDbf", 86, {"RAVELINK_TRACE": target})
                self.assertEqual(code, 1, err)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertIn("cannot open the trace file " + target, err)
                self.assertEqual(self.env.device_file("kdata.dat")[:0], b"")
        self.assertFalse(os.path.exists(os.path.join(self.env.root, "no-such-dir")))


if __name__ == "__main__":
    unittest.main()
