#!/usr/bin/env python3
"""Checks every #include "..." under src/, devices/ and tools/ against the
layering of the tree: each folder may include only the folders its rule
names (and itself). Prints one line per offending include, naming the file
and line, and exits 1 when there is any.

Usage: check_includes.py SOURCE_DIR
"""
import os
import re
import sys

SRC_ALL = {"common", "platform", "messages", "table", "formats", "handheld",
           "download", "upload", "frame"}

# Which folders each folder may include besides itself. Folders are named as
# "common" (src/common), "include", "devices/hhlink", "tools/common", ...
RULES = {
    "common": set(),
    "platform": {"common"},
    "messages": {"common"},
    "table": {"common", "platform", "messages"},
    "formats": {"common", "platform", "messages"},
    "handheld": {"common", "platform", "messages", "include"},
    "download": {"common", "platform", "messages", "table", "formats", "handheld"},
    "upload": {"common", "platform", "messages", "table", "formats", "handheld"},
    "frame": SRC_ALL | {"include"},
}
DEVICE_RULE = {"common", "include"}           # and the device's own folder
TOOL_RULE = SRC_ALL | {"include", "tools/common"}  # and every devices/* folder

SCANNED = ("src", "devices", "tools")
EXTENSIONS = (".h", ".hpp", ".c", ".cc", ".cpp", ".def", ".inc")
# Where a quoted include is looked for besides the including file's folder:
# the include directories the build gives.
INCLUDE_ROOTS = ("src", "include", "devices", "tools")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def folder_of(rel):
    """The layering folder of a path relative to the source directory."""
    parts = rel.split("/")
    if parts[0] == "include":
        return "include"
    if parts[0] == "src" and len(parts) > 2:
        return parts[1]
    if parts[0] in ("devices", "tools") and len(parts) > 2:
        return parts[0] + "/" + parts[1]
    return None


def allowed(source, target):
    if source == target:
        return True
    if source in RULES:
        return target in RULES[source]
    if source.startswith("devices/"):
        return target in DEVICE_RULE
    if source.startswith("tools/"):
        return target in TOOL_RULE or target.startswith("devices/")
    return False


def resolve(root, including_rel, name):
    """The files (relative to root) a quoted include can name: beside the
    including file first (as the compiler looks), else every include root
    that has it."""
    here = os.path.normpath(os.path.join(os.path.dirname(including_rel), name))
    if os.path.isfile(os.path.join(root, here)):
        return [here]
    found = []
    for r in INCLUDE_ROOTS:
        candidate = os.path.normpath(os.path.join(r, name))
        if os.path.isfile(os.path.join(root, candidate)):
            found.append(candidate)
    # A header the build generates from cmake/<name>.in lands under src/
    # (frame/version.h from cmake/version.h.in).
    if not found and os.path.isfile(
            os.path.join(root, "cmake", os.path.basename(name) + ".in")):
        found.append(os.path.normpath(os.path.join("src", name)))
    return found


def check(root):
    problems = []
    for top in SCANNED:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames.sort()
            for filename in sorted(filenames):
                if not filename.endswith(EXTENSIONS):
                    continue
                rel = os.path.relpath(os.path.join(dirpath, filename), root)
                source = folder_of(rel)
                with open(os.path.join(root, rel), encoding="utf-8",
                          errors="replace") as f:
                    lines = f.readlines()
                for number, line in enumerate(lines, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    name = m.group(1)
                    where = "%s:%d: #include \"%s\"" % (rel, number, name)
                    targets = resolve(root, rel, name)
                    if not targets:
                        problems.append(where + ": names no file of the tree")
                        continue
                    if len(targets) > 1:
                        problems.append(where + ": names more than one file (" +
                                        ", ".join(targets) + ")")
                        continue
                    target = folder_of(targets[0])
                    if source is None or target is None or not allowed(source, target):
                        problems.append("%s: %s may not include %s (%s)" %
                                        (where, source or rel, target or targets[0],
                                         targets[0]))
    return problems


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    problems = check(os.path.abspath(sys.argv[1]))
    for p in problems:
        print(p)
    if problems:
        print("%d include(s) break the layering" % len(problems))
        return 1
    print("every include keeps the layering")
    return 0


if __name__ == "__main__":
    sys.exit(main())
