#!/usr/bin/python3
"""Writes a realistic sample meter-reading table for the demo: a dBase III
file with the 46 columns of src/table/columns.def (text columns as C fields,
number columns as N fields), about 2,000 consumers in a dozen sections, GBK
names and addresses, one to four reading types per consumer, and some blank
numbers. Uses only the standard library.

usage: make_sample_table.py OUT.dbf [--consumers N] [--seed S]
"""
import argparse
import datetime
import os
import random
import re
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
COLUMNS_DEF = os.path.join(HERE, "..", "..", "src", "table", "columns.def")

# Field widths: (width, decimals) of the number columns, width of the texts.
NUMBER_WIDTHS = {
    "DATA_ID": (10, 0), "MR_SN": (6, 0), "MR_DIGIT": (4, 1), "LAST_READ": (14, 2),
    "THIS_READ": (14, 2), "T_FACTOR": (10, 0), "THIS_PQ": (12, 0), "LAST_PQ": (12, 0),
    "AVG_PQ": (12, 0), "ALARM_FLU": (10, 2), "REMAIN_PQ": (12, 0), "ADJ_PQ": (12, 0),
    "SETTLE_PQ": (12, 0), "T_PRC": (10, 4), "THIS_AMT": (12, 2), "T_OWE": (12, 2),
    "CARD_PQ": (12, 0), "INTERVAL": (5, 1), "AUTO_READ": (6, 0),
}
TEXT_WIDTHS = {
    "APP_NO": 16, "SECT_NO": 20, "AMT_YM": 6, "CONS_NO": 20, "CONS_NAME": 64, "ELEC_ADDR": 80,
    "CONTACT": 16, "TEL": 16, "MOBILE": 16, "MADE_NO": 24, "READ_TYPE": 4, "MR_STATUS": 2,
    "EXCP_TYPE": 2, "THIS_YMD": 19, "CALC_FLAG": 1, "AMR_FLAG": 2, "POWEROFF": 2,
    "METER_DAT": 8, "MEAS_BOX": 16, "ASSET_NO": 20, "ELEC_TYPE": 3, "PRC_CODE": 8,
    "READER_NO": 8, "ACT_MODE": 8, "NEW_NO": 16, "LAST_STAT": 2, "COMM_PROT": 4,
}

SURNAMES = "王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘于蒋蔡余杜叶程苏魏吕丁任沈姚卢姜崔钟谭陆汪范金石廖贾夏韦付方白邹孟熊秦邱江尹薛闫段雷侯龙史陶黎贺顾毛郝龚邵万钱严覃武戴莫孔向汤"
GIVEN = ["伟", "芳", "娜", "秀英", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳", "杰", "娟",
         "涛", "明", "超", "秀兰", "霞", "平", "刚", "桂英", "建华", "建国", "志强", "海燕", "晓东",
         "文博", "子涵", "浩然", "雨桐", "欣怡", "梓轩", "国庆", "红梅", "玉兰", "春生", "金凤",
         "德明", "淑珍", "立新", "卫东", "丽华", "宏伟", "振华", "佳怡", "俊杰", "思远", "一鸣"]
COMPANIES = ["五金加工厂", "农贸市场", "幼儿园", "便民超市", "汽修店", "水产养殖场", "茶叶合作社",
             "物业服务中心", "卫生服务站", "小学"]
DISTRICTS = ["城东", "城西", "城南", "城北", "开发区", "滨江", "高新区", "老城"]
STREETS = ["人民路", "解放路", "中山路", "建设路", "和平街", "胜利路", "文化路", "光明街",
           "幸福路", "新华路", "朝阳路", "青年路", "长江路", "黄河路", "府前街", "东风路",
           "学府路", "健康路", "北京路", "南京路"]
