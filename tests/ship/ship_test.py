#!/usr/bin/python3
"""The installed system, as an integrator and as IT staff meet it.

  ship_test.py [-v] install   cmake --install into a temporary prefix: the
                              tools run from there and find their libraries,
                              a C host builds with find_package(Ravelink) and
                              with pkg-config and runs
  ship_test.py [-v] versions  the version that debian/ and the packages'
                              names carry is the CMake project's
  ship_test.py [-v] debian    the Debian packages: dpkg-buildpackage in a copy
                              of the tree, lintian, their contents; installed
                              into this system with dpkg -i (root only): the
                              tools, gdb with the -dbgsym packages, C hosts
                              built with pkg-config and find_package; then
                              dpkg -r and dpkg -P leave /usr as it was
  ship_test.py [-v] debug_component
                              cmake/split_debug.cmake on a small project:
                              `--component debug` installs the debug
                              information where gdb finds it by build ID

The build to install comes from the environment that CTest sets
(RAVELINK_BUILD_DIR, RAVELINK_SOURCE_DIR, RAVELINK_VERSION, ...).
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

ENV = os.environ
BUILD = ENV.get("RAVELINK_BUILD_DIR", "")
SOURCE = os.path.abspath(ENV.get("RAVELINK_SOURCE_DIR",
                                 os.path.join(os.path.dirname(__file__), "..", "..")))
VERSION = ENV.get("RAVELINK_VERSION", "")
CMAKE = ENV.get("RAVELINK_CMAKE", "cmake")
CC = ENV.get("RAVELINK_C_COMPILER", "cc")
CXX = ENV.get("RAVELINK_CXX_COMPILER", "c++")
HOST_FLAGS = ENV.get("RAVELINK_HOST_FLAGS", "").split()
SANITIZED = bool(HOST_FLAGS)
CONSUMER = os.path.join(SOURCE, "tests", "ship", "consumer")
DEBUG_PROJECT = os.path.join(SOURCE, "tests", "ship", "debug_component")
MAJOR = VERSION.split(".")[0]
DEVICE_DIR = "ravelink%s" % MAJOR  # below the library directory

sys.path.insert(0, os.path.join(SOURCE, "tests", "wine"))
import wine_suite  # noqa: E402  (the sample table and python3-dbf's writer)


def run(argv, **kw):
    kw.setdefault("capture_output", True)
    kw.setdefault("text", True)
    kw.setdefault("timeout", 300)
    return subprocess.run(argv, **kw)


def clean_env(**extra):
    """The environment without our settings and without a library path, so
    whatever is found is found as installed."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("RAVELINK_", "H7720_", "HHLINK_", "PKG_CONFIG"))
           and k != "LD_LIBRARY_PATH"}
    env.update(extra)
    return env


def dynamic_section(path):
    return run(["readelf", "-d", path]).stdout


def build_id(path):
    match = re.search(r"Build ID: ([0-9a-f]+)", run(["readelf", "-n", path]).stdout)
    return match.group(1) if match else None


def consumer_env(tmp, **extra):
    return clean_env(RAVELINK_WORK_DIR=os.path.join(tmp, "work"), RAVELINK_UNATTENDED="abort",
                     H7720_DEVICE_DIR=os.path.join(tmp, "device"), LC_ALL="C.UTF-8",
                     ASAN_OPTIONS="detect_leaks=0", **extra)


