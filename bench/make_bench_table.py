#!/usr/bin/env python3
"""Writes a large dBase III meter-reading table for the benchmarks: the 46
columns in binding order (27 text columns as C fields of 8 to 64 bytes, 19
number columns as N fields), GBK names and addresses, rows grouped into
consumers (runs of rows with the same CONS_NO) and consumers into sections
(same SECT_NO). Pure Python (struct only), so it needs no dBase library.

Usage: make_bench_table.py OUT.dbf [--rows 60000] [--consumers 9999]
           [--max-rows-per-consumer 11] [--section-size 3000] [--seed 1]

Rows are spread over the consumers at random, 1 to max-rows-per-consumer
each (6 on average with the defaults); consecutive consumers form sections
of section-size consumers (the last one smaller). Each row's READ_TYPE is
one of 11, 13, 14, 15, 21, 31. About 54 MB with the defaults.
"""
import argparse
import datetime
import random
import struct
import sys

# (name, type, width, decimals) in binding order.
COLUMNS = [
    ("DATA_ID", "N", 10, 0), ("APP_NO", "C", 24, 0), ("SECT_NO", "C", 16, 0),
    ("MR_SN", "N", 8, 0), ("AMT_YM", "C", 8, 0), ("CONS_NO", "C", 20, 0),
    ("CONS_NAME", "C", 64, 0), ("ELEC_ADDR", "C", 64, 0),
    ("CONTACT", "C", 40, 0), ("TEL", "C", 20, 0), ("MOBILE", "C", 20, 0),
    ("MADE_NO", "C", 40, 0), ("MR_DIGIT", "N", 4, 1),
    ("READ_TYPE", "C", 8, 0), ("LAST_READ", "N", 14, 2),
    ("THIS_READ", "N", 14, 2), ("T_FACTOR", "N", 10, 0),
    ("THIS_PQ", "N", 14, 2), ("LAST_PQ", "N", 14, 2),
    ("MR_STATUS", "C", 8, 0), ("EXCP_TYPE", "C", 8, 0),
    ("THIS_YMD", "C", 16, 0), ("AVG_PQ", "N", 14, 2),
    ("ALARM_FLU", "N", 8, 2), ("CALC_FLAG", "C", 8, 0),
    ("REMAIN_PQ", "N", 14, 2), ("ADJ_PQ", "N", 14, 2),
    ("SETTLE_PQ", "N", 14, 2), ("T_PRC", "N", 12, 4),
    ("THIS_AMT", "N", 14, 2), ("T_OWE", "N", 14, 2),
    ("CARD_PQ", "N", 14, 2), ("AMR_FLAG", "C", 8, 0),
    ("POWEROFF", "C", 8, 0), ("METER_DAT", "C", 24, 0),
    ("MEAS_BOX", "C", 48, 0), ("ASSET_NO", "C", 40, 0),
    ("ELEC_TYPE", "C", 16, 0), ("PRC_CODE", "C", 24, 0),
    ("INTERVAL", "N", 4, 0), ("READER_NO", "C", 24, 0),
    ("ACT_MODE", "C", 24, 0), ("AUTO_READ", "N", 14, 2),
    ("NEW_NO", "C", 48, 0), ("LAST_STAT", "C", 16, 0),
    ("COMM_PROT", "C", 40, 0),
]
READ_TYPES = [b"11", b"13", b"14", b"15", b"21", b"31"]
SURNAMES = "王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗"
GIVEN = "伟芳娜敏静丽强磊军洋勇艳杰娟涛明超秀霞平刚桂英华"
ROADS = ["人民路", "解放路", "中山路", "建设路", "和平街", "新华路", "胜利路"]
TOWNS = ["城关镇", "东关街道", "西湖乡", "南山村", "北城区"]


def pad(value, width):
    return value[:width].ljust(width, b" ")


def num(value, width, decimals):
    if value is None:
        return b" " * width
    return b"%*.*f" % (width, decimals, value)


