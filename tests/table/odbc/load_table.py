#!/usr/bin/python3
"""Loads the live records of a .dbf table, as python3-dbfread reads them,
into an ODBC test database. Usage:
  load_table.py sqlite DB_FILE TABLE DBF
  load_table.py postgres SOCKET_DIR:PORT:DATABASE TABLE DBF
  load_table.py mariadb SOCKET:USER:DATABASE TABLE DBF
Text fields become VARCHAR (SQLite: TEXT), numeric fields NUMERIC(w,d)
(SQLite: NUMERIC), D and L fields text; blank numbers are NULL. On
PostgreSQL and MariaDB, F, B and Y fields become DOUBLE PRECISION and I
fields an exact number without a fixed scale: PostgreSQL's NUMERIC,
MariaDB's widest DECIMAL (its NUMERIC would be DECIMAL(10,0)). On
PostgreSQL the rows are loaded in the transaction that creates the table, so
they are stored in table order; on MariaDB (InnoDB, no primary key) they are
stored in the order of their inserts. MariaDB's table is utf8mb4 in the
charset's default collation. An existing table of that name is replaced.
"""
import subprocess
import sys

import dbfread


def sql_text(v, backslash_escapes=False):
    if v is None:
        return "NULL"
    if backslash_escapes:  # MariaDB reads \ in a literal as an escape
        v = v.replace("\\", "\\\\")
    return "'" + v.replace("'", "''") + "'"


def main():
    kind, target, table, path = sys.argv[1:5]
    dbf = dbfread.DBF(path, encoding="gbk", char_decode_errors="replace",
                      ignore_missing_memofile=True)
    server = kind in ("postgres", "mariadb")
    text = lambda v: sql_text(v, kind == "mariadb")
    cols = []
    for f in dbf.fields:
        if f.type in "NFIBY":
            t = "NUMERIC" if kind == "sqlite" or f.type != "N" else \
                "NUMERIC(%d,%d)" % (f.length, f.decimal_count)
            if server and f.type in "FBY":
                t = "DOUBLE PRECISION"
            elif kind == "mariadb" and f.type == "I":
                t = "DECIMAL(65,30)"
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
                    values.append(text("T" if v else "F"))
                elif hasattr(v, "strftime"):
                    values.append(text(v.strftime("%Y%m%d")))
                else:
                    values.append(text(str(v).rstrip(" ")))
        rows.append("(" + ",".join(values) + ")")
    quote = "`" if kind == "mariadb" else '"'
    q = quote + table + quote
    script = "BEGIN;\nDROP TABLE IF EXISTS %s;\nCREATE TABLE %s (%s)%s;\n" % (
        q, q, ", ".join(quote + n + quote + " " + t for n, t, _ in cols),
        " CHARACTER SET utf8mb4" if kind == "mariadb" else "")
    for r in rows:
        script += "INSERT INTO %s VALUES %s;\n" % (q, r)
    script += "COMMIT;\n"
    if kind == "sqlite":
        import sqlite3
        db = sqlite3.connect(target, isolation_level=None)
        db.executescript(script)
        db.close()
    elif kind == "mariadb":
        socket, user, database = target.rsplit(":", 2)
        subprocess.run(["mariadb", "--no-defaults", "-S", socket, "-u", user, "-D", database,
                        "--default-character-set=utf8mb4"],
                       input=script.encode("utf-8"), check=True,
                       stdout=subprocess.DEVNULL)
    else:
        host, port, database = target.rsplit(":", 2)
        subprocess.run(["psql", "-q", "-v", "ON_ERROR_STOP=1", "-h", host, "-p", port,
                        "-U", "postgres", "-d", database],
                       input=script.encode("utf-8"), check=True,
                       stdout=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
