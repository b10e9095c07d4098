#!/usr/bin/python3
"""The demo's table in an SQLite database, reached through SQLite ODBC.

  sqlite_table.py load TABLE.dbf DB NAME     loads the rows of TABLE.dbf as table NAME
  sqlite_table.py export DB NAME TEMPLATE.dbf OUT.dbf
                                             writes the rows of NAME (rowid order)
                                             into a copy of TEMPLATE.dbf, so the
                                             summary can compare tables
"""
import os
import shutil
import sqlite3
import subprocess
import sys

import dbf

HERE = os.path.dirname(os.path.abspath(__file__))
LOADER = os.path.join(HERE, "..", "..", "tests", "table", "odbc", "load_table.py")


def main():
    if sys.argv[1] == "load":
        src, db, name = sys.argv[2:5]
        subprocess.run([sys.executable, LOADER, "sqlite", db, name, src], check=True)
        return
    db, name, template, out = sys.argv[2:6]
    shutil.copyfile(template, out)
    con = sqlite3.connect(db)
    cur = con.execute('SELECT * FROM "%s" ORDER BY rowid' % name)
    names = [d[0] for d in cur.description]
    rows = cur.fetchall()
    table = dbf.Table(out, codepage="cp936")
    table.open(dbf.READ_WRITE)
    fields = {n.upper(): n for n in table.field_names}
    for record, row in zip(table, rows):
        values = {}
        for n, v in zip(names, row):
            if n.upper() not in fields:
                continue
            if isinstance(v, (int, float)):
                v = float(v)
            values[fields[n.upper()]] = v
        dbf.write(record, **values)
    table.close()


if __name__ == "__main__":
    main()
