#!/usr/bin/python3
"""Runs the Windows build (build/win32) under Wine, one case per call, as CTest
registers them in tests/wine/native.cmake.

  wine_suite.py --bin DIR --prefix DIR [--objdump TOOL] [--linux-tool PATH] CASE

CASE is one of:
  dll-tables      export and import tables of the three DLLs (objdump -p)
  prefix-setup    a fresh Wine prefix (wineboot -i), once per test run
  prefix-cleanup  stops that prefix's wineserver and removes the prefix
  platform        win32_platform_check.exe: the Win32 platform layer
  exports         the host finds both exports by name and ordinal; loading
                  and freeing the module leaves no file and shows nothing
  calls           every export, by name and by ordinal, with mode 86, 342,
                  118 and 2 and arguments 2 and 4 in a no-access page: the
                  stack is balanced and the module unloads
  download        TxSendDataFromDbf under Wine against the Linux build on the
                  same tables and handheld contents (see SCENARIOS)
  upload          TxGetDataToDbf the same way, over USB and without a line
  upload-serial   TxGetDataToDbf with the handheld sending over a serial line
                  (a pseudo-terminal pair mapped to COM2, lrzsz's sz)
  odbc            both exports with RAVELINK_TABLE_ACCESS=odbc through Wine's
                  odbc32, unixODBC and SQLite ODBC (32-bit), against the Linux tool
  trace           TxSendDataFromDbf and TxGetDataToDbf with RAVELINK_TRACE: the trace
                  file, appended through the Win32 platform, holds each call of
                  H7720.dll and each phase; one that cannot be opened is no failure

Exit status 0 when the case passed, 77 when it cannot run here (the message
says why), anything else when it failed.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77

WORK_FILE_NAMES = {"kdata.dat", "index.dat", "tqdat.dat", "database.dbf",
                   "version.dat", "database.zip"}

# DLLs that every 32-bit Windows has; anything else beside ours (a MinGW
# runtime DLL above all) would have to ship with them.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll",
               "msvcrt.dll", "ntdll.dll", "shell32.dll", "ole32.dll",
               "oleaut32.dll", "ws2_32.dll", "setupapi.dll", "shlwapi.dll",
               "version.dll", "winmm.dll", "comdlg32.dll", "bcrypt.dll",
               "odbc32.dll"}
ALLOWED_IMPORTS = {
    # HhLink.dll is loaded when a serial upload first needs it, never imported.
    "Ravelink.dll": SYSTEM_DLLS,
    "H7720.dll": SYSTEM_DLLS,
    "HhLink.dll": SYSTEM_DLLS,
}


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


# ---------------------------------------------------------------------------
# objdump -p

def parse_pe(text):
    """Imports (DLL names) and exports ({name: ordinal}) from objdump -p."""
    imports = re.findall(r"^\s*DLL Name: (\S+)", text, re.M)
    exports = {}
    base = 1
    m = re.search(r"^Ordinal Base\s+(\d+)", text, re.M)
    if m:
        base = int(m.group(1))
    m = re.search(r"^\[Ordinal/Name Pointer\] Table\n((?:\s+\[\s*\d+\] \S+\n)*)", text, re.M)
    if m:
        for index, name in re.findall(r"\[\s*(\d+)\] (\S+)", m.group(1)):
            exports[name] = int(index) + base
    return imports, exports


def case_dll_tables(args):
    if not args.objdump:
        raise Skip("no objdump for PE files (i686-w64-mingw32-objdump or objdump)")
    for dll, allowed in ALLOWED_IMPORTS.items():
        path = os.path.join(args.bin, dll)
        check(os.path.exists(path), "%s was not built" % path)
        out = subprocess.run([args.objdump, "-p", path], capture_output=True, text=True)
        check(out.returncode == 0, "objdump -p %s: %s" % (dll, out.stderr))
        check("file format pei-i386" in out.stdout, "%s is not a 32-bit x86 DLL" % dll)
        imports, exports = parse_pe(out.stdout)
        extra = sorted(d for d in imports if d.lower() not in allowed)
        check(not extra, "%s imports non-system DLLs: %s" % (dll, ", ".join(extra)))
        with open(path, "rb") as f:
            check("VS_VERSION_INFO".encode("utf-16-le") in f.read(),
                  "%s has no version resource" % dll)
        if dll == "Ravelink.dll":
            check(exports == {"TxGetDataToDbf": 1, "TxSendDataFromDbf": 2},
                  "Ravelink.dll exports %r, want exactly TxGetDataToDbf=1, "
                  "TxSendDataFromDbf=2" % exports)
        print("%s: imports %s; exports %s" % (dll, ", ".join(imports), exports or "none"))


# ---------------------------------------------------------------------------
# Wine

class Wine:
    def __init__(self, args):
        self.bin = args.bin
        self.prefix = args.prefix
        self.drive_c = os.path.join(self.prefix, "drive_c")
        self.wine = shutil.which("wine")
        # A private glibc locale zh_CN.UTF-8 (LOCPATH), made by prefix-setup
        # when the locale sources are installed: with it Wine runs with code
        # page 936, as a Chinese Windows does, and keeps Unix file names in
        # UTF-8. Without it the code page is 1252 and GBK paths are not run.
        self.locale_dir = os.path.join(self.prefix, "unix-locale")
        self.cp936 = os.path.isdir(os.path.join(self.locale_dir, "zh_CN.UTF-8"))

    def env(self, extra=None):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("RAVELINK_", "H7720_", "HHLINK_", "WINE"))}
        env.pop("DISPLAY", None)  # no window may ever open in a test
        env.update({"WINEPREFIX": self.prefix, "WINEDEBUG": "-all",
                    "WINEDLLOVERRIDES": "mscoree,mshtml=", "WINEARCH": "win32"})
        for k in ("LANG", "LANGUAGE") + tuple(k for k in env if k.startswith("LC_")):
            env.pop(k, None)
        if self.cp936:
            env.update({"LOCPATH": self.locale_dir, "LC_ALL": "zh_CN.UTF-8"})
        else:
            env["LC_ALL"] = "C.UTF-8"
        env.update(extra or {})
        return env

    def require(self):
        if self.wine is None:
            raise Skip("wine is not installed")
        if not os.path.isfile(os.path.join(self.bin, "ravelink_host.exe")):
            raise Skip("the win32 build is absent (%s); build it with "
                       "'cmake --preset win32 && cmake --build --preset win32'" % self.bin)
        if not os.path.isdir(self.drive_c):
            raise Failure("no Wine prefix at %s (the prefix-setup test failed?)" % self.prefix)

    def run(self, exe, argv, extra_env=None, timeout=120):
        return subprocess.run([self.wine, os.path.join(self.bin, exe)] + argv,
                              cwd=self.bin, env=self.env(extra_env),
                              capture_output=True, timeout=timeout)

    def clear_work_files(self):
        for name in os.listdir(self.drive_c):
            if name.lower() in WORK_FILE_NAMES:
                os.remove(os.path.join(self.drive_c, name))

    def root_files(self):
        """Regular files in C:\\ (work files and anything else left there)."""
        return {name.lower(): read(os.path.join(self.drive_c, name))
                for name in os.listdir(self.drive_c)
                if os.path.isfile(os.path.join(self.drive_c, name))}


def case_prefix_setup(args):
    wine = Wine(args)
    if wine.wine is None:
        raise Skip("wine is not installed")
    if not os.path.isfile(os.path.join(wine.bin, "ravelink_host.exe")):
        raise Skip("the win32 build is absent (%s): no Wine prefix needed" % wine.bin)
    if os.path.exists(wine.prefix):
        stop_prefix(wine)
        shutil.rmtree(wine.prefix)
    os.makedirs(wine.locale_dir)
    sources = "/usr/share/i18n/locales/zh_CN"
    if shutil.which("localedef") and os.path.exists(sources):
        subprocess.run(["localedef", "-i", "zh_CN", "-f", "UTF-8",
                        os.path.join(wine.locale_dir, "zh_CN.UTF-8")],
                       capture_output=True, timeout=120)
    wine = Wine(args)
    if wine.cp936:
        print("Wine runs with code page 936 (private locale zh_CN.UTF-8)")
    else:
        print("NOTE: no zh_CN locale sources (%s, Debian package 'locales'): Wine runs "
              "with code page 1252 and the GBK file names are not checked" % sources)
    out = subprocess.run(["wineboot", "-i"], env=wine.env(), capture_output=True, timeout=300)
    check(out.returncode == 0, "wineboot -i failed: %s" % out.stderr.decode(errors="replace"))
    subprocess.run(["wineserver", "-w"], env=wine.env(), timeout=300)
    check(os.path.isdir(wine.drive_c), "wineboot made no drive_c in %s" % wine.prefix)
    print("Wine prefix ready at %s" % wine.prefix)


def stop_prefix(wine):
    # Stops the wineserver of this prefix only (the one prefix-setup started).
    subprocess.run(["wineserver", "-k"], env=wine.env(), capture_output=True, timeout=60)


def case_prefix_cleanup(args):
    wine = Wine(args)
    if wine.wine is None or not os.path.exists(wine.prefix):
        return
    stop_prefix(wine)
    shutil.rmtree(wine.prefix, ignore_errors=True)


def case_platform(args):
    wine = Wine(args)
    wine.require()
    scratch = os.path.join(wine.drive_c, "platform-check")
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    wine.clear_work_files()
    try:
        out = wine.run("win32_platform_check.exe", ["C:\\platform-check"])
        sys.stdout.write(out.stdout.decode(errors="replace"))
        check(out.returncode == 0, "win32_platform_check: %d checks failed" % out.returncode)
        if wine.cp936:
            gbk_named = os.path.join(scratch, "抄表.dat")
            check(os.path.isfile(gbk_named) and read(gbk_named) == b"gbk",
                  "the file named in GBK is not %s" % gbk_named)
        want = (b"Ravelink: " + gbk("数据库中没有记录！") + b"\r\n" +
                b"Ravelink: " + gbk("请使用USB传数据!") + b"\r\n")
        check(out.stderr == want, "unattended messages: got %r, want %r" % (out.stderr, want))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def case_exports(args):
    wine = Wine(args)
    wine.require()
    out = wine.run("ravelink_host.exe", ["exports"])
    sys.stdout.write(out.stdout.decode(errors="replace"))
    check(out.returncode == 0, "ravelink_host exports failed")
    # Loading and freeing without a call: no file, no message.
    wine.clear_work_files()
    before = wine.root_files()
    out = wine.run("ravelink_host.exe", ["load"], {"RAVELINK_UNATTENDED": "abort"})
    sys.stdout.write(out.stdout.decode(errors="replace"))
    check(out.returncode == 0, "ravelink_host load failed")
    check(out.stderr == b"", "loading the module showed %r" % out.stderr)
    check(wine.root_files() == before, "loading the module left files in C:\\")


def case_calls(args):
    wine = Wine(args)
    wine.require()
    table_dir = os.path.join(wine.drive_c, "calls")
    shutil.rmtree(table_dir, ignore_errors=True)
    os.makedirs(table_dir)
    make_table(os.path.join(table_dir, "t.dbf"), SAMPLE_ROWS)
    device = os.path.join(wine.drive_c, "calls-device")
    os.makedirs(device, exist_ok=True)
    try:
        for export in ("TxGetDataToDbf", "TxSendDataFromDbf"):
            for lookup in ("name", "ordinal"):
                for mode in (86, 342, 118, 2):
                    wine.clear_work_files()
                    out = wine.run("ravelink_host.exe",
                                   ["call", export, lookup, str(mode), "C:\\calls\\t.dbf"],
                                   {"RAVELINK_UNATTENDED": "abort",
                                    "H7720_DEVICE_DIR": "C:\\calls-device"})
                    text = out.stdout.decode(errors="replace")
                    what = "%s by %s, mode %d" % (export, lookup, mode)
                    check(out.returncode == 0, "%s: %s" % (what, text.strip()))
                    print("%s: %s" % (what, text.strip()))
    finally:
        wine.clear_work_files()
        shutil.rmtree(table_dir, ignore_errors=True)
        shutil.rmtree(device, ignore_errors=True)


# ---------------------------------------------------------------------------
# Tables and handheld contents

def gbk(text):
    return text.encode("gbk")


def read(path):
    with open(path, "rb") as f:
        return f.read()


TEXT_WIDTH = {"CONS_NO": 16, "SECT_NO": 16, "CONS_NAME": 40, "ELEC_ADDR": 40,
              "READ_TYPE": 2, "MR_STATUS": 2, "EXCP_TYPE": 2, "THIS_YMD": 19,
              "AMR_FLAG": 2, "POWEROFF": 2, "ELEC_TYPE": 3}
NUMBER_SHAPES = {"DATA_ID": (10, 0), "MR_SN": (6, 0), "INTERVAL": (4, 1), "AUTO_READ": (14, 0)}


def columns(widths=None):
    """The 46 columns in binding order, from the system's own list; `widths`
    overrides the width of chosen text columns."""
    widths = dict(TEXT_WIDTH, **(widths or {}))
    here = os.path.dirname(os.path.abspath(__file__))
    source = os.path.join(here, "..", "..", "src", "table", "columns.def")
    cols = []
    text = "\n".join(line for line in open(source) if not line.lstrip().startswith("//"))
    for kind, name in re.findall(r"RAVELINK_(TEXT|NUMBER)_COLUMN\((\w+)\)", text):
        if kind == "TEXT":
            cols.append("%s C(%d)" % (name, widths.get(name, 20)))
        else:
            width, dec = NUMBER_SHAPES.get(name, (14, 2))
            cols.append("%s N(%d,%d)" % (name, width, dec))
    return cols


# Five consumers in three sections (and none); the second has two reading
# types.
SAMPLE_ROWS = [
    {"DATA_ID": 1, "CONS_NO": "0001", "SECT_NO": "S01", "CONS_NAME": "张三",
     "ELEC_ADDR": "东风路1号", "READ_TYPE": "11", "LAST_READ": 1234.5, "T_FACTOR": 1,
     "T_PRC": 0.5283, "MADE_NO": "A-123", "MR_DIGIT": 6},
    {"DATA_ID": 2, "CONS_NO": "0002", "SECT_NO": "S02", "CONS_NAME": "李四",
     "ELEC_ADDR": "西湖路2号", "READ_TYPE": "11", "LAST_READ": 88.0, "T_FACTOR": 1,
     "T_OWE": 12.5},
    {"DATA_ID": 3, "CONS_NO": "0002", "SECT_NO": "S02", "CONS_NAME": "李四",
     "READ_TYPE": "13", "LAST_READ": 77.25, "T_OWE": 3.25},
    {"DATA_ID": 4, "CONS_NO": "0003", "SECT_NO": "S01", "CONS_NAME": "王五",
     "READ_TYPE": "31", "LAST_READ": 5.0, "AMR_FLAG": "1", "POWEROFF": "0", "INTERVAL": 3.7},
    # Padded texts, a GBK section name, full-width digits in the meter number.
    {"DATA_ID": 5, "CONS_NO": " 0004", "SECT_NO": "其它", "CONS_NAME": "  赵六",
     "READ_TYPE": " 14 ", "LAST_READ": 9999.99, "MADE_NO": "12－345"},
    # No section and a reading type that has no slot.
    {"DATA_ID": 6, "CONS_NO": "0005", "SECT_NO": "", "READ_TYPE": "12", "LAST_READ": 7.0},
]


def make_table(path, rows, widths=None):
    """A dBase table written by python3-dbf (GBK text)."""
    import dbf
    table = dbf.Table(path, "; ".join(columns(widths)), codepage="cp936",
                      dbf_type="db3", on_disk=True)
    table.open(dbf.READ_WRITE)
    for row in rows:
        table.append({k.lower(): v for k, v in row.items()})
    table.close()


# ---------------------------------------------------------------------------
# The same call on Linux and under Wine

def normalise_messages(stderr, windows):
    """The messages as a list of GBK texts, whatever the line ends."""
    prefix = b"Ravelink: "
    if windows:
        stderr = stderr.replace(b"\r\n" + prefix, b"\n" + prefix)
        if stderr.endswith(b"\r\n"):
            stderr = stderr[:-2] + b"\n"
    if not stderr:
        return []
    if stderr.startswith(prefix):
        stderr = stderr[len(prefix):]
    if stderr.endswith(b"\n"):
        stderr = stderr[:-1]
    return stderr.split(b"\n" + prefix)


def masked_dbf(data):
    """A .dbf image without its last-update date (a run may cross midnight)."""
    if len(data) > 4:
        return data[:1] + b"\0\0\0" + data[4:]
    return data


def snapshot(files):
    return {name: masked_dbf(data) if name.endswith(".dbf") else data
            for name, data in files.items()}


def dir_files(path):
    return {name.lower(): read(os.path.join(path, name)) for name in os.listdir(path)
            if os.path.isfile(os.path.join(path, name))}


def write_dir(path, files):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    for name, data in files.items():
        with open(os.path.join(path, name), "wb") as f:
            f.write(data)


class SerialPeer:
    """The handheld's end of a serial line: a socat pseudo-terminal pair whose
    far end lrzsz's sz uses to send `payload` as kdata.dat with YMODEM. The
    near end is self.line. Both processes are stopped by their ids."""

    def __init__(self, tmp, payload):
        self.dir = os.path.join(tmp, "serial")
        self.line = os.path.join(self.dir, "line")
        self.payload = payload
        self.socat = self.sz = None

    def __enter__(self):
        write_dir(self.dir, {"kdata.dat": self.payload})
        far = os.path.join(self.dir, "far")
        self.socat = subprocess.Popen(
            ["socat", "pty,raw,echo=0,link=" + self.line, "pty,raw,echo=0,link=" + far],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(self.line) and os.path.exists(far):
                break
            time.sleep(0.05)
        check(os.path.exists(far), "socat made no pseudo-terminal pair")
        with open(far, "r+b", buffering=0) as tty:
            self.sz = subprocess.Popen(["sz", "--ymodem", "kdata.dat"], cwd=self.dir,
                                       stdin=tty, stdout=tty, stderr=subprocess.DEVNULL)
        return self

    def __exit__(self, *exc):
        # sz has finished when the receiver took the file; otherwise it is
        # waiting for a receiver that never came.
        for proc, grace in ((self.sz, 5), (self.socat, 0)):
            if proc is None:
                continue
            try:
                proc.wait(timeout=grace) if grace else None
            except subprocess.TimeoutExpired:
                pass
            if proc.poll() is None:
                proc.kill()
            proc.wait()
        return False


def serial_tools():
    return shutil.which("socat") is not None and shutil.which("sz") is not None


class Outcome:
    def __init__(self, result, messages, work, device, table):
        self.result, self.messages = result, messages
        self.work, self.device, self.table = work, device, table

    def differences(self, other):
        diffs = []
        for field in ("result", "messages", "work", "device", "table"):
            a, b = getattr(self, field), getattr(other, field)
            if a != b:
                if isinstance(a, dict):
                    keys = sorted(set(a) | set(b))
                    detail = ", ".join(k for k in keys if a.get(k) != b.get(k))
                    diffs.append("%s differ: %s" % (field, detail))
                else:
                    diffs.append("%s: linux %r, wine %r" % (field, a, b))
        return diffs


class Scenario:
    """One call made on both systems: the export's mode, the unattended
    answer, the table, what the handheld holds and (serial) what it sends."""

    def __init__(self, what, mode, device, answer="abort", rows=SAMPLE_ROWS, sent=None,
                 table="table.dbf", widths=None, expect=0, hold=False, read_only=False,
                 messages=None, work_left=None):
        self.what, self.mode, self.device, self.answer = what, mode, device, answer
        self.expect = expect  # the export's result on both systems
        # Windows only (no Linux run): the host holds the table open during
        # the call, or the table is read-only, and the outcome is checked
        # against the expectations: the messages (texts), the table
        # unchanged, the work files left in C:\.
        self.hold, self.read_only = hold, read_only
        self.messages, self.work_left = messages, work_left
        self.rows, self.sent, self.table, self.widths = rows, sent, table, widths


def make_table_at(path, sc):
    """The scenario's table at any path, a GBK (bytes) one included."""
    staging = os.path.join(os.path.dirname(path), b"staging.dbf" if isinstance(path, bytes)
                           else "staging.dbf")
    make_table(os.fsdecode(staging), sc.rows, sc.widths)
    os.replace(staging, path)


