#!/usr/bin/env python3
"""Writes the SQL of PostgreSQL's merge floor: the server's own plain UPDATE
of the ten result columns of every row, each row set to the values the
merge leaves in it, in one statement and one transaction.

Usage: update_floor_sql.py IDS VALUES OUT_PREFIX
  IDS      COPY ... TO STDOUT text of "DATA_ID", ctid of a fresh copy
  VALUES   COPY ... TO STDOUT text of "DATA_ID" and the ten columns (in the
           order of COLUMNS) of a copy the merge has written
Writes three scripts for psql -f, each over the fresh copy:
  OUT_PREFIX.unnest.sql    the floor: UPDATE ... FROM unnest(one array per
                           column) AS v WHERE t.ctid = v.ctid (the values
                           travel as eleven array literals)
  OUT_PREFIX.values.sql    the same UPDATE from a VALUES list of 60,000 rows
                           (the server spends most of its time parsing it)
  OUT_PREFIX.constant.sql  every row set to the first row's values: the
                           writing alone, no values to carry
The rows are named by ctid, as the merge names them; DATA_ID only pairs the
two copies (it is unique in the benchmark's table)."""

import sys

COLUMNS = [("MR_STATUS", "text"), ("EXCP_TYPE", "text"), ("THIS_YMD", "text"),
           ("CARD_PQ", "numeric"), ("ACT_MODE", "text"), ("AUTO_READ", "numeric"),
           ("SETTLE_PQ", "numeric"), ("THIS_PQ", "numeric"), ("THIS_AMT", "numeric"),
           ("THIS_READ", "numeric")]


def copy_rows(path):
    """The rows of COPY's text format: fields by tab, \\N for NULL."""
    escapes = {"\\\\": "\\", "\\t": "\t", "\\n": "\n", "\\r": "\r"}
    for line in open(path, encoding="utf-8"):
        fields = []
        for f in line.rstrip("\n").split("\t"):
            if f == "\\N":
                fields.append(None)
                continue
            for e, c in escapes.items():
                f = f.replace(e, c)
            fields.append(f)
        yield fields


def literal(v):
    return "NULL" if v is None else "'" + v.replace("'", "''") + "'"


def element(v):
    if v is None:
        return "NULL"
    return '"' + v.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main():
    ids_path, values_path, prefix = sys.argv[1:4]
    ctid = {}
    for data_id, c in copy_rows(ids_path):
        if data_id in ctid:
            sys.exit("update_floor_sql.py: DATA_ID %s is not unique" % data_id)
        ctid[data_id] = c
    rows = []
    for f in copy_rows(values_path):
        rows.append([ctid[f[0]]] + f[1:])
    if len(rows) != len(ctid):
        sys.exit("update_floor_sql.py: %d rows merged, %d in the copy" % (len(rows), len(ctid)))
    rows.sort(key=lambda r: tuple(int(x) for x in r[0].strip("()").split(",")))
    names = ",".join("c%d" % i for i in range(len(COLUMNS)))
    sets = ",".join('"%s"=v.c%d' % (c, i) for i, (c, _) in enumerate(COLUMNS))

    arrays = ["'{%s}'::tid[]" % ",".join(element(r[0]) for r in rows)]
    for i, (_, t) in enumerate(COLUMNS):
        arrays.append("'{%s}'::%s[]" % (",".join(element(r[i + 1]) for r in rows), t))
    with open(prefix + ".unnest.sql", "w", encoding="utf-8") as out:
        out.write("BEGIN;\nUPDATE cb0905 AS t SET %s\nFROM unnest(%s)\n AS v(i,%s)\n"
                  "WHERE t.ctid=v.i;\nCOMMIT;\n" % (sets, ",\n ".join(arrays), names))

    with open(prefix + ".values.sql", "w", encoding="utf-8") as out:
        out.write("BEGIN;\nUPDATE cb0905 AS t SET %s\nFROM (VALUES\n" % sets)
        for n, r in enumerate(rows):
            values = [literal(r[0]) + "::tid"] + [literal(v) for v in r[1:]]
            if n == 0:  # the first row types the columns; the others follow
                values[1:] = [v + "::" + t for v, (_, t) in zip(values[1:], COLUMNS)]
            out.write("(%s)%s\n" % (",".join(values), "," if n + 1 < len(rows) else ""))
        out.write(") AS v(i,%s)\nWHERE t.ctid=v.i;\nCOMMIT;\n" % names)

    with open(prefix + ".constant.sql", "w", encoding="utf-8") as out:
        out.write("BEGIN;\nUPDATE cb0905 SET %s;\nCOMMIT;\n" % ",".join(
            '"%s"=%s' % (c, literal(v) + "::" + t)
            for (c, t), v in zip(COLUMNS, rows[0][1:])))


if __name__ == "__main__":
    main()
