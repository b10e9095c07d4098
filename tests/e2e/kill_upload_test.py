#!/usr/bin/python3
"""Uploads killed with SIGKILL at random points: `ravelink upload` over USB
on a table with a .cpg file beside it, and over the serial link (the
emulator's `send` over a socat pseudo-terminal pair). After every kill the
table is as it was or wholly merged, never a part, and its backup holds the
table of before; the next upload, run as anyone would run it, then merges
everything, keeps the table it replaced as the backup and leaves no
temporary behind. Half of the kills fall anywhere in a call, half after the
call first touched the table's directory (the copy, the merge and its
commit). Prints
the counts; exits 1 when any check failed.

usage: kill_upload_test.py [--kills N] [--consumers C] [--seed S] [--path usb-cpg|serial|all]
(RAVELINK_BIN_DIR and RAVELINK_SOURCE_DIR name the built tools and the
sources, as CTest sets them)"""

import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

BIN = os.environ["RAVELINK_BIN_DIR"]
SRC = os.environ["RAVELINK_SOURCE_DIR"]
RAVELINK = os.path.join(BIN, "ravelink")
HANDHELD = os.path.join(BIN, "ravelink-handheld")
MAKE_TABLE = os.path.join(SRC, "tools", "demo", "make_sample_table.py")
TEMP_PREFIX = ".t.dbf.ravelink-"  # and six letters: a copy of the table being made
BACKUP = "t.dbf.ravelink-backup"
OLDER_BACKUP = b"a backup from an earlier upload"


def env():
    e = dict(os.environ)
    e.update({"LANG": "C.UTF-8", "ASAN_OPTIONS": "detect_leaks=0"})
    for k in ("RAVELINK_WORK_DIR", "H7720_DEVICE_DIR", "HHLINK_DEVICE", "RAVELINK_TABLE_ACCESS"):
        e.pop(k, None)
    return e


def read(path):
    with open(path, "rb") as f:
        return f.read()


def put(path, data):
    """Writes `path` anew (a new file, as a restore from elsewhere would)."""
    staging = path + ".staging"
    with open(staging, "wb") as f:
        f.write(data)
    os.replace(staging, path)


def undated(data):
    """A .dbf image without its last-update date."""
    return data[:1] + b"\0\0\0" + data[4:] if len(data) > 4 else data


def stop(proc):
    """Ends a peer by its process id."""
    if proc.poll() is None:
        os.kill(proc.pid, signal.SIGKILL)
    proc.wait()


