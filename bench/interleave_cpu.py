#!/usr/bin/env python3
"""Interleaved whole-process runs, like interleave.py, that also take each
run's CPU time (user + sys of the process and its threads, from wait4's
rusage): one round runs every case once, in turn (every other round in the
opposite order), and the rounds repeat.
Reports the median wall time and the median CPU time of each case, and for
each --pair OFF ON the change from OFF to ON in both.

Usage: interleave_cpu.py [--runs N] [--warmup W] [--json OUT]
                         --case NAME COMMAND [--prepare COMMAND] ...
                         [--pair OFF ON] ...

COMMAND is split like a shell word list and run without a shell; a
--prepare belongs to the case before it and runs, untimed, before each of
that case's runs."""

import argparse
import json
import os
import shlex
import statistics
import subprocess
import sys
import time


def run_untimed(command):
    p = subprocess.run(shlex.split(command), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if p.returncode != 0:
        sys.exit("interleave_cpu.py: '%s' failed (%d): %s"
                 % (command, p.returncode, p.stderr.decode(errors="replace").strip()))


def run_timed(command):
    argv = shlex.split(command)
    devnull = os.open(os.devnull, os.O_WRONLY)
    start = time.perf_counter()
    pid = os.posix_spawnp(argv[0], argv, os.environ,
                          file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1)])
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    os.close(devnull)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("interleave_cpu.py: '%s' failed (%d)" % (command, status))
    return wall, usage.ru_utime + usage.ru_stime


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--runs", type=int, default=21)
    ap.add_argument("--warmup", type=int, default=2)
    ap.add_argument("--json")
    args, rest = ap.parse_known_args()

    cases, pairs = [], []
    i = 0
    while i < len(rest):
        if rest[i] == "--case" and i + 2 < len(rest):
            cases.append({"name": rest[i + 1], "command": rest[i + 2], "prepare": None})
            i += 3
        elif rest[i] == "--prepare" and cases and i + 1 < len(rest):
            cases[-1]["prepare"] = rest[i + 1]
            i += 2
        elif rest[i] == "--pair" and i + 2 < len(rest):
            pairs.append((rest[i + 1], rest[i + 2]))
            i += 3
        else:
            sys.exit("interleave_cpu.py: unexpected argument %r" % rest[i])
    known = {c["name"] for c in cases}
    for off, on in pairs:
        for name in (off, on):
            if name not in known:
                sys.exit("interleave_cpu.py: --pair names no case %r" % name)

    wall = {c["name"]: [] for c in cases}
    cpu = {c["name"]: [] for c in cases}
    for round_ in range(args.warmup + args.runs):
        # Every other round runs the cases in the opposite order, so that no
        # case always follows the same one (the one before may leave the
        # disk or the caches busy).
        for c in (cases if round_ % 2 == 0 else cases[::-1]):
            if c["prepare"]:
                run_untimed(c["prepare"])
            w, u = run_timed(c["command"])
            if round_ >= args.warmup:
                wall[c["name"]].append(w)
                cpu[c["name"]].append(u)

    med_wall = {n: statistics.median(t) * 1e3 for n, t in wall.items()}
    med_cpu = {n: statistics.median(t) * 1e3 for n, t in cpu.items()}
    for c in cases:
        n = c["name"]
        print("  %-28s wall %8.1f ms (min %.1f, max %.1f)   cpu %8.1f ms (min %.1f, max %.1f)   %d runs"
              % (n, med_wall[n], min(wall[n]) * 1e3, max(wall[n]) * 1e3,
                 med_cpu[n], min(cpu[n]) * 1e3, max(cpu[n]) * 1e3, len(wall[n])))
    rows = []
    for off, on in pairs:
        dw = (med_wall[on] - med_wall[off]) / med_wall[off] * 100
        dc = (med_cpu[on] - med_cpu[off]) / med_cpu[off] * 100
        print("  %s -> %s: wall %.1f -> %.1f ms (%+.1f %%), cpu %.1f -> %.1f ms (%+.1f %%)"
              % (off, on, med_wall[off], med_wall[on], dw, med_cpu[off], med_cpu[on], dc))
        rows.append({"off": off, "on": on, "wall_off": med_wall[off], "wall_on": med_wall[on],
                     "wall_pct": dw, "cpu_off": med_cpu[off], "cpu_on": med_cpu[on],
                     "cpu_pct": dc})
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"cases": cases, "wall": wall, "cpu": cpu, "median_wall_ms": med_wall,
                       "median_cpu_ms": med_cpu, "pairs": rows}, f, indent=1)


if __name__ == "__main__":
    main()
