#!/usr/bin/python3
"""The installed system, as an integrator and as IT staff meet it.

  ship_test.py [-v] install   cmake --install into a temporary prefix: the
                              tools run from there and find their libraries,
                              a C host builds with find_package(Ravelink) and
                              with pkg-config and runs
  ship_test.py [-v] package   the Debian package that CPack makes, unpacked
                              with dpkg -x: its contents and ravelink --version

The build to install comes from the environment that CTest sets
(RAVELINK_BUILD_DIR, RAVELINK_SOURCE_DIR, RAVELINK_VERSION, ...).
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ENV = os.environ
BUILD = ENV.get("RAVELINK_BUILD_DIR", "")
SOURCE = ENV.get("RAVELINK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
VERSION = ENV.get("RAVELINK_VERSION", "")
CMAKE = ENV.get("RAVELINK_CMAKE", "cmake")
CPACK = ENV.get("RAVELINK_CPACK", "cpack")
CC = ENV.get("RAVELINK_C_COMPILER", "cc")
CXX = ENV.get("RAVELINK_CXX_COMPILER", "c++")
HOST_FLAGS = ENV.get("RAVELINK_HOST_FLAGS", "").split()
CONSUMER = os.path.join(SOURCE, "tests", "ship", "consumer")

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
           if not k.startswith(("RAVELINK_", "H7720_", "HHLINK_")) and k != "LD_LIBRARY_PATH"}
    env.update(extra)
    return env


def dynamic_section(path):
    return run(["readelf", "-d", path]).stdout


class InstalledTree(unittest.TestCase):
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
                    "lib/libravelink.so.%s" % VERSION, "lib/libravelink.so",
                    "lib/libh7720.so", "lib/libhhlink.so",
                    "lib/cmake/Ravelink/RavelinkConfig.cmake",
                    "lib/cmake/Ravelink/RavelinkConfigVersion.cmake",
                    "lib/pkgconfig/ravelink.pc", "share/man/man1/ravelink.1",
                    "share/man/man1/ravelink-handheld.1",
                    "share/bash-completion/completions/ravelink",
                    "share/bash-completion/completions/ravelink-handheld",
                    "share/doc/ravelink/LICENSE", "share/doc/ravelink/CHANGELOG.md"]:
            self.assertTrue(os.path.exists(self.path(rel)), rel)

    def test_library_has_a_versioned_soname_and_tools_a_relative_runpath(self):
        major = VERSION.split(".")[0]
        lib = dynamic_section(self.path("lib", "libravelink.so"))
        self.assertIn("Library soname: [libravelink.so.%s]" % major, lib)
        self.assertEqual(os.readlink(self.path("lib", "libravelink.so")),
                         "libravelink.so.%s" % major)
        for tool in ("ravelink", "ravelink-handheld"):
            self.assertIn("[$ORIGIN/../lib]", dynamic_section(self.path("bin", tool)), tool)

    def test_tools_print_the_project_version(self):
        for tool in ("ravelink", "ravelink-handheld"):
            out = run([self.path("bin", tool), "--version"], env=clean_env(), cwd=self.tmp.name)
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertEqual(out.stdout, "%s %s\n" % (tool, VERSION))

    def test_installed_tool_downloads_through_the_installed_device_library(self):
        # Run from elsewhere, without a library path: the tools find
        # libh7720.so in the library directory beside bin/.
        with tempfile.TemporaryDirectory(prefix="ravelink-installed-run-") as tmp:
            device, work = os.path.join(tmp, "device"), os.path.join(tmp, "work")
            out = run([self.path("bin", "ravelink-handheld"), "init", device],
                      env=clean_env(), cwd=tmp)
            self.assertEqual(out.returncode, 0, out.stderr)
            table = os.path.join(tmp, "table.dbf")
            wine_suite.make_table(table, wine_suite.SAMPLE_ROWS)
            out = run([self.path("bin", "ravelink"), "download", "--work-dir", work,
                       "--device", device, "--mode", "86", "--answer", "abort", table],
                      env=clean_env(LC_ALL="C.UTF-8"), cwd=tmp)
            self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
            names = {n.lower() for n in os.listdir(device)}
            self.assertTrue({"kdata.dat", "index.dat", "tqdat.dat", "database.dbf"} <= names,
                            names)
            # What the installed tool reads names its version.
            index = [n for n in os.listdir(device) if n.lower() == "index.dat"][0]
            out = run([self.path("bin", "ravelink"), "inspect", "--json",
                       os.path.join(device, index)], env=clean_env(LC_ALL="C.UTF-8"), cwd=tmp)
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertEqual(json.loads(out.stdout)["ravelink_version"], VERSION)

    def check_consumer(self, exe):
        with tempfile.TemporaryDirectory(prefix="ravelink-consumer-run-") as tmp:
            missing = os.path.join(tmp, "missing.dbf")
            out = run([exe, missing], env=clean_env(
                RAVELINK_WORK_DIR=os.path.join(tmp, "work"), RAVELINK_UNATTENDED="abort",
                H7720_DEVICE_DIR=os.path.join(tmp, "device"), LC_ALL="C.UTF-8",
                ASAN_OPTIONS="detect_leaks=0"))
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        self.assertEqual(out.stdout, "TxSendDataFromDbf -> 0\nTxGetDataToDbf -> 0\n"
                                     "ordinals 1 2\npointer ok\n")
        # Each failure was reported, as one line each.
        self.assertEqual(out.stderr.count("Ravelink: "), 2, out.stderr)

    def configure_consumer(self, build, version):
        return run([CMAKE, "-S", CONSUMER, "-B", build, "-DCMAKE_PREFIX_PATH=" + self.prefix,
                    "-DRAVELINK_WANTED_VERSION=" + version, "-DCMAKE_C_COMPILER=" + CC,
                    "-DCMAKE_C_FLAGS=-Wall -Wextra -Werror -std=c99 -pedantic " +
                    " ".join(HOST_FLAGS)])

    def test_find_package_consumer_builds_and_runs(self):
        build = os.path.join(self.tmp.name, "consumer-cmake")
        out = self.configure_consumer(build, "1.0")
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        out = run([CMAKE, "--build", build])
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        self.check_consumer(os.path.join(build, "consumer"))

    def test_find_package_refuses_another_major_version(self):
        major = int(VERSION.split(".")[0])
        out = self.configure_consumer(os.path.join(self.tmp.name, "consumer-next"),
                                      "%d.0" % (major + 1))
        self.assertNotEqual(out.returncode, 0)
        self.assertIn("Ravelink", out.stderr)

    def test_pkg_config_consumer_builds_and_runs(self):
        env = clean_env(PKG_CONFIG_PATH=os.path.join(self.libdir, "pkgconfig"))
        out = run(["pkg-config", "--modversion", "ravelink"], env=env)
        self.assertEqual(out.stdout.strip(), VERSION, out.stderr)
        flags = run(["pkg-config", "--cflags", "--libs", "ravelink"], env=env)
        self.assertEqual(flags.returncode, 0, flags.stderr)
        exe = os.path.join(self.tmp.name, "consumer-pc")
        out = run([CC, "-Wall", "-Wextra", "-Werror", "-std=c99", "-pedantic"] + HOST_FLAGS +
                  [os.path.join(CONSUMER, "consumer.c"), "-o", exe] + flags.stdout.split() +
                  ["-Wl,-rpath," + self.libdir])
        self.assertEqual(out.returncode, 0, out.stderr)
        self.check_consumer(exe)

    def test_header_is_self_contained_c_and_cxx(self):
        header = self.path("include", "ravelink.h")
        for compiler, lang, std in ((CC, "c", "-std=c99"), (CXX, "c++", "-std=c++17")):
            out = run([compiler, "-x", lang, std, "-Wall", "-Wextra", "-Werror", "-pedantic",
                       "-fsyntax-only", "-include", header, "/dev/null"])
            self.assertEqual(out.returncode, 0, "%s: %s" % (lang, out.stderr))


class DebianPackage(unittest.TestCase):
    def test_package_unpacks_and_runs(self):
        if shutil.which("dpkg-deb") is None:
            self.skipTest("dpkg-deb is missing")
        with tempfile.TemporaryDirectory(prefix="ravelink-deb-") as tmp:
            out = run([CPACK, "-G", "DEB", "-B", tmp, "--config",
                       os.path.join(BUILD, "CPackConfig.cmake")], cwd=BUILD)
            self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
            debs = [n for n in os.listdir(tmp) if n.endswith(".deb")]
            self.assertEqual(len(debs), 1, os.listdir(tmp))
            deb = os.path.join(tmp, debs[0])
            fields = run(["dpkg-deb", "-f", deb, "Package", "Version"]).stdout
            self.assertEqual(fields, "Package: ravelink\nVersion: %s\n" % VERSION)
            listing = run(["dpkg-deb", "-c", deb]).stdout
            for rel in ["./usr/bin/ravelink", "./usr/bin/ravelink-handheld",
                        "./usr/include/ravelink.h", "./usr/lib/libravelink.so.%s" % VERSION,
                        "./usr/lib/libh7720.so", "./usr/lib/libhhlink.so",
                        "./usr/lib/cmake/Ravelink/RavelinkConfig.cmake",
                        "./usr/lib/pkgconfig/ravelink.pc",
                        "./usr/share/man/man1/ravelink.1",
                        "./usr/share/man/man1/ravelink-handheld.1",
                        "./usr/share/bash-completion/completions/ravelink",
                        "./usr/share/bash-completion/completions/ravelink-handheld"]:
                self.assertIn(rel, listing)
            root = os.path.join(tmp, "root")
            out = run(["dpkg", "-x", deb, root])
            self.assertEqual(out.returncode, 0, out.stderr)
            for tool in ("ravelink", "ravelink-handheld"):
                out = run([os.path.join(root, "usr", "bin", tool), "--version"], env=clean_env(),
                          cwd=tmp)
                self.assertEqual(out.stdout, "%s %s\n" % (tool, VERSION), out.stderr)


def main():
    args = [a for a in sys.argv[1:] if a != "-v"]
    cases = {"install": InstalledTree, "package": DebianPackage}
    if len(args) != 1 or args[0] not in cases:
        print(__doc__)
        return 2
    if not BUILD:
        print("SKIP: RAVELINK_BUILD_DIR is not set (run through CTest)")
        return 77
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(cases[args[0]])
    result = unittest.TextTestRunner(verbosity=2 if "-v" in sys.argv else 1).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
