#!/usr/bin/python3
"""Serial throughput of the serial-link library against its byte time.

sz (lrzsz, YMODEM, 1K blocks) sends a file through socat pseudo-terminals
and the pacing relay (a real 115200 8N1 line, 11,520 bytes a second) to
TxGetData of libhhlink.so, called through ctypes as a host would. The same
file is then received by lrzsz's rz, the peer, over the same paced line.
A 1-byte file gives each receiver's fixed cost (handshake, end of batch);
the per-byte cost of the large file scales the result to a full handheld
(9999 records of 619 bytes).

Usage: serial_bench.py LIBHHLINK OUT_DIR [RECORDS]
"""
import ctypes
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

RATE = 11520.0
RECORD = 619
FULL = 9999 * RECORD


def wait_for(paths, seconds=5.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if all(os.path.exists(p) for p in paths):
            return
        time.sleep(0.01)
    raise RuntimeError("pseudo-terminals did not appear: %s" % paths)


class Line:
    """sz's pty pair, the pacing relay, the receiver's pty pair."""

    def __init__(self, work, here):
        self.work = work
        self.procs = []
        for a, b in (("tx", "r1"), ("r2", "rx")):
            for p in (a, b):
                if os.path.lexists(os.path.join(work, p)):
                    os.unlink(os.path.join(work, p))
            self.procs.append(subprocess.Popen(
                ["socat", "pty,raw,echo=0,link=%s/%s" % (work, a), "pty,raw,echo=0,link=%s/%s" % (work, b)],
                stderr=subprocess.DEVNULL))
        wait_for([os.path.join(work, p) for p in ("tx", "r1", "r2", "rx")])
        self.procs.append(subprocess.Popen(
            ["/usr/bin/python3", os.path.join(here, "serial_pace.py"),
             os.path.join(work, "r1"), os.path.join(work, "r2"), str(RATE)]))
        time.sleep(0.3)

    def close(self):
        for p in reversed(self.procs):
            os.kill(p.pid, signal.SIGTERM)
            p.wait()


def start_sz(work, name):
    line = os.path.join(work, "tx")
    fd = os.open(line, os.O_RDWR | os.O_NOCTTY)
    sz = subprocess.Popen(["sz", "--ymodem", "-k", "-q", name], cwd=work, stdin=fd, stdout=fd,
                          stderr=open(os.path.join(work, "sz.log"), "w"))
    os.close(fd)
    time.sleep(0.5)  # sz waits for the first invitation
    return sz


def receive_hhlink(lib, work, name):
    os.environ["HHLINK_DEVICE"] = os.path.join(work, "rx")
    sz = start_sz(work, name)
    block = ctypes.POINTER(ctypes.c_ubyte)()
    length = ctypes.c_uint32(0)
    start = time.monotonic()
    ok = lib.TxGetData(1, 115200, ctypes.byref(block), ctypes.byref(length), 2)
    seconds = time.monotonic() - start
    data = ctypes.string_at(block, length.value) if ok and length.value else b""
    if ok and length.value:
        libc = ctypes.CDLL(None)
        libc.munmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
        libc.munmap(ctypes.cast(block, ctypes.c_void_p), length.value)
    sz.wait(timeout=30)
    return ok, data, seconds


def receive_rz(work, name):
    dest = os.path.join(work, "rz")
    shutil.rmtree(dest, ignore_errors=True)
    os.mkdir(dest)
    sz = start_sz(work, name)
    fd = os.open(os.path.join(work, "rx"), os.O_RDWR | os.O_NOCTTY)
    start = time.monotonic()
    rz = subprocess.run(["rz", "--ymodem", "-y", "-q"], cwd=dest, stdin=fd, stdout=fd,
                        stderr=subprocess.DEVNULL)
    seconds = time.monotonic() - start
    os.close(fd)
    # rz ends without answering sz's closing block 0; sz is not waited for.
    sz.kill()
    sz.wait()
    path = os.path.join(dest, name)
    data = open(path, "rb").read() if os.path.exists(path) else b""
    return rz.returncode == 0, data, seconds


def main():
    lib = ctypes.CDLL(sys.argv[1])
    lib.TxGetData.argtypes = [ctypes.c_int32, ctypes.c_int32,
                              ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte)),
                              ctypes.POINTER(ctypes.c_uint32), ctypes.c_int32]
    out_dir = sys.argv[2]
    records = int(sys.argv[3]) if len(sys.argv) > 3 else 800
    here = os.path.dirname(os.path.abspath(__file__))
    work = tempfile.mkdtemp(prefix="serial-bench-")
    rng = random.Random(619)
    files = {"one.dat": b"\x1a", "kdata.dat": bytes(rng.getrandbits(8) for _ in range(records * RECORD))}
    for name, content in files.items():
        open(os.path.join(work, name), "wb").write(content)
    line = Line(work, here)
    results = {}
    try:
        for who, receive in (("hhlink", lambda n: receive_hhlink(lib, work, n)),
                             ("rz", lambda n: receive_rz(work, n))):
            for name in ("one.dat", "kdata.dat"):
                ok, data, seconds = receive(name)
                if not ok or data != files[name]:
                    raise RuntimeError("%s did not receive %s intact" % (who, name))
                results[(who, name)] = seconds
    finally:
        line.close()
        shutil.rmtree(work, ignore_errors=True)

    size = len(files["kdata.dat"])
    byte_time = size / RATE
    lines = ["serial throughput over a paced 115200 8N1 line (%d bytes/s), sz --ymodem -k sending" % RATE,
             "file: %d records = %d bytes, byte time %.2f s" % (records, size, byte_time)]
    for who in ("hhlink", "rz"):
        fixed = results[(who, "one.dat")]
        total = results[(who, "kdata.dat")]
        per_byte = (total - fixed) / size
        full = fixed + per_byte * FULL
        lines.append("%-7s %d bytes: %.2f s = %.2f%% of byte time (over by %+.2f%%); 1-byte file %.2f s; "
                     "scaled to 9999 records (%d bytes, byte time %.1f s): %.1f s, %+.2f%%"
                     % (who, size, total, 100 * total / byte_time, 100 * (total / byte_time - 1), fixed,
                        FULL, FULL / RATE, full, 100 * (full / (FULL / RATE) - 1)))
    report = "\n".join(lines)
    print(report)
    os.makedirs(out_dir, exist_ok=True)
    open(os.path.join(out_dir, "serial.txt"), "w").write(report + "\n")


if __name__ == "__main__":
    main()