class HostChecks:
    """What a host built against an installation must do (mixed into the
    test cases of the installations)."""

    def check_consumer(self, exe):
        with tempfile.TemporaryDirectory(prefix="ravelink-consumer-run-") as tmp:
            missing = os.path.join(tmp, "missing.dbf")
            out = run([exe, missing], env=consumer_env(tmp))
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        self.assertEqual(out.stdout, "TxSendDataFromDbf -> 0\nTxGetDataToDbf -> 0\n"
                                     "ordinals 1 2\npointer ok\nversion %s %d\n"
                                     % (VERSION, vernum(VERSION)))
        # Each failure was reported, as one line each.
        self.assertEqual(out.stderr.count("Ravelink: "), 2, out.stderr)

    def check_consumer_downloads(self, exe, handheld):
        """The host's download reaches the handheld: the installed library
        found the installed device library."""
        with tempfile.TemporaryDirectory(prefix="ravelink-consumer-download-") as tmp:
            out = run([handheld, "init", os.path.join(tmp, "device")], env=clean_env(), cwd=tmp)
            self.assertEqual(out.returncode, 0, out.stderr)
            table = os.path.join(tmp, "table.dbf")
            wine_suite.make_table(table, wine_suite.SAMPLE_ROWS)
            out = run([exe, table], env=consumer_env(tmp), cwd=tmp)
            self.assertTrue(out.stdout.startswith("TxSendDataFromDbf -> 1\n"),
                            out.stdout + out.stderr)
            names = {n.lower() for n in os.listdir(os.path.join(tmp, "device"))}
            self.assertIn("kdata.dat", names)

    def check_tool_downloads(self, bindir):
        # Run from elsewhere, without a library path: the tools find
        # libh7720.so in the device library directory.
        with tempfile.TemporaryDirectory(prefix="ravelink-installed-run-") as tmp:
            device, work = os.path.join(tmp, "device"), os.path.join(tmp, "work")
            out = run([os.path.join(bindir, "ravelink-handheld"), "init", device],
                      env=clean_env(), cwd=tmp)
            self.assertEqual(out.returncode, 0, out.stderr)
            table = os.path.join(tmp, "table.dbf")
            wine_suite.make_table(table, wine_suite.SAMPLE_ROWS)
            out = run([os.path.join(bindir, "ravelink"), "download", "--work-dir", work,
                       "--device", device, "--mode", "86", "--answer", "abort", table],
                      env=clean_env(LC_ALL="C.UTF-8"), cwd=tmp)
            self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
            names = {n.lower() for n in os.listdir(device)}
            self.assertTrue({"kdata.dat", "index.dat", "tqdat.dat", "database.dbf"} <= names,
                            names)
            # What the installed tool reads names its version.
            index = [n for n in os.listdir(device) if n.lower() == "index.dat"][0]
            out = run([os.path.join(bindir, "ravelink"), "inspect", "--json",
                       os.path.join(device, index)], env=clean_env(LC_ALL="C.UTF-8"), cwd=tmp)
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertEqual(json.loads(out.stdout)["ravelink_version"], VERSION)

    def check_tool_versions(self, bindir, cwd):
        for tool in ("ravelink", "ravelink-handheld"):
            out = run([os.path.join(bindir, tool), "--version"], env=clean_env(), cwd=cwd)
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertEqual(out.stdout, "%s %s\n" % (tool, VERSION))

    def configure_consumer(self, build, version, prefix=None, flags=()):
        argv = [CMAKE, "-S", CONSUMER, "-B", build, "-DRAVELINK_WANTED_VERSION=" + version,
                "-DCMAKE_C_COMPILER=" + CC,
                "-DCMAKE_C_FLAGS=-Wall -Wextra -Werror -std=c99 -pedantic " + " ".join(flags)]
        if prefix:
            argv.append("-DCMAKE_PREFIX_PATH=" + prefix)
        return run(argv, env=clean_env())

    def build_cmake_consumer(self, build, prefix=None, flags=()):
        out = self.configure_consumer(build, "1.0", prefix, flags)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        out = run([CMAKE, "--build", build], env=clean_env())
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        return os.path.join(build, "consumer")

    def build_pc_consumer(self, exe, env, flags=(), extra=()):
        """Builds the host with `pkg-config --cflags --libs ravelink`."""
        pc = run(["pkg-config", "--cflags", "--libs", "ravelink"], env=env)
        self.assertEqual(pc.returncode, 0, pc.stderr)
        out = run([CC, "-Wall", "-Wextra", "-Werror", "-std=c99", "-pedantic"] + list(flags) +
                  [os.path.join(CONSUMER, "consumer.c"), "-o", exe] + pc.stdout.split() +
                  list(extra), env=env)
        self.assertEqual(out.returncode, 0, out.stderr)
        return exe


def vernum(version):
    major, minor, patch = (int(p) for p in (version.split(".") + ["0", "0"])[:3])
    return major * 10000 + minor * 100 + patch


