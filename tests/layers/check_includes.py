#!/usr/bin/env python3
"""Checks every #include under src/, include/, devices/ and tools/ against the
layering of the tree, as the "Layers" table of docs/architecture.md states it:
each folder may include only the folders its row names (and itself). Quoted
includes are looked for beside the including file, then in the include roots;
an include in angle brackets counts when it names a file of ours in an
include root, or when its first part is one of our folders. Prints one line
per offending include, naming the file and line, and exits 1 when there is
any, or when the table cannot be read or names a folder that does not exist.

With --roots MANIFEST it checks instead the compiler's include roots that
CMake wrote (build/<preset>/layers/roots.txt, lines "root: compiled
folders: visible folders"): each root must see exactly the folders that the
folders it compiles may include, and what those may include in turn.

Usage: check_includes.py SOURCE_DIR [--roots MANIFEST]
"""
import os
import re
import sys

DOC = os.path.join("docs", "architecture.md")
SCANNED = ("src", "include", "devices", "tools")
EXTENSIONS = (".h", ".hpp", ".c", ".cc", ".cpp", ".def", ".inc")
# Where an include is looked for (after the including file's folder, for a
# quoted one): the include directories the build gives.
INCLUDE_ROOTS = ("src", "include", "devices", "tools")
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
NOTHING = ("—", "-", "nothing")


class LayersError(Exception):
    """The Layers table is missing, malformed or names what is not there."""


def src_folders(root):
    top = os.path.join(root, "src")
    return {d for d in os.listdir(top) if os.path.isdir(os.path.join(top, d))} \
        if os.path.isdir(top) else set()


def sub_folders(root, top):
    path = os.path.join(root, top)
    if not os.path.isdir(path):
        return set()
    return {top + "/" + d for d in os.listdir(path) if os.path.isdir(os.path.join(path, d))}


def table_rows(text):
    """The rows of the table under "## Layers" whose header is
    | folder | may include |, as (line number, [cells])."""
    lines = text.splitlines()
    start = None
    for i, line in enumerate(lines):
        if re.match(r"^##\s+Layers\s*$", line):
            start = i + 1
            break
    if start is None:
        raise LayersError("%s has no \"## Layers\" section" % DOC)
    end = next((i for i in range(start, len(lines)) if lines[i].startswith("## ")), len(lines))
    header = None
    for i in range(start, end):
        cells = split_row(lines[i])
        if cells is not None and [c.lower() for c in cells] == ["folder", "may include"]:
            header = i
            break
    if header is None:
        raise LayersError("%s: the Layers section has no table \"| folder | may include |\"" % DOC)
    if header + 1 >= end or not re.match(r"^\|(\s*:?-+:?\s*\|){2}\s*$", lines[header + 1]):
        raise LayersError("%s:%d: the Layers table has no separator line under its header" %
                          (DOC, header + 2))
    rows = []
    for i in range(header + 2, end):
        if not lines[i].strip():
            break
        cells = split_row(lines[i])
        if cells is None or len(cells) != 2:
            raise LayersError("%s:%d: a row of the Layers table must be | folder | may include |" %
                              (DOC, i + 1))
        rows.append((i + 1, cells))
    if not rows:
        raise LayersError("%s:%d: the Layers table has no rows" % (DOC, header + 1))
    return rows


def split_row(line):
    line = line.strip()
    if not (line.startswith("|") and line.endswith("|") and len(line) > 1):
        return None
    return [c.strip() for c in line[1:-1].split("|")]


def names(cell, where):
    """The folder names of a cell: `a`, `b`, ... or a dash for none."""
    if cell in NOTHING:
        return []
    out = []
    for item in cell.split(","):
        m = re.match(r"^`([^`\s]+)`$", item.strip())
        if not m:
            raise LayersError("%s: %r is not a folder in backquotes (`common`, `devices/*`) "
                              "nor a dash" % (where, item.strip()))
        out.append(m.group(1))
    return out


def expand(name, root, where):
    """The folders a name of the table stands for; each must exist."""
    if name in ("src/*",):
        found = src_folders(root)
    elif name in ("devices/*", "tools/*"):
        found = sub_folders(root, name[:-2])
    elif name == "include":
        found = {"include"} if os.path.isdir(os.path.join(root, "include")) else set()
    elif name.startswith(("devices/", "tools/")):
        found = {name} if os.path.isdir(os.path.join(root, name)) else set()
    elif "/" not in name:
        found = {name} if os.path.isdir(os.path.join(root, "src", name)) else set()
    else:
        found = set()
    if not found:
        raise LayersError("%s: `%s` names no folder of the tree" % (where, name))
    return found


