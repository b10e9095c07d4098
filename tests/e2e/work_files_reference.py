"""An independent encoder of the handheld's work files (kdata.dat, index.dat,
tqdat.dat) for small tables, written from the byte layouts. The end-to-end
tests compare what the library sends to the handheld with what this builds.

It handles the values the tests use: numbers whose fixed-decimal text has no
rounding halves, so Python's own formatting gives the right text.

A number whose fixed-decimal text has more characters before the point than
its field holds (a cut would drop digits of its integer part, not only
decimals) makes its row a database error: build() raises DoesNotFit for the
first such row, in table order. A NULL goes in as the text of the
pseudo-null cut to the field, and so does an owed-amount total that a NULL
went into. build(rows, handled=k) gives the files of a download whose
building pass handled only rows[:k] (as after a row error answered Retry or
Ignore, where every later pass works on the failing row again): the
consumers are still counted over all rows, and those never reached keep
all-zero records and cells and belong to no section."""

import math
import struct

RECORD = 619
WS = " \t\n\v\f\r"
TYPES = {11: (0x80, 478, 116), 13: (0x40, 488, 126), 14: (0x20, 498, 136),
         15: (0x10, 508, 146), 21: (0x08, 518, 156), 31: (0x04, 528, 166)}
NULL = -9.123e19
OTHER = "其它".encode("gbk")


def gbk(text):
    return (text or "").encode("gbk")


def trim(b):
    return b.strip(WS.encode())


def leading_int(b):
    s = b.lstrip(WS.encode())
    sign = 1
    if s[:1] in (b"+", b"-"):
        sign = -1 if s[:1] == b"-" else 1
        s = s[1:]
    digits = b""
    for c in s:
        if 48 <= c <= 57:
            digits += bytes([c])
        else:
            break
    return sign * int(digits) if digits else 0


def fixed(value, decimals, limit):
    v = NULL if value is None else value
    return (f"%.{decimals}f" % v).encode()[:limit]


class DoesNotFit(Exception):
    """Row `row` (0-based, table order): `column`'s value, or with `total` the
    sum of T_OWE up to it, does not fit its field."""

    def __init__(self, row, column, total=False):
        super().__init__("row %d: %s%s does not fit" % (row, column, " total" if total else ""))
        self.row, self.column, self.total = row, column, total


def is_null(value):
    """None, or the pseudo-null the library reads a NULL as."""
    return value is None or value == NULL


def fits(value, decimals, limit):
    """Whether the fixed-decimal text keeps its whole integer part, sign
    included, within `limit` characters. A NULL fits."""
    if is_null(value):
        return True
    if not math.isfinite(value):
        return False
    return len((f"%.{decimals}f" % value).split(".")[0]) <= limit


def put_text(rec, off, n, b):
    b = b[:n]
    rec[off:off + n] = b + b"\0" * (n - len(b))


def digits(b):
    return bytes(c for c in b if 48 <= c <= 57)


def made_no_digits(v):
    """(digits for MADE_NO_DIGITS, the MADE_NO value the index sees)."""
    if b"-" in v:
        return digits(v[v.index(b"-") + 1:]), v
    i = 0
    while i < len(v):
        if v[i] >= 0x81 and i + 1 < len(v):
            if v[i:i + 2] == b"\xa3\xad" and i > 0:
                return digits(v[i + 2:]), v
            i += 2
        else:
            i += 1
    return digits(v), digits(v)


def gbk_key(name):
    chars, i = [], 0
    while i < len(name):
        c = name[i]
        if 0x81 <= c <= 0xFE:
            if i + 1 >= len(name):
                break
            chars.append(c * 256 + name[i + 1])
            i += 2
        else:
            chars.append(c)
            i += 1
    return chars


FIRST_ROW_NUMBERS = [("MR_DIGIT", 585, 4, 1), ("T_FACTOR", 538, 10, 0), ("AVG_PQ", 386, 12, 0),
                     ("LAST_PQ", 342, 12, 0), ("REMAIN_PQ", 399, 12, 0), ("ADJ_PQ", 373, 12, 0),
                     ("T_PRC", 331, 10, 4), ("ALARM_FLU", 574, 10, 2), ("T_OWE", 318, 12, 2)]