def run_linux(args, tmp, command, sc, line=None):
    work = os.path.join(tmp, "linux-c")
    device = os.path.join(tmp, "linux-device")
    table_dir = os.path.join(tmp, "linux-host")
    write_dir(work, {})
    os.chmod(work, 0o700)  # a work directory only its user may write
    write_dir(device, sc.device)
    write_dir(table_dir, {})
    # The host hands the path as GBK bytes; on Linux they are the file's name.
    table = os.fsencode(table_dir) + b"/" + gbk(sc.table)
    make_table_at(table, sc)
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("RAVELINK_", "H7720_", "HHLINK_"))}
    env["LC_ALL"] = "zh_CN.GBK"  # messages stay GBK bytes
    env["HHLINK_DEVICE"] = line or os.path.join(tmp, "no-serial-port-%d")
    # The handheld's directory is the USB transfer's (mode 86 in its low byte).
    usb = ["--device", device] if sc.mode & 0xFF == 86 else []
    out = subprocess.run([os.fsencode(a) for a in
                          [args.linux_tool, command, "--work-dir", work] + usb +
                          ["--mode", str(sc.mode), "--answer", sc.answer]] + [table],
                         env=env, capture_output=True, timeout=120)
    check(out.returncode in (0, 1), "linux %s failed to run: %r" % (command, out.stderr))
    # The tool's own lines ("ravelink: waiting for the handheld ...") are not
    # the library's messages.
    library = b"".join(l for l in out.stderr.splitlines(keepends=True)
                       if not l.startswith(b"ravelink: "))
    return Outcome(1 if out.returncode == 0 else 0, normalise_messages(library, False),
                   snapshot(dir_files(work)), snapshot(dir_files(device)),
                   masked_dbf(read(table)))


