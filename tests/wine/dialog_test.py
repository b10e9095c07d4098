#!/usr/bin/python3
"""Ravelink's message boxes as a person sees them: Ravelink.dll (the win32
build) called by ravelink_host.exe under Wine on a virtual X display, with
no unattended answer, so each message is a real modal box.

  dialog_test.py --bin DIR --prefix DIR --artefacts DIR --linux-tool PATH

  --bin         the win32 build's bin directory (Ravelink.dll, H7720.dll,
                ravelink_host.exe, dialog_reader.exe)
  --prefix      a Wine prefix of this test's own, made fresh and removed at
                the end (a prefix whose wineserver once ran without a display
                can show no box, so the headless Wine tests' prefix is unfit)
  --artefacts   where the screenshots and the boxes as read are kept
  --linux-tool  the native ravelink tool: it makes the handheld's files, and
                the same calls made with it (the answers typed on a terminal)
                give the texts, the table and the work files to expect

The handheld's copy of the table has a junk number ("1.2.3") in LAST_READ of
two rows. A download over that table shows the OK warning; a USB upload from
that handheld asks the Abort/Retry/Ignore question at each junk row. Each box
is found with xdotool, read from Wine's window list by dialog_reader.exe
(class, caption, buttons, text, icon), photographed with ImageMagick's import
and answered with xdotool key presses: OK to the warning; Retry to the first
question, Abort to the second, then OK to the warning that says what was
written.

Xvfb runs on a display number of its own choosing (-displayfd) and is stopped
by its pid; the prefix's wineserver is stopped with it, also on failure.

Exit status 0 when every check held, 77 when the test cannot run here (the
message says which package is missing), 1 when a check failed.
"""

import argparse
import os
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import types

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_suite as suite  # noqa: E402  (tables, handheld contents, checks)

from wine_suite import Failure, Skip, check  # noqa: E402

SKIP = 77
CAPTION = "Ravelink"

# Every wait is bounded; the bounds only keep a broken run from hanging.
BOX_WAIT = 60.0
CALL_WAIT = 120.0
POLL = 0.05
# Seconds a box may wait for Wine to give it the keyboard focus before the
# test gives it the focus itself.
FOCUS_NUDGE = 3.0

# The handheld's copy of the table has junk in these rows (0-based): the
# question is asked at each, and Abort at the second leaves the rows from it
# on as the handheld had them.
JUNK_ROWS = (3, 5)
JUNK = "1.2.3"

# Buttons (control id, text) of the two kinds of box with the zh_CN locale.
OK_BUTTONS = [(1, "确定")]
QUESTION_BUTTONS = [(3, "中止(&A)"), (4, "重试(&R)"), (5, "忽略(&I)")]
ICON_ID = 1088  # the message box's icon control
TEXT_ID = 65535  # its text control

# SimSun, the box's font, drawn with Micro Hei (Zen Hei at 12 px loses
# strokes). Managed=N: no window manager, so Wine draws the caption itself and
# gives the box the keyboard focus.
FONT = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"
REGISTRY = """REGEDIT4

[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]
"SimSun"="WenQuanYi Micro Hei"

[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]
"Managed"="N"
"""


# ---------------------------------------------------------------------------
# The virtual display

class VirtualDisplay:
    """Xvfb on the first free display number, stopped by its pid."""

    def __init__(self, log_path):
        self.log_path = log_path
        self.proc = None
        self.name = None

    def __enter__(self):
        read_end, write_end = os.pipe()
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                 "-nolisten", "tcp"],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        os.close(write_end)
        try:
            # Xvfb writes its display number once it takes clients, then a
            # line end in a second write, and closes the pipe. Closing our end
            # before that line end would make the second write fail, and
            # Xvfb ends on that failure.
            text, deadline = b"", time.monotonic() + 30
            while time.monotonic() < deadline:
                ready, _, _ = select.select([read_end], [], [], deadline - time.monotonic())
                chunk = os.read(read_end, 32) if ready else b""
                text += chunk
                if not chunk or b"\n" in text:
                    break
            number = text.strip()
        finally:
            os.close(read_end)
        if not number.isdigit():
            self.__exit__()
            raise Failure("Xvfb did not start (see %s)" % self.log_path)
        self.name = ":" + number.decode()
        return self

    def __exit__(self, *exc):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return False

    def env(self):
        return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": self.name}

    def x(self, argv, timeout=30):
        return subprocess.run(argv, env=self.env(), capture_output=True, text=True,
                              timeout=timeout)

    def visible_boxes(self):
        """X ids of the visible windows captioned "Ravelink"."""
        out = self.x(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % CAPTION])
        return [int(w) for w in out.stdout.split()]

    def focus(self):
        out = self.x(["xdotool", "getwindowfocus"])
        return int(out.stdout.strip()) if out.stdout.strip().isdigit() else None


