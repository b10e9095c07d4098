"""End to end, one meaning for a table's texts: a text field ends at its
first NUL byte (the bytes after it are stale and never reach the handheld),
and a table that declares another code page (a .cpg file, as GDAL writes it)
reaches the handheld as GBK and takes the readings back in its own code
page. Each table is checked against its plain GBK twin."""

import os
import shutil
import struct
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import dbfread  # noqa: E402

import dbf_tables  # noqa: E402
import work_files_reference  # noqa: E402
from round_trip_test import LIB, ROWS, Env, enter_results, expected_after_merge, normalise  # noqa: E402,E501


def field_positions(path):
    """{column: (offset in record, width)}, the header length and the record length."""
    with open(path, "rb") as f:
        head = f.read(32)
        header_len, record_len = struct.unpack_from("<HH", head, 8)
        f.seek(32)
        desc = f.read(header_len - 32)
    fields, offset = {}, 1
    for i in range(0, len(desc) - 1, 32):
        if desc[i] == 0x0D:
            break
        name = desc[i:i + 11].split(b"\0")[0].decode()
        width = desc[i + 16]
        fields[name] = (offset, width)
        offset += width
    return fields, header_len, record_len


def put_after_nul(path, row_index, column, junk):
    """Writes a NUL and `junk` right after the value of one C field."""
    fields, header_len, record_len = field_positions(path)
    offset, width = fields[column]
    with open(path, "r+b") as f:
        at = header_len + row_index * record_len + offset
        f.seek(at)
        value = f.read(width).rstrip(b" ")
        tail = (b"\0" + junk)[:width - len(value)]
        f.seek(at + len(value))
        f.write(tail)


def set_raw(path, row_index, column, raw):
    """Stores `raw` (bytes) space-padded in one C field."""
    fields, header_len, record_len = field_positions(path)
    offset, width = fields[column]
    with open(path, "r+b") as f:
        f.seek(header_len + row_index * record_len + offset)
        f.write(raw + b" " * (width - len(raw)))


def replace_results_text(kdata, offset, size, text):
    """Every record that carries results gets `text` (bytes) at offset."""
    out = bytearray(kdata)
    for c in range(len(kdata) // 619):
        base = c * 619
        if out[base + 562]:
            out[base + offset:base + offset + size] = text + b"\0" * (size - len(text))
    return bytes(out)


@unittest.skipUnless(LIB, "RAVELINK_LIB not set")
class TableTextTest(unittest.TestCase):
    def setUp(self):
        self.reference = work_files_reference.build(ROWS)

    def download(self, env):
        code, err = env.call("TxSendDataFromDbf", 86)
        self.assertEqual(code, 1, err)
        self.assertEqual(env.device_file("kdata.dat"), self.reference[0])
        self.assertEqual(env.device_file("index.dat"), self.reference[1])
        self.assertEqual(env.device_file("tqdat.dat"), self.reference[2])

    def upload(self, env, results):
        with open(os.path.join(env.device, "kdata.dat"), "wb") as f:
            f.write(results)
        code, err = env.call("TxGetDataToDbf", 86)
        self.assertEqual(code, 1, err)

    def test_bytes_after_a_nul_never_reach_the_handheld_and_readings_merge_back(self):
        env = Env()
        self.addCleanup(env.close)
        for row in range(len(ROWS)):
            for column in ("CONS_NO", "CONS_NAME", "SECT_NO", "MADE_NO", "MEAS_BOX"):
                put_after_nul(env.table, row, column, b"XY\xd5\xc5")
        self.download(env)
        results = enter_results(env.device_file("kdata.dat"))
        before = dbf_tables.read_table(env.table)
        self.upload(env, results)
        after = dbf_tables.read_table(env.table)
        expected = expected_after_merge(before, results)
        merged = ("THIS_READ", "THIS_PQ", "SETTLE_PQ", "MR_STATUS", "EXCP_TYPE", "THIS_YMD",
                  "THIS_AMT", "CARD_PQ", "ACT_MODE", "AUTO_READ")
        for i, (a, e) in enumerate(zip(after, expected)):
            for column in merged:
                got = a[column].rstrip(" ") if isinstance(a[column], str) else a[column]
                want = e[column].rstrip(" ") if isinstance(e[column], str) else e[column]
                self.assertEqual(got, want, (i, column))
            self.assertIn("\0XY", a["CONS_NO"])  # a column not written keeps its bytes

    @unittest.skipUnless(shutil.which("ogr2ogr"), "needs gdal-bin")
    def test_utf8_table_with_a_cpg_file_works_as_its_gbk_twin(self):
        gbk = Env()
        self.addCleanup(gbk.close)
        env = Env()
        self.addCleanup(env.close)
        # GDAL reads the GBK table by its language driver and writes a UTF-8
        # copy with a .cpg file naming UTF-8.
        out = os.path.join(env.root, "utf8")
        os.makedirs(out)
        p = subprocess.run(["ogr2ogr", "-f", "ESRI Shapefile", "-lco", "ENCODING=UTF-8",
                            os.path.join(out, "table.dbf"), gbk.table],
                           capture_output=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(os.path.join(out, "table.cpg"), "rb") as f:
            self.assertEqual(f.read().strip(), b"UTF-8")
        shutil.copy(os.path.join(out, "table.dbf"), env.table)
        shutil.copy(os.path.join(out, "table.cpg"), os.path.join(env.root, "table.cpg"))
        with open(env.table, "rb") as f:
            self.assertIn("用户1001".encode("utf-8"), f.read())
        # GDAL drops leading blanks of texts; the GBK twin keeps them.
        for i, r in enumerate(ROWS):
            if r["CONS_NAME"] != r["CONS_NAME"].lstrip():
                set_raw(env.table, i, "CONS_NAME", r["CONS_NAME"].encode("utf-8"))

        self.download(env)
        # The readings come back with a GBK text, which the table keeps in
        # UTF-8 ("自动" in ACT_MODE).
        results = replace_results_text(enter_results(env.device_file("kdata.dat")), 427, 9,
                                       "自动".encode("gbk"))
        before = [dict(r) for r in dbfread.DBF(env.table, encoding="utf-8")]
        self.upload(env, results)
        after = [dict(r) for r in dbfread.DBF(env.table, encoding="utf-8",
                                               char_decode_errors="strict")]
        expected = expected_after_merge(before, results)
        for r in expected:
            if r["ACT_MODE"] == "AUTO":
                r["ACT_MODE"] = "自动"
        self.assertEqual(normalise(after), normalise(expected))
        self.assertEqual(after[3]["CONS_NAME"].rstrip(), "  王小明")


if __name__ == "__main__":
    unittest.main()
