#!/usr/bin/python3
"""Real processes against one work directory: `ravelink download` and
`ravelink upload` run at the same time (each either does its whole job, as
it would alone, or fails with a message and changes nothing), and calls
killed with SIGKILL at random points (the next call cleans up after them and
succeeds). Run against the built binaries (RAVELINK_BIN_DIR)."""

import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

BIN = os.environ["RAVELINK_BIN_DIR"]
SRC = os.environ["RAVELINK_SOURCE_DIR"]
RAVELINK = os.path.join(BIN, "ravelink")
HANDHELD = os.path.join(BIN, "ravelink-handheld")
MAKE_TABLE = os.path.join(SRC, "tools", "demo", "make_sample_table.py")
DEVICE_FILES = ["DataBase.dbf", "banben.dat", "index.dat", "kdata.dat", "tqdat.dat"]
TEMP_PREFIXES = (".ravelink-", ".h7720-")


def env(**extra):
    e = dict(os.environ)
    e.update({"LANG": "C.UTF-8", "ASAN_OPTIONS": "detect_leaks=0"})
    e.update(extra)
    return e


def read(path):
    with open(path, "rb") as f:
        return f.read()


def files(path):
    return {n: read(os.path.join(path, n)) for n in sorted(os.listdir(path))}


def temporaries(*dirs):
    return [os.path.join(d, n) for d in dirs for n in os.listdir(d)
            if n.startswith(TEMP_PREFIXES) or ".ravelink-" in n and not n.endswith("-backup")]


class Site:
    """A temporary directory with a work directory, tables and handhelds."""

    def __init__(self, test):
        self.root = tempfile.mkdtemp(prefix="ravelink-safety-")
        test.addCleanup(shutil.rmtree, self.root, True)
        self.work = self.path("work")
        os.mkdir(self.work, 0o700)

    def path(self, *names):
        return os.path.join(self.root, *names)

    def table(self, name, consumers, seed):
        path = self.path(name)
        subprocess.run([sys.executable, MAKE_TABLE, "--consumers", str(consumers),
                        "--seed", str(seed), path], check=True, capture_output=True)
        return path

    def handheld(self, name):
        path = self.path(name)
        subprocess.run([HANDHELD, "init", path], check=True, capture_output=True)
        return path

    def start(self, command, table, device, work=None, **extra):
        return subprocess.Popen(
            [RAVELINK, command, "--work-dir", work or self.work, "--device", device,
             "--answer", "abort", table],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env(**extra))


