#!/usr/bin/env python3
"""Writes the merge benchmark's table: make_bench_table.py's table with
THIS_YMD widened to C(19), so the merge's date text ("2009-05-12 08:03:00")
fits the column. Takes make_bench_table.py's arguments."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_bench_table  # noqa: E402

make_bench_table.COLUMNS = [(n, t, 19 if n == "THIS_YMD" else w, d)
                            for n, t, w, d in make_bench_table.COLUMNS]

if __name__ == "__main__":
    make_bench_table.main()