def wait_for(what, probe, host=None, limit=BOX_WAIT):
    """Polls `probe` until it gives a true value; fails after `limit` seconds
    or when the host ends first."""
    deadline = time.monotonic() + limit
    while True:
        value = probe()
        if value:
            return value
        if host is not None and host.poll() is not None:
            _, out, err = host.finish(0)
            raise Failure("%s: the call ended first: %s %r" %
                          (what, out.decode(errors="replace").strip(), err))
        if time.monotonic() > deadline:
            raise Failure("%s: not within %.0f s" % (what, limit))
        time.sleep(POLL)


# ---------------------------------------------------------------------------
# The Wine prefix

class DialogPrefix:
    """A fresh 32-bit prefix with code page 936 (a private zh_CN.UTF-8 glibc
    locale), the CJK font replacement and no window manager. Every Wine
    process here has the display, so its wineserver has it too."""

    def __init__(self, path, bin_dir, display):
        self.path, self.bin, self.display = path, bin_dir, display
        self.drive_c = os.path.join(path, "drive_c")
        self.locale_dir = os.path.join(path, "unix-locale")

    def env(self, extra=None):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("RAVELINK_", "H7720_", "HHLINK_", "WINE", "LC_"))
               and k not in ("LANG", "LANGUAGE", "DISPLAY")}
        env.update({"WINEPREFIX": self.path, "WINEDEBUG": "-all", "WINEARCH": "win32",
                    "WINEDLLOVERRIDES": "mscoree,mshtml=", "DISPLAY": self.display.name,
                    "LOCPATH": self.locale_dir, "LC_ALL": "zh_CN.UTF-8"})
        env.update(extra or {})
        return env

    def stop_server(self):
        if os.path.isdir(self.path):
            subprocess.run(["wineserver", "-k"], env=self.env(), stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    def __enter__(self):
        if os.path.exists(self.path):
            self.stop_server()
            shutil.rmtree(self.path)
        os.makedirs(self.locale_dir)
        subprocess.run(["localedef", "-i", "zh_CN", "-f", "UTF-8",
                        os.path.join(self.locale_dir, "zh_CN.UTF-8")],
                       capture_output=True, timeout=120)
        if not os.path.isdir(os.path.join(self.locale_dir, "zh_CN.UTF-8")):
            shutil.rmtree(self.path)
            raise Skip("no zh_CN locale (Debian package 'locales'): the boxes would not "
                       "be those of a Chinese Windows")
        try:
            # One server for the prefix's whole life, started with the
            # display: it never stops between calls, so Wine's own processes
            # (explorer, services) start once, and none is ever started
            # without the display.
            subprocess.run(["wineserver", "-p"], env=self.env(), stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
            code, _, err = self.run("wineboot", ["-i"], limit=300, exe_in_bin=False)
            check(code == 0 and os.path.isdir(self.drive_c),
                  "wineboot -i failed: %s" % err.decode(errors="replace"))
            reg = os.path.join(self.drive_c, "dialogs.reg")
            with open(reg, "w", encoding="ascii", newline="\r\n") as f:
                f.write(REGISTRY)
            code, _, err = self.run("regedit", ["/S", "C:\\dialogs.reg"], exe_in_bin=False)
            check(code == 0, "regedit failed: %r" % err)
            os.remove(reg)
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        self.stop_server()
        shutil.rmtree(self.path, ignore_errors=True)
        return False

    def start(self, exe, argv, extra_env=None, exe_in_bin=True):
        return WineProcess(self, exe, argv, extra_env, exe_in_bin)

    def run(self, exe, argv, extra_env=None, limit=120, exe_in_bin=True):
        """(exit status, standard output, standard error) of one program."""
        return self.start(exe, argv, extra_env, exe_in_bin).finish(limit)

    def clear_work_files(self):
        for name in os.listdir(self.drive_c):
            if name.lower() in suite.WORK_FILE_NAMES:
                os.remove(os.path.join(self.drive_c, name))

    def work_files(self):
        return {name.lower() for name in os.listdir(self.drive_c)
                if name.lower() in suite.WORK_FILE_NAMES}


class WineProcess:
    """A program run under Wine whose standard output and error go to files.
    Its end is the exit of its process: a pipe could stay open after it, held
    by a process that Wine started on its behalf."""

    def __init__(self, wine, exe, argv, extra_env, exe_in_bin):
        self.what = exe
        self.out = tempfile.TemporaryFile()
        self.err = tempfile.TemporaryFile()
        command = ["wine", os.path.join(wine.bin, exe) if exe_in_bin else exe] + argv
        self.proc = subprocess.Popen(command, cwd=wine.bin, env=wine.env(extra_env),
                                     stdin=subprocess.DEVNULL, stdout=self.out, stderr=self.err)

    def poll(self):
        return self.proc.poll()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()

    def finish(self, limit):
        """Waits at most `limit` seconds for the exit (killing it then):
        (exit status, standard output, standard error)."""
        try:
            self.proc.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            self.kill()
            raise Failure("%s did not end within %.0f s; its output: %r %r" %
                          ((self.what, limit) + self.outputs()))
        return (self.proc.returncode,) + self.outputs()

    def outputs(self):
        """(standard output, standard error) so far."""
        texts = []
        for f in (self.out, self.err):
            f.seek(0)
            texts.append(f.read())
        return tuple(texts)


# ---------------------------------------------------------------------------
# Reading a box

class Box:
    def __init__(self, text_lines):
        self.window_class, self.caption, self.x_id = None, None, None
        self.buttons, self.text, self.icon = [], None, False
        self.focus_asked = None
        for line in text_lines.splitlines():
            kind, _, rest = line.partition(" ")
            fields = rest.split("\t")
            if kind == "window" and len(fields) == 3:
                self.window_class, self.caption = fields[0], unescape(fields[1])
                self.x_id = int(fields[2])
            elif kind == "child" and len(fields) == 6:
                cls, ident, visible, icon, _, text = fields
                if visible != "1":
                    continue
                if cls == "Button":
                    self.buttons.append((int(ident), unescape(text)))
                elif cls == "Static" and int(ident) == TEXT_ID:
                    self.text = unescape(text)
                elif cls == "Static" and int(ident) == ICON_ID:
                    self.icon = icon == "1"


def unescape(text):
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "r": "\r", "t": "\t"}.get(m.group(1),
                                                                             m.group(1)), text)


