#!/usr/bin/python3
"""Pacing relay: joins two pseudo-terminals as a real serial line would.

Each direction carries at most BYTES_PER_SECOND (115200 bit/s, 8N1: 10 bits a
byte, 11,520 bytes a second): a byte read from one side is written to the
other when its frame would have finished on the wire, after the bytes queued
before it. Runs until killed.

Usage: serial_pace.py SENDER_SIDE RECEIVER_SIDE [BYTES_PER_SECOND]
"""
import collections
import os
import select
import sys
import time
import tty


def open_raw(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    tty.setraw(fd)
    return fd


class Direction:
    """One direction of the line: a queue of runs of bytes with the time the
    first byte of each run completes; byte j of a run completes j/rate later."""

    def __init__(self, src, dst, rate):
        self.src, self.dst, self.rate = src, dst, rate
        self.runs = collections.deque()  # [first_done, bytearray]
        self.busy_until = 0.0

    def take(self, now):
        try:
            data = os.read(self.src, 65536)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:
            return
        start = max(now, self.busy_until)
        self.runs.append([start + 1.0 / self.rate, bytearray(data)])
        self.busy_until = start + len(data) / self.rate

    def deliver(self, now):
        while self.runs:
            first_done, data = self.runs[0]
            due = int((now - first_done) * self.rate) + 1
            if due <= 0:
                return
            due = min(due, len(data))
            try:
                written = os.write(self.dst, bytes(data[:due]))
            except BlockingIOError:
                return
            del data[:written]
            self.runs[0][0] = first_done + written / self.rate
            if data:
                return
            self.runs.popleft()

    def next_due(self):
        return self.runs[0][0] if self.runs else None


def main():
    sender, receiver = open_raw(sys.argv[1]), open_raw(sys.argv[2])
    rate = float(sys.argv[3]) if len(sys.argv) > 3 else 11520.0
    directions = [Direction(sender, receiver, rate), Direction(receiver, sender, rate)]
    while True:
        now = time.monotonic()
        dues = [d.next_due() for d in directions if d.next_due() is not None]
        wait = max(0.0, min(dues) - now) if dues else 0.05
        ready, _, _ = select.select([sender, receiver], [], [], min(wait, 0.05))
        now = time.monotonic()
        for d in directions:
            if d.src in ready:
                d.take(now)
            d.deliver(now)


if __name__ == "__main__":
    main()
