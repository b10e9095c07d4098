#!/usr/bin/python3
"""Reads the version resource of a PE file (a Windows DLL or EXE) the way
Windows' GetFileVersionInfo finds it: the section table, the resource
directory (type 16, RT_VERSION), then VS_VERSIONINFO with its fixed file
information and its StringFileInfo strings.

  pe_version.py FILE   prints "FileVersion=..." and the other strings

As a module: read_version(path) -> {"fixed": (a, b, c, d), "strings": {...}}.
"""

import struct
import sys

RT_VERSION = 16
FIXED_SIGNATURE = 0xFEEF04BD


class PeError(Exception):
    pass


def _sections(data):
    if data[:2] != b"MZ":
        raise PeError("not an MZ file")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise PeError("no PE signature")
    count, = struct.unpack_from("<H", data, pe + 6)
    optional_size, = struct.unpack_from("<H", data, pe + 20)
    optional = pe + 24
    magic, = struct.unpack_from("<H", data, optional)
    dirs = optional + (96 if magic == 0x10B else 112)
    resource_rva, resource_size = struct.unpack_from("<II", data, dirs + 2 * 8)
    sections = []
    table = optional + optional_size
    for i in range(count):
        name, vsize, va, raw_size, raw_ptr = struct.unpack_from("<8sIIII", data, table + 40 * i)
        sections.append((va, max(vsize, raw_size), raw_ptr))
    return sections, resource_rva, resource_size


def _offset(sections, rva):
    for va, size, raw in sections:
        if va <= rva < va + size:
            return raw + rva - va
    raise PeError("address 0x%x is in no section" % rva)


def _entries(data, base, directory):
    named, ids = struct.unpack_from("<HH", data, directory + 12)
    for i in range(named + ids):
        name, target = struct.unpack_from("<II", data, directory + 16 + 8 * i)
        yield name, target


def _version_block(data):
    sections, rva, size = _sections(data)
    if size == 0:
        raise PeError("no resources")
    base = _offset(sections, rva)
    for type_id, target in _entries(data, base, base):
        if type_id != RT_VERSION:
            continue
        node = base + (target & 0x7FFFFFFF)
        while target & 0x80000000:  # name level, then language level
            _, target = next(_entries(data, base, node))
            node = base + (target & 0x7FFFFFFF)
        data_rva, data_size = struct.unpack_from("<II", data, node)
        start = _offset(sections, data_rva)
        return data[start:start + data_size]
    raise PeError("no version resource")


def _align(n):
    return (n + 3) & ~3


def _node(block, at):
    """One VS_VERSIONINFO-style node: (key, value bytes, is_text, children
    start, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", block, at)
    end = at + length
    key_end = at + 6
    while block[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = block[at + 6:key_end].decode("utf-16-le")
    value_at = _align(key_end + 2)
    value_bytes = value_length * 2 if kind == 1 else value_length
    value = block[value_at:value_at + value_bytes]
    return key, value, kind == 1, _align(value_at + value_bytes), end


def _children(block, start, end):
    at = start
    while at < end:
        node = _node(block, at)
        if node[4] <= at:
            break
        yield node
        at = _align(node[4])


def read_version(path):
    with open(path, "rb") as f:
        block = _version_block(f.read())
    key, value, _, children, end = _node(block, 0)
    if key != "VS_VERSION_INFO":
        raise PeError("the version resource starts with %r" % key)
    signature, _, ms, ls = struct.unpack_from("<IIII", value, 0)
    if signature != FIXED_SIGNATURE:
        raise PeError("no VS_FIXEDFILEINFO")
    fixed = (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    strings = {}
    for key, _, _, start, stop in _children(block, children, end):
        if key != "StringFileInfo":
            continue
        for _, _, _, table_start, table_stop in _children(block, start, stop):
            for name, text, _, _, _ in _children(block, table_start, table_stop):
                strings[name] = text.decode("utf-16-le").rstrip("\0")
    return {"fixed": fixed, "strings": strings}


def main():
    info = read_version(sys.argv[1])
    print("FixedFileVersion=%d.%d.%d.%d" % info["fixed"])
    for name, text in sorted(info["strings"].items()):
        print("%s=%s" % (name, text))


if __name__ == "__main__":
    main()