class Session:
    """One call whose boxes are answered here; the host is killed by its
    pid if the call is left hanging."""

    def __init__(self, wine, artefacts, export, table):
        self.wine, self.artefacts = wine, artefacts
        self.host = wine.start("ravelink_host.exe", ["call", export, "name", "86", table],
                               {"H7720_DEVICE_DIR": "C:\\device"})
        self.shown = []  # X ids of the boxes seen so far

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.host.kill()
        return False

    def next_box(self, name):
        """Waits for a box not seen before, reads it, photographs it."""
        display = self.wine.display

        def new_box():
            return [w for w in display.visible_boxes() if w not in self.shown]
        x_id = wait_for("box '%s' shown" % name, new_box, self.host)[0]
        self.shown.append(x_id)
        code, out, _ = self.wine.run("dialog_reader.exe", [CAPTION, str(int(BOX_WAIT * 1000))])
        text = out.decode("utf-8", errors="replace")
        with open(os.path.join(self.artefacts, name + ".txt"), "w", encoding="utf-8") as f:
            f.write(text)
        check(code == 0, "box '%s': the reader found no window: %s" % (name, text))
        box = Box(text)
        # The X id is a property that Wine's X11 driver keeps; without it
        # (0) the box read cannot be matched to the box shown.
        check(box.x_id in (x_id, 0), "box '%s': Wine's window (X id %r) is not the one "
              "shown (%d)" % (name, box.x_id, x_id))
        box.x_id = x_id
        shot = os.path.join(self.artefacts, name + ".png")
        out = display.x(["import", "-window", str(x_id), shot])
        check(out.returncode == 0 and os.path.getsize(shot) > 0,
              "box '%s': no screenshot: %s" % (name, out.stderr))
        print("box '%s' (screenshot %s):\n%s" % (name, shot, text.rstrip()))
        return box

    def has_focus(self, box):
        """Whether the box holds the keyboard focus. Wine gives a new box the
        focus itself; on a loaded machine that can be lost to a window that
        was closing at the same moment, so a box still without it after
        FOCUS_NUDGE seconds is given it (XSetInputFocus, which needs no window
        manager) and the wait goes on."""
        display = self.wine.display
        if display.focus() == box.x_id:
            return True
        now = time.monotonic()
        if box.focus_asked is None:
            box.focus_asked = now
        elif now - box.focus_asked > FOCUS_NUDGE:
            display.x(["xdotool", "windowfocus", str(box.x_id)])
            box.focus_asked = now
        return False

    def press(self, box, key):
        """Presses `key` once the box has the keyboard focus; waits for the
        box to close."""
        display = self.wine.display
        wait_for("the box has the keyboard focus", lambda: self.has_focus(box), self.host)
        out = display.x(["xdotool", "key", key])
        check(out.returncode == 0, "xdotool key %s: %s" % (key, out.stderr))
        wait_for("the box closes after '%s'" % key,
                 lambda: box.x_id not in display.visible_boxes(), self.host)

    def result(self):
        code, out, err = self.host.finish(CALL_WAIT)
        text = out.decode(errors="replace")
        check(code == 0, "the host's checks failed: %s" % text.strip())
        # With boxes shown nothing goes to standard error.
        check(err == b"", "messages on standard error besides the boxes: %r" % err)
        m = re.search(r"^result (-?\d+)", text, re.M)
        check(m is not None, "the host printed no result: %r" % text)
        return int(m.group(1))


