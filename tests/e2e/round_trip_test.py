"""End to end through the exports: a ctypes host downloads a table to a
device directory served by the real libh7720.so, a meter reader's results
are written into the handheld's kdata.dat, and the upload brings them back
into the table over USB and over the serial link (lrzsz's sz over a socat
pseudo-terminal pair plays the handheld)."""

import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import dbf_tables  # noqa: E402
import work_files_reference  # noqa: E402

LIB = os.environ.get("RAVELINK_LIB", "")
PYTHON = sys.executable


def row(cons, sect, read_type, last_read, **extra):
    r = {"CONS_NO": cons, "SECT_NO": sect, "READ_TYPE": read_type, "LAST_READ": last_read,
         "CONS_NAME": "用户" + cons, "ELEC_ADDR": "人民路" + cons + "号", "MADE_NO": "M-" + cons,
         "ASSET_NO": "A" + cons, "T_OWE": 10.25, "T_PRC": 0.5283, "T_FACTOR": 1.0,
         "MR_DIGIT": 6.0, "LAST_PQ": 120.0, "AVG_PQ": 100.0, "REMAIN_PQ": 0.0, "ADJ_PQ": 0.0,
         "ALARM_FLU": 0.3, "INTERVAL": 30.0, "AMR_FLAG": "1", "POWEROFF": "0",
         "THIS_READ": 0.0, "THIS_PQ": 0.0, "THIS_AMT": 0.0, "CARD_PQ": 0.0,
         "SETTLE_PQ": 0.0, "AUTO_READ": 0.0, "MR_STATUS": "00", "EXCP_TYPE": "00",
         "ELEC_TYPE": "100", "MEAS_BOX": "BOX1"}
    r.update(extra)
    return r


ROWS = [
    row("1001", "0101", "11", 1234.5),
    row("1001", "0101", "13", 200.0),
    row("1001", "0101", "31", 15.75),
    row("1002", "0102", "11", 88.0, CONS_NAME="  王小明", MADE_NO="A12B34"),
    row("1003", "", "12", 7.0),
    row("1004", "0101", " 14 ", 9999.99, SECT_NO="0101"),
    row("1005", "其它", "21", 5.0, MADE_NO="12－345"),
]


def single_consumer_sections(count):
    """`count` consumers, each alone in its own section, in a shuffled order:
    ASCII and GBK keys, long keys that share their first 30 bytes (equal
    stored names), the empty key and a literal "其它" (one name for both)."""
    keys = []
    for k in range(count - 2):
        kind = k % 4
        if kind == 0:
            keys.append("%05d" % k)
        elif kind == 1:
            keys.append("抄表段%d" % k)
        elif kind == 2:
            keys.append("L" * 29 + "%06d" % k)
        else:
            keys.append("A%d" % (count - k))
    keys += ["", "其它"]
    random.Random(12).shuffle(keys)
    return [row("%05d" % i, key, ("11", "13", "14", "15", "21", "31", "12")[i % 7], 10.5 + i,
                CONS_NAME="用户%d" % (count - i), MADE_NO=("M-%d" % i, "A%dB" % i)[i % 2])
            for i, key in enumerate(keys)]


