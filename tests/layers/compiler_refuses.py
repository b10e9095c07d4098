#!/usr/bin/env python3
"""The compiler keeps the layering: for each include root that CMake made
(build/<preset>/layers/roots.txt), a header of every folder of src/ the root
sees preprocesses with the root's include path (with include/ when the root
sees it, and the generated headers for the frame), and a header of every
other folder of src/ does not: the compiler finds no such file.

Usage: compiler_refuses.py COMPILER SOURCE_DIR ROOTS_DIR GENERATED_DIR
"""
import os
import subprocess
import sys
import tempfile


def first_header(source, folder):
    top = os.path.join(source, "src", folder)
    headers = sorted(f for f in os.listdir(top) if f.endswith(".h"))
    return folder + "/" + headers[0] if headers else None


def preprocess(compiler, flags, header, scratch):
    path = os.path.join(scratch, "probe.cpp")
    with open(path, "w") as f:
        f.write('#include "%s"\n' % header)
    p = subprocess.run([compiler, "-std=c++17", "-E", "-o", os.devnull] + flags + [path],
                       capture_output=True, text=True, cwd=scratch)
    return p.returncode, p.stderr


def not_found(err, header):
    """Whether the compiler failed because the probe's own include names no
    file on the path (gcc and clang say it differently)."""
    first = err.split("\n", 1)[0]
    return "probe.cpp:1:" in first and (
        "%s: No such file" % header in first or "'%s' file not found" % header in first)


def main(argv):
    if len(argv) != 5:
        sys.stderr.write(__doc__)
        return 2
    compiler = argv[1]
    source, roots, generated = (os.path.abspath(a) for a in argv[2:])
    folders = sorted(d for d in os.listdir(os.path.join(source, "src"))
                     if os.path.isdir(os.path.join(source, "src", d)))
    with open(os.path.join(roots, "roots.txt")) as f:
        lines = [l.split(":") for l in f if l.strip()]
    problems = []
    with tempfile.TemporaryDirectory() as scratch:
        for name, _, sees in lines:
            name, sees = name.strip(), set(sees.split())
            flags = ["-I" + os.path.join(roots, name)]
            if "include" in sees:
                flags.append("-I" + os.path.join(source, "include"))
            if name == "frame":
                flags.append("-I" + generated)
            for folder in folders:
                header = first_header(source, folder)
                if header is None:
                    continue
                code, err = preprocess(compiler, flags, header, scratch)
                if folder in sees and code != 0:
                    problems.append("root %s: %s does not compile:\n%s" % (name, header, err))
                elif folder not in sees and (code == 0 or not not_found(err, header)):
                    problems.append("root %s: %s is found, though %s may not include %s" %
                                    (name, header, name, folder))
    for p in problems:
        print(p)
    if problems:
        return 1
    print("every include root holds what its layer may include, and nothing else")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