def check_box(name, box, buttons, icon, text):
    check(box.caption == CAPTION, "box '%s': caption %r" % (name, box.caption))
    check(box.window_class == "#32770", "box '%s': a %r window, not a dialog" %
          (name, box.window_class))
    check(box.buttons == buttons, "box '%s': buttons %r, want %r" % (name, box.buttons, buttons))
    check(box.icon == icon, "box '%s': %s" % (name, "no icon" if icon else "an icon"))
    check(box.text == text, "box '%s': text %r, want %r" % (name, box.text, text))


# ---------------------------------------------------------------------------
# Tables

def dbf_fields(data):
    """{name: (offset in the record, width)}, the header length, the record
    length of a dBase III image."""
    header, record = struct.unpack_from("<HH", data, 8)
    fields, offset, pos = {}, 1, 32
    while data[pos] != 0x0D:
        name = data[pos:pos + 11].split(b"\0")[0].decode("ascii")
        fields[name] = (offset, data[pos + 16])
        offset += data[pos + 16]
        pos += 32
    return fields, header, record


def dbf_row(data, row):
    fields, header, record = dbf_fields(data)
    return data[header + row * record:header + (row + 1) * record]


def dbf_put(data, row, name, text):
    fields, header, record = dbf_fields(data)
    offset, width = fields[name]
    start = header + row * record + offset
    out = bytearray(data)
    out[start:start + width] = text.encode("ascii").rjust(width)
    return bytes(out)


PROMPT = b"Ravelink: [A]bort, [R]etry, [I]gnore? "


