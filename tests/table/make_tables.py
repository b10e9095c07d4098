#!/usr/bin/python3
"""Writes the small .dbf tables that the table tests read, with Debian's
python3-dbf as the independent writer. Usage: make_tables.py OUT_DIR

Tables (all with the 46 bound columns unless said otherwise):
  rows.dbf      dBase III (0x03): 4 records, the 3rd deleted; GBK texts,
                NULLs in record 2.
  empty.dbf     dBase III, no records.
  deleted.dbf   dBase III, 2 records, both deleted.
  v83.dbf       dBase III with memo (0x83), rows of rows.dbf, extra memo field.
  vf5.dbf       FoxPro 2 with memo (0xF5), same rows.
  v30.dbf       Visual FoxPro (0x30), same rows.
  v8b.dbf, v31.dbf  v83.dbf and v30.dbf with the version byte set to dBase
                IV with memo (0x8B) and Visual FoxPro autoincrement (0x31),
                variants python3-dbf does not write; the layout is the same.
  kinds.dbf     Visual FoxPro: number columns as I, B, Y, F; text columns as
                D, L and N; 2 records.
  wide.dbf      Clipper: CONS_NAME is C(300); record 1 holds 255 bytes,
                record 2 256 bytes, record 3 300 bytes, record 4 one byte.
"""
import datetime
import os
import sys

import dbf

# The 46 columns in binding order: (name, kind), with their field types.
COLUMNS = [
    ("DATA_ID", "N(10,0)"), ("APP_NO", "C(16)"), ("SECT_NO", "C(10)"),
    ("MR_SN", "N(6,0)"), ("AMT_YM", "C(6)"), ("CONS_NO", "C(16)"),
    ("CONS_NAME", "C(64)"), ("ELEC_ADDR", "C(64)"), ("CONTACT", "C(16)"),
    ("TEL", "C(16)"), ("MOBILE", "C(16)"), ("MADE_NO", "C(20)"),
    ("MR_DIGIT", "N(4,1)"), ("READ_TYPE", "C(2)"), ("LAST_READ", "N(12,2)"),
    ("THIS_READ", "N(12,2)"), ("T_FACTOR", "N(8,0)"), ("THIS_PQ", "N(12,2)"),
    ("LAST_PQ", "N(12,2)"), ("MR_STATUS", "C(2)"), ("EXCP_TYPE", "C(2)"),
    ("THIS_YMD", "C(14)"), ("AVG_PQ", "N(12,2)"), ("ALARM_FLU", "N(6,2)"),
    ("CALC_FLAG", "C(1)"), ("REMAIN_PQ", "N(12,2)"), ("ADJ_PQ", "N(12,2)"),
    ("SETTLE_PQ", "N(12,2)"), ("T_PRC", "N(10,4)"), ("THIS_AMT", "N(12,2)"),
    ("T_OWE", "N(12,2)"), ("CARD_PQ", "N(12,2)"), ("AMR_FLAG", "C(1)"),
    ("POWEROFF", "C(1)"), ("METER_DAT", "C(8)"), ("MEAS_BOX", "C(16)"),
    ("ASSET_NO", "C(20)"), ("ELEC_TYPE", "C(4)"), ("PRC_CODE", "C(8)"),
    ("INTERVAL", "N(3,0)"), ("READER_NO", "C(8)"), ("ACT_MODE", "C(8)"),
    ("AUTO_READ", "N(12,2)"), ("NEW_NO", "C(16)"), ("LAST_STAT", "C(2)"),
    ("COMM_PROT", "C(8)"),
]
NAMES = [n for n, _ in COLUMNS]


def row(i, **over):
    """A full row: text columns get 'NAME-i' cut to their width, numbers i*k."""
    values = {}
    for name, kind in COLUMNS:
        width = int(kind[2:-1].split(",")[0])
        if kind[0] == "C":
            values[name] = ("%s%d" % (name[:3], i))[:width]
        else:
            values[name] = float(i)
    values.update(over)
    return values


ROWS = [
    row(1, CONS_NO="0100000001", CONS_NAME="张三供电所".encode("gbk"),
        ELEC_ADDR="北京市海淀区".encode("gbk"), SECT_NO="S01",
        READ_TYPE="11", LAST_READ=1234.56, THIS_READ=-0.5, T_PRC=0.4883,
        T_OWE=98765432.1, DATA_ID=1234567890.0, MR_DIGIT=6.5),
    row(2, CONS_NO="0100000002", CONS_NAME="", ELEC_ADDR="",
        LAST_READ=None, THIS_READ=None, T_OWE=None, READ_TYPE=""),
    row(3, CONS_NO="DELETED"),
    row(4, CONS_NO="0100000004", SECT_NO="S02", READ_TYPE="31",
        LAST_READ=0.01, THIS_READ=99999999.99),
]


def gbk(v):
    return v.decode("gbk") if isinstance(v, bytes) else v


def make(path, dbf_type, columns=COLUMNS, extra="", rows=ROWS, deleted=(2,)):
    fields = "; ".join("%s %s" % c for c in columns) + extra
    table = dbf.Table(path, fields, dbf_type=dbf_type, codepage="cp936")
    table.open(dbf.READ_WRITE)
    for r in rows:
        table.append(tuple(gbk(r.get(n)) for n, _ in columns) +
                     (("memo",) if extra else ()))
    for i in deleted:
        dbf.delete(table[i])
    table.close()


def set_version(src, dst, version):
    data = bytearray(open(src, "rb").read())
    data[0] = version
    open(dst, "wb").write(bytes(data))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    p = lambda name: os.path.join(out, name)
    make(p("rows.dbf"), "db3")
    make(p("empty.dbf"), "db3", rows=[], deleted=())
    make(p("deleted.dbf"), "db3", rows=ROWS[:2], deleted=(0, 1))
    make(p("v83.dbf"), "db3", extra="; NOTE M")
    make(p("vf5.dbf"), "fp", extra="; NOTE M")
    make(p("v30.dbf"), "vfp")
    set_version(p("v83.dbf"), p("v8b.dbf"), 0x8B)
    set_version(p("v30.dbf"), p("v31.dbf"), 0x31)

    kinds = dict(COLUMNS)
    kinds.update(DATA_ID="I", MR_SN="Y", LAST_READ="B", THIS_READ="F(12,3)",
                 THIS_YMD="D", AMR_FLAG="L", READ_TYPE="N(2,0)")
    kind_rows = [
        row(1, DATA_ID=-7, MR_SN=12.75, LAST_READ=0.1, THIS_READ=2.5,
            THIS_YMD=datetime.date(2024, 3, 9), AMR_FLAG=True, READ_TYPE=13),
        row(2, DATA_ID=123456789, MR_SN=-1.5, LAST_READ=1e300,
            THIS_READ=None, THIS_YMD=None, AMR_FLAG=False, READ_TYPE=None),
    ]
    make(p("kinds.dbf"), "vfp", columns=[(n, kinds[n]) for n in NAMES],
         rows=kind_rows, deleted=())

    wide = dict(COLUMNS, CONS_NAME="C(300)")
    wide_rows = [row(1, CONS_NAME="a" * 255), row(2, CONS_NAME="b" * 256),
                 row(3, CONS_NAME="c" * 300), row(4, CONS_NAME="d")]
    make(p("wide.dbf"), "clp", columns=[(n, wide[n]) for n in NAMES],
         rows=wide_rows, deleted=())


if __name__ == "__main__":
    main()