VILLAGES = ["张家村", "李家庄", "王家湾", "下沙村", "桃源村", "柳树屯", "石桥村", "杨柳镇"]
SECTIONS = [("0101", "城东"), ("0102", "城东"), ("0103", "城西"), ("0201", "城南"),
            ("0202", "城北"), ("0301", "开发区"), ("0302", "高新区"), ("0401", "滨江"),
            ("A01", "老城"), ("东关一段", "老城"), ("西郊农村段", "乡村"), ("", "城西")]
READ_TYPES = ["11", "13", "14", "15", "21", "31"]


def load_columns():
    """The 46 columns in binding order: (name, 'C' or 'N')."""
    columns = []
    with open(COLUMNS_DEF, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"RAVELINK_(TEXT|NUMBER)_COLUMN\((\w+)\)", line.strip())
            if m:
                columns.append((m.group(2), "C" if m.group(1) == "TEXT" else "N"))
    if len(columns) != 46:
        sys.exit("make_sample_table: columns.def lists %d columns, not 46" % len(columns))
    return columns


def field_bytes(kind, width, decimals, value):
    if kind == "C":
        b = (value or "").encode("gbk")[:width]
        return b + b" " * (width - len(b))
    if value is None:
        return b" " * width
    text = ("%*.*f" % (width, decimals, value)).encode("ascii")
    if len(text) > width:
        raise ValueError("%r does not fit N(%d,%d)" % (value, width, decimals))
    return text


def write_dbf(path, columns, rows):
    """dBase III: header, descriptors, 0x0D, records with a deletion flag, 0x1A."""
    fields = []
    for name, kind in columns:
        width, decimals = (NUMBER_WIDTHS.get(name, (12, 2)) if kind == "N"
                           else (TEXT_WIDTHS.get(name, 16), 0))
        fields.append((name, kind, width, decimals))
    record_length = 1 + sum(f[2] for f in fields)
    header_length = 32 + 32 * len(fields) + 1
    today = datetime.date.today()
    out = bytearray()
    out += struct.pack("<BBBBIHH", 0x03, today.year - 1900, today.month, today.day,
                       len(rows), header_length, record_length)
    out += b"\0" * 17 + bytes([0x4D]) + b"\0\0"  # 0x4D: code page 936
    for name, kind, width, decimals in fields:
        out += name.encode("ascii").ljust(11, b"\0") + kind.encode("ascii")
        out += b"\0" * 4 + bytes([width, decimals]) + b"\0" * 14
    out += b"\x0d"
    assert len(out) == header_length
    for row in rows:
        rec = bytearray(b" ")
        for name, kind, width, decimals in fields:
            rec += field_bytes(kind, width, decimals, row.get(name))
        assert len(rec) == record_length
        out += rec
    out += b"\x1a"
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(out)
    os.replace(tmp, path)


def person(rng):
    if rng.random() < 0.06:
        return rng.choice(DISTRICTS) + rng.choice(COMPANIES)
    return rng.choice(SURNAMES) + rng.choice(GIVEN)


def address(rng, area):
    if area == "乡村":
        return "%s%d组%d号" % (rng.choice(VILLAGES), rng.randint(1, 12), rng.randint(1, 80))
    text = "%s%s%d号" % (area, rng.choice(STREETS), rng.randint(1, 388))
    if rng.random() < 0.7:
        text += "%d栋%d单元%d室" % (rng.randint(1, 30), rng.randint(1, 6),
                                  rng.randint(1, 32) * 100 + rng.randint(1, 4))
    return text


def made_no(rng):
    r = rng.random()
    if r < 0.7:
        return "33%011d" % rng.randint(0, 10 ** 11 - 1)
    if r < 0.9:
        return "DB-%06d" % rng.randint(0, 999999)
    return "%02d－%06d" % (rng.randint(1, 99), rng.randint(0, 999999))