class Env:
    """Work dir, device dir and table of one scenario."""

    def __init__(self, rows=ROWS):
        self.root = tempfile.mkdtemp(prefix="ravelink-e2e-")
        self.work = os.path.join(self.root, "work")
        self.device = os.path.join(self.root, "device")
        os.makedirs(self.work, 0o700)  # a work directory only its user may write
        os.makedirs(self.device)
        with open(os.path.join(self.device, "banben.dat"), "wb") as f:
            f.write(b"K1.760\0")
        self.table = os.path.join(self.root, "table.dbf")
        dbf_tables.write_table(self.table, rows)
        for i, r in enumerate(rows):
            if r["CONS_NAME"] != r["CONS_NAME"].lstrip():
                dbf_tables.set_raw_text(self.table, i, "CONS_NAME", r["CONS_NAME"])

    def call(self, export, mode, extra_env=None):
        env = dict(os.environ)
        env.update({"RAVELINK_WORK_DIR": self.work, "H7720_DEVICE_DIR": self.device,
                    "RAVELINK_UNATTENDED": "abort", "LANG": "C.UTF-8"})
        env.pop("LC_ALL", None)
        env.pop("LC_CTYPE", None)
        env.update(extra_env or {})
        p = subprocess.run([PYTHON, os.path.join(HERE, "host.py"), LIB, export, str(mode),
                            self.table], env=env, capture_output=True, timeout=120)
        return p.returncode, p.stderr.decode("utf-8", "replace")

    def device_file(self, name):
        with open(os.path.join(self.device, name), "rb") as f:
            return f.read()

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


