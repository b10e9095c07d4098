#!/usr/bin/python3
"""Prints, for each row of TABLE as python3-dbfread reads it, the key and
the ten columns the merge writes: CONS_NO|MR_STATUS|EXCP_TYPE|THIS_YMD|
CARD_PQ|ACT_MODE|AUTO_READ|SETTLE_PQ|THIS_PQ|THIS_AMT|THIS_READ, numbers
with four decimals (None for a blank), texts in GBK."""
import sys

import dbfread

COLUMNS = ["CONS_NO", "MR_STATUS", "EXCP_TYPE", "THIS_YMD", "CARD_PQ", "ACT_MODE",
           "AUTO_READ", "SETTLE_PQ", "THIS_PQ", "THIS_AMT", "THIS_READ"]


def show(v):
    if v is None:
        return "None"
    if isinstance(v, (int, float)):
        return "%.4f" % v
    return v


out = sys.stdout.buffer
for row in dbfread.DBF(sys.argv[1], encoding="gbk", char_decode_errors="strict"):
    out.write("|".join(show(row[c]) for c in COLUMNS).encode("gbk") + b"\n")