def build(rows, handled=None):
    """rows: table rows as dicts (str texts, float/None numbers) in table order.
    Returns (kdata, index, tqdat) bytes; see the module's text for `handled`."""
    rec = bytearray(RECORD)
    records, sections, names = [], {}, set()  # sections: key -> ordinals, in creation order
    prev, total, total_null = None, 0.0, False
    cells = []  # per consumer: the seven cell values
    counted, last = 0, None  # consumers over all rows, as the counting pass finds them
    for row in rows:
        cons = trim(gbk(row.get("CONS_NO")))
        if cons != last:
            counted, last = counted + 1, cons
    for i, row in enumerate(rows if handled is None else rows[:handled]):
        t = {k: (gbk(v) if isinstance(v, str) else v) for k, v in row.items()}  # None: NULL
        name_raw = gbk(row.get("CONS_NAME"))
        list_name = name_raw[:18].ljust(18, b" ") + b" "
        tx = {k: trim(v) if isinstance(v, bytes) else v for k, v in t.items()}
        cons = tx.get("CONS_NO", b"")
        opens = cons != prev
        rt = leading_int(tx.get("READ_TYPE", b""))
        if opens:
            for k, _, n, dec in FIRST_ROW_NUMBERS:
                if not fits(tx.get(k), dec, n):
                    raise DoesNotFit(i, k)
        if rt in TYPES:
            if not fits(tx.get("LAST_READ"), 2, 9):
                raise DoesNotFit(i, "LAST_READ")
            owe = tx.get("T_OWE")
            summed = (0.0 if opens else total) + (NULL if owe is None else owe)
            summed_null = (not opens and total_null) or is_null(owe)
            if not summed_null and not fits(summed, 2, 12):
                raise DoesNotFit(i, "T_OWE", total=True)
        if opens:
            prev, total, total_null = cons, 0.0, False
            num = lambda k: tx.get(k)
            rec[585:589] = fixed(num("MR_DIGIT"), 1, 4).ljust(4, b"\0")
            for k, off, n in [("SECT_NO", 208, 16), ("CONS_NO", 0, 16), ("CONS_NAME", 17, 40),
                              ("ELEC_ADDR", 58, 40), ("CONTACT", 233, 16), ("TEL", 250, 16),
                              ("MOBILE", 267, 16), ("MADE_NO", 284, 16), ("MEAS_BOX", 356, 16),
                              ("ASSET_NO", 99, 16), ("ELEC_TYPE", 301, 3)]:
                put_text(rec, off, n, tx.get(k, b""))
            rec[202:205] = b"01\0"
            rec[205:208] = b"01\0"
            d, made_for_index = made_no_digits(tx.get("MADE_NO", b""))
            put_text(rec, 549, 12, d)
            for k, off, n, dec in [("T_FACTOR", 538, 10, 0), ("AVG_PQ", 386, 12, 0),
                                   ("LAST_PQ", 342, 12, 0), ("REMAIN_PQ", 399, 12, 0),
                                   ("ADJ_PQ", 373, 12, 0), ("T_PRC", 331, 10, 4),
                                   ("ALARM_FLU", 574, 10, 2), ("T_OWE", 318, 12, 2)]:
                put_text(rec, off, n, fixed(num(k), dec, n))
            interval = num("INTERVAL")
            rec[426] = (int(interval) & 0xFF) if interval is not None else 0
            rec[412] = leading_int(t.get("AMR_FLAG", b"")) & 0xFF
            rec[355] = leading_int(t.get("POWEROFF", b"")) & 0xFF
            rec[573] = 0
            sect = tx.get("SECT_NO", b"")
            sections.setdefault(sect, []).append(len(records))
            names.add(sect if sect else OTHER)
            cells.append([b"", made_for_index, tx.get("ASSET_NO", b""), cons,
                          tx.get("CONS_NAME", b""), sect, list_name])
            records.append(None)
        if rt in TYPES:
            bit, slot, _ = TYPES[rt]
            rec[573] |= bit
            put_text(rec, slot, 10, fixed(tx.get("LAST_READ"), 2, 9))
            total += tx.get("T_OWE") if tx.get("T_OWE") is not None else NULL
            total_null = total_null or is_null(tx.get("T_OWE"))
            put_text(rec, 318, 12, fixed(total, 2, 12))
        records[-1] = bytes(rec)
    while len(records) < counted:  # consumers the pass never reached
        records.append(bytes(RECORD))
        cells.append([b""] * 7)
    n, s_count = len(records), len(sections)
    kdata = b"".join(records)
    widths = [1, 21, 33, 17, 31, 31, 21]
    tags = [b"cbbz", b"dbbh", b"zcbh", b"hhhh", b"yhmc", b"cbb", b"kfc"]
    header = bytearray(200)
    header[0], header[1] = 0x64, 7
    struct.pack_into("<H", header, 3, n)
    section_table = 200 + 155 * n
    struct.pack_into("<I", header, 6, section_table)
    start = 0
    area = bytearray()
    for i in range(7):
        d = 10 + 20 * i
        header[d:d + 10] = tags[i].ljust(10, b"\0")
        header[d + 10] = widths[i]
        struct.pack_into("<I", header, d + 11, 200 + start * n)
        start += widths[i]
        for c in range(n):
            v = cells[c][i][:widths[i] - 1]
            area += v + b"\0" * (widths[i] - len(v))
    entries, lists = bytearray(), bytearray()
    list_off = section_table + 40 * s_count
    for sect, members in sections.items():
        e = bytearray(40)
        put_text(e, 0, 31, sect[:30])
        struct.pack_into("<II", e, 31, len(members), list_off)
        e[39] = 0xAA
        entries += bytes(e)
        lists += b"".join(struct.pack("<H", m) for m in members)
        list_off += 2 * len(members)
    index = bytes(header) + bytes(area) + bytes(entries) + bytes(lists) + b"\0" * 3000
    tq = bytearray()
    for name in sorted(names, key=gbk_key):
        slot = bytearray(31)
        put_text(slot, 0, 31, name[:30])
        tq += bytes(slot)
    return kdata, index, bytes(tq)
