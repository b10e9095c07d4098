"""End to end through the download export: a number wider than its field in
kdata.dat is its row's database error, never a cut. With
RAVELINK_UNATTENDED=abort the download ends with nothing on the handheld;
with ignore the pass goes on with the failing row, asking again for each of
its remaining iterations, and the handheld gets the files of the rows before
it (the independent encoder's build(rows, handled)). A value that just fits
is downloaded byte for byte. The table is a dBase file with wide number
fields, and a SQLite table reached through ODBC, where a REAL holds any
width.
usage: wide_numbers_test.py [-v]   (RAVELINK_LIB, RAVELINK_SQLITE_ODBC_DRIVER
from CTest)"""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import dbf_tables  # noqa: E402
import odbc_round_trip_test as ort  # noqa: E402
import round_trip_test as rt  # noqa: E402
import work_files_reference as ref  # noqa: E402

LIB = os.environ.get("RAVELINK_LIB", "")
SQLITE_DRIVER = os.environ.get("RAVELINK_SQLITE_ODBC_DRIVER", "")

# The columns of the other tests with every number field as wide as dBase III allows.
WIDE = [(name, "N(19,%s" % kind.split(",")[1] if kind.startswith("N") else kind)
        for name, kind in dbf_tables.COLUMNS]

REPORT = "Ravelink: 操作数据库出错，请检查数据库文件设置。"


def rows_with(row, column, value):
    """Consumer 1001 (row 0), 1002 (rows 1 and 2), 1003 (row 3), with
    `value` in `column` of row `row`."""
    rows = [rt.row("1001", "0101", "11", 1234.5), rt.row("1002", "0101", "11", 88.0),
            rt.row("1002", "0101", "13", 200.0), rt.row("1003", "0102", "11", 15.75)]
    rows[row][column] = value
    return [dict(r, DATA_ID=float(i + 1)) for i, r in enumerate(rows)]


def reports(err):
    return [line for line in err.splitlines() if line.startswith(REPORT)]


class Checks:
    def assert_refused_then(self, env, rows, row, column, shown, extra_env=None):
        """Abort leaves nothing on the handheld; Ignore asks once per remaining
        iteration and sends the files of the rows before `row`."""
        with self.assertRaises(ref.DoesNotFit) as refused:
            ref.build(rows)
        self.assertEqual((refused.exception.row, refused.exception.column), (row, column))

        code, err = env.call("TxSendDataFromDbf", 86, extra_env)
        self.assertEqual(code, 0, err)
        self.assertEqual(len(reports(err)), 1, err)
        self.assertIn("Column %s of the row of CONS_NO 1002" % column, err)
        self.assertIn(shown, err)
        self.assertIn("-1.", err)
        self.assertEqual(sorted(os.listdir(env.device)), ["banben.dat"])
        self.assertEqual(os.listdir(env.work), ["index.dat"])

        code, err = env.call("TxSendDataFromDbf", 86,
                             dict(extra_env or {}, RAVELINK_UNATTENDED="ignore"))
        self.assertEqual(code, 1, err)
        self.assertEqual(len(reports(err)), len(rows) - row, err)
        kdata, index, tqdat = ref.build(rows, handled=row)
        self.assertEqual(env.device_file("kdata.dat"), kdata)
        self.assertEqual(env.device_file("index.dat"), index)
        self.assertEqual(env.device_file("tqdat.dat"), tqdat)

    def assert_downloaded_whole(self, env, rows, extra_env=None):
        code, err = env.call("TxSendDataFromDbf", 86, extra_env)
        self.assertEqual(code, 1, err)
        self.assertEqual(err, "")
        kdata, index, tqdat = ref.build(rows)
        self.assertEqual(env.device_file("kdata.dat"), kdata)
        self.assertEqual(env.device_file("index.dat"), index)
        self.assertEqual(env.device_file("tqdat.dat"), tqdat)
        return kdata


@unittest.skipUnless(LIB, "RAVELINK_LIB not set")
class DbaseTableTest(unittest.TestCase, Checks):
    def env_for(self, rows):
        env = rt.Env(rows_with(0, "T_OWE", 0.0))
        self.addCleanup(env.close)
        dbf_tables.write_table(env.table, rows, WIDE)
        return env

    def test_values_that_just_fit_are_downloaded_whole(self):
        rows = rows_with(1, "T_OWE", 999999999999.99)
        rows[1]["READ_TYPE"] = rows[2]["READ_TYPE"] = "12"  # T_OWE keeps the row's own
        rows[2]["LAST_READ"] = 999999999.99
        rows[3]["T_FACTOR"] = 9999999999.0
        kdata = self.assert_downloaded_whole(self.env_for(rows), rows)
        self.assertEqual(kdata[619 + 318:619 + 331], b"999999999999\0")
        self.assertEqual(kdata[2 * 619 + 538:2 * 619 + 549], b"9999999999\0")

    def test_an_owed_amount_too_wide_is_refused(self):
        rows = rows_with(1, "T_OWE", 1e15)
        self.assert_refused_then(self.env_for(rows), rows, 1, "T_OWE", "1000000000000000.00")

    def test_a_last_reading_too_wide_is_refused(self):
        rows = rows_with(2, "LAST_READ", 12345678901234.0)
        self.assert_refused_then(self.env_for(rows), rows, 2, "LAST_READ", "12345678901234.00")


@unittest.skipUnless(LIB and SQLITE_DRIVER, "needs RAVELINK_LIB and the SQLite ODBC driver")
class OdbcTableTest(unittest.TestCase, Checks):
    """The rows go into SQLite at widths the dBase loader takes; the value
    under test is set afterwards with SQL."""

    def source_for(self, rows, row, column):
        loaded = [dict(r) for r in rows]
        loaded[row][column] = 0.0
        env = rt.Env(loaded)
        self.addCleanup(env.close)
        os.remove(env.table)  # the table lives only in the data source
        env.table = os.path.join(env.root, "data", "CB0905.DBF")
        source = ort.Source(env, "sqlite", loaded)
        self.addCleanup(source.close)
        source.sql('UPDATE cb0905 SET "%s" = %r WHERE "DATA_ID" = %d'
                   % (column, rows[row][column], row + 1))
        return env, source

    def test_an_owed_amount_too_wide_is_refused(self):
        rows = rows_with(1, "T_OWE", 1e15)
        env, source = self.source_for(rows, 1, "T_OWE")
        self.assert_refused_then(env, rows, 1, "T_OWE", "1000000000000000.00", source.env_vars)

    def test_a_last_reading_that_just_fits_is_downloaded_whole(self):
        rows = rows_with(2, "LAST_READ", 999999999.99)
        env, source = self.source_for(rows, 2, "LAST_READ")
        kdata = self.assert_downloaded_whole(env, rows, source.env_vars)
        self.assertEqual(kdata[619 + 488:619 + 498], b"999999999\0")


if __name__ == "__main__":
    unittest.main()