class InstalledTree(HostChecks, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="ravelink-install-")
        cls.prefix = os.path.join(cls.tmp.name, "prefix")
        out = run([CMAKE, "--install", BUILD, "--prefix", cls.prefix])
        if out.returncode != 0:
            raise AssertionError("cmake --install failed: %s%s" % (out.stdout, out.stderr))
        cls.libdir = os.path.join(cls.prefix, "lib")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, *parts):
        return os.path.join(self.prefix, *parts)

    def test_what_is_installed(self):
        for rel in ["bin/ravelink", "bin/ravelink-handheld", "include/ravelink.h",
                    "include/ravelink/h7720_api.h", "include/ravelink/hhlink_api.h",
                    "lib/libravelink.so.%s" % VERSION, "lib/libravelink.so",
                    "lib/%s/libh7720.so" % DEVICE_DIR, "lib/%s/libhhlink.so" % DEVICE_DIR,
                    "lib/cmake/Ravelink/RavelinkConfig.cmake",
                    "lib/cmake/Ravelink/RavelinkConfigVersion.cmake",
                    "lib/pkgconfig/ravelink.pc", "share/man/man1/ravelink.1",
                    "share/man/man1/ravelink-handheld.1",
                    "share/bash-completion/completions/ravelink",
                    "share/bash-completion/completions/ravelink-handheld",
                    "share/doc/ravelink/LICENSE", "share/doc/ravelink/CHANGELOG.md"]:
            self.assertTrue(os.path.exists(self.path(rel)), rel)
        # The device libraries are modules in their own directory, not on
        # the linker's path beside libravelink.so.
        for name in ("libh7720.so", "libhhlink.so"):
            self.assertFalse(os.path.exists(self.path("lib", name)), name)
        # The debug information is a component of its own.
        self.assertFalse(os.path.exists(self.path("lib", "debug")))

    def test_library_has_a_versioned_soname_and_relative_runpaths(self):
        lib = dynamic_section(self.path("lib", "libravelink.so"))
        self.assertIn("Library soname: [libravelink.so.%s]" % MAJOR, lib)
        self.assertIn("Library runpath: [$ORIGIN/%s]" % DEVICE_DIR, lib)
        self.assertEqual(os.readlink(self.path("lib", "libravelink.so")),
                         "libravelink.so.%s" % MAJOR)
        for tool in ("ravelink", "ravelink-handheld"):
            self.assertIn("[$ORIGIN/../lib/%s]" % DEVICE_DIR,
                          dynamic_section(self.path("bin", tool)), tool)

    def test_tools_print_the_project_version(self):
        self.check_tool_versions(self.path("bin"), self.tmp.name)

    def test_installed_tool_downloads_through_the_installed_device_library(self):
        self.check_tool_downloads(self.path("bin"))

    def test_find_package_consumer_builds_and_runs(self):
        exe = self.build_cmake_consumer(os.path.join(self.tmp.name, "consumer-cmake"),
                                        self.prefix, HOST_FLAGS)
        self.check_consumer(exe)

    def test_find_package_refuses_another_major_version(self):
        out = self.configure_consumer(os.path.join(self.tmp.name, "consumer-next"),
                                      "%d.0" % (int(MAJOR) + 1), self.prefix, HOST_FLAGS)
        self.assertNotEqual(out.returncode, 0)
        self.assertIn("Ravelink", out.stderr)

    def pc_env(self):
        return clean_env(PKG_CONFIG_PATH=os.path.join(self.libdir, "pkgconfig"))

    def test_pkg_config_names_the_install_prefix(self):
        env = self.pc_env()
        out = run(["pkg-config", "--modversion", "ravelink"], env=env)
        self.assertEqual(out.stdout.strip(), VERSION, out.stderr)
        out = run(["pkg-config", "--cflags", "--libs", "ravelink"], env=env)
        self.assertEqual(out.stdout.split(),
                         ["-I" + self.path("include"), "-L" + self.libdir, "-lravelink"])

    def test_pkg_config_consumer_builds_and_runs(self):
        exe = self.build_pc_consumer(os.path.join(self.tmp.name, "consumer-pc"), self.pc_env(),
                                     HOST_FLAGS, ["-Wl,-rpath," + self.libdir])
        self.check_consumer(exe)
        if not SANITIZED:
            # (A sanitizer's dlopen does not search the library's RUNPATH.)
            self.check_consumer_downloads(exe, self.path("bin", "ravelink-handheld"))

    def test_header_is_self_contained_c_and_cxx(self):
        header = self.path("include", "ravelink.h")
        for compiler, lang, std in ((CC, "c", "-std=c99"), (CXX, "c++", "-std=c++17")):
            out = run([compiler, "-x", lang, std, "-Wall", "-Wextra", "-Werror", "-pedantic",
                       "-fsyntax-only", "-include", header, "/dev/null"])
            self.assertEqual(out.returncode, 0, "%s: %s" % (lang, out.stderr))