def load_rules(root):
    """{folder: set of folders it may include} from the Layers table. A row
    naming a folder itself wins over one naming it through a wildcard."""
    path = os.path.join(root, DOC)
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        raise LayersError("cannot read %s: %s" % (DOC, e.strerror))
    exact, wildcard = {}, {}
    for number, (folders, may) in table_rows(text):
        where = "%s:%d" % (DOC, number)
        allowed = set()
        for name in names(may, where):
            allowed |= expand(name, root, where)
        folder_names = names(folders, where)
        if not folder_names:
            raise LayersError("%s: the row names no folder" % where)
        for name in folder_names:
            target = wildcard if name.endswith("/*") else exact
            for folder in expand(name, root, where):
                if folder in target:
                    raise LayersError("%s: `%s` has a row already" % (where, folder))
                target[folder] = allowed
    rules = dict(wildcard)
    rules.update(exact)
    return rules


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


def in_roots(root, name):
    found = []
    for r in INCLUDE_ROOTS:
        candidate = os.path.normpath(os.path.join(r, name))
        if os.path.isfile(os.path.join(root, candidate)):
            found.append(candidate)
    # A header the build generates from cmake/<name>.in lands under src/
    # (frame/version.h from cmake/version.h.in).
    if not found and "/" in name and os.path.isfile(
            os.path.join(root, "cmake", os.path.basename(name) + ".in")):
        found.append(os.path.normpath(os.path.join("src", name)))
    return found


def resolve(root, including_rel, name, quoted):
    """The files (relative to root) an include can name: for a quoted one
    beside the including file first (as the compiler looks), else every
    include root that has it."""
    if quoted:
        here = os.path.normpath(os.path.join(os.path.dirname(including_rel), name))
        if os.path.isfile(os.path.join(root, here)):
            return [here]
    return in_roots(root, name)


def ours(root, name):
    """Whether an include in angle brackets that names no file of ours still
    means one of our folders (and so must name a file of it)."""
    first = name.split("/", 1)[0]
    if "/" not in name:
        return False
    return first in src_folders(root) or any(
        os.path.isdir(os.path.join(root, r, first)) for r in ("devices", "tools"))


def check(root):
    rules = load_rules(root)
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
                    quoted = m.group(1) is not None
                    name = m.group(1) if quoted else m.group(2)
                    where = ("%s:%d: #include \"%s\"" if quoted else "%s:%d: #include <%s>") % (
                        rel, number, name)
                    targets = resolve(root, rel, name, quoted)
                    if not targets:
                        if quoted or ours(root, name):
                            problems.append(where + ": names no file of the tree")
                        continue
                    if len(targets) > 1:
                        problems.append(where + ": names more than one file (" +
                                        ", ".join(targets) + ")")
                        continue
                    target = folder_of(targets[0])
                    if source is None or source not in rules:
                        problems.append("%s: %s has no row in the Layers table of %s" %
                                        (where, source or rel, DOC))
                        continue
                    if target is None or (target != source and target not in rules[source]):
                        problems.append("%s: %s may not include %s (%s)" %
                                        (where, source, target or targets[0], targets[0]))
    return problems


def closure(rules, folders):
    seen = set()
    todo = list(folders)
    while todo:
        folder = todo.pop()
        if folder in seen:
            continue
        seen.add(folder)
        todo.extend(rules.get(folder, ()))
    return seen


def check_roots(root, manifest):
    """The include roots of the object libraries against the table."""
    rules = load_rules(root)
    problems = []
    compiled = set()
    with open(manifest, encoding="utf-8") as f:
        lines = [l.rstrip("\n") for l in f if l.strip()]
    if not lines:
        problems.append("%s: no include roots" % manifest)
    for number, line in enumerate(lines, 1):
        parts = line.split(":")
        if len(parts) != 3:
            problems.append("%s:%d: not \"root: compiled folders: visible folders\"" %
                            (manifest, number))
            continue
        name, folders, sees = parts[0].strip(), parts[1].split(), set(parts[2].split())
        unknown = [f for f in folders if f not in rules or "/" in f]
        if unknown or not folders:
            problems.append("%s:%d: root %s compiles %s, not folders of src/ with a row" %
                            (manifest, number, name, " ".join(unknown) or "nothing"))
            continue
        compiled |= set(folders)
        want = closure(rules, folders)
        if sees != want:
            extra, missing = sees - want, want - sees
            problems.append("%s:%d: root %s (for %s) sees %s" % (
                manifest, number, name, " ".join(folders),
                "; ".join(x for x in (
                    extra and "too much: " + " ".join(sorted(extra)),
                    missing and "too little: " + " ".join(sorted(missing))) if x)))
    for folder in sorted(src_folders(root) - compiled):
        problems.append("%s: no include root compiles src/%s" % (manifest, folder))
    return problems


def main(argv):
    if len(argv) == 2:
        run, what = (lambda: check(os.path.abspath(argv[1]))), "include"
    elif len(argv) == 4 and argv[2] == "--roots":
        run, what = (lambda: check_roots(os.path.abspath(argv[1]), argv[3])), "include root"
    else:
        sys.stderr.write(__doc__)
        return 2
    try:
        problems = run()
    except LayersError as e:
        print(e)
        return 1
    for p in problems:
        print(p)
    if problems:
        print("%d %s(s) break the layering" % (len(problems), what))
        return 1
    print("every %s keeps the layering" % what)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