class SerialLine:
    """A socat pseudo-terminal pair and the emulator sending on its far end;
    `near` is the receiver's end. Both processes are stopped by their ids."""

    def __init__(self, root, dev):
        self.dir = tempfile.mkdtemp(prefix="line-", dir=root)
        self.near, far = os.path.join(self.dir, "near"), os.path.join(self.dir, "far")
        self.socat = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + self.near,
                                       "pty,raw,echo=0,link=" + far],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(500):
            if os.path.exists(self.near) and os.path.exists(far):
                break
            time.sleep(0.01)
        self.sender = subprocess.Popen([HANDHELD, "send", dev, "--serial", far, "--wait", "30"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       env=env())

    def close(self):
        stop(self.sender)
        stop(self.socat)
        shutil.rmtree(self.dir, ignore_errors=True)


class Site:
    """A table downloaded to an emulated handheld whose readings are entered;
    `original` is the table as downloaded."""

    def __init__(self, root, name, consumers, seed, cpg, serial):
        self.root = os.path.join(root, name)
        self.tables = os.path.join(self.root, "tables")
        self.work = os.path.join(self.root, "work")
        self.dev = os.path.join(self.root, "dev")
        os.makedirs(self.tables)
        os.mkdir(self.work, 0o700)
        self.table = os.path.join(self.tables, "t.dbf")
        self.serial = serial
        subprocess.run([sys.executable, MAKE_TABLE, "--consumers", str(consumers), "--seed",
                        str(seed), self.table], check=True, capture_output=True)
        if cpg:
            with open(os.path.join(self.tables, "t.cpg"), "w") as f:
                f.write(cpg)
        subprocess.run([HANDHELD, "init", self.dev], check=True, capture_output=True)
        subprocess.run([RAVELINK, "download", "-q", "--work-dir", self.work, "--device", self.dev,
                        "--answer", "abort", self.table], check=True, capture_output=True,
                       env=env())
        subprocess.run([HANDHELD, "read-all", self.dev, "--seed", str(seed)], check=True,
                       capture_output=True)
        self.original = read(self.table)

    def start(self):
        """Starts an upload; returns it and what must be stopped after it."""
        line = SerialLine(self.root, self.dev) if self.serial else None
        command = [RAVELINK, "upload", "-q", "--work-dir", self.work, "--answer", "abort"]
        command += ["--serial", "1", "--serial-device", line.near] if line else \
            ["--device", self.dev]
        proc = subprocess.Popen(command + [self.table], stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, env=env())
        return proc, line

    def temporaries(self):
        return sorted(n for n in os.listdir(self.tables)
                      if n.startswith(TEMP_PREFIX) and len(n) == len(TEMP_PREFIX) + 6)

    def backup(self):
        path = os.path.join(self.tables, BACKUP)
        return read(path) if os.path.exists(path) else None

    def restore(self):
        put(self.table, self.original)
        put(os.path.join(self.tables, BACKUP), OLDER_BACKUP)

    def identity(self):
        st = os.stat(self.table)
        return st.st_ino, st.st_mtime_ns, st.st_size


def run_whole(site):
    """One upload run to its end: (exit status, stderr, seconds, seconds until
    it first touched the table's directory, or None)."""
    before = site.identity()
    proc, line = site.start()
    started = time.monotonic()  # as the kill rounds count their delay
    touched = None
    try:
        while proc.poll() is None:
            if touched is None and (site.temporaries() or site.identity() != before):
                touched = time.monotonic() - started
            time.sleep(0.001)
        err = proc.stderr.read().decode("utf-8", "replace")
        proc.stderr.close()
    finally:
        if line:
            line.close()
    return proc.returncode, err, time.monotonic() - started, touched


class Counts:
    def __init__(self):
        self.kills = self.landed = self.as_was = self.merged = self.partial = 0
        self.backup_wrong = self.rerun_wrong = 0
        self.timing = ""
        self.problems = []

    def line(self, name):
        return ("%s: %d kills, %d inside a call: table as it was %d, wholly merged %d, "
                "part-merged %d; backup wrong %d; rerun wrong %d" %
                (name, self.kills, self.landed, self.as_was, self.merged, self.partial,
                 self.backup_wrong, self.rerun_wrong))


def kill_rounds(site, kills, rng):
    counts = Counts()
    site.restore()
    rc, err, duration, touched = run_whole(site)
    if rc != 0:
        counts.problems.append("the reference upload failed: " + err)
        return counts
    counts.timing = "a whole upload %.2f s, the table's directory touched after %s s" % (
        duration, "-" if touched is None else "%.2f" % touched)
    merged = undated(read(site.table))
    if merged == undated(site.original):
        counts.problems.append("the reference upload changed nothing")
        return counts
    for r in range(kills):
        site.restore()
        before = site.identity()
        # Even rounds: anywhere in the call's time. Odd rounds: once this
        # call has touched the table's directory, anywhere in what the
        # reference call took from there (the handshake of the serial link
        # takes a time of its own, so this is counted from the event).
        window = r % 2 == 1 and touched is not None
        delay = rng.uniform(0.0, duration - touched if window else duration)
        proc, line = site.start()
        try:
            if window:
                while proc.poll() is None and not (site.temporaries() or
                                                   site.identity() != before):
                    time.sleep(0.0005)
            time.sleep(delay)
            counts.kills += 1
            counts.landed += proc.poll() is None
            if proc.poll() is None:
                os.kill(proc.pid, signal.SIGKILL)
            proc.wait()
            proc.stderr.close()
        finally:
            if line:
                line.close()

        table = read(site.table)
        backup = site.backup()
        if table == site.original:
            counts.as_was += 1
            state = "as it was"
            if backup not in (OLDER_BACKUP, site.original):
                counts.backup_wrong += 1
                counts.problems.append("round %d: the table as it was, the backup neither the "
                                       "earlier one nor the table" % r)
        elif undated(table) == merged:
            counts.merged += 1
            state = "merged"
            if backup != site.original:
                counts.backup_wrong += 1
                counts.problems.append("round %d: the table merged, the backup not the table of "
                                       "before" % r)
        else:
            counts.partial += 1
            state = "part-merged"
            counts.problems.append("round %d (killed %.3f s %s): the table is part-merged"
                                   % (r, delay, "after it was touched" if window else "in"))

        # The natural rerun: the same upload again, to its end.
        pre_rerun = table
        rc, err, _, _ = run_whole(site)
        wrong = []
        if rc != 0:
            wrong.append("failed: " + err.strip())
        if undated(read(site.table)) != merged:
            wrong.append("the table is not the merged one")
        if site.backup() != pre_rerun:
            wrong.append("the backup is not the table it replaced")
        if site.temporaries() or os.listdir(site.work):
            wrong.append("left %s" % (site.temporaries() + os.listdir(site.work)))
        if wrong:
            counts.rerun_wrong += 1
            counts.problems.append("round %d (after a kill leaving the table %s): the rerun %s"
                                   % (r, state, "; ".join(wrong)))
    return counts


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--kills", type=int, default=10, help="kills per path")
    parser.add_argument("--consumers", type=int, default=3000)
    parser.add_argument("--seed", type=int, default=17)
    parser.add_argument("--path", choices=("usb-cpg", "serial", "all"), default="all")
    args = parser.parse_args()
    if args.path != "usb-cpg" and not shutil.which("socat"):
        print("kill_upload_test: needs socat for the serial link")
        return 77
    rng = random.Random(args.seed)
    root = tempfile.mkdtemp(prefix="ravelink-kills-")
    failed = False
    try:
        paths = []
        if args.path in ("usb-cpg", "all"):
            paths.append(("USB, table with a .cpg file",
                          Site(root, "usb-cpg", args.consumers, args.seed, "936", False)))
        if args.path in ("serial", "all"):
            paths.append(("serial link", Site(root, "serial", args.consumers, args.seed, None,
                                              True)))
        for name, site in paths:
            counts = kill_rounds(site, args.kills, rng)
            print(counts.line(name))
            print("  (%s)" % counts.timing)
            for p in counts.problems:
                print("  " + p)
            if counts.problems or counts.landed * 2 < counts.kills:
                failed = True
                if counts.landed * 2 < counts.kills:
                    print("  too few kills landed inside a call")
            sys.stdout.flush()
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