# --- the Debian packages ------------------------------------------------------

PACKAGES = ["libravelink%s" % MAJOR, "libravelink-dev", "ravelink"]
DBGSYM = ["libravelink%s-dbgsym" % MAJOR, "ravelink-dbgsym"]
TOOLS_NEEDED = ["dpkg-buildpackage", "dpkg-checkbuilddeps", "dh", "lintian", "gdb",
                "pkg-config", "readelf"]


def changelog_version():
    with open(os.path.join(SOURCE, "debian", "changelog"), encoding="utf-8") as f:
        match = re.match(r"ravelink \(([^)]+)\) ", f.readline())
    return match.group(1) if match else None


def control_field(field):
    with open(os.path.join(SOURCE, "debian", "control"), encoding="utf-8") as f:
        match = re.search(r"^%s: (.*)$" % field, f.read(), re.M)
    return match.group(1) if match else None


def installed_packages():
    """Those of our packages dpkg knows of (installed or not yet purged)."""
    out = run(["dpkg-query", "-W", "-f", "${Package} ${db:Status-Abbrev}\n"] + PACKAGES + DBGSYM)
    return sorted(line.split()[0] for line in out.stdout.splitlines()
                  if len(line.split()) > 1 and not line.split()[1].startswith("un"))


def debian_preconditions():
    """None, or why the Debian package test cannot run here."""
    if os.geteuid() != 0:
        return "installs the packages into the system with dpkg: needs root"
    missing = [t for t in TOOLS_NEEDED if shutil.which(t) is None]
    if missing:
        return "missing %s (./run deps installs them)" % ", ".join(missing)
    out = run(["dpkg-checkbuilddeps"], cwd=SOURCE)
    if out.returncode != 0:
        return "build dependencies missing: %s" % out.stderr.strip()
    known = installed_packages()
    if known:
        return ("%s already on this system: the test would replace them (dpkg -P them first)"
                % " ".join(known))
    return None


def copy_source(dest):
    """The source tree without builds, version control and what an earlier
    dpkg-buildpackage in the tree left."""
    generated = {".debhelper", "debhelper-build-stamp", "files", "tmp"} | set(PACKAGES) | set(DBGSYM)

    def ignore(folder, names):
        rel = os.path.relpath(folder, SOURCE)
        skip = {n for n in names if n == "__pycache__"}
        if rel == ".":
            skip |= {n for n in names
                     if n in ("build", ".git", "demo-output") or n.startswith("obj-")}
        elif rel == "debian":
            skip |= {n for n in names if n in generated or n.endswith((".substvars", ".log"))}
        return skip

    shutil.copytree(SOURCE, dest, symlinks=True, ignore=ignore)


def usr_snapshot():
    """Every path under /usr with its type, mode, owner and link target
    (Python byte-code caches left out: other tests' interpreters may write
    them meanwhile, and no package of ours holds one)."""
    out = run(["find", "/usr", "-printf", "%p\t%y\t%m\t%U\t%G\t%l\n"])
    return {line for line in out.stdout.splitlines() if "/__pycache__" not in line}


class TerminatedError(Exception):
    pass


def raise_terminated(signum, frame):
    raise TerminatedError("terminated by signal %d" % signum)


