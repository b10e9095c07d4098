#!/usr/bin/python3
"""Command-line behaviour of ravelink-handheld, `ravelink inspect` and the
demo, run against the built binaries (RAVELINK_BIN_DIR) with the fixture
download of tests/fixtures/tools. The record layout is written out here
again from the published table, independently of the C++ constants, and
the tables are read back with python3-dbfread."""

import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import dbfread

BIN = os.environ["RAVELINK_BIN_DIR"]
SRC = os.environ["RAVELINK_SOURCE_DIR"]
HANDHELD = os.path.join(BIN, "ravelink-handheld")
RAVELINK = os.path.join(BIN, "ravelink")
FIXTURES = os.path.join(SRC, "tests", "fixtures", "tools")
DEVICE = os.path.join(FIXTURES, "device")
OTHER = "其它"

RECORD = 619
# Result fields: name -> (offset, length).
RESULTS = {"THIS_READ_11": (116, 10), "THIS_READ_13": (126, 10), "THIS_READ_14": (136, 10),
           "THIS_READ_15": (146, 10), "THIS_READ_21": (156, 10), "THIS_READ_31": (166, 10),
           "THIS_PQ": (176, 13), "SETTLE_PQ": (189, 13), "MR_STATUS": (202, 3),
           "EXCP_TYPE": (205, 3), "THIS_AMT": (305, 13), "CARD_PQ": (413, 13),
           "ACT_MODE": (427, 9), "AUTO_READ": (436, 42)}
THIS_YMD, READ_FLAG, FLAGS = 225, 562, 573
TYPES = [(11, 0x80, 478, 116), (13, 0x40, 488, 126), (14, 0x20, 498, 136),
         (15, 0x10, 508, 146), (21, 0x08, 518, 156), (31, 0x04, 528, 166)]
# The PC text fields of the record: name -> (offset, length, kind).
PC_FIELDS = [("CONS_NO", 0, 16), ("CONS_NAME", 17, 40), ("ELEC_ADDR", 58, 40),
             ("ASSET_NO", 99, 16), ("SECT_NO", 208, 16), ("CONTACT", 233, 16), ("TEL", 250, 16),
             ("MOBILE", 267, 16), ("MADE_NO", 284, 16), ("ELEC_TYPE", 301, 3), ("T_OWE", 318, 12),
             ("T_PRC", 331, 10), ("LAST_PQ", 342, 12), ("MEAS_BOX", 356, 16), ("ADJ_PQ", 373, 12),
             ("AVG_PQ", 386, 12), ("REMAIN_PQ", 399, 12), ("T_FACTOR", 538, 10),
             ("MADE_NO_DIGITS", 549, 12), ("ALARM_FLU", 574, 10), ("MR_DIGIT", 585, 4)]
BYTES = [("POWEROFF", 355), ("AMR_FLAG", 412), ("INTERVAL", 426), ("READ_FLAG", 562),
         ("READ_TYPE_FLAGS", 573)]


def text(b):
    return b.split(b"\0")[0].decode("gbk", errors="replace")


def run(*args, **kw):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, **kw)


def table_lines(stdout):
    """The rows of a printed table (after the header and the rule)."""
    lines = stdout.splitlines()
    rule = next(i for i, l in enumerate(lines) if l.startswith("---"))
    rows = []
    for l in lines[rule + 1:]:
        if not l or re.match(r"^\S+ \S", l) and not re.match(r"^\S+\s{2}", l):
            break
        rows.append(re.split(r"\s{2,}", l.strip()))
    return rows


class Device:
    """A copy of the fixture device in a temporary directory."""

    def __init__(self, test):
        self.tmp = tempfile.mkdtemp(prefix="ravelink-tools-")
        test.addCleanup(shutil.rmtree, self.tmp, True)
        self.dir = os.path.join(self.tmp, "device")
        shutil.copytree(DEVICE, self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)