def consumer_sizes(rng, rows, consumers, most):
    consumers = min(consumers, rows)
    if rows > consumers * most:
        sys.exit("too many rows for %d consumers of at most %d rows"
                 % (consumers, most))
    sizes = [1] * consumers
    open_ = list(range(consumers))
    for _ in range(rows - consumers):
        k = rng.randrange(len(open_))
        c = open_[k]
        sizes[c] += 1
        if sizes[c] == most:
            open_[k] = open_[-1]
            open_.pop()
    return sizes


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("out")
    ap.add_argument("--rows", type=int, default=60000)
    ap.add_argument("--consumers", type=int, default=9999)
    ap.add_argument("--max-rows-per-consumer", type=int, default=11)
    ap.add_argument("--section-size", type=int, default=3000)
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    rng = random.Random(a.seed)

    names = [(s + g + h).encode("gbk") for s in SURNAMES for g in GIVEN
             for h in ("", "华", "国")]
    addrs = [("%s%s%d号%d单元" % (t, r, n, u)).encode("gbk")
             for t in TOWNS for r in ROADS for n in (3, 18, 106)
             for u in (1, 2)]
    sizes = consumer_sizes(rng, a.rows, a.consumers, a.max_rows_per_consumer)
    record_length = 1 + sum(c[2] for c in COLUMNS)
    header_length = 32 + 32 * len(COLUMNS) + 1
    today = datetime.date.today()
    header = struct.pack("<BBBBIHH20x", 0x03, today.year - 1900, today.month,
                         today.day, sum(sizes), header_length, record_length)
    header = header[:29] + b"\x4d" + header[30:]  # language driver: GBK
    descriptors = b"".join(
        struct.pack("<11sc4xBB14x", n.encode(), t.encode(), w, d)
        for n, t, w, d in COLUMNS)
    W = {n: w for n, _, w, _ in COLUMNS}

    with open(a.out, "wb") as f:
        f.write(header + descriptors + b"\r")
        data_id = 0
        chunk = []
        for ci, size in enumerate(sizes):
            sect = b"SD%05d" % (ci // a.section_size + 1)
            cons = b"31%08d" % (ci + 1)
            name = rng.choice(names)
            addr = rng.choice(addrs) + b"%d" % rng.randrange(1, 99)
            meter = b"MD%010d" % rng.randrange(10 ** 10)
            asset = b"AS%012d" % rng.randrange(10 ** 12)
            fixed_head = (pad(cons, W["CONS_NO"]) + pad(name, W["CONS_NAME"]) +
                          pad(addr, W["ELEC_ADDR"]) +
                          pad(name[:4] + b"\xcf\xc8\xc9\xfa", W["CONTACT"]) +
                          pad(b"0371-%08d" % rng.randrange(10 ** 8), W["TEL"]) +
                          pad(b"13%09d" % rng.randrange(10 ** 9), W["MOBILE"]) +
                          pad(meter, W["MADE_NO"]))
            for _ in range(size):
                data_id += 1
                last = rng.randrange(0, 10 ** 7) / 100
                rec = b"".join((
                    b" ", num(data_id, 10, 0), pad(b"AP%09d" % data_id, W["APP_NO"]),
                    pad(sect, W["SECT_NO"]), num(data_id % 1000, 8, 0), pad(b"202612", W["AMT_YM"]),
                    fixed_head, num(rng.choice((6.0, 7.0, 8.0)), 4, 1),
                    pad(rng.choice(READ_TYPES), W["READ_TYPE"]), num(last, 14, 2),
                    num(None, 14, 2), num(rng.choice((1, 40, 80)), 10, 0),
                    num(0, 14, 2), num(rng.randrange(10 ** 5) / 100, 14, 2),
                    pad(b"01", W["MR_STATUS"]), pad(b"01", W["EXCP_TYPE"]),
                    pad(b"", W["THIS_YMD"]),
                    num(rng.randrange(10 ** 5) / 100, 14, 2), num(0.2, 8, 2),
                    pad(b"0", W["CALC_FLAG"]),
                    num(rng.randrange(10 ** 5) / 100, 14, 2),
                    num(0, 14, 2), num(0, 14, 2), num(0.5283, 12, 4),
                    num(0, 14, 2), num(rng.randrange(10 ** 6) / 100, 14, 2),
                    num(0, 14, 2), pad(b"0", W["AMR_FLAG"]),
                    pad(b"0", W["POWEROFF"]),
                    pad(b"20261201", W["METER_DAT"]),
                    pad(b"MB%08d" % ci, W["MEAS_BOX"]),
                    pad(asset, W["ASSET_NO"]),
                    pad(b"\xbe\xd3\xc3\xf1", W["ELEC_TYPE"]),  # 居民
                    pad(b"P101", W["PRC_CODE"]), num(rng.randrange(1, 30), 4, 0),
                    pad(b"R%05d" % (ci % 97), W["READER_NO"]),
                    pad(b"", W["ACT_MODE"]),
                    num(None, 14, 2), pad(b"", W["NEW_NO"]),
                    pad(b"00", W["LAST_STAT"]),
                    pad(b"DL/T645-2007", W["COMM_PROT"]),
                ))
                assert len(rec) == record_length
                chunk.append(rec)
                if len(chunk) == 4096:
                    f.write(b"".join(chunk))
                    chunk.clear()
        f.write(b"".join(chunk))
        f.write(b"\x1a")


if __name__ == "__main__":
    main()