class DebianPackages(HostChecks, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="ravelink-debian-")
        cls.out = cls.tmp.name
        cls.tree = os.path.join(cls.out, "ravelink-%s" % VERSION)
        copy_source(cls.tree)
        env = dict(os.environ, DEB_BUILD_OPTIONS="parallel=%d" % (os.cpu_count() or 2))
        env.pop("RAVELINK_DEB_MAINTAINER", None)
        log = os.path.join(cls.out, "build.log")
        with open(log, "w") as f:
            out = subprocess.run(["dpkg-buildpackage", "-us", "-uc", "-b"], cwd=cls.tree, env=env,
                                 stdout=f, stderr=subprocess.STDOUT, timeout=900)
        if out.returncode != 0:
            with open(log) as f:
                tail = f.read()[-6000:]
            cls.tmp.cleanup()
            raise AssertionError("dpkg-buildpackage failed:\n" + tail)
        cls.debs = {}
        for name in os.listdir(cls.out):
            if name.endswith(".deb"):
                deb = os.path.join(cls.out, name)
                cls.debs[run(["dpkg-deb", "-f", deb, "Package"]).stdout.strip()] = deb
        cls.changes = [os.path.join(cls.out, n) for n in os.listdir(cls.out)
                       if n.endswith(".changes")]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def listing(self, package):
        """{path: (type letter, link target or None)} of the package."""
        out = run(["dpkg-deb", "--fsys-tarfile", self.debs[package]], text=False)
        listing = run(["tar", "-tvf", "-"], input=out.stdout, text=False).stdout.decode()
        files = {}
        for line in listing.splitlines():
            fields = line.split(None, 5)
            path, target = fields[5], None
            if " -> " in path:
                path, target = path.split(" -> ", 1)
            files[path.lstrip(".").rstrip("/") or "/"] = (fields[0][0], target)
        return files

    def test_the_packages_are_built(self):
        self.assertEqual(sorted(self.debs), sorted(PACKAGES + DBGSYM))
        for package, deb in self.debs.items():
            fields = run(["dpkg-deb", "-f", deb, "Version", "Maintainer"]).stdout
            self.assertEqual(fields, "Version: %s\nMaintainer: %s\n"
                             % (changelog_version(), control_field("Maintainer")), package)

    def test_lintian_reports_no_error_and_no_warning(self):
        self.assertEqual(len(self.changes), 1, self.changes)
        out = run(["lintian", "--pedantic", "--display-info", self.changes[0]], timeout=600)
        hints = [line for line in out.stdout.splitlines() if line[:3] in ("E: ", "W: ")]
        self.assertEqual(hints, [], out.stdout)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)

    def test_runtime_library_package(self):
        lib = "/usr/lib/%s" % self.multiarch()
        files = self.listing(PACKAGES[0])
        self.assertEqual(files["%s/libravelink.so.%s" % (lib, VERSION)][0], "-")
        self.assertEqual(files["%s/libravelink.so.%s" % (lib, MAJOR)],
                         ("l", "libravelink.so.%s" % VERSION))
        for name in ("libh7720.so", "libhhlink.so"):
            self.assertEqual(files["%s/%s/%s" % (lib, DEVICE_DIR, name)][0], "-")
        self.assertNotIn("%s/libravelink.so" % lib, files)
        self.check_docs(files, PACKAGES[0])
        self.assertEqual({p for p in files
                          if not p.startswith((lib, "/usr/share/doc/", "/usr/share/lintian/"))},
                         {"/", "/usr", "/usr/lib", "/usr/share", "/usr/share/doc",
                          "/usr/share/lintian"})
        control = self.control_files(PACKAGES[0])
        # The ldconfig trigger instead of maintainer scripts.
        self.assertNotIn("postinst", control)
        self.assertNotIn("postrm", control)
        self.assertIn("activate-noawait ldconfig", control["triggers"])
        self.assertEqual(control["shlibs"].strip(),
                         "libravelink %s libravelink%s (>= %s)" % (MAJOR, MAJOR, VERSION))
        symbols = control["symbols"]
        self.assertTrue(symbols.startswith("libravelink.so.%s libravelink%s #MINVER#\n"
                                           % (MAJOR, MAJOR)), symbols)
        for name in ("TxGetDataToDbf", "TxSendDataFromDbf"):
            self.assertRegex(symbols, r"\n %s@Base \d" % name)
        self.assertNotIn("libh7720", symbols)

    def test_development_package(self):
        lib = "/usr/lib/%s" % self.multiarch()
        files = self.listing("libravelink-dev")
        for path in ["/usr/include/ravelink.h", "/usr/include/ravelink/h7720_api.h",
                     "/usr/include/ravelink/hhlink_api.h",
                     "/usr/include/ravelink/calling_convention.h",
                     "%s/pkgconfig/ravelink.pc" % lib,
                     "%s/cmake/Ravelink/RavelinkConfig.cmake" % lib,
                     "%s/cmake/Ravelink/RavelinkConfigVersion.cmake" % lib,
                     "%s/cmake/Ravelink/RavelinkTargets.cmake" % lib]:
            self.assertEqual(files.get(path, ("?",))[0], "-", path)
        self.assertEqual(files["%s/libravelink.so" % lib], ("l", "libravelink.so.%s" % MAJOR))
        self.check_docs(files, "libravelink-dev")
        depends = run(["dpkg-deb", "-f", self.debs["libravelink-dev"], "Depends"]).stdout
        self.assertIn("libravelink%s (= %s)" % (MAJOR, changelog_version()), depends)

    def test_tools_package(self):
        files = self.listing("ravelink")
        for path in ["/usr/bin/ravelink", "/usr/bin/ravelink-handheld",
                     "/usr/share/man/man1/ravelink.1.gz",
                     "/usr/share/man/man1/ravelink-handheld.1.gz",
                     "/usr/share/bash-completion/completions/ravelink",
                     "/usr/share/bash-completion/completions/ravelink-handheld"]:
            self.assertEqual(files.get(path, ("?",))[0], "-", path)
        self.assertFalse([p for p in files if p.startswith("/usr/lib")], files)
        self.check_docs(files, "ravelink")

    def test_debug_symbol_packages_hold_the_binaries_debug_information(self):
        root = os.path.join(self.out, "unpacked")
        for package in PACKAGES:
            run(["dpkg-deb", "-x", self.debs[package], root])
        lib = "usr/lib/%s" % self.multiarch()
        binaries = {}
        for folder, _, names in os.walk(root):
            for name in names:
                path = os.path.join(folder, name)
                if os.path.islink(path):
                    continue
                with open(path, "rb") as f:
                    if f.read(4) == b"\x7fELF":
                        binaries[os.path.relpath(path, root)] = path
        self.assertEqual(sorted(binaries), sorted([
            "usr/bin/ravelink", "usr/bin/ravelink-handheld",
            "%s/libravelink.so.%s" % (lib, VERSION), "%s/%s/libh7720.so" % (lib, DEVICE_DIR),
            "%s/%s/libhhlink.so" % (lib, DEVICE_DIR)]))
        for path in binaries.values():
            self.assertNotIn(".debug_info", run(["readelf", "-S", path]).stdout, path)
        shipped = set()
        for package in DBGSYM:
            for path in self.listing(package):
                match = re.match(r"/usr/lib/debug/\.build-id/([0-9a-f]{2})/([0-9a-f]+)\.debug$",
                                 path)
                if match:
                    shipped.add(match.group(1) + match.group(2))
        self.assertEqual(shipped, {build_id(path) for path in binaries.values()})

    def test_maintainer_is_a_setting(self):
        # dh_gencontrol again in the built tree, with the setting.
        env = dict(os.environ, RAVELINK_DEB_MAINTAINER="Ship Test <ship-test@example.org>")
        out = run(["debian/rules", "override_dh_gencontrol"], cwd=self.tree, env=env)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        with open(os.path.join(self.tree, "debian", "ravelink", "DEBIAN", "control")) as f:
            self.assertIn("\nMaintainer: Ship Test <ship-test@example.org>\n", f.read())

    def test_pkg_config_file_as_packaged(self):
        root = os.path.join(self.out, "dev-unpacked")
        run(["dpkg-deb", "-x", self.debs["libravelink-dev"], root])
        with open(os.path.join(root, "usr", "lib", self.multiarch(), "pkgconfig",
                               "ravelink.pc")) as f:
            pc = f.read()
        self.assertIn("prefix=/usr\n", pc)
        self.assertIn("libdir=${prefix}/lib/%s\n" % self.multiarch(), pc)
        self.assertIn("includedir=${prefix}/include\n", pc)
        self.assertIn("Version: %s\n" % VERSION, pc)

    def test_installed_into_the_system_and_removed_again(self):
        before = usr_snapshot()
        previous = signal.signal(signal.SIGTERM, raise_terminated)
        try:
            self.installed_system_checks()
            out = run(["dpkg", "-r"] + DBGSYM + PACKAGES)
            self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
            self.assert_usr_is(before, "after dpkg -r")
            out = run(["dpkg", "-P"] + DBGSYM + PACKAGES)
            self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
            self.assert_usr_is(before, "after dpkg -P")
            self.assertEqual(installed_packages(), [])
            self.assertNotIn("libravelink.so", run(["ldconfig", "-p"]).stdout)
        finally:
            # Whatever happened, the system is left without our packages.
            if installed_packages():
                run(["dpkg", "-P", "--force-depends"] + DBGSYM + PACKAGES)
            signal.signal(signal.SIGTERM, previous)

    def installed_system_checks(self):
        out = run(["dpkg", "-i"] + [self.debs[p] for p in PACKAGES])
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        self.assertIn("libravelink.so.%s " % MAJOR, run(["ldconfig", "-p"]).stdout)
        with tempfile.TemporaryDirectory(prefix="ravelink-system-") as tmp:
            with self.subTest("the tools"):
                self.check_tool_versions("/usr/bin", tmp)
                self.check_tool_downloads("/usr/bin")
                if shutil.which("man"):
                    out = run(["man", "-w", "ravelink"], env=clean_env())
                    self.assertEqual(out.stdout.strip(), "/usr/share/man/man1/ravelink.1.gz")
            with self.subTest("pkg-config host"):
                env = clean_env()
                out = run(["pkg-config", "--cflags", "ravelink"], env=env)
                self.assertEqual((out.returncode, out.stdout.strip()), (0, ""), out.stderr)
                out = run(["pkg-config", "--libs", "ravelink"], env=env)
                self.assertEqual(out.stdout.strip(), "-lravelink")
                out = run(["pkg-config", "--modversion", "ravelink"], env=env)
                self.assertEqual(out.stdout.strip(), VERSION)
                exe = self.build_pc_consumer(os.path.join(tmp, "consumer-pc"), env)
                self.check_consumer(exe)
                self.check_consumer_downloads(exe, "/usr/bin/ravelink-handheld")
            with self.subTest("find_package host"):
                exe = self.build_cmake_consumer(os.path.join(tmp, "consumer-cmake"))
                self.check_consumer(exe)
                self.check_consumer_downloads(exe, "/usr/bin/ravelink-handheld")
            with self.subTest("gdb"):
                # Stripped: no line of main until the -dbgsym package is there.
                self.assertNotRegex(self.gdb_info_line("main", "/usr/bin/ravelink"), r"^Line \d+")
                out = run(["dpkg", "-i"] + [self.debs[p] for p in DBGSYM])
                self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
                self.assertRegex(self.gdb_info_line("main", "/usr/bin/ravelink"),
                                 r'^Line \d+ of "\./tools/ravelink/main\.cpp"')
                self.assertRegex(self.gdb_info_line(
                    "TxSendDataFromDbf", "/usr/lib/%s/libravelink.so.%s" % (self.multiarch(), MAJOR)),
                    r'^Line \d+ of "\./src/frame/')

    def gdb_info_line(self, function, path):
        out = run(["gdb", "-nx", "-batch", "-ex", "info line " + function, path], env=clean_env())
        return out.stdout.strip()

    def assert_usr_is(self, before, when):
        after = usr_snapshot()
        self.assertEqual((sorted(after - before)[:20], sorted(before - after)[:20]), ([], []),
                         "/usr %s: (added, gone)" % when)

    def control_files(self, package):
        with tempfile.TemporaryDirectory(prefix="ravelink-control-") as tmp:
            run(["dpkg-deb", "-e", self.debs[package], tmp])
            files = {}
            for name in os.listdir(tmp):
                with open(os.path.join(tmp, name), encoding="utf-8") as f:
                    files[name] = f.read()
            return files

    def check_docs(self, files, package):
        doc = "/usr/share/doc/%s/" % package
        for name in ("copyright", "changelog.Debian.gz", "changelog.gz"):
            self.assertEqual(files.get(doc + name, ("?",))[0], "-", doc + name)
        root = os.path.join(self.out, "docs-" + package)
        run(["dpkg-deb", "-x", self.debs[package], root])
        with open(os.path.join(root, doc.lstrip("/"), "copyright"), encoding="utf-8") as f:
            copyright = f.read()
        self.assertTrue(copyright.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertIn("\nLicense: Expat\n", copyright)

    @staticmethod
    def multiarch():
        return run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"]).stdout.strip()


# --- the version everywhere ---------------------------------------------------

class Versions(unittest.TestCase):
    def test_debian_changelog_carries_the_project_version(self):
        version = changelog_version()
        self.assertIsNotNone(version, "debian/changelog's first line")
        self.assertEqual(version.rsplit("-", 1)[0], VERSION)

    def test_package_names_follow_the_soname(self):
        with open(os.path.join(SOURCE, "debian", "control"), encoding="utf-8") as f:
            packages = re.findall(r"^Package: (\S+)$", f.read(), re.M)
        self.assertEqual(sorted(packages), sorted(PACKAGES))
        with open(os.path.join(SOURCE, "debian", "libravelink%s.symbols" % MAJOR)) as f:
            self.assertTrue(f.readline().startswith("libravelink.so.%s libravelink%s " %
                                                    (MAJOR, MAJOR)))
        with open(os.path.join(SOURCE, "debian", "libravelink%s.install" % MAJOR)) as f:
            self.assertIn("/%s/" % DEVICE_DIR, f.read())

    def test_maintainer_default_is_a_mail_address(self):
        maintainer = control_field("Maintainer")
        self.assertRegex(maintainer, r"^[^<>]+ <[^@<>\s]+@[^@<>\s]+\.[a-z]+>$")
        self.assertNotRegex(maintainer, r"@localhost|@localdomain")


# --- the debug component ------------------------------------------------------

class DebugComponent(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="ravelink-debug-component-")
        cls.build = os.path.join(cls.tmp.name, "build")
        cls.prefix = os.path.join(cls.tmp.name, "prefix")
        steps = [[CMAKE, "-S", DEBUG_PROJECT, "-B", cls.build, "-DCMAKE_BUILD_TYPE=Release",
                  "-DCMAKE_C_COMPILER=" + CC, "-DRAVELINK_SOURCE_DIR=" + SOURCE],
                 [CMAKE, "--build", cls.build],
                 [CMAKE, "--install", cls.build, "--prefix", cls.prefix]]
        for argv in steps:
            out = run(argv, env=clean_env())
            if out.returncode != 0:
                raise AssertionError("%s failed: %s%s" % (argv[1], out.stdout, out.stderr))
        cls.debug_dir = os.path.join(cls.prefix, "lib", "debug")
        cls.program = os.path.join(cls.prefix, "bin", "greeter")
        cls.library = os.path.join(cls.prefix, "lib", "libgreeting.so")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def info_line(self, function, binary, debug_dir):
        out = run(["gdb", "-nx", "-batch", "-iex", "set debug-file-directory " + debug_dir,
                   "-ex", "info line " + function, binary], env=clean_env())
        return out.stdout

    def test_debug_information_by_build_id(self):
        if shutil.which("gdb") is None:
            self.skipTest("gdb is missing")
        # Stripped, and the default install holds no debug information.
        for binary in (self.program, self.library):
            self.assertNotIn(".debug_info", run(["readelf", "-S", binary]).stdout, binary)
        self.assertFalse(os.path.exists(self.debug_dir))
        self.assertNotRegex(self.info_line("main", self.program, self.debug_dir), r"Line \d+")
        out = run([CMAKE, "--install", self.build, "--prefix", self.prefix,
                   "--component", "debug"], env=clean_env())
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        for binary in (self.program, self.library):
            ident = build_id(binary)
            self.assertIsNotNone(ident, binary)
            debug = os.path.join(self.debug_dir, ".build-id", ident[:2], ident[2:] + ".debug")
            self.assertIn(".debug_info", run(["readelf", "-S", debug]).stdout, debug)
        # gdb finds the lines through the build ID, in its debug directory.
        self.assertRegex(self.info_line("main", self.program, self.debug_dir),
                         r'Line \d+ of ".*main\.c"')
        self.assertRegex(self.info_line("greet", self.library, self.debug_dir),
                         r'Line \d+ of ".*greeting\.c"')


CASES = {"install": InstalledTree, "versions": Versions, "debian": DebianPackages,
         "debug_component": DebugComponent}


def main():
    args = [a for a in sys.argv[1:] if a != "-v"]
    if len(args) != 1 or args[0] not in CASES:
        print(__doc__)
        return 2
    if not BUILD or not VERSION:
        print("SKIP: RAVELINK_BUILD_DIR and RAVELINK_VERSION are not set (run through CTest)")
        return 77
    if args[0] == "debian":
        reason = debian_preconditions()
        if reason:
            print("SKIP: " + reason)
            return 77
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(CASES[args[0]])
    result = unittest.TextTestRunner(verbosity=2 if "-v" in sys.argv else 1).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