class HandheldViewTest(unittest.TestCase):
    def test_sections_lists_tqdat_names_with_counts(self):
        r = run(HANDHELD, "sections", DEVICE)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(table_lines(r.stdout),
                         [["0101", "2"], ["0102", "2"], ["A1", "1"], [OTHER, "1"]])

    def test_consumers_in_ordinal_order_with_names_and_last_readings(self):
        expected = {
            "0101": [["1", "3100002", "李秀英", "1234", "ZC0002", "11:88.00", "-"],
                     ["5", "3100006", '杨"引号\\斜杠', "5566", "ZC0006", "31:7.00", "-"]],
            "0102": [["0", "3100001", "张伟", "DB-00012", "ZC0001", "11:1234.50 13:20.00", "-"],
                     ["3", "3100004", "刘洋", "7788", "ZC0004", "-"]],
            "A1": [["4", "3100005", "陈静", "99887766", "ZC0005", "11:999999.99 21:400.00", "-"]],
            OTHER: [["2", "3100003", "王芳", "12－345", "ZC0003", "14:5.25", "-"]],
        }
        for section, rows in expected.items():
            r = run(HANDHELD, "consumers", DEVICE, section)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(table_lines(r.stdout), rows, section)

    def test_unknown_section_is_refused_with_the_list(self):
        r = run(HANDHELD, "consumers", DEVICE, "9999")
        self.assertEqual(r.returncode, 1)
        self.assertIn("0101, 0102, A1, " + OTHER, r.stderr)

    def test_usage(self):
        self.assertEqual(run(HANDHELD).returncode, 2)
        self.assertEqual(run(HANDHELD, "frobnicate").returncode, 2)
        for command in ["init", "sections", "consumers", "read", "read-all", "send"]:
            r = run(HANDHELD, command, "--help")
            self.assertEqual(r.returncode, 0, command)
            self.assertIn("usage: ravelink-handheld " + command, r.stdout)
        self.assertEqual(run(HANDHELD, "sections").returncode, 2)
        self.assertEqual(run(HANDHELD, "sections", DEVICE, "--bogus").returncode, 2)
        self.assertEqual(run(HANDHELD, "read-all", DEVICE, "--skip", "101").returncode, 2)
        self.assertEqual(run(HANDHELD, "send", DEVICE).returncode, 2)

    def test_init_makes_an_empty_handheld(self):
        d = Device(self)
        r = run(HANDHELD, "init", d.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(os.listdir(d.dir)), ["banben.dat"])
        self.assertEqual(d.read("banben.dat"), b"K1.760\0")
        fresh = os.path.join(d.tmp, "new")
        self.assertEqual(run(HANDHELD, "init", fresh).returncode, 0)
        self.assertEqual(r.returncode, 0)
        r = run(HANDHELD, "sections", fresh)
        self.assertEqual(r.returncode, 1)
        self.assertIn("no kdata.dat", r.stderr)


