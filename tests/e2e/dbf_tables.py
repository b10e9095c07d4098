"""Meter-reading tables for the end-to-end tests, written and read by the
independent peers: python3-dbf writes them, python3-dbfread reads them back."""

import dbf
import dbfread

# The 46 columns in binding order with the field types the tests use.
COLUMNS = [
    ("DATA_ID", "N(10,0)"), ("APP_NO", "C(16)"), ("SECT_NO", "C(40)"), ("MR_SN", "N(6,0)"),
    ("AMT_YM", "C(6)"), ("CONS_NO", "C(20)"), ("CONS_NAME", "C(64)"), ("ELEC_ADDR", "C(64)"),
    ("CONTACT", "C(16)"), ("TEL", "C(16)"), ("MOBILE", "C(16)"), ("MADE_NO", "C(24)"),
    ("MR_DIGIT", "N(4,1)"), ("READ_TYPE", "C(4)"), ("LAST_READ", "N(14,2)"),
    ("THIS_READ", "N(14,2)"), ("T_FACTOR", "N(10,0)"), ("THIS_PQ", "N(12,0)"),
    ("LAST_PQ", "N(12,0)"), ("MR_STATUS", "C(2)"), ("EXCP_TYPE", "C(2)"), ("THIS_YMD", "C(19)"),
    ("AVG_PQ", "N(12,0)"), ("ALARM_FLU", "N(10,2)"), ("CALC_FLAG", "C(1)"),
    ("REMAIN_PQ", "N(12,0)"), ("ADJ_PQ", "N(12,0)"), ("SETTLE_PQ", "N(12,0)"),
    ("T_PRC", "N(10,4)"), ("THIS_AMT", "N(12,2)"), ("T_OWE", "N(12,2)"), ("CARD_PQ", "N(12,0)"),
    ("AMR_FLAG", "C(2)"), ("POWEROFF", "C(2)"), ("METER_DAT", "C(8)"), ("MEAS_BOX", "C(16)"),
    ("ASSET_NO", "C(20)"), ("ELEC_TYPE", "C(3)"), ("PRC_CODE", "C(8)"), ("INTERVAL", "N(5,1)"),
    ("READER_NO", "C(8)"), ("ACT_MODE", "C(8)"), ("AUTO_READ", "N(4,0)"), ("NEW_NO", "C(16)"),
    ("LAST_STAT", "C(2)"), ("COMM_PROT", "C(4)"),
]
NAMES = [name for name, _ in COLUMNS]
NUMBER_COLUMNS = {name for name, kind in COLUMNS if kind.startswith("N")}


def write_table(path, rows, columns=COLUMNS):
    """Writes a dBase III table of the 46 columns (`columns`: COLUMNS, or its
    names in the same order with other field types). Each row is a dict of
    column name to value (str for text, number or None for numbers); missing
    columns are blank. Texts are str and stored as GBK."""
    fields = "; ".join(f"{name} {kind}" for name, kind in columns)
    table = dbf.Table(path, fields, codepage="cp936", dbf_type="db3")
    table.open(dbf.READ_WRITE)
    for row in rows:
        values = []
        for name in NAMES:
            v = row.get(name)
            if name in NUMBER_COLUMNS:
                values.append(v)
            else:
                values.append("" if v is None else v)
        table.append(tuple(values))
    table.close()


def read_table(path):
    """The table's rows as dicts (texts as str, numbers as float or None)."""
    return [dict(r) for r in dbfread.DBF(path, encoding="gbk", char_decode_errors="strict")]


def set_raw_text(path, row_index, column, text):
    """Stores `text` (str, as GBK) in a C field of one record byte for byte,
    space-padded: python3-dbf drops leading blanks of C values, and the tests
    need them."""
    import struct
    with open(path, "r+b") as f:
        head = f.read(32)
        header_len, record_len = struct.unpack_from("<HH", head, 8)
        offset, pos = 1, 32
        while True:
            f.seek(pos)
            d = f.read(32)
            if d[0] == 0x0D:
                raise KeyError(column)
            name = d[:11].split(b"\0")[0].decode()
            width = d[16]
            if name == column:
                break
            offset += width
            pos += 32
        value = text.encode("gbk")
        assert len(value) <= width
        f.seek(header_len + row_index * record_len + offset)
        f.write(value + b" " * (width - len(value)))