def run_wine(wine, export, lookup, sc, line=None):
    """One call under Wine; with `line`, COM<mode> is that serial line."""
    device = os.path.join(wine.drive_c, "device")
    com = os.path.join(wine.prefix, "dosdevices", "com%d" % sc.mode)
    if os.path.lexists(com):
        os.remove(com)
    if line:
        os.symlink(line, com)
    table_dir = os.path.join(wine.drive_c, "host")
    wine.clear_work_files()
    write_dir(device, sc.device)
    write_dir(table_dir, {})
    # Wine keeps Unix file names in UTF-8; the host names the file in GBK
    # (code page 936, as on a Chinese Windows; see Wine.cp936).
    table = os.path.join(table_dir, sc.table)
    make_table_at(table, sc)
    if sc.read_only:
        os.chmod(table, 0o444)  # FILE_ATTRIBUTE_READONLY under Wine
    path = "hex:" + gbk("C:\\host\\" + sc.table).hex()
    out = wine.run("ravelink_host.exe",
                   ["call", export, lookup, str(sc.mode), path] + (["hold"] if sc.hold else []),
                   {"RAVELINK_UNATTENDED": sc.answer, "H7720_DEVICE_DIR": "C:\\device"})
    text = out.stdout.decode(errors="replace")
    check(out.returncode == 0, "wine %s (%s, mode %d): %s" %
          (export, lookup, sc.mode, text.strip()))
    m = re.search(r"^result (-?\d+)", text, re.M)
    check(m is not None, "the host printed no result: %r" % text)
    work = {k: v for k, v in wine.root_files().items() if k in WORK_FILE_NAMES}
    outcome = Outcome(int(m.group(1)), normalise_messages(out.stderr, True), snapshot(work),
                      snapshot(dir_files(device)), masked_dbf(read(table)))
    wine.clear_work_files()
    if line:
        os.remove(com)
    return outcome