class ReadTest(unittest.TestCase):
    def test_read_writes_exactly_the_result_bytes(self):
        d = Device(self)
        before = d.read("kdata.dat")
        r = run(HANDHELD, "read", d.dir, "3100005", "11=1000123.5", "21=401", "--status", "02",
                "--exception", "05", "--pq", "123", "--settle", "120", "--amount", "64.98",
                "--card", "7", "--mode", "手抄", "--auto", "0", "--at", "2026-12-18 09:30:05")
        self.assertEqual(r.returncode, 0, r.stderr)
        after = d.read("kdata.dat")
        self.assertEqual(len(after), len(before))
        expected = bytearray(before)
        base = 4 * RECORD
        values = {"THIS_READ_11": b"1000123.5", "THIS_READ_21": b"401", "MR_STATUS": b"02",
                  "EXCP_TYPE": b"05", "THIS_PQ": b"123", "SETTLE_PQ": b"120",
                  "THIS_AMT": b"64.98", "CARD_PQ": b"7", "ACT_MODE": "手抄".encode("gbk"),
                  "AUTO_READ": b"0"}
        for name, v in values.items():
            off, n = RESULTS[name]
            expected[base + off:base + off + n] = v + b"\0" * (n - len(v))
        expected[base + THIS_YMD:base + THIS_YMD + 7] = bytes([20, 26, 12, 18, 9, 30, 5])
        expected[base + READ_FLAG] = 1
        diff = [i for i in range(len(after)) if after[i] != expected[i]]
        self.assertEqual(diff, [])
        # No temporary file is left beside it.
        self.assertEqual(sorted(os.listdir(d.dir)),
                         ["banben.dat", "index.dat", "kdata.dat", "tqdat.dat"])

    def test_refusals_change_nothing(self):
        cases = [
            (["3100001", "14=5"], 1, "no reading of type 14"),
            (["3100004", "11=5"], 1, "no reading of type 11"),  # READ_TYPE 12 only
            (["3100001", "11=1234567.89"], 1, "does not fit"),
            (["3100001", "11=12a"], 1, "is not a reading"),
            (["3100001", "11=5", "--status", "123"], 1, "does not fit"),
            (["3100001", "11=5", "--pq", "1.5"], 1, "integer"),
            (["3100001", "11=5", "--mode", "一二三四五"], 1, "does not fit"),
            (["3100001", "11=5", "--at", "2026-02-30 10:00:00"], 2, "--at"),
            (["3100001", "12=5"], 2, "TYPE=VALUE"),
            (["3100001", "11=5", "11=6"], 2, "twice"),
            (["3100009", "11=5"], 1, "no consumer"),
            (["3100001", "11=5", "--bogus", "1"], 2, "unknown option"),
        ]
        d = Device(self)
        before = d.read("kdata.dat")
        for args, status, words in cases:
            r = run(HANDHELD, "read", d.dir, *args)
            self.assertEqual(r.returncode, status, (args, r.stderr))
            self.assertIn(words, r.stderr, args)
            self.assertEqual(d.read("kdata.dat"), before, args)

    def test_read_all_reads_at_or_above_the_last_reading(self):
        d = Device(self)
        before = d.read("kdata.dat")
        r = run(HANDHELD, "read-all", d.dir, "--seed", "3", "--skip", "0",
                "--at", "2026-12-18 08:00:00")
        self.assertEqual(r.returncode, 0, r.stderr)
        after = d.read("kdata.dat")
        for c in range(6):
            rec = after[c * RECORD:(c + 1) * RECORD]
            self.assertEqual(rec[READ_FLAG], 1, c)
            for code, bit, last_off, this_off in TYPES:
                this = text(rec[this_off:this_off + 10])
                if rec[FLAGS] & bit:
                    last = float(text(rec[last_off:last_off + 9]))
                    self.assertGreaterEqual(float(this), last, (c, code))
                else:
                    self.assertEqual(this, "", (c, code))
            self.assertEqual(rec[THIS_YMD:THIS_YMD + 3], bytes([20, 26, 12]))
            # The PC's part of the record is untouched.
            for name, off, n in PC_FIELDS:
                self.assertEqual(rec[off:off + n], before[c * RECORD + off:c * RECORD + off + n])
        # Same seed, same round.
        d2 = Device(self)
        run(HANDHELD, "read-all", d2.dir, "--seed", "3", "--skip", "0",
            "--at", "2026-12-18 08:00:00")
        self.assertEqual(d2.read("kdata.dat"), after)
        # A consumer read already is left as it is; --skip 100 reads none.
        d3 = Device(self)
        run(HANDHELD, "read", d3.dir, "3100002", "11=90", "--at", "2026-01-01 00:00:00")
        once = d3.read("kdata.dat")
        r = run(HANDHELD, "read-all", d3.dir, "--skip", "100")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(d3.read("kdata.dat"), once)
        self.assertIn("0 consumers read", r.stdout)


