#!/usr/bin/env python3
"""Times whole-process runs of several commands side by side: one round runs
every command once, in turn (every other round in the opposite order, so
that no case always follows the same one), and the rounds repeat, so a slow
spell of the machine falls on all of them alike. Reports the median wall
time and the median CPU time (user + system of the process and its threads,
from wait4's resource usage) of each command.

Usage: interleave.py [--runs N] [--warmup W] --json OUT
                     --case NAME COMMAND [--prepare COMMAND] ...
                     [--ratio WORK OURS PEER TARGET] ... [--summary FILE]
                     [--pair OFF ON] ...

COMMAND is split like a shell word list and run without a shell (write
"sh -c '...'" for a pipeline). A --prepare belongs to the --case before it
and runs, untimed, before each of that case's runs. Each --ratio compares
the medians of two cases and, with --summary, appends one tab-separated row
(work, ours, ours ms, peer, peer ms, ratio, target, met) to FILE for
run_benchmarks.sh's closing table; TARGET is the highest ratio that meets
the target ("-" for none). A PEER that names no case may name several joined
by " + ": its median is then the sum of theirs (a floor made of two works).
Each --pair prints the change from case OFF to case ON in wall and in CPU
time (bench/optimisations.sh: one optimisation off against on)."""

import argparse
import json
import os
import shlex
import statistics
import subprocess
import sys
import tempfile
import time


def run(command):
    """Runs COMMAND; returns its wall and CPU time, in seconds."""
    with tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        p = subprocess.Popen(shlex.split(command), stdout=subprocess.DEVNULL, stderr=err)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.perf_counter() - start
        p.returncode = code = os.waitstatus_to_exitcode(status)
        if code != 0:
            err.seek(0)
            sys.exit("interleave.py: '%s' failed (%d): %s"
                     % (command, code, err.read().decode(errors="replace").strip()))
    return wall, usage.ru_utime + usage.ru_stime


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--runs", type=int, default=21)
    ap.add_argument("--warmup", type=int, default=2)
    ap.add_argument("--json", required=True)
    ap.add_argument("--summary")
    args, rest = ap.parse_known_args()

    cases, ratios, pairs = [], [], []
    i = 0
    while i < len(rest):
        if rest[i] == "--case" and i + 2 < len(rest):
            cases.append({"name": rest[i + 1], "command": rest[i + 2], "prepare": None})
            i += 3
        elif rest[i] == "--prepare" and cases:
            cases[-1]["prepare"] = rest[i + 1]
            i += 2
        elif rest[i] == "--ratio":
            ratios.append(rest[i + 1:i + 5])
            i += 5
        elif rest[i] == "--pair" and i + 2 < len(rest):
            pairs.append((rest[i + 1], rest[i + 2]))
            i += 3
        else:
            sys.exit("interleave.py: unexpected argument %r" % rest[i])

    known = {c["name"] for c in cases}

    def cases_of(name):  # the cases whose medians add up to NAME's
        return [name] if name in known else name.split(" + ")

    for _, ours, peer, _ in ratios:  # before any run: a misspelt name costs none
        for name in cases_of(ours) + cases_of(peer):
            if name not in known:
                sys.exit("interleave.py: --ratio names no case %r" % name)
    for off, on in pairs:
        for name in (off, on):
            if name not in known:
                sys.exit("interleave.py: --pair names no case %r" % name)

    times = {c["name"]: [] for c in cases}
    cpu_times = {c["name"]: [] for c in cases}
    for round_ in range(args.warmup + args.runs):
        for c in (cases if round_ % 2 == 0 else cases[::-1]):
            if c["prepare"]:
                run(c["prepare"])
            wall, cpu = run(c["command"])
            if round_ >= args.warmup:
                times[c["name"]].append(wall)
                cpu_times[c["name"]].append(cpu)

    medians = {name: statistics.median(t) for name, t in times.items()}
    cpu_medians = {name: statistics.median(t) for name, t in cpu_times.items()}

    def median_of(name):
        return sum(medians[p] for p in cases_of(name))

    for c in cases:
        name = c["name"]
        t = times[name]
        print("  %-34s median %8.1f ms   (min %.1f, max %.1f, %d runs)   cpu %.1f ms"
              % (name, medians[name] * 1e3, min(t) * 1e3, max(t) * 1e3, len(t),
                 cpu_medians[name] * 1e3))
    rows = []
    for work, ours, peer, target in ratios:
        ratio = median_of(ours) / median_of(peer)
        met = "-" if target == "-" else ("met" if ratio <= float(target) else "MISSED")
        print("  %-34s %.3f x %s   (target <= %s: %s)" % (ours, ratio, peer, target, met))
        rows.append([work, ours, "%.1f ms" % (median_of(ours) * 1e3), peer,
                     "%.1f ms" % (median_of(peer) * 1e3), "%.3f" % ratio, target, met])
    changes = []
    for off, on in pairs:
        wall_off, wall_on = medians[off] * 1e3, medians[on] * 1e3
        cpu_off, cpu_on = cpu_medians[off] * 1e3, cpu_medians[on] * 1e3
        change = {"off": off, "on": on, "wall_off": wall_off, "wall_on": wall_on,
                  "wall_pct": (wall_on - wall_off) / wall_off * 100, "cpu_off": cpu_off,
                  "cpu_on": cpu_on, "cpu_pct": (cpu_on - cpu_off) / cpu_off * 100}
        print("  %s -> %s: wall %.1f -> %.1f ms (%+.1f %%), cpu %.1f -> %.1f ms (%+.1f %%)"
              % (off, on, wall_off, wall_on, change["wall_pct"], cpu_off, cpu_on,
                 change["cpu_pct"]))
        changes.append(change)
    with open(args.json, "w") as f:
        json.dump({"cases": cases, "times": times, "medians": medians, "cpu_times": cpu_times,
                   "cpu_medians": cpu_medians, "pairs": changes}, f, indent=1)
    if args.summary:
        with open(args.summary, "a") as f:
            for r in rows:
                f.write("\t".join(r) + "\n")


if __name__ == "__main__":
    main()
