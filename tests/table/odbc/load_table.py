#!/usr/bin/python3
"""Loads the live records of a .dbf table, as python3-dbfread reads them,
into an ODBC test database. Usage:
  load_table.py sqlite DB_FILE TABLE DBF
  load_table.py postgres SOCKET_DIR:PORT:DATABASE TABLE DBF
Text fields become VARCHAR (SQLite: TEXT), numeric fields NUMERIC(w,d)
(SQLite: NUMERIC), D and L fields text; blank numbers are NULL. On
PostgreSQL the rows are loaded in the transaction that creates the table, so
they are stored in table order. An existing table of that name is replaced.
"""
import subprocess
import sys

import dbfread


def sql_text(v):
    return "NULL" if v is None else "'" + v.replace("'", "''") + "'"


def main():
    kind, target, table, path = sys.argv[1:5]
    dbf = dbfread.DBF(path, encoding="gbk", char_decode_errors="replace",
                      ignore_missing_memofile=True)
    cols = []
    for f in dbf.fields:
        if f.type in "NFIBY":
            t = "NUMERIC" if kind == "sqlite" or f.type != "N" else \
                "NUMERIC(%d,%d)" % (f.length, f.decimal_count)
            if kind == "postgres" and f.type in "FBY":
                t = "DOUBLE PRECISION"
            cols.append((f.name, t, True))
        elif f.type in "CDL":
            t = "TEXT" if kind == "sqlite" else "VARCHAR(%d)" % f.length
            cols.append((f.name, t, False))
    rows = []
    for rec in dbf:
        values = []
        for name, _, number in cols:
            v = rec[name]
            if number:
                values.append("NULL" if v is None else repr(float(v)))
            else:
                if v is None:
                    values.append("NULL")
                elif isinstance(v, bool):
                    values.append(sql_text("T" if v else "F"))
                elif hasattr(v, "strftime"):
                    values.append(sql_text(v.strftime("%Y%m%d")))
                else:
                    values.append(sql_text(str(v).rstrip(" ")))
        rows.append("(" + ",".join(values) + ")")
    q = '"%s"' % table
    script = "BEGIN;\nDROP TABLE IF EXISTS %s;\nCREATE TABLE %s (%s);\n" % (
        q, q, ", ".join('"%s" %s' % (n, t) for n, t, _ in cols))
    for r in rows:
        script += "INSERT INTO %s VALUES %s;\n" % (q, r)
    script += "COMMIT;\n"
    if kind == "sqlite":
        import sqlite3
        db = sqlite3.connect(target, isolation_level=None)
        db.executescript(script)
        db.close()
    else:
        host, port, database = target.rsplit(":", 2)
        subprocess.run(["psql", "-q", "-v", "ON_ERROR_STOP=1", "-h", host, "-p", port,
                        "-U", "postgres", "-d", database],
                       input=script.encode("utf-8"), check=True,
                       stdout=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