def make_rows(consumers, seed):
    rng = random.Random(seed)
    # Section sizes: uneven, the section without a name small.
    weights = [rng.uniform(0.6, 1.6) for _ in SECTIONS]
    weights[-1] = 0.15
    total = sum(weights)
    sizes = [max(1, int(consumers * w / total)) for w in weights]
    sizes[0] += consumers - sum(sizes)
    rows, data_id, cons_serial = [], 1, 0
    for (sect, area), size in zip(SECTIONS, sizes):
        for mr_sn in range(1, size + 1):
            cons_serial += 1
            cons_no = "31%08d" % (1000000 + cons_serial * 7 + rng.randint(0, 6))
            name = person(rng)
            factor = rng.choice([1.0] * 12 + [30.0, 40.0, 80.0])
            price = rng.choice([0.538, 0.568, 0.588, 0.8, 0.9783])
            first = {
                "APP_NO": "AP%010d" % (202612000 + cons_serial), "SECT_NO": sect, "MR_SN": mr_sn,
                "AMT_YM": "202612", "CONS_NO": cons_no, "CONS_NAME": name,
                "ELEC_ADDR": address(rng, area), "CONTACT": name[:3],
                "TEL": "0571-8%07d" % rng.randint(0, 9999999) if rng.random() < 0.5 else "",
                "MOBILE": "1%d%09d" % (rng.choice([3, 5, 8]), rng.randint(0, 999999999)),
                "MADE_NO": made_no(rng), "MR_DIGIT": rng.choice([5.0, 6.0, 7.0, 8.0]),
                "T_FACTOR": factor, "LAST_PQ": float(rng.randint(20, 900)),
                "AVG_PQ": float(rng.randint(20, 900)), "ALARM_FLU": 0.3, "CALC_FLAG": "0",
                "REMAIN_PQ": 0.0, "ADJ_PQ": 0.0 if rng.random() < 0.9 else None,
                "T_PRC": price, "AMR_FLAG": rng.choice(["0", "0", "1"]), "POWEROFF": "0",
                "METER_DAT": "20%02d%02d01" % (rng.randint(10, 25), rng.randint(1, 12)),
                "MEAS_BOX": "JLX-%05d" % rng.randint(0, 99999),
                "ASSET_NO": "ZC%012d" % rng.randint(0, 10 ** 12 - 1),
                "ELEC_TYPE": rng.choice(["100", "100", "100", "200", "402"]),
                "PRC_CODE": rng.choice(["A101", "A102", "B201"]), "INTERVAL": 30.0,
                "READER_NO": "R%03d" % (SECTIONS.index((sect, area)) + 1), "LAST_STAT": "01",
            }
            types = sorted(rng.sample(READ_TYPES, rng.choice([1, 1, 1, 2, 2, 3, 4])),
                           key=READ_TYPES.index)
            if "11" not in types and rng.random() < 0.8:
                types = ["11"] + types[:3]
            for k, read_type in enumerate(types):
                row = dict(first) if k == 0 else {
                    key: first[key] for key in ("APP_NO", "SECT_NO", "MR_SN", "AMT_YM",
                                                "CONS_NO", "CONS_NAME", "ELEC_ADDR", "MADE_NO",
                                                "T_FACTOR", "T_PRC", "READER_NO")}
                row["DATA_ID"] = data_id
                data_id += 1
                row["READ_TYPE"] = read_type
                last = round(rng.uniform(0, 60000 if read_type == "11" else 9000), 2)
                row["LAST_READ"] = None if rng.random() < 0.02 else last
                row["T_OWE"] = (round(rng.uniform(5, 300), 2) if rng.random() < 0.08 else 0.0)
                rows.append(row)
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--consumers", type=int, default=2000)
    parser.add_argument("--seed", type=int, default=20261218)
    args = parser.parse_args()
    if not 1 <= args.consumers <= 9999:
        parser.error("--consumers takes 1 to 9999")
    rows = make_rows(args.consumers, args.seed)
    write_dbf(args.out, load_columns(), rows)
    consumers = len({(r["CONS_NO"]) for r in rows})
    print("sample table %s: %d rows, %d consumers, %d sections" %
          (args.out, len(rows), consumers, len({r["SECT_NO"] for r in rows})))


if __name__ == "__main__":
    main()
