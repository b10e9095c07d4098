"""End to end through the exports with RAVELINK_TABLE_ACCESS=odbc: the same
rows as a dBase file and as a table of an ODBC data source (SQLite ODBC, and
PostgreSQL ODBC on the server that the CTest fixture started) give the same
handheld files, and the same readings merge into the same rows. The table
lives only in the data source: nothing is ever created at the table path.

The data source "tesmer" is written by each scenario into its own
directory (ODBCSYSINI, ODBCINI); /etc is never read.
usage: odbc_round_trip_test.py [-v]   (RAVELINK_LIB, RAVELINK_TEST_PG_DIR,
RAVELINK_SQLITE_ODBC_DRIVER, RAVELINK_POSTGRES_ODBC_DRIVER from CTest)"""

import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import dbf_tables  # noqa: E402
import round_trip_test as rt  # noqa: E402

LIB = os.environ.get("RAVELINK_LIB", "")
PG_DIR = os.environ.get("RAVELINK_TEST_PG_DIR", "")
SQLITE_DRIVER = os.environ.get("RAVELINK_SQLITE_ODBC_DRIVER", "")
PG_DRIVER = os.environ.get("RAVELINK_POSTGRES_ODBC_DRIVER", "")
LOADER = os.path.join(HERE, "..", "table", "odbc", "load_table.py")
TABLE_PATH = "C:\\data\\CB0905.DBF"  # no such file: the name rule finds cb0905

# The rows of the USB round trip, numbered so that a server can order them.
ROWS = [dict(r, DATA_ID=float(i + 1)) for i, r in enumerate(rt.ROWS)]


# The database clients and the loader run without the sanitizer runtimes
# that the host's environment preloads.
CLIENT_ENV = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS")}


def pg_available():
    return bool(PG_DIR) and os.path.exists(os.path.join(PG_DIR, ".s.PGSQL.5432"))


def psql(database, sql):
    p = subprocess.run(["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", PG_DIR,
                        "-p", "5432", "-U", "postgres", "-d", database, "-c", sql],
                       capture_output=True, check=True, env=CLIENT_ENV)
    return p.stdout.decode()


class Source:
    """The data source of one scenario, holding the rows as table cb0905."""

    def __init__(self, env, driver, rows):
        self.env = env
        self.driver = driver
        ini = os.path.join(env.root, "odbc")
        os.makedirs(ini)
        with open(os.path.join(ini, "odbcinst.ini"), "w") as f:
            f.write("[SQLite3]\nDriver=%s\n[PostgreSQL Unicode]\nDriver=%s\n"
                    % (SQLITE_DRIVER, PG_DRIVER))
        dbf_path = os.path.join(env.root, "source.dbf")
        dbf_tables.write_table(dbf_path, rows)
        for i, r in enumerate(rows):
            if r["CONS_NAME"] != r["CONS_NAME"].lstrip():
                dbf_tables.set_raw_text(dbf_path, i, "CONS_NAME", r["CONS_NAME"])
        if driver == "sqlite":
            self.database = os.path.join(env.root, "tesmer.db")
            dsn = "Driver=SQLite3\nDatabase=%s\nNoCreat=1\n" % self.database
            target = self.database
        else:
            self.database = "e2e%d" % os.getpid()
            psql("postgres", "DROP DATABASE IF EXISTS %s WITH (FORCE)" % self.database)
            psql("postgres", "CREATE DATABASE %s" % self.database)
            dsn = ("Driver=PostgreSQL Unicode\nServername=%s\nPort=5432\nUsername=postgres\n"
                   "Database=%s\nUseDeclareFetch=1\nFetch=1000\n" % (PG_DIR, self.database))
            target = "%s:5432:%s" % (PG_DIR, self.database)
        with open(os.path.join(ini, "odbc.ini"), "w") as f:
            f.write("[tesmer]\n" + dsn)
        subprocess.run([sys.executable, LOADER, driver, target, "cb0905", dbf_path], check=True,
                       env=CLIENT_ENV)
        os.remove(dbf_path)
        self.env_vars = {"ODBCSYSINI": ini, "ODBCINI": os.path.join(ini, "odbc.ini"),
                         "RAVELINK_TABLE_ACCESS": "odbc", "RAVELINK_ODBC_ORDER_BY": "DATA_ID"}

    def sql(self, statement):
        if self.driver == "sqlite":
            p = subprocess.run(["sqlite3", "-batch", self.database, statement],
                               capture_output=True, check=True, env=CLIENT_ENV)
            return p.stdout.decode()
        return psql(self.database, statement)

    def rows(self):
        """The table's rows in DATA_ID order as dicts, like dbfread's."""
        sep = "\x1f"
        parts = ["COALESCE(CAST(\"%s\" AS TEXT),'<null>')" % n for n in dbf_tables.NAMES]
        join = " || char(31) || " if self.driver == "sqlite" else " || chr(31) || "
        query = "SELECT " + join.join(parts) + " FROM cb0905 ORDER BY \"DATA_ID\""
        out = []
        for line in self.sql(query).splitlines():
            values = line.split(sep)
            r = {}
            for n, v in zip(dbf_tables.NAMES, values):
                if n in dbf_tables.NUMBER_COLUMNS:
                    r[n] = None if v == "<null>" else float(v)
                else:
                    r[n] = "" if v == "<null>" else v
            out.append(r)
        return out

    def close(self):
        if self.driver == "postgres":
            psql("postgres", "DROP DATABASE IF EXISTS %s WITH (FORCE)" % self.database)


