#!/usr/bin/python3
"""The demo's closing summary: what was downloaded, what the meter reader
entered, and what the uploads changed in the table. Reads the dBase tables
with its own small reader (standard library only).

usage: demo_summary.py OUTPUT_DIR
It reads OUTPUT_DIR/table-before.dbf, table.dbf (after the USB upload),
table-serial.dbf (after the serial upload), sections.txt and round.txt, and
prints the summary; it also writes it to OUTPUT_DIR/summary.txt.
"""
import os
import struct
import sys

RESULT_COLUMNS = ["THIS_READ", "THIS_PQ", "SETTLE_PQ", "THIS_AMT", "MR_STATUS", "EXCP_TYPE",
                  "THIS_YMD", "CARD_PQ", "ACT_MODE", "AUTO_READ"]


def read_dbf(path):
    """(field names, rows as lists of stripped GBK-decoded texts; None for blank numbers)."""
    with open(path, "rb") as f:
        data = f.read()
    count, header_length, record_length = struct.unpack_from("<IHH", data, 4)
    fields, at, offset = [], 32, 1
    while data[at] != 0x0D:
        name = data[at:at + 11].split(b"\0")[0].decode("ascii")
        kind, width = chr(data[at + 11]), data[at + 16]
        fields.append((name, kind, offset, width))
        offset += width
        at += 32
    rows = []
    for r in range(count):
        rec = data[header_length + r * record_length:header_length + (r + 1) * record_length]
        if rec[:1] == b"*":
            continue
        row = []
        for name, kind, off, width in fields:
            raw = rec[off:off + width]
            text = raw.decode("gbk", errors="replace").strip()
            row.append(None if kind == "N" and text == "" else text)
        rows.append(row)
    return [f[0] for f in fields], rows


def changed_rows(before, after):
    names, rows_before = before
    _, rows_after = after
    return [i for i, (b, a) in enumerate(zip(rows_before, rows_after)) if b != a]


def main():
    out = sys.argv[1]
    before = read_dbf(os.path.join(out, "table-before.dbf"))
    usb = read_dbf(os.path.join(out, "table.dbf"))
    serial = read_dbf(os.path.join(out, "table-serial.dbf"))
    names = before[0]
    col = {n: i for i, n in enumerate(names)}
    lines = []
    say = lines.append
    say("")
    say("================ demo summary ================")
    say("consumers downloaded per section (as the handheld lists them):")
    with open(os.path.join(out, "sections.txt"), encoding="utf-8") as f:
        for line in f.read().splitlines()[2:]:
            say("  " + line)
    with open(os.path.join(out, "round.txt"), encoding="utf-8") as f:
        say("readings entered on the handheld: " + f.read().strip().split(": ", 1)[-1])
    usb_changed = changed_rows(before, usb)
    serial_changed = changed_rows(before, serial)
    consumers = len({r[col["CONS_NO"]] for r in before[1]})
    read_consumers = len({usb[1][i][col["CONS_NO"]] for i in usb_changed})
    say("rows updated by the USB upload:    %d of %d rows (%d of %d consumers)" %
        (len(usb_changed), len(before[1]), read_consumers, consumers))
    say("rows updated by the serial upload: %d of %d rows; same results as over USB: %s" %
        (len(serial_changed), len(before[1]),
         "yes" if serial[1] == usb[1] else "NO"))
    say("")
    say("a few updated rows, before -> after:")
    shown = ["CONS_NO", "CONS_NAME", "READ_TYPE", "LAST_READ", "THIS_READ", "THIS_PQ",
             "THIS_AMT", "MR_STATUS", "THIS_YMD"]
    picks = usb_changed[:: max(1, len(usb_changed) // 4)][:4]
    for i in picks:
        b, a = before[1][i], usb[1][i]
        say("  row %d: %s %s, reading type %s, last reading %s" %
            (i + 1, a[col["CONS_NO"]], a[col["CONS_NAME"]], a[col["READ_TYPE"]],
             a[col["LAST_READ"]]))
        for name in shown[4:]:
            if b[col[name]] != a[col[name]]:
                say("      %-9s %-20s -> %s" % (name, b[col[name]] or "(blank)", a[col[name]]))
    unread = [i for i in range(len(before[1])) if i not in set(usb_changed)]
    if unread:
        i = unread[0]
        say("  row %d: %s %s was not read: unchanged (THIS_READ %s)" %
            (i + 1, before[1][i][col["CONS_NO"]], before[1][i][col["CONS_NAME"]],
             before[1][i][col["THIS_READ"]] or "blank"))
    say("")
    say("all files of this run are in " + out)
    text = "\n".join(lines) + "\n"
    sys.stdout.write(text)
    with open(os.path.join(out, "summary.txt"), "w", encoding="utf-8") as f:
        f.write(text)
    return 0 if serial[1] == usb[1] else 1


if __name__ == "__main__":
    sys.exit(main())