def linux_call(args, tmp, command, table, device, answer=None, replies=None):
    """The same call made by the Linux tool, with the unattended `answer` or,
    with `replies` (e.g. "r\\na\\n"), asking on a terminal that has those
    lines typed ahead. Gives the result, the messages (text), the table and
    the handheld's files afterwards, and the names of the work files left."""
    work, device_dir = os.path.join(tmp, "work"), os.path.join(tmp, "device")
    suite.write_dir(work, {})
    suite.write_dir(device_dir, device)
    path = os.path.join(tmp, "table.dbf")
    with open(path, "wb") as f:
        f.write(table)
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("RAVELINK_", "H7720_", "HHLINK_"))}
    env["LC_ALL"] = "zh_CN.GBK"  # messages stay GBK bytes
    argv = [args.linux_tool, command, "--work-dir", work, "--device", device_dir,
            "--mode", "86"] + (["--answer", answer] if answer else []) + [path]
    if replies is None:
        out = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                             timeout=120)
        code, err = out.returncode, out.stderr
    else:
        master, slave = os.openpty()
        try:
            os.write(master, replies.encode("ascii"))
            with tempfile.TemporaryFile() as err_file:
                proc = subprocess.Popen(argv, env=env, stdin=slave, stdout=subprocess.DEVNULL,
                                        stderr=err_file)
                os.close(slave)
                slave = None
                try:
                    code = proc.wait(timeout=120)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
                    raise Failure("linux %s asked more than %r answers" % (command, replies))
                err_file.seek(0)
                err = err_file.read().replace(PROMPT, b"")
        finally:
            if slave is not None:
                os.close(slave)
            os.close(master)
    check(code in (0, 1), "linux %s failed to run: %r" % (command, err))
    messages = [m.decode("gbk") for m in suite.normalise_messages(err, False)]
    return types.SimpleNamespace(result=1 if code == 0 else 0, messages=messages,
                                 table=suite.read(path), device=suite.dir_files(device_dir),
                                 work=set(suite.dir_files(work)))


class Fixture:
    """The host's table, the handheld after a download with readings
    entered, and its copy of the table with the junk rows."""

    def __init__(self, args, tmp):
        clean = os.path.join(tmp, "clean.dbf")
        suite.make_table(clean, suite.SAMPLE_ROWS)
        self.table = suite.read(clean)
        download = linux_call(args, os.path.join(tmp, "download"), "download", self.table,
                              {"banben.dat": suite.VERSION_OK}, "abort")
        check(download.result == 1,
              "the download that fills the handheld failed: %r" % download.messages)
        device = download.device
        device["kdata.dat"] = suite.results_entered(device["kdata.dat"])
        junk = device["database.dbf"]
        for row in JUNK_ROWS:
            junk = dbf_put(junk, row, "LAST_READ", JUNK)
        device["database.dbf"] = junk
        self.junk_table = junk
        self.device = device


# ---------------------------------------------------------------------------
# The two kinds of box

def put_host_table(wine, data):
    host = os.path.join(wine.drive_c, "host")
    suite.write_dir(host, {"table.dbf": data})
    return os.path.join(host, "table.dbf")


def case_warning(args, wine, fixture, tmp):
    """A download over the junk table: the table's error in an OK box with
    the warning icon, and result 0."""
    linux = linux_call(args, os.path.join(tmp, "warning"), "download", fixture.junk_table,
                       {"banben.dat": suite.VERSION_OK}, "abort")
    want = linux.messages
    check(linux.result == 0 and len(want) == 1, "fixture: the Linux download over the junk "
          "table gives %d and %r, not one message" % (linux.result, want))
    wine.clear_work_files()
    suite.write_dir(os.path.join(wine.drive_c, "device"), {"banben.dat": suite.VERSION_OK})
    put_host_table(wine, fixture.junk_table)
    with Session(wine, args.artefacts, "TxSendDataFromDbf", "C:\\host\\table.dbf") as call:
        box = call.next_box("warning")
        check_box("warning", box, OK_BUTTONS, True, want[0])
        call.press(box, "Return")
        result = call.result()
    check(result == 0, "the download over the junk table gave %d, want 0" % result)
    print("warning: OK pressed, result 0")


