#!/usr/bin/python3
"""Prints every live record of a .dbf table as python3-dbfread reads it, one
line per record: NAME=VALUE fields separated by tabs, texts as the hex of
their bytes, numbers as Python's repr of the float, NULL as None.
Usage: dump_table.py TABLE.dbf"""
import sys

import dbfread

table = dbfread.DBF(sys.argv[1], encoding="latin-1",
                    ignore_missing_memofile=True)
for record in table:
    out = []
    for name, value in record.items():
        if value is None:
            text = "None"
        elif isinstance(value, str):
            text = "x" + value.encode("latin-1").hex()
        elif isinstance(value, (int, float)) and not isinstance(value, bool):
            text = repr(float(value))
        else:
            continue
        out.append("%s=%s" % (name, text))
    print("\t".join(out))