class ConcurrentCalls(unittest.TestCase):
    def test_downloads_sharing_a_work_directory_never_mix_their_files(self):
        site = Site(self)
        tables = [site.table("t%d.dbf" % i, 40 + 15 * i, i) for i in range(8)]
        # Each download run alone, with a work directory of its own.
        alone = []
        for i, t in enumerate(tables):
            dev = site.handheld("alone%d" % i)
            work = site.path("alone-work%d" % i)
            p = site.start("download", t, dev, work=work)
            p.communicate()
            self.assertEqual(p.returncode, 0)
            alone.append(files(dev))
        for wait, may_fail in (("30", False), ("0", True)):
            devs = [site.handheld("dev%s-%d" % (wait, i)) for i in range(8)]
            untouched = files(devs[0])
            procs = [site.start("download", t, d, RAVELINK_LOCK_WAIT=wait)
                     for t, d in zip(tables, devs)]
            outcomes = [(p.wait(), p.stderr.read().decode("utf-8", "replace")) for p in procs]
            for p in procs:
                p.stdout.close()
                p.stderr.close()
            done = 0
            for i, (rc, err) in enumerate(outcomes):
                if rc == 0:
                    done += 1
                    self.assertEqual(files(devs[i]), alone[i], "download %d, wait %s" % (i, wait))
                else:
                    self.assertTrue(may_fail, err)
                    self.assertIn("工作目录正被另一个传输使用", err)
                    self.assertEqual(files(devs[i]), untouched, "a refused call changed its handheld")
            self.assertGreaterEqual(done, 1)
            self.assertEqual(os.listdir(site.work), [])

    def test_uploads_of_one_table_take_turns(self):
        site = Site(self)
        table = site.table("t.dbf", 300, 3)
        dev = site.handheld("dev")
        p = site.start("download", table, dev)
        p.communicate()
        self.assertEqual(p.returncode, 0)
        subprocess.run([HANDHELD, "read-all", dev], check=True, capture_output=True)
        # The table after one upload, run alone on a copy.
        solo_table = site.path("solo.dbf")
        shutil.copy(table, solo_table)
        solo_dev = site.path("solo-dev")
        shutil.copytree(dev, solo_dev)
        p = site.start("upload", solo_table, solo_dev, work=site.path("solo-work"))
        p.communicate()
        self.assertEqual(p.returncode, 0)
        merged = read(solo_table)
        original = read(table)

        devs = []
        for i in range(6):
            devs.append(site.path("dev%d" % i))
            shutil.copytree(dev, devs[-1])
        # Half of them with a work directory of their own: the table's own
        # lock makes those take turns too.
        other_work = site.path("other-work")
        os.mkdir(other_work, 0o700)
        procs = [site.start("upload", table, d, work=site.work if i % 2 else other_work)
                 for i, d in enumerate(devs)]
        results = [p.wait() for p in procs]
        for p in procs:
            p.stdout.close()
            p.stderr.close()
        self.assertEqual(results, [0] * 6)
        # Each upload replaced the table with the same copy and merged the
        # same readings into it: one upload's result, the header date aside.
        after = read(table)
        self.assertEqual(len(after), len(merged))
        self.assertEqual(after[:1] + after[4:], merged[:1] + merged[4:])
        self.assertEqual(read(table + ".ravelink-backup")[32:], merged[32:])
        self.assertNotEqual(original, merged)
        self.assertEqual(temporaries(site.work, other_work, site.root), [])
        self.assertEqual(os.listdir(other_work), [])


class KilledCalls(unittest.TestCase):
    def kill_then_run_again(self, command, prepare, rounds):
        site = Site(self)
        table = site.table("t.dbf", 9999, 5)
        dev = site.handheld("dev")
        rng = random.Random(13)
        # How long a whole call takes here, so the kills land inside one.
        prepare(site, table, dev)
        start = time.monotonic()
        p = site.start(command, table, dev)
        p.communicate()
        self.assertEqual(p.returncode, 0)
        duration = time.monotonic() - start
        killed = 0
        for r in range(rounds):
            prepare(site, table, dev)
            p = site.start(command, table, dev)
            time.sleep(rng.uniform(0.0, duration))
            killed += p.poll() is None
            p.send_signal(signal.SIGKILL)
            p.communicate()
            prepare(site, table, dev)
            again = site.start(command, table, dev)
            out, err = again.communicate()
            self.assertEqual(again.returncode, 0, "round %d: %s" % (r, err.decode("utf-8", "replace")))
            self.assertEqual(temporaries(site.work, site.root, dev), [], "round %d" % r)
            self.assertEqual(os.listdir(site.work), [], "round %d" % r)
        self.assertGreater(killed, rounds // 2, "too few kills landed inside a call")

    def test_a_killed_download_is_cleaned_up_by_the_next(self):
        self.kill_then_run_again("download", lambda site, table, dev: None, rounds=6)

    def test_a_killed_upload_is_cleaned_up_by_the_next(self):
        def prepare(site, table, dev):
            # The table as downloaded and a handheld with its readings.
            if not os.path.exists(os.path.join(dev, "kdata.dat")):
                p = site.start("download", table, dev)
                p.communicate()
                self.assertEqual(p.returncode, 0)
                subprocess.run([HANDHELD, "read-all", dev], check=True, capture_output=True)
        self.kill_then_run_again("upload", prepare, rounds=6)


if __name__ == "__main__":
    unittest.main()