def enter_results(kdata):
    """Results for every record, as the handheld writes them: record c gets
    readings 1000+c.., READ_FLAG 1, except the third record (unread)."""
    out = bytearray(kdata)
    for c in range(len(kdata) // 619):
        base = c * 619
        if c == 2:
            continue

        def text(off, n, s):
            b = s.encode()
            out[base + off:base + off + n] = b + b"\0" * (n - len(b))
        for slot in (116, 126, 136, 146, 156, 166):
            text(slot, 10, "%d.5" % (1000 + c + slot))
        text(176, 13, "123.9")
        text(189, 13, "45")
        text(202, 3, "02")
        text(205, 3, "03")
        out[base + 225:base + 232] = bytes([20, 9, 5, 3, 14, 30, 0])
        text(305, 13, "12.34")
        text(413, 13, "")
        text(427, 9, "AUTO")
        text(436, 42, "1")
        out[base + 562] = 1
    return bytes(out)


def expected_after_merge(rows, kdata_with_results):
    """The table rows as the merge must leave them."""
    out = []
    record = -1
    prev = None
    for r in rows:
        r = dict(r)
        key = r["CONS_NO"].strip()
        if key != prev:
            record += 1
            prev = key
        base = record * 619
        rec = kdata_with_results[base:base + 619]
        if rec[562]:
            rt = work_files_reference.leading_int(r["READ_TYPE"].encode())
            if rt in work_files_reference.TYPES:
                off = work_files_reference.TYPES[rt][2]
                r["THIS_READ"] = float(rec[off:off + 10].split(b"\0")[0])
            r.update({"THIS_PQ": 123.0, "SETTLE_PQ": 45.0, "MR_STATUS": "02",
                      "EXCP_TYPE": "03", "THIS_YMD": "2009-05-03 14:30:00",
                      "THIS_AMT": 12.34, "CARD_PQ": 0.0, "ACT_MODE": "AUTO", "AUTO_READ": 1.0})
        out.append(r)
    return out


def normalise(rows):
    """Rows as dbfread gives them, with texts stripped of pad spaces."""
    result = []
    for r in rows:
        result.append({k: (v.rstrip(" ") if isinstance(v, str) else v) for k, v in r.items()})
    return result


@unittest.skipUnless(LIB, "RAVELINK_LIB not set")
class RoundTripTest(unittest.TestCase):
    def setUp(self):
        self.env = Env()
        self.addCleanup(self.env.close)
        self.kdata, self.index, self.tqdat = work_files_reference.build(ROWS)

    def assert_downloaded(self):
        env = self.env
        self.assertEqual(env.device_file("kdata.dat"), self.kdata)
        self.assertEqual(env.device_file("index.dat"), self.index)
        self.assertEqual(env.device_file("tqdat.dat"), self.tqdat)
        with open(env.table, "rb") as f:
            self.assertEqual(env.device_file("DataBase.dbf"), f.read())
        self.assertEqual(os.listdir(env.work), [])

    def test_download_over_usb_sends_the_four_files(self):
        for mode in (86, 342):
            with self.subTest(mode=mode):
                code, err = self.env.call("TxSendDataFromDbf", mode)
                self.assertEqual(code, 1, err)
                self.assertEqual(err, "")
                self.assert_downloaded()

    def test_download_of_9999_single_consumer_sections_matches_the_reference(self):
        rows = single_consumer_sections(9999)
        env = Env(rows)
        self.addCleanup(env.close)
        code, err = env.call("TxSendDataFromDbf", 86)
        self.assertEqual(code, 1, err)
        kdata, index, tqdat = work_files_reference.build(rows)
        self.assertEqual(len(index), 3200 + 157 * 9999 + 40 * 9999)
        self.assertEqual(len(tqdat), 31 * 9998)
        self.assertEqual(env.device_file("kdata.dat"), kdata)
        self.assertEqual(env.device_file("index.dat"), index)
        self.assertEqual(env.device_file("tqdat.dat"), tqdat)

    def test_download_refuses_anything_but_usb_after_building_the_index(self):
        for mode in (118, 2):
            with self.subTest(mode=mode):
                code, err = self.env.call("TxSendDataFromDbf", mode)
                self.assertEqual(code, 0)
                self.assertEqual(err, "Ravelink: 请使用USB传数据!\n")
                self.assertEqual(sorted(os.listdir(self.env.work)), ["index.dat"])
                self.assertEqual(sorted(os.listdir(self.env.device)), ["banben.dat"])

    def test_upload_over_usb_merges_the_readings(self):
        code, err = self.env.call("TxSendDataFromDbf", 86)
        self.assertEqual(code, 1, err)
        results = enter_results(self.env.device_file("kdata.dat"))
        with open(os.path.join(self.env.device, "kdata.dat"), "wb") as f:
            f.write(results)
        before = dbf_tables.read_table(self.env.table)
        self.assertEqual(before[3]["CONS_NAME"].rstrip(), "  王小明")
        code, err = self.env.call("TxGetDataToDbf", 86)
        self.assertEqual(code, 1, err)
        after = normalise(dbf_tables.read_table(self.env.table))
        self.assertEqual(after, normalise(expected_after_merge(before, results)))
        self.assertEqual(os.listdir(self.env.work), [])

    @unittest.skipUnless(shutil.which("socat") and shutil.which("sz"), "needs socat and lrzsz")
    def test_upload_over_serial_merges_the_readings(self):
        code, err = self.env.call("TxSendDataFromDbf", 86)
        self.assertEqual(code, 1, err)
        results = enter_results(self.env.device_file("kdata.dat"))
        sent = os.path.join(self.env.root, "kdata.dat")
        with open(sent, "wb") as f:
            f.write(results)
        before = dbf_tables.read_table(self.env.table)
        a = os.path.join(self.env.root, "ttyA")
        b = os.path.join(self.env.root, "ttyB")
        socat = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + a,
                                  "pty,raw,echo=0,link=" + b],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            for _ in range(100):
                if os.path.exists(a) and os.path.exists(b):
                    break
                time.sleep(0.05)
            with open(b, "r+b", buffering=0) as line:
                sender = subprocess.Popen(["sz", "--ymodem", "-k", "-q", sent],
                                          stdin=line, stdout=line, stderr=subprocess.DEVNULL,
                                          cwd=self.env.root)
                try:
                    code, err = self.env.call("TxGetDataToDbf", 1, {"HHLINK_DEVICE": a})
                finally:
                    try:
                        sender.wait(timeout=10)
                    except subprocess.TimeoutExpired:
                        os.kill(sender.pid, signal.SIGKILL)
                        sender.wait()
        finally:
            os.kill(socat.pid, signal.SIGTERM)
            socat.wait()
        self.assertEqual(code, 1, err)
        after = normalise(dbf_tables.read_table(self.env.table))
        self.assertEqual(after, normalise(expected_after_merge(before, results)))


if __name__ == "__main__":
    unittest.main()