def damaged_variants():
    """(label, file, bytes, offset named in the message)."""
    with open(os.path.join(DEVICE, "kdata.dat"), "rb") as f:
        kdata = f.read()
    with open(os.path.join(DEVICE, "index.dat"), "rb") as f:
        index = f.read()
    flipped = bytearray(index)
    flipped[6] ^= 0x01
    ordinal = bytearray(index)
    table = struct.unpack_from("<I", index, 6)[0]
    first_list = struct.unpack_from("<I", index, table + 35)[0]
    struct.pack_into("<H", ordinal, first_list + 2, 9)
    past_end = bytearray(index)
    struct.pack_into("<I", past_end, table + 40 + 35, 0x7FFFFFF0)
    return [
        ("kdata cut", "kdata.dat", kdata[:-10], 5 * RECORD),
        ("kdata padded", "kdata.dat", kdata + b"\0" * 7, 6 * RECORD),
        ("kdata fewer records than the index", "kdata.dat", kdata[:5 * RECORD], 5 * RECORD),
        ("index cut", "index.dat", index[:-1], len(index) - 1),
        ("index padded", "index.dat", index + b"\0", len(index) + 1),
        ("index flipped offset", "index.dat", bytes(flipped), 6),
        ("index list offset past the end", "index.dat", bytes(past_end), table + 40 + 35),
        ("index ordinal out of range", "index.dat", bytes(ordinal), first_list + 2),
    ]


class DamagedFilesTest(unittest.TestCase):
    def test_emulator_refuses_damaged_files(self):
        for label, name, data, offset in damaged_variants():
            d = Device(self)
            d.write(name, data)
            for args in (["sections", d.dir], ["consumers", d.dir, "0101"],
                         ["read", d.dir, "3100001", "11=1"], ["read-all", d.dir]):
                r = run(HANDHELD, *args)
                self.assertEqual(r.returncode, 1, (label, args))
                self.assertIn("%s: byte %d:" % (name, offset), r.stderr, label)
            self.assertEqual(d.read(name), data, label)

    def test_inspect_names_the_fault(self):
        for label, name, data, offset in damaged_variants():
            if label == "kdata fewer records than the index":
                continue  # a whole-record file on its own is sound
            d = Device(self)
            d.write(name, data)
            r = run(RAVELINK, "inspect", d.path(name))
            self.assertEqual(r.returncode, 1, label)
            self.assertIn("byte %d:" % offset, r.stderr, label)
            r = run(RAVELINK, "inspect", "--json", d.path(name))
            self.assertEqual(r.returncode, 1, label)
            doc = json.loads(r.stdout)
            self.assertEqual(doc["error"]["offset"], offset, label)