def case_question(args, wine, fixture, tmp):
    """A USB upload from the handheld with the junk rows: Retry at the first
    question goes on to the second junk row, Abort there ends the call with a
    warning and result 0. The table and the work files left are those of the
    Linux tool given the same answers on a terminal. The host's table is the
    handheld's copy byte for byte, junk rows and all, so the merge writes into
    that copy (a host table changed since would take the results itself)."""
    linux = linux_call(args, os.path.join(tmp, "question"), "upload", fixture.junk_table,
                       fixture.device, replies="r\na\n")
    want, linux_table, linux_work = linux.messages, linux.table, linux.work
    check(linux.result == 0 and len(want) == 3,
          "fixture: the Linux upload answered Retry, Abort gives %d and %r, not two "
          "questions and a warning" % (linux.result, want))
    first, second = JUNK_ROWS
    handheld = fixture.junk_table
    # Retry must show in the table: a row between the junk rows takes its
    # results; Abort at the second junk row leaves the rows from it untouched.
    check(any(dbf_row(linux_table, row) != dbf_row(handheld, row)
              for row in range(first, second)) and
          all(dbf_row(linux_table, row) == dbf_row(handheld, row)
              for row in range(second, len(suite.SAMPLE_ROWS))),
          "fixture: Retry then Abort does not show in the table")

    wine.clear_work_files()
    suite.write_dir(os.path.join(wine.drive_c, "device"), fixture.device)
    path = put_host_table(wine, fixture.junk_table)
    with Session(wine, args.artefacts, "TxGetDataToDbf", "C:\\host\\table.dbf") as call:
        box = call.next_box("question-1")
        check_box("question-1", box, QUESTION_BUTTONS, False, want[0])
        call.press(box, "r")
        box = call.next_box("question-2")
        check_box("question-2", box, QUESTION_BUTTONS, False, want[1])
        call.press(box, "a")
        box = call.next_box("aborted")
        check_box("aborted", box, OK_BUTTONS, True, want[2])
        call.press(box, "Return")
        result = call.result()
    check(result == 0, "Abort at the second question gave result %d, want 0" % result)

    table = suite.read(path)
    for row in range(len(suite.SAMPLE_ROWS)):
        check(dbf_row(table, row) == dbf_row(linux_table, row),
              "row %d after Retry then Abort: %r, the Linux tool gives %r" %
              (row + 1, dbf_row(table, row), dbf_row(linux_table, row)))
    check(wine.work_files() == linux_work,
          "after Abort C:\\ holds %s, the Linux tool's work directory %s" %
          (sorted(wine.work_files()), sorted(linux_work)))
    changed = [row + 1 for row in range(len(suite.SAMPLE_ROWS))
               if dbf_row(table, row) != dbf_row(handheld, row)]
    print("question: Retry, then Abort: result 0; rows given results %s; rows from %d on "
          "as the handheld had them; work files kept: %s" %
          (changed, second + 1, ", ".join(sorted(linux_work))))


# ---------------------------------------------------------------------------

def require(args):
    for tool, package in (("wine", "wine"), ("Xvfb", "xvfb"), ("xdotool", "xdotool"),
                          ("import", "imagemagick"), ("localedef", "libc-bin")):
        if shutil.which(tool) is None:
            raise Skip("%s is not installed (Debian package '%s')" % (tool, package))
    if not os.path.isfile(FONT):
        raise Skip("the font WenQuanYi Micro Hei is not installed (Debian package "
                   "'fonts-wqy-microhei')")
    for exe in ("Ravelink.dll", "ravelink_host.exe", "dialog_reader.exe"):
        if not os.path.isfile(os.path.join(args.bin, exe)):
            raise Skip("the win32 build is absent (%s has no %s); build it with "
                       "'cmake --preset win32 && cmake --build --preset win32'" %
                       (args.bin, exe))
    if not args.linux_tool or not os.path.isfile(args.linux_tool):
        raise Skip("the Linux ravelink tool is not built (%s)" % args.linux_tool)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--artefacts", required=True)
    parser.add_argument("--linux-tool", default=None)
    args = parser.parse_args()
    for name in ("bin", "prefix", "artefacts"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    started = time.monotonic()
    try:
        require(args)
        shutil.rmtree(args.artefacts, ignore_errors=True)
        os.makedirs(args.artefacts)
        with tempfile.TemporaryDirectory(prefix="ravelink-dialogs-") as tmp, \
                VirtualDisplay(os.path.join(args.artefacts, "xvfb.log")) as display, \
                DialogPrefix(args.prefix, args.bin, display) as wine:
            print("display %s, prefix ready after %.1f s" %
                  (display.name, time.monotonic() - started))
            fixture = Fixture(args, tmp)
            case_warning(args, wine, fixture, tmp)
            case_question(args, wine, fixture, tmp)
    except Skip as e:
        print("SKIP: %s" % e)
        return SKIP
    except Failure as e:
        print("FAIL: %s" % e)
        return 1
    print("screenshots in %s; %.1f s in all" % (args.artefacts, time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
