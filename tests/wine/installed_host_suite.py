#!/usr/bin/python3
"""The Windows build as an integrator installs it, under Wine.

  installed_host_suite.py --build DIR --prefix WINEPREFIX --cmake CMAKE --version V

`cmake --install` of the win32 build into a temporary folder; a C host
(installed_host.c) compiled with i686-w64-mingw32-gcc against the installed
ravelink.h and each installed import library (libravelink.dll.a, Ravelink.lib)
and nothing else. The host lives in C:\\hostapp, the three DLLs in
C:\\ravelink-dlls, a folder of their own. Checked:

  - a USB download and upload succeed with HhLink.dll beside Ravelink.dll and
    without it; a serial upload without it says so and returns 0;
  - RAVELINK_WORK_DIR moves the work files out of C:\\;
  - the zip that CPack makes holds the DLLs, the .def, both import
    libraries, the header and docs/windows.md;
  - the installed DLLs carry the CMake version in their version resources
    (read back from the files) and, in a Release build, no debug sections.

Exit status 0 passed, 77 cannot run here, 1 failed.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import pe_version  # noqa: E402
import wine_suite  # noqa: E402
from wine_suite import Failure, Skip, check, gbk  # noqa: E402

DLLS = ("Ravelink.dll", "H7720.dll", "HhLink.dll")
HOSTS = {"host-mingw.exe": "libravelink.dll.a", "host-msvclib.exe": "Ravelink.lib"}


class Site:
    """The installed files laid out in the Wine prefix."""

    def __init__(self, args, tmp):
        self.wine = wine_suite.Wine(argparse.Namespace(bin=args.build + "/bin",
                                                       prefix=args.prefix))
        self.tmp = tmp
        self.install = os.path.join(tmp, "install")
        c = self.wine.drive_c
        self.host_dir = os.path.join(c, "hostapp")
        self.dll_dir = os.path.join(c, "ravelink-dlls")
        self.device = os.path.join(c, "site-device")
        self.table_dir = os.path.join(c, "site-table")
        self.other_work = os.path.join(c, "site-work")

    def cleanup(self):
        for d in (self.host_dir, self.dll_dir, self.device, self.table_dir, self.other_work):
            shutil.rmtree(d, ignore_errors=True)
        self.wine.clear_work_files()

    def run(self, exe, argv, env=None):
        extra = {"RAVELINK_UNATTENDED": "abort", "H7720_DEVICE_DIR": "C:\\site-device",
                 "WINEPATH": "C:\\ravelink-dlls"}
        extra.update(env or {})
        out = subprocess.run([self.wine.wine, os.path.join(self.host_dir, exe)] + argv,
                             cwd=self.tmp, env=self.wine.env(extra), capture_output=True,
                             timeout=120)
        text = out.stdout.decode(errors="replace")
        check(out.returncode == 0, "%s %s: status %d: %s" % (exe, argv, out.returncode, text))
        for line in text.splitlines():
            if line.startswith("result "):
                return int(line.split()[1]), out.stderr
        raise Failure("%s %s printed no result: %r" % (exe, argv, text))

    def fresh_table(self):
        wine_suite.write_dir(self.table_dir, {})
        wine_suite.make_table(os.path.join(self.table_dir, "t.dbf"), wine_suite.SAMPLE_ROWS)
        wine_suite.write_dir(self.device, {"banben.dat": wine_suite.VERSION_OK})
        return "C:\\site-table\\t.dbf"


def install_and_build(args, site):
    out = subprocess.run([args.cmake, "--install", args.build, "--prefix", site.install],
                         capture_output=True, text=True)
    check(out.returncode == 0, "cmake --install failed: %s" % out.stderr)
    lib = os.path.join(site.install, "lib")
    for name in ("ravelink.h", "../lib/Ravelink.def", "../lib/libravelink.dll.a",
                 "../lib/Ravelink.lib"):
        check(os.path.exists(os.path.join(site.install, "include", name)), "%s not installed" % name)
    os.makedirs(site.host_dir)
    os.makedirs(site.dll_dir)
    for exe, import_library in HOSTS.items():
        out = subprocess.run(
            [args.gcc, "-std=c99", "-Wall", "-Wextra", "-Werror", "-pedantic",
             os.path.join(HERE, "installed_host.c"), "-I", os.path.join(site.install, "include"),
             os.path.join(lib, import_library), "-o", os.path.join(site.host_dir, exe)],
            capture_output=True, text=True)
        check(out.returncode == 0, "%s against %s: %s" % (exe, import_library, out.stderr))
    for dll in DLLS:
        shutil.copy(os.path.join(site.install, "bin", dll), site.dll_dir)


def check_calls(site, with_hhlink):
    what = "with HhLink.dll" if with_hhlink else "without HhLink.dll"
    loaded = "C:\\ravelink-dlls\\Ravelink.dll"
    for exe in HOSTS:
        table = site.fresh_table()
        result, err = site.run(exe, ["linked", "send", "86", table])
        check(result == 1, "%s %s: USB download gave %d: %r" % (exe, what, result, err))
        result, err = site.run(exe, ["loaded", loaded, "get", "86", table])
        check(result == 1, "%s %s: USB upload gave %d: %r" % (exe, what, result, err))
        print("%s %s: USB download 1, USB upload 1" % (exe, what))
    if not with_hhlink:
        table = site.fresh_table()
        result, err = site.run("host-mingw.exe", ["loaded", loaded, "get", "2", table])
        want = b"Ravelink: " + gbk("加载HhLink失败") + b"\r\n"
        check(result == 0 and err == want,
              "serial upload without HhLink.dll: result %d, messages %r, want 0 and %r" %
              (result, err, want))
        print("serial upload without HhLink.dll: result 0, %r" % err)


def check_work_dir(site):
    # A refused mode keeps index.dat: it shows where the work files went. The
    # setting comes from the environment the host started with, or from
    # SetEnvironmentVariableA in the host just before the call.
    for how, argv, env in (
            ("environment", [], {"RAVELINK_WORK_DIR": "C:\\site-work\\ravelink"}),
            ("SetEnvironmentVariableA", ["set", "RAVELINK_WORK_DIR", "C:\\site-work\\ravelink"],
             {})):
        table = site.fresh_table()
        site.wine.clear_work_files()
        shutil.rmtree(site.other_work, ignore_errors=True)
        result, _ = site.run("host-mingw.exe", argv + ["linked", "send", "118", table], env)
        check(result == 0, "mode 118 download gave %d" % result)
        moved = os.path.join(site.other_work, "ravelink")
        left = sorted(n.lower() for n in os.listdir(moved)) if os.path.isdir(moved) else []
        check(left == ["index.dat"], "RAVELINK_WORK_DIR (%s) holds %s, want index.dat" %
              (how, left))
        in_root = sorted(k for k in site.wine.root_files() if k in wine_suite.WORK_FILE_NAMES)
        check(in_root == [], "work files in C:\\ although RAVELINK_WORK_DIR is set (%s): %s" %
              (how, in_root))
        print("RAVELINK_WORK_DIR=C:\\site-work\\ravelink by %s: index.dat there, none in C:\\"
              % how)
    # Unset, the work files are in C:\ itself.
    table = site.fresh_table()
    site.wine.clear_work_files()
    result, _ = site.run("host-mingw.exe", ["linked", "send", "118", table])
    in_root = sorted(k for k in site.wine.root_files() if k in wine_suite.WORK_FILE_NAMES)
    check(result == 0 and in_root == ["index.dat"],
          "without RAVELINK_WORK_DIR: result %d, C:\\ holds %s" % (result, in_root))
    site.wine.clear_work_files()


def check_zip(args, tmp):
    """The Windows zip that CPack makes holds what a site installs."""
    cpack = os.path.join(os.path.dirname(args.cmake), "cpack")
    out = subprocess.run([cpack, "-G", "ZIP", "-B", os.path.join(tmp, "zip"), "--config",
                          os.path.join(args.build, "CPackConfig.cmake")],
                         cwd=args.build, capture_output=True, text=True)
    check(out.returncode == 0, "cpack -G ZIP failed: %s%s" % (out.stdout, out.stderr))
    zips = [n for n in os.listdir(os.path.join(tmp, "zip")) if n.endswith(".zip")]
    check(len(zips) == 1, "cpack made %s" % zips)
    check(zips[0] == "ravelink-%s-win32.zip" % args.version, "zip named %s" % zips[0])
    with zipfile.ZipFile(os.path.join(tmp, "zip", zips[0])) as z:
        names = {n.split("/", 1)[1] for n in z.namelist() if "/" in n}
    want = {"bin/Ravelink.dll", "bin/H7720.dll", "bin/HhLink.dll", "lib/Ravelink.def",
            "lib/libravelink.dll.a", "lib/Ravelink.lib", "include/ravelink.h", "docs/windows.md"}
    check(want <= names, "the zip lacks %s" % sorted(want - names))
    print("%s: %s" % (zips[0], ", ".join(sorted(want))))


def check_binaries(args, site):
    numbers = tuple(int(n) for n in args.version.split(".")) + (0,)
    for dll in DLLS:
        info = pe_version.read_version(os.path.join(site.install, "bin", dll))
        check(info["fixed"] == numbers[:4],
              "%s: fixed file version %s, want %s" % (dll, info["fixed"], numbers[:4]))
        for key in ("FileVersion", "ProductVersion"):
            check(info["strings"].get(key) == args.version,
                  "%s: %s %r, want %r" % (dll, key, info["strings"].get(key), args.version))
        if args.objdump and args.release:
            sections = subprocess.run([args.objdump, "-h", os.path.join(site.install, "bin", dll)],
                                      capture_output=True, text=True).stdout
            check(".debug_" not in sections, "%s keeps debug sections" % dll)
            check(".gnu_debuglink" in sections, "%s has no link to its debug file" % dll)
            check(os.path.isfile(os.path.join(args.build, "bin", dll + ".debug")),
                  "%s.debug was not kept" % dll)
        print("%s: version %s%s" % (dll, info["strings"].get("FileVersion"),
                                    ", stripped" if args.release else ""))


def release_build(build):
    """Whether the build is a Release build that splits off debug information
    (from its CMake cache)."""
    cache = {}
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                name, _, value = line.strip().partition("=")
                cache[name.split(":")[0]] = value
    except OSError:
        return False
    return (cache.get("CMAKE_BUILD_TYPE") == "Release" and
            cache.get("RAVELINK_SPLIT_DEBUG", "ON").upper() in ("ON", "1", "TRUE", "YES"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True, help="the win32 build directory")
    parser.add_argument("--prefix", required=True, help="the Wine prefix of this test run")
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--version", required=True, help="the CMake project's version")
    parser.add_argument("--gcc", default="i686-w64-mingw32-gcc")
    parser.add_argument("--objdump", default=None)
    args = parser.parse_args()
    args.release = release_build(args.build)
    try:
        if shutil.which(args.gcc) is None:
            raise Skip("%s is not installed" % args.gcc)
        if not os.path.isfile(os.path.join(args.build, "bin", "Ravelink.dll")):
            raise Skip("the win32 build is absent (%s)" % args.build)
        with tempfile.TemporaryDirectory(prefix="ravelink-site-") as tmp:
            site = Site(args, tmp)
            site.wine.require()
            site.cleanup()
            try:
                install_and_build(args, site)
                check_binaries(args, site)
                check_zip(args, tmp)
                check_calls(site, with_hhlink=True)
                os.remove(os.path.join(site.dll_dir, "HhLink.dll"))
                check_calls(site, with_hhlink=False)
                check_work_dir(site)
            finally:
                site.cleanup()
    except Skip as e:
        print("SKIP: %s" % e)
        return 77
    except Failure as e:
        print("FAIL: %s" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