class InspectJsonTest(unittest.TestCase):
    def test_json_round_trips_every_field(self):
        d = Device(self)
        run(HANDHELD, "read", d.dir, "3100006", "31=8.5", "--mode", "引\"号",
            "--at", "2009-05-03 14:30:00")
        files = [d.path("kdata.dat"), d.path("index.dat"), d.path("tqdat.dat"),
                 os.path.join(FIXTURES, "table.dbf")]
        r = run(RAVELINK, "inspect", "--json", *files)
        self.assertEqual(r.returncode, 0, r.stderr)
        kd, ix, tq, db = json.loads(r.stdout)
        kdata = d.read("kdata.dat")
        self.assertEqual(kd["record_count"], 6)
        for c, rec_json in enumerate(kd["rows"]):
            rec = kdata[c * RECORD:(c + 1) * RECORD]
            fields = rec_json["values"]
            for name, off, n in PC_FIELDS:
                self.assertEqual(fields[name], text(rec[off:off + n]), (c, name))
            for name, (off, n) in RESULTS.items():
                self.assertEqual(fields[name], text(rec[off:off + n]), (c, name))
            for code, bit, last_off, _ in TYPES:
                self.assertEqual(fields["LAST_READ_%d" % code],
                                 text(rec[last_off:last_off + 10]))
            for name, off in BYTES:
                self.assertEqual(fields[name], rec[off], (c, name))
            ymd = struct.unpack_from("7b", rec, THIS_YMD)
            self.assertEqual(fields["THIS_YMD_BYTES"], list(ymd))
            self.assertEqual(rec_json["reading_types"],
                             [code for code, bit, _, _ in TYPES if rec[FLAGS] & bit])
        self.assertEqual(kd["rows"][5]["values"]["ACT_MODE"], "引\"号")
        self.assertEqual(kd["rows"][5]["values"]["THIS_YMD"], "2009-05-03 14:30:00")

        index = d.read("index.dat")
        n = struct.unpack_from("<H", index, 3)[0]
        self.assertEqual(ix["consumer_count"], n)
        widths = [1, 21, 33, 17, 31, 31, 21]
        tags = ["cbbz", "dbbh", "zcbh", "hhhh", "yhmc", "cbb", "kfc"]
        for k, consumer in enumerate(r["values"] for r in ix["rows"]):
            start = 0
            for tag, w in zip(tags, widths):
                cell = index[200 + start * n + k * w:200 + start * n + (k + 1) * w]
                want = cell[0] if tag == "cbbz" else text(cell)
                self.assertEqual(consumer[tag], want, (k, tag))
                start += w
        table = struct.unpack_from("<I", index, 6)[0]
        for e, section in enumerate(ix["sections"]):
            entry = index[table + 40 * e:table + 40 * (e + 1)]
            size, list_offset = struct.unpack_from("<II", entry, 31)
            self.assertEqual(section["name"], text(entry[:31]))
            self.assertEqual(section["size"], size)
            self.assertEqual(section["ordinals"],
                             list(struct.unpack_from("<%dH" % size, index, list_offset)))

        tqdat = d.read("tqdat.dat")
        self.assertEqual([r["values"]["name"] for r in tq["rows"]], [text(tqdat[i:i + 31]) for i in range(0, len(tqdat), 31)])

        rows = list(dbfread.DBF(files[3], encoding="gbk", char_decode_errors="strict"))
        self.assertEqual(db["record_count"], len(rows))
        for row, rec_json in zip(rows, db["rows"]):
            for name, value in row.items():
                got = rec_json["values"][name]
                if value is None:
                    self.assertIsNone(got, name)
                elif isinstance(value, str):
                    self.assertEqual(got, value.rstrip(" "), name)
                else:
                    self.assertEqual(float(got), float(value), name)

    def test_fixtures_of_the_formats(self):
        formats = os.path.join(SRC, "tests", "fixtures", "formats")
        r = run(RAVELINK, "inspect", "--json", "--type", "index",
                os.path.join(formats, "index_one_consumer.dat"))
        self.assertEqual(r.returncode, 0, r.stderr)
        one = json.loads(r.stdout)
        self.assertEqual((one["consumer_count"], one["section_table_offset"]), (1, 355))
        self.assertEqual([(s["size"], s["list_offset"], s["ordinals"]) for s in one["sections"]],
                         [(1, 395, [0])])
        r = run(RAVELINK, "inspect", "--json", "--type", "tqdat",
                os.path.join(formats, "names_four.dat"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual([row["values"]["name"] for row in json.loads(r.stdout)["rows"]],
                         ["0101", "0102", "A1", OTHER])
        r = run(RAVELINK, "inspect", "--json", "--type", "index",
                os.path.join(formats, "index_three_consumers.dat"))
        self.assertEqual(r.returncode, 0, r.stderr)
        three = json.loads(r.stdout)
        ordinals = sorted(o for s in three["sections"] for o in s["ordinals"])
        self.assertEqual(ordinals, list(range(three["consumer_count"])))

    def test_file_name_in_utf8_stays_as_given(self):
        d = Device(self)
        name = os.path.join(d.tmp, "抄表段.dbf")
        shutil.copy(os.path.join(FIXTURES, "table.dbf"), name)
        r = run(RAVELINK, "inspect", "--json", name)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(json.loads(r.stdout)["file"], name)

    def test_type_by_name_or_flag(self):
        d = Device(self)
        os.rename(d.path("tqdat.dat"), d.path("TQDAT.DAT"))
        self.assertEqual(run(RAVELINK, "inspect", d.path("TQDAT.DAT")).returncode, 0)
        shutil.copy(d.path("index.dat"), d.path("copy.bin"))
        self.assertEqual(run(RAVELINK, "inspect", d.path("copy.bin")).returncode, 1)
        r = run(RAVELINK, "inspect", "--type", "index", d.path("copy.bin"))
        self.assertEqual(r.returncode, 0, r.stderr)


class Peers:
    """A socat pseudo-terminal pair, stopped by its process id."""

    def __init__(self, test, tmp):
        self.a, self.b = os.path.join(tmp, "ttyA"), os.path.join(tmp, "ttyB")
        self.socat = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + self.a,
                                       "pty,raw,echo=0,link=" + self.b],
                                      stderr=subprocess.DEVNULL)
        test.addCleanup(self.stop)
        for _ in range(100):
            if os.path.exists(self.a) and os.path.exists(self.b):
                break
            time.sleep(0.02)

    def stop(self):
        if self.socat.poll() is None:
            os.kill(self.socat.pid, signal.SIGTERM)
            self.socat.wait()


