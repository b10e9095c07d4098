#!/usr/bin/python3
"""Reads two .dbf tables with python3-dbfread and prints, one per line, each
value of the second that differs from the first: "ROW:FIELD=VALUE", ROW the
0-based index among live records, VALUE as Python's repr (texts decoded as
GBK). Usage: diff_tables.py BEFORE.dbf AFTER.dbf"""
import sys

import dbfread


def load(path):
    return list(dbfread.DBF(path, encoding="gbk", char_decode_errors="strict",
                            ignore_missing_memofile=True))


before, after = load(sys.argv[1]), load(sys.argv[2])
if len(before) != len(after):
    print("rows: %d -> %d" % (len(before), len(after)))
for i, (b, a) in enumerate(zip(before, after)):
    for name in a:
        if a[name] != b.get(name):
            print("%d:%s=%r" % (i, name, a[name]))