def merged(env, source, results):
    with open(os.path.join(env.device, "kdata.dat"), "wb") as f:
        f.write(results)
    code, err = env.call("TxGetDataToDbf", 86, source.env_vars if source else None)
    return code, err


@unittest.skipUnless(LIB and SQLITE_DRIVER, "RAVELINK_LIB or the SQLite ODBC driver not set")
class OdbcRoundTripTest(unittest.TestCase):
    def drivers(self):
        out = ["sqlite"]
        if pg_available():
            out.append("postgres")
        else:
            print("PostgreSQL not available (run under ctest): SQLite only", file=sys.stderr)
        return out

    def scenario(self, driver, rows=ROWS):
        env = rt.Env(rows)
        self.addCleanup(env.close)
        os.remove(env.table)  # the table lives only in the data source
        env.table = TABLE_PATH if os.name == "nt" else os.path.join(env.root, "data", "CB0905.DBF")
        source = Source(env, driver, rows)
        self.addCleanup(source.close)
        return env, source

    def dbase_run(self, rows=ROWS, results=None, answer="abort"):
        env = rt.Env(rows)
        self.addCleanup(env.close)
        code, err = env.call("TxSendDataFromDbf", 86)
        self.assertEqual(code, 1, err)
        files = {n: env.device_file(n) for n in ("kdata.dat", "index.dat", "tqdat.dat")}
        merged_rows = None
        if results is not None:
            with open(os.path.join(env.device, "kdata.dat"), "wb") as f:
                f.write(results(files["kdata.dat"]))
            code, err = env.call("TxGetDataToDbf", 86, {"RAVELINK_UNATTENDED": answer})
            merged_rows = (code, rt.normalise(dbf_tables.read_table(env.table)))
        return files, merged_rows

    def test_round_trip_gives_the_dbase_files_and_rows(self):
        files, (code, dbase_rows) = self.dbase_run(results=rt.enter_results)
        self.assertEqual(code, 1)
        for driver in self.drivers():
            with self.subTest(driver=driver):
                env, source = self.scenario(driver)
                code, err = env.call("TxSendDataFromDbf", 86, source.env_vars)
                self.assertEqual(code, 1, err)
                for name, data in files.items():
                    self.assertEqual(env.device_file(name), data, name)
                # The handheld's table copy reads back as the same rows.
                copy = os.path.join(env.root, "copy.dbf")
                with open(copy, "wb") as f:
                    f.write(env.device_file("DataBase.dbf"))
                self.assertEqual(env.device_file("DataBase.dbf")[0], 0x03)
                self.assertEqual(rt.normalise(dbf_tables.read_table(copy)),
                                 rt.normalise(source.rows()))
                self.assertFalse(os.path.exists(os.path.dirname(env.table)))
                code, err = merged(env, source, rt.enter_results(env.device_file("kdata.dat")))
                self.assertEqual(code, 1, err)
                self.assertEqual(rt.normalise(source.rows()), dbase_rows)
                self.assertFalse(os.path.exists(os.path.dirname(env.table)))
                self.assertEqual(os.listdir(env.work), [])

    def test_database_errors_answered_like_dbase(self):
        # AUTO_READ 99999 of the second record fits neither N(4,0) nor NUMERIC(4,0).
        def results(kdata):
            out = bytearray(rt.enter_results(kdata))
            out[619 + 436:619 + 441] = b"99999"
            return bytes(out)
        if not pg_available():
            self.skipTest("needs the PostgreSQL server (SQLite columns take any value)")
        for answer in ("abort", "retry", "ignore"):
            with self.subTest(answer=answer):
                _, (dbase_code, dbase_rows) = self.dbase_run(results=results, answer=answer)
                env, source = self.scenario("postgres")
                vars_ = dict(source.env_vars, RAVELINK_UNATTENDED=answer)
                code, err = env.call("TxSendDataFromDbf", 86, vars_)
                self.assertEqual(code, 1, err)
                data = results(env.device_file("kdata.dat"))
                with open(os.path.join(env.device, "kdata.dat"), "wb") as f:
                    f.write(data)
                code, err = env.call("TxGetDataToDbf", 86, vars_)
                self.assertEqual(code, dbase_code, err)
                self.assertIn("22003", err)
                self.assertEqual(rt.normalise(source.rows()), dbase_rows)

    def test_second_upload_after_unrelated_updates_pairs_every_record(self):
        if not pg_available():
            self.skipTest("needs the PostgreSQL server")
        env, source = self.scenario("postgres")
        code, err = env.call("TxSendDataFromDbf", 86, source.env_vars)
        self.assertEqual(code, 1, err)
        kdata = env.device_file("kdata.dat")
        code, err = merged(env, source, rt.enter_results(kdata))
        self.assertEqual(code, 1, err)
        # Others change rows the handheld does not touch: they move in the heap.
        source.sql("UPDATE cb0905 SET \"TEL\"='55' WHERE \"DATA_ID\" IN (1, 4)")
        before = source.rows()
        results = rt.enter_results(kdata)
        with open(os.path.join(env.device, "kdata.dat"), "wb") as f:
            f.write(results)
        code, err = env.call("TxGetDataToDbf", 86, source.env_vars)
        self.assertEqual(code, 1, err)
        self.assertEqual(rt.normalise(source.rows()),
                         rt.normalise(rt.expected_after_merge(before, results)))

    def test_missing_table_and_unreachable_source_fail_cleanly(self):
        for driver in self.drivers():
            with self.subTest(driver=driver):
                env, source = self.scenario(driver)
                source.sql("DROP TABLE cb0905")
                code, err = env.call("TxSendDataFromDbf", 86, source.env_vars)
                self.assertEqual(code, 0)
                self.assertIn("CB0905", err)
                code, err = merged(env, source, b"")
                self.assertEqual(code, 0)
                broken = dict(source.env_vars, ODBCINI=os.path.join(env.root, "none.ini"))
                code, err = env.call("TxSendDataFromDbf", 86, broken)
                self.assertEqual(code, 0)
                self.assertIn("SQLSTATE", err)
                self.assertFalse(os.path.exists(os.path.dirname(env.table)))
                self.assertEqual(sorted(os.listdir(env.device)), ["banben.dat", "kdata.dat"])


if __name__ == "__main__":
    unittest.main()