@unittest.skipUnless(shutil.which("socat") and shutil.which("rz"), "needs socat and lrzsz")
class SendTest(unittest.TestCase):
    def test_rz_receives_the_exact_records_file(self):
        d = Device(self)
        run(HANDHELD, "read-all", d.dir, "--seed", "9")
        peers = Peers(self, d.tmp)
        inbox = os.path.join(d.tmp, "inbox")
        os.mkdir(inbox)
        with open(peers.b, "r+b", buffering=0) as tty:
            rz = subprocess.Popen(["rz", "--ymodem", "-y"], cwd=inbox, stdin=tty, stdout=tty,
                                  stderr=subprocess.DEVNULL)
            try:
                r = run(HANDHELD, "send", d.dir, "--serial", peers.a, "--wait", "20", timeout=60)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(rz.wait(timeout=30), 0)
            finally:
                if rz.poll() is None:
                    os.kill(rz.pid, signal.SIGTERM)
                    rz.wait()
        with open(os.path.join(inbox, "kdata.dat"), "rb") as f:
            self.assertEqual(f.read(), d.read("kdata.dat"))

    def test_no_receiver_and_bad_device(self):
        d = Device(self)
        peers = Peers(self, d.tmp)
        r = run(HANDHELD, "send", d.dir, "--serial", peers.a, "--wait", "1", timeout=30)
        self.assertEqual(r.returncode, 1)
        self.assertIn("no receiver", r.stderr)
        r = run(HANDHELD, "send", d.dir, "--serial", os.path.join(d.tmp, "nope"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("cannot open", r.stderr)
        d.write("kdata.dat", d.read("kdata.dat")[:-1])
        r = run(HANDHELD, "send", d.dir, "--serial", peers.a)
        self.assertEqual(r.returncode, 1)
        self.assertIn("not a multiple of 619", r.stderr)


@unittest.skipUnless(shutil.which("socat"), "needs socat")
class DemoTest(unittest.TestCase):
    def test_demo_summary_matches_the_tables(self):
        tmp = tempfile.mkdtemp(prefix="ravelink-demo-")
        self.addCleanup(shutil.rmtree, tmp, True)
        out = os.path.join(tmp, "out")
        for attempt in range(2):  # running it twice works
            r = run(os.path.join(SRC, "tools", "demo", "demo.sh"), os.path.dirname(BIN),
                    "--output", out, "--consumers", "60", "--seed", "5", timeout=300)
            self.assertEqual(r.returncode, 0, r.stdout[-3000:] + r.stderr[-3000:])
        with open(os.path.join(out, "summary.txt"), encoding="utf-8") as f:
            summary = f.read()

        def rows(name):
            return list(dbfread.DBF(os.path.join(out, name), encoding="gbk",
                                    char_decode_errors="strict"))

        before, after, serial = rows("table-before.dbf"), rows("table.dbf"), rows("table-serial.dbf")
        # Consumers per section, as the table groups them.
        sections, seen = {}, set()
        prev = None
        for row in before:
            if row["CONS_NO"] != prev:
                prev = row["CONS_NO"]
                name = row["SECT_NO"].strip() or OTHER
                sections[name] = sections.get(name, 0) + 1
        listed = {}
        for line in summary.split("consumers downloaded per section")[1].splitlines()[1:]:
            m = re.match(r"^\s+(\S+)\s+(\d+)$", line)
            if not m:
                break
            listed[m.group(1)] = int(m.group(2))
        self.assertEqual(listed, sections)
        # The emulator's view of the real download: each section's consumers in
        # ordinal order with their numbers, names and last readings.
        expected, prev = {}, None
        for row in before:
            if row["CONS_NO"] != prev:
                prev = row["CONS_NO"]
                ordinal = sum(len(v) for v in expected.values())
                name = row["SECT_NO"].strip() or OTHER
                expected.setdefault(name, []).append(
                    [str(ordinal), row["CONS_NO"], row["CONS_NAME"].strip(), {}])
            last = row["LAST_READ"]
            code = int(row["READ_TYPE"])
            expected[name][-1][3][code] = ("%.2f" % last if last is not None
                                           else "-91230000")
        for name, consumers in expected.items():
            r = run(HANDHELD, "consumers", os.path.join(out, "handheld"), name)
            self.assertEqual(r.returncode, 0, r.stderr)
            shown = table_lines(r.stdout)
            self.assertEqual(len(shown), len(consumers), name)
            for cells, (ordinal, cons_no, cons_name, lasts) in zip(shown, consumers):
                self.assertEqual(cells[:3], [ordinal, cons_no, cons_name], name)
                codes = [c for c, _, _, _ in TYPES if c in lasts]
                self.assertEqual(cells[5], " ".join("%d:%s" % (c, lasts[c]) for c in codes),
                                 (name, ordinal))
        changed = [i for i, (b, a) in enumerate(zip(before, after)) if b != a]
        m = re.search(r"rows updated by the USB upload:\s+(\d+) of (\d+) rows \((\d+) of (\d+)",
                      summary)
        self.assertIsNotNone(m, summary)
        self.assertEqual(int(m.group(1)), len(changed))
        self.assertEqual(int(m.group(2)), len(before))
        self.assertEqual(int(m.group(3)), len({after[i]["CONS_NO"] for i in changed}))
        m = re.search(r"readings entered on the handheld: (\d+) consumers read \((\d+) readings\)",
                      summary)
        self.assertEqual(int(m.group(1)), len({after[i]["CONS_NO"] for i in changed}))
        readings = sum(1 for i in changed if after[i]["READ_TYPE"].strip() in
                       {"11", "13", "14", "15", "21", "31"})
        self.assertEqual(int(m.group(2)), readings)
        self.assertIn("same results as over USB: yes", summary)
        self.assertEqual(serial, after)
        for i in changed:
            a = after[i]
            if a["LAST_READ"] is not None and a["LAST_READ"] >= 0:
                self.assertGreaterEqual(a["THIS_READ"], a["LAST_READ"], i)
            self.assertRegex(a["THIS_YMD"], r"^2026-12-\d\d \d\d:\d\d:\d\d$")


if __name__ == "__main__":
    unittest.main()