VERSION_OK = b"K1.760\0"

DOWNLOAD_SCENARIOS = [
    Scenario("USB, mode 86", 86, {"banben.dat": VERSION_OK}, expect=1),
    Scenario("USB, mode 342 (low byte 86), replacing an old kdata.dat", 342,
             {"banben.dat": VERSION_OK, "kdata.dat": b"old records"}, expect=1),
    Scenario("USB, a table named in GBK", 86, {"banben.dat": VERSION_OK}, table="抄表数据.dbf",
             expect=1),
    Scenario("lower-case v (118) refused after the work files", 118, {"banben.dat": VERSION_OK}),
    Scenario("mode 2 refused", 2, {"banben.dat": VERSION_OK}),
    Scenario("empty table", 86, {"banben.dat": VERSION_OK}, rows=[]),
    # (Files, but none of them the version file: an empty directory the tool
    # refuses itself, before the call.)
    Scenario("handheld without a version file", 86, {"notes.txt": b"x"}),
    Scenario("wrong firmware version", 86, {"banben.dat": b"K1.761\0"}),
    Scenario("version file too short", 86, {"banben.dat": b"K1.760"}),
]


def results_entered(kdata):
    """kdata.dat with readings entered on the handheld for every record."""
    record = 619
    out = bytearray(kdata)
    for i in range(len(out) // record):
        base = i * record

        def put(offset, width, text):
            field = text.encode("ascii")[:width].ljust(width, b"\0")
            out[base + offset:base + offset + width] = field

        put(116, 10, "%.2f" % (1300.5 + i))  # THIS_READ_11
        put(126, 10, "%.2f" % (80.0 + i))    # THIS_READ_13
        put(166, 10, "%.2f" % (9.0 + i))     # THIS_READ_31
        put(176, 13, "%d" % (66 + i))        # THIS_PQ
        put(189, 13, "%d" % (60 + i))        # SETTLE_PQ
        put(202, 3, "02")                    # MR_STATUS
        put(205, 3, "03")                    # EXCP_TYPE
        out[base + 225:base + 232] = bytes([20, 26, 12, 18, 9, 30, 0])  # THIS_YMD
        put(305, 13, "%.2f" % (35.1 + i))    # THIS_AMT
        put(413, 13, "%d" % (5 + i))         # CARD_PQ
        put(427, 9, "A1")                    # ACT_MODE
        put(436, 42, "%d" % (7 + i))         # AUTO_READ
        out[base + 562] = 1 if i != 1 else 0  # READ_FLAG: the second record is unread
    return bytes(out)


def upload_scenarios(args, tmp):
    """Handheld contents for the upload: what the Linux download put there,
    with readings entered."""
    run_linux(args, tmp, "download", Scenario("", 86, {"banben.dat": VERSION_OK}))
    # The real bytes (an outcome's snapshot masks the table's date).
    device = dir_files(os.path.join(tmp, "linux-device"))
    if "kdata.dat" in device:
        device["kdata.dat"] = results_entered(device["kdata.dat"])
    full = {"banben.dat": VERSION_OK}
    full.update({k: v for k, v in device.items() if k != "banben.dat"})
    records = full.get("kdata.dat", b"")
    without_kdata = {k: v for k, v in full.items() if k != "kdata.dat"}
    return [
        Scenario("USB, mode 86", 86, full, expect=1),
        Scenario("USB, mode 342", 342, full, answer="ignore", expect=1),
        Scenario("USB, a table named in GBK", 86, full, table="抄表数据.dbf", expect=1),
        # "2026-12-18 09:30:00" does not fit C(10): the database error report.
        # (Over serial: USB would replace the table with the handheld's copy.)
        Scenario("a result too wide for its column, abort", 2, {}, sent=records[:2 * 619],
                 widths={"THIS_YMD": 10}),
        Scenario("a result too wide for its column, retry", 2, {}, sent=records[:2 * 619],
                 answer="retry", widths={"THIS_YMD": 10}, expect=1),
        Scenario("lower-case v (118) is serial port 118", 118, full),
        Scenario("serial port 2, no line", 2, full),
        Scenario("wrong firmware version", 86, dict(full, **{"banben.dat": b"k1.760\0"})),
        Scenario("handheld without kdata.dat", 86, without_kdata),
        Scenario("empty kdata.dat", 86, dict(full, **{"kdata.dat": b""}), expect=1),
        Scenario("kdata.dat of 618 bytes", 86, dict(full, **{"kdata.dat": records[:618]}),
                 expect=1),
        Scenario("serial port 2, the handheld sends its records", 2, {}, sent=records,
                 expect=1),
        Scenario("serial port 2, a record and a half", 2, {}, sent=records[:619 + 300],
                 expect=1),
        # A table that its program holds open cannot be replaced on Windows:
        # the copy fails, the table stays as it was and so do the local files.
        Scenario("USB, the table held open by the host", 86, full, hold=True,
                 messages=["复制文件失败，请检查文件是否正被使用!"],
                 work_left={"kdata.dat", "database.dbf"}),
        # A read-only table is refused before the merge, naming the table
        # and why; the table and the local files stay.
        Scenario("USB, a read-only table", 86, full, read_only=True,
                 messages=["数据库文件C:\\host\\table.dbf不能替换(cannot replace "
                           "C:\\host\\table.dbf: it is read-only)，数据库未被改动!"],
                 work_left={"kdata.dat", "database.dbf"}),
        # Over serial too the results go into a copy that must replace the
        # table: a table held open stays as it was.
        Scenario("serial port 2, the table held open by the host", 2, {}, sent=records,
                 hold=True, messages=["复制文件失败，请检查文件是否正被使用!"], work_left=set()),
        Scenario("serial port 2, a read-only table", 2, {}, sent=records, read_only=True,
                 messages=["数据库文件C:\\host\\table.dbf不能替换(cannot replace "
                           "C:\\host\\table.dbf: it is read-only)，数据库未被改动!"],
                 work_left=set()),
    ]


def held_table_differences(tmp, sc, outcome):
    diffs = []
    if outcome.result != sc.expect:
        diffs.append("result %d, want %d" % (outcome.result, sc.expect))
    want = [gbk(m) for m in sc.messages]
    if outcome.messages != want:
        diffs.append("messages %r, want %r" % (outcome.messages, want))
    fresh = os.path.join(tmp, "fresh.dbf")
    make_table(fresh, sc.rows, sc.widths)
    if outcome.table != masked_dbf(read(fresh)):
        diffs.append("the table was changed")
    if set(outcome.work) != sc.work_left:
        diffs.append("work files %s, want %s" % (sorted(outcome.work), sorted(sc.work_left)))
    return diffs


def compare(args, command, export, serial=None):
    """Runs the scenarios of `command`; with `serial` True or False only those
    that do or do not have the handheld send over the serial line."""
    wine = Wine(args)
    wine.require()
    if not args.linux_tool or not os.path.isfile(args.linux_tool):
        raise Skip("the Linux ravelink tool is not built (%s)" % args.linux_tool)
    failures = []
    with tempfile.TemporaryDirectory(prefix="ravelink-wine-") as tmp:
        scenarios = DOWNLOAD_SCENARIOS if command == "download" else upload_scenarios(args, tmp)
        if serial is not None:
            scenarios = [sc for sc in scenarios if (sc.sent is not None) == serial]
        for i, sc in enumerate(scenarios):
            # Alternate the lookup so both are used on every kind of call.
            lookup = "name" if i % 2 == 0 else "ordinal"
            started = time.monotonic()
            if not sc.table.isascii() and not wine.cp936:
                print("%s %s: not run, Wine has no code page 936 here" % (command, sc.what))
                continue
            if sc.hold or sc.read_only:
                if sc.sent is not None and not serial_tools():
                    print("%s %s: not run, socat or sz (lrzsz) is missing" % (command, sc.what))
                    continue
                if sc.sent is not None:
                    with SerialPeer(tmp, sc.sent) as peer:
                        windows = run_wine(wine, export, lookup, sc, peer.line)
                else:
                    windows = run_wine(wine, export, lookup, sc)
                diffs = held_table_differences(tmp, sc, windows)
                print("%s %s (by %s): result %d, %.1f s: %s" %
                      (command, sc.what, lookup, windows.result, time.monotonic() - started,
                       "as expected" if not diffs else "UNEXPECTED: " + "; ".join(diffs)))
                if diffs:
                    failures.append(sc.what)
                continue
            if sc.sent is None:
                linux = run_linux(args, tmp, command, sc)
                windows = run_wine(wine, export, lookup, sc)
            elif not serial_tools():
                print("%s %s: not run, socat or sz (lrzsz) is missing" % (command, sc.what))
                continue
            else:
                with SerialPeer(tmp, sc.sent) as peer:
                    linux = run_linux(args, tmp, command, sc, peer.line)
                with SerialPeer(tmp, sc.sent) as peer:
                    windows = run_wine(wine, export, lookup, sc, peer.line)
            diffs = linux.differences(windows)
            if windows.result != sc.expect:
                diffs.append("result %d, want %d" % (windows.result, sc.expect))
            status = "same" if not diffs else "DIFFERENT: " + "; ".join(diffs)
            print("%s %s (by %s): result %d, %d messages, %.1f s: %s" %
                  (command, sc.what, lookup, windows.result, len(windows.messages),
                   time.monotonic() - started, status))
            if diffs:
                failures.append(sc.what)
    check(not failures, "Wine and Linux differ in: %s" % ", ".join(failures))


def case_download(args):
    compare(args, "download", "TxSendDataFromDbf")


def case_upload(args):
    compare(args, "upload", "TxGetDataToDbf", serial=False)


def case_upload_serial(args):
    compare(args, "upload", "TxGetDataToDbf", serial=True)


def sqlite_rows(db):
    import sqlite3
    con = sqlite3.connect(db)
    try:
        return con.execute("SELECT * FROM cb0905 ORDER BY rowid").fetchall()
    finally:
        con.close()


def case_odbc(args):
    """Ravelink.dll with RAVELINK_TABLE_ACCESS=odbc: Wine's odbc32 reaches the
    host's 32-bit unixODBC and SQLite ODBC (libodbc2:i386, libodbcinst2:i386,
    libsqliteodbc:i386). The table lives only in the data source. The download
    gives the handheld the work files that the Linux tool gives from the same
    rows as a dBase file, and a dBase III copy of the table; the USB upload
    merges the readings exactly as the Linux tool's ODBC upload does, and
    nothing is ever created at the table path."""
    wine = Wine(args)
    wine.require()
    driver32 = "/usr/lib/i386-linux-gnu/odbc/libsqlite3odbc.so"
    driver64 = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so"
    for lib in (driver32, driver64):
        if not os.path.exists(lib):
            raise Skip("%s is not installed" % lib)
    if not args.linux_tool or not os.path.isfile(args.linux_tool):
        raise Skip("the Linux ravelink tool is not built (%s)" % args.linux_tool)
    loader = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "table", "odbc",
                          "load_table.py")
    sc = Scenario("ODBC", 86, {"banben.dat": VERSION_OK}, expect=1)
    with tempfile.TemporaryDirectory(prefix="ravelink-wine-odbc-") as tmp:
        linux = run_linux(args, tmp, "download", sc)
        check(linux.result == 1, "the Linux dBase download failed: %r" % (linux.messages,))
        source = os.path.join(tmp, "source.dbf")
        make_table(source, sc.rows, sc.widths)
        windows_db = os.path.join(tmp, "windows.db")
        linux_db = os.path.join(tmp, "linux.db")
        subprocess.run([sys.executable, loader, "sqlite", windows_db, "cb0905", source], check=True)
        shutil.copyfile(windows_db, linux_db)

        def data_source(name, driver, db):
            d = os.path.join(tmp, name)
            os.makedirs(d)
            with open(os.path.join(d, "odbcinst.ini"), "w") as f:
                f.write("[SQLite3]\nDriver=%s\n" % driver)
            with open(os.path.join(d, "odbc.ini"), "w") as f:
                f.write("[tesmer]\nDriver=SQLite3\nDatabase=%s\nNoCreat=1\n" % db)
            return {"ODBCSYSINI": d, "ODBCINI": os.path.join(d, "odbc.ini"),
                    "RAVELINK_TABLE_ACCESS": "odbc"}

        odbc_env = data_source("odbc32", driver32, windows_db)
        device = os.path.join(wine.drive_c, "device")
        data_dir = os.path.join(wine.drive_c, "data")
        shutil.rmtree(data_dir, ignore_errors=True)
        wine.clear_work_files()
        write_dir(device, sc.device)

        def call(export):
            out = wine.run("ravelink_host.exe", ["call", export, "name", "86",
                                                 "C:\\data\\cb0905.dbf"],
                           dict(odbc_env, RAVELINK_UNATTENDED="abort",
                                H7720_DEVICE_DIR="C:\\device"))
            text = out.stdout.decode(errors="replace")
            m = re.search(r"^result (-?\d+)", text, re.M)
            check(out.returncode == 0 and m is not None, "wine %s: %r %r" % (export, text, out.stderr))
            check(int(m.group(1)) == 1, "wine %s returned %s: %r" % (export, m.group(1), out.stderr))

        call("TxSendDataFromDbf")
        got = dir_files(device)
        for name in ("kdata.dat", "index.dat", "tqdat.dat"):
            check(got.get(name) == linux.device.get(name), "%s differs from the Linux download" % name)
        check(got.get("database.dbf", b"")[:1] == b"\x03", "no dBase III table copy on the handheld")
        check(not os.path.exists(data_dir), "the download created %s" % data_dir)

        results = results_entered(got["kdata.dat"])
        with open(os.path.join(device, "kdata.dat"), "wb") as f:
            f.write(results)
        call("TxGetDataToDbf")
        check(not os.path.exists(data_dir), "the upload created %s" % data_dir)

        # The Linux tool's ODBC upload of the same records into the twin database.
        linux_device = os.path.join(tmp, "linux-odbc-device")
        write_dir(linux_device, dict(sc.device, **{"kdata.dat": results,
                                                  "DataBase.dbf": got["database.dbf"]}))
        work = os.path.join(tmp, "linux-odbc-c")
        write_dir(work, {})
        os.chmod(work, 0o700)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("RAVELINK_", "H7720_", "HHLINK_"))}
        env.update(data_source("odbc64", driver64, linux_db))
        env["ASAN_OPTIONS"] = "detect_leaks=0"  # the driver keeps memory of each connection
        out = subprocess.run([args.linux_tool, "upload", "--work-dir", work, "--device",
                              linux_device, "--answer", "abort",
                              os.path.join(tmp, "data", "cb0905.dbf")],
                             env=env, capture_output=True, timeout=120)
        check(out.returncode == 0, "the Linux ODBC upload failed: %r" % out.stderr)
        check(sqlite_rows(windows_db) == sqlite_rows(linux_db),
              "the rows merged under Wine differ from the Linux tool's")
        check(sqlite_rows(windows_db) != [], "no rows")
        print("odbc: download and upload through Wine's odbc32 and SQLite ODBC: same as Linux")


