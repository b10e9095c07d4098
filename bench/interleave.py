#!/usr/bin/env python3
"""Times whole-process runs of several commands side by side: one round runs
every command once, in turn, and the rounds repeat, so a slow spell of the
machine falls on all of them alike. Reports the median of each command.

Usage: interleave.py [--runs N] [--warmup W] --json OUT
                     --case NAME COMMAND [--prepare COMMAND] ...
                     [--ratio WORK OURS PEER TARGET] ... [--summary FILE]

COMMAND is split like a shell word list and run without a shell (write
"sh -c '...'" for a pipeline). A --prepare belongs to the --case before it
and runs, untimed, before each of that case's runs. Each --ratio compares
the medians of two cases and, with --summary, appends one tab-separated row
(work, ours, ours ms, peer, peer ms, ratio, target, met) to FILE for
run_benchmarks.sh's closing table; TARGET is the highest ratio that meets
the target ("-" for none). A PEER that names no case may name several joined
by " + ": its median is then the sum of theirs (a floor made of two works)."""

import argparse
import json
import shlex
import statistics
import subprocess
import sys
import time


def run(command, check=True):
    p = subprocess.run(shlex.split(command), stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)
    if check and p.returncode != 0:
        sys.exit("interleave.py: '%s' failed (%d): %s"
                 % (command, p.returncode, p.stderr.decode(errors="replace").strip()))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--runs", type=int, default=21)
    ap.add_argument("--warmup", type=int, default=2)
    ap.add_argument("--json", required=True)
    ap.add_argument("--summary")
    args, rest = ap.parse_known_args()

    cases, ratios = [], []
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
        else:
            sys.exit("interleave.py: unexpected argument %r" % rest[i])

    known = {c["name"] for c in cases}

    def cases_of(name):  # the cases whose medians add up to NAME's
        return [name] if name in known else name.split(" + ")

    for _, ours, peer, _ in ratios:  # before any run: a misspelt name costs none
        for name in cases_of(ours) + cases_of(peer):
            if name not in known:
                sys.exit("interleave.py: --ratio names no case %r" % name)

    times = {c["name"]: [] for c in cases}
    for round_ in range(args.warmup + args.runs):
        for c in cases:
            if c["prepare"]:
                run(c["prepare"])
            start = time.perf_counter()
            run(c["command"])
            elapsed = time.perf_counter() - start
            if round_ >= args.warmup:
                times[c["name"]].append(elapsed)

    medians = {name: statistics.median(t) for name, t in times.items()}

    def median_of(name):
        return sum(medians[p] for p in cases_of(name))

    for c in cases:
        t = times[c["name"]]
        print("  %-34s median %8.1f ms   (min %.1f, max %.1f, %d runs)"
              % (c["name"], medians[c["name"]] * 1e3, min(t) * 1e3, max(t) * 1e3, len(t)))
    rows = []
    for work, ours, peer, target in ratios:
        ratio = median_of(ours) / median_of(peer)
        met = "-" if target == "-" else ("met" if ratio <= float(target) else "MISSED")
        print("  %-34s %.3f x %s   (target <= %s: %s)" % (ours, ratio, peer, target, met))
        rows.append([work, ours, "%.1f ms" % (median_of(ours) * 1e3), peer,
                     "%.1f ms" % (median_of(peer) * 1e3), "%.3f" % ratio, target, met])
    with open(args.json, "w") as f:
        json.dump({"cases": cases, "times": times, "medians": medians}, f, indent=1)
    if args.summary:
        with open(args.summary, "a") as f:
            for r in rows:
                f.write("\t".join(r) + "\n")


if __name__ == "__main__":
    main()