def case_trace(args):
    """Ravelink.dll reads RAVELINK_TRACE as it reads the other settings and
    appends each call's trace to the file, opened through the Win32 platform:
    one line per step ("ms thread kind details"), each call of H7720.dll with
    its arguments and result, each phase. A trace file that cannot be opened
    leaves the call as it would be without one."""
    wine = Wine(args)
    wine.require()
    sc = Scenario("trace", 86, {"banben.dat": VERSION_OK}, expect=1)
    device = os.path.join(wine.drive_c, "device")
    data_dir = os.path.join(wine.drive_c, "data")
    trace = os.path.join(wine.drive_c, "ravelink-trace.log")
    shutil.rmtree(data_dir, ignore_errors=True)
    os.makedirs(data_dir)
    if os.path.exists(trace):
        os.remove(trace)
    wine.clear_work_files()
    write_dir(device, sc.device)
    make_table(os.path.join(data_dir, "cb0905.dbf"), sc.rows, sc.widths)

    def call(export, target):
        out = wine.run("ravelink_host.exe", ["call", export, "name", "86", "C:\\data\\cb0905.dbf"],
                       {"RAVELINK_UNATTENDED": "abort", "H7720_DEVICE_DIR": "C:\\device",
                        "RAVELINK_TRACE": target})
        text = out.stdout.decode(errors="replace")
        m = re.search(r"^result (-?\d+)", text, re.M)
        check(out.returncode == 0 and m is not None, "wine %s: %r %r" % (export, text, out.stderr))
        check(int(m.group(1)) == 1, "wine %s returned %s: %r" % (export, m.group(1), out.stderr))

    try:
        call("TxSendDataFromDbf", "C:\\ravelink-trace.log")
        with open(os.path.join(device, "kdata.dat"), "wb") as f:
            f.write(results_entered(read(os.path.join(device, "kdata.dat"))))
        call("TxGetDataToDbf", "C:\\ravelink-trace.log")
        check(os.path.isfile(trace), "no trace file at C:\\ravelink-trace.log")
        data = read(trace)
        check(all(0x20 <= b < 0x7f or b in (0x0a,) for b in data), "bytes outside printable ASCII")
        lines = data.decode("ascii").splitlines()
        pattern = re.compile(r"^\d+\.\d{3} \d+ (call|phase|device|library|file|sql|rows|message) ")
        bad = [l for l in lines if not pattern.match(l)]
        check(not bad, "not trace lines: %r" % bad[:3])
        calls = [l.split(" ", 3)[3] for l in lines if l.split(" ")[2] == "call"]
        check([c.split(" ")[:2] for c in calls] ==
              [["download", "begin"], ["download", "end"], ["upload", "begin"], ["upload", "end"]],
              "the calls traced: %r" % calls)
        check(all("result=1" in c for c in calls if " end " in c), "results: %r" % calls)
        sent = re.findall(r'device PCFileCopyToDev\(pc="[^"]*", dev="([^"]*)"', data.decode())
        check(sent == ["kdata.dat", "index.dat", "tqdat.dat", "DataBase.dbf"], "sent: %r" % sent)
        fetched = re.findall(r'device DevFileCopyToPC\(pc="[^"]*", dev="([^"]*)"', data.decode())
        check(fetched == ["banben.dat", "banben.dat", "kdata.dat", "DataBase.dbf"],
              "fetched: %r" % fetched)
        for phase in ("open", "counting pass", "building pass", "files written", "transfer",
                      "fetch", "check", "merge", "commit"):
            check(re.search(r" phase end %s \d+\.\d{3} ms$" % phase, data.decode(), re.M),
                  "no phase %s" % phase)
        # A trace file that cannot be opened: the call goes on.
        call("TxSendDataFromDbf", "C:\\no-such-dir\\trace.log")
        check(not os.path.exists(os.path.join(wine.drive_c, "no-such-dir")), "a directory made")
        print("trace: %d lines of a download and an upload through Ravelink.dll" % len(lines))
    finally:
        shutil.rmtree(data_dir, ignore_errors=True)
        if os.path.exists(trace):
            os.remove(trace)


def case_lock(args):
    """Two processes using Ravelink.dll share C:\\ as their work directory.
    The first downloads to a handheld that holds the four files already, so
    it keeps the lock for the four 500 ms pauses; a second call started
    while the lock file is there, with RAVELINK_LOCK_WAIT=0, must fail with
    the busy message and leave its handheld alone, and the first must
    succeed. The lock file goes with the last holder."""
    wine = Wine(args)
    wine.require()
    wine.clear_work_files()
    old = {"banben.dat": VERSION_OK, "kdata.dat": b"old", "index.dat": b"old",
           "tqdat.dat": b"old", "DataBase.dbf": b"old"}
    first_dev = os.path.join(wine.drive_c, "device-first")
    second_dev = os.path.join(wine.drive_c, "device-second")
    write_dir(first_dev, old)
    write_dir(second_dev, old)
    table_dir = os.path.join(wine.drive_c, "host")
    write_dir(table_dir, {})
    make_table_at(os.path.join(table_dir, "table.dbf"), Scenario("lock", 86, {}))
    lock_file = os.path.join(wine.drive_c, "ravelink.lock")
    call = ["call", "TxSendDataFromDbf", "name", "86", "C:\\host\\table.dbf"]

    def start(device, wait):
        return subprocess.Popen(
            [wine.wine, os.path.join(wine.bin, "ravelink_host.exe")] + call,
            cwd=wine.bin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=wine.env({"RAVELINK_UNATTENDED": "abort", "H7720_DEVICE_DIR": device,
                          "RAVELINK_LOCK_WAIT": wait}))

    first = start("C:\\device-first", "30")
    try:
        deadline = time.monotonic() + 60
        while not os.path.exists(lock_file) and first.poll() is None:
            check(time.monotonic() < deadline, "the first call never took the lock")
            time.sleep(0.02)
        check(first.poll() is None, "the first call ended before a second could start")
        second = start("C:\\device-second", "0")
        out2, err2 = second.communicate(timeout=120)
        out1, err1 = first.communicate(timeout=120)
    finally:
        if first.poll() is None:
            first.kill()
            first.wait()
    result = lambda out: re.search(r"^result (-?\d+)", out.decode(errors="replace"), re.M)
    check(result(out1) is not None and result(out1).group(1) == "1",
          "the first call: %r %r" % (out1, err1))
    check(result(out2) is not None and result(out2).group(1) == "0",
          "the second call: %r %r" % (out2, err2))
    busy = gbk("工作目录正被另一个传输使用，请等它结束后再试!")
    check(normalise_messages(err2, True) == [busy], "the second call said %r" % err2)
    check(dir_files(second_dev) == {k.lower(): v for k, v in old.items()},
          "the refused call changed its handheld")
    check(dir_files(first_dev)["kdata.dat"] != b"old", "the first call did not download")
    check(not os.path.exists(lock_file), "the lock file stayed in C:\\")
    wine.clear_work_files()
    print("lock: the second call was refused while the first held C:\\, the first succeeded")


CASES = {
    "dll-tables": case_dll_tables,
    "prefix-setup": case_prefix_setup,
    "prefix-cleanup": case_prefix_cleanup,
    "platform": case_platform,
    "exports": case_exports,
    "calls": case_calls,
    "download": case_download,
    "upload": case_upload,
    "upload-serial": case_upload_serial,
    "odbc": case_odbc,
    "lock": case_lock,
    "trace": case_trace,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", required=True, help="the win32 build's bin directory")
    parser.add_argument("--prefix", required=True, help="the Wine prefix of this test run")
    parser.add_argument("--objdump", default=None)
    parser.add_argument("--linux-tool", default=None, help="the native ravelink tool")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    if args.case == "dll-tables" and not os.path.isfile(os.path.join(args.bin, "Ravelink.dll")):
        print("SKIP: the win32 build is absent (%s)" % args.bin)
        return SKIP
    try:
        CASES[args.case](args)
    except Skip as e:
        print("SKIP: %s" % e)
        return SKIP
    except Failure as e:
        print("FAIL: %s" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
