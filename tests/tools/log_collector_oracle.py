#!/usr/bin/env python3
"""Runs the log collector on fixture folders and reads what it leaves with
readers we did not write: unzip -t, zipinfo, Python's zipfile and zlib, and
iconv for the UTF-16 system report.

usage: log_collector_oracle.py LOG_GRABBER PLATFORM_HOST HOSTCTL
"""
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile
import zlib

GRABBER, HOST, HOSTCTL = sys.argv[1:4]
del sys.argv[1:4]

PREFIX = "AD15DA2A-E037-4FEA-8033-95789F31F966"
UUID_ZIP = "Tavolinex_0123abcd-0123-4567-89ab-0123456789ab.zip"


class Fixture:
    """Private known folders, a system root, desktop entries and a stand-in msinfo."""

    def __init__(self):
        self.base = tempfile.mkdtemp(prefix="tvlx-grabber-")
        self.temp = self.path("tmp")
        self.local = self.path("local")
        self.program_data = self.path("programdata")
        self.host = self.path("host")
        self.apps = self.path("apps")
        for folder in (self.temp, self.host, self.apps):
            os.makedirs(folder)
        self.target = os.path.join(self.temp, "Tavolinex_tmp_target")

    def path(self, *parts):
        return os.path.join(self.base, *parts)

    def product(self, which):
        folder = os.path.join(which, "Halvorn", "Tavolinex")
        os.makedirs(folder, exist_ok=True)
        return folder

    def write(self, path, data):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("TVLX_", "XDG_", "DISPLAY"))}
        env.update(TVLX_FOLDER_TEMP=self.temp, TVLX_FOLDER_LOCALAPPDATA=self.local,
                   TVLX_FOLDER_PROGRAMDATA=self.program_data, TVLX_HOST_ROOT=self.host,
                   XDG_DATA_HOME=self.path("nohome"), XDG_DATA_DIRS=self.apps, HOME=self.base)
        env.update(extra)
        return env

    def run(self, *args, limit_file_size=None, **extra):
        def limits():
            if limit_file_size is not None:
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit_file_size, limit_file_size))
        done = subprocess.run([GRABBER, *args], env=self.env(**extra), preexec_fn=limits,
                              capture_output=True, timeout=60)
        self.stderr = done.stderr.decode(errors="replace")
        return done.returncode

    def archives(self):
        if not os.path.isdir(self.target):
            return []
        return sorted(n for n in os.listdir(self.target) if n.endswith(".zip"))

    def temp_files(self):
        """Temporary archives left in the target folder, and anything of the
        collector's in the shared temporary folder."""
        shared = [n for n in os.listdir(self.temp) if n.startswith(PREFIX)]
        target = os.listdir(self.target) if os.path.isdir(self.target) else []
        return sorted(shared + [n for n in target if n.startswith(PREFIX)])

    def stand_in(self, writes, first=""):
        """A stand-in msinfo; `first` is shell run before it answers, while
        the collector waits with its temporary archive open."""
        script = self.path("msinfo.sh")
        body = '[ "$1" = "/nfo" ] && printf nfo > "$2"\n' if writes else "exit 0\n"
        with open(script, "w") as f:
            f.write("#!/bin/sh\n" + "echo ran >> " + self.path("ran") + "\n" + first + body)
        os.chmod(script, 0o755)
        return script

    def close(self):
        shutil.rmtree(self.base, ignore_errors=True)


class LogCollector(unittest.TestCase):
    def setUp(self):
        self.fx = Fixture()

    def tearDown(self):
        self.fx.close()

    def only_archive(self):
        names = self.fx.archives()
        self.assertEqual(len(names), 1, names)
        return os.path.join(self.fx.target, names[0])

    def check_with_outside_readers(self, archive, expected_names):
        # unzip -t tests every CRC; zipinfo lists the entries in archive order.
        self.assertEqual(subprocess.run(["unzip", "-t", archive], capture_output=True).returncode, 0)
        listed = subprocess.run(["zipinfo", "-1", archive], capture_output=True, text=True, check=True)
        self.assertEqual(listed.stdout.split("\n")[:-1], expected_names)
        with zipfile.ZipFile(archive) as z:
            self.assertIsNone(z.testzip())
            self.assertEqual(z.namelist(), expected_names)
            return {i.filename: i for i in z.infolist()}, {n: z.read(n) for n in z.namelist()}

    def test_groups_in_order_with_only_plain_files_read_back_alike(self):
        fx = self.fx
        pd, local = fx.product(fx.program_data), fx.product(fx.local)
        inf = os.path.join(fx.host, "windows", "inf")
        logs = {
            os.path.join(pd, "b_core_0.log"): os.urandom(70000),  # incompressible: stored or deflated, CRC either way
            os.path.join(pd, "a_core_1.log"): b"core line\r\n" * 500,
            os.path.join(pd, "sub", "inside.log"): b"not taken",
            os.path.join(local, "Tavolinex_0.log"): "agent \u00e9\u4e2d".encode("utf-16"),
            os.path.join(inf, "SetupAPI.dev.log"): b"dev log",
            os.path.join(inf, "setupapi.dev.log.bak"): b"older",
            os.path.join(inf, "dev.setupapi.log"): b"not taken",
            os.path.join(inf, "setupapi.app.log"): b"app",
        }
        for path, data in logs.items():
            fx.write(path, data)
        os.symlink(os.path.join(pd, "a_core_1.log"), os.path.join(pd, "link.log"))
        os.mkfifo(os.path.join(pd, "pipe.log"))
        self.assertEqual(fx.run(), 0)
        self.assertEqual(fx.temp_files(), [])
        expected = ["program_data/", "program_data/a_core_1.log", "program_data/b_core_0.log",
                    "localapp_data/", "localapp_data/Tavolinex_0.log", "localapp_data/systeminfo.log",
                    "inf/", "inf/SetupAPI.dev.log", "inf/setupapi.app.log", "inf/setupapi.dev.log.bak"]
        info, data = self.check_with_outside_readers(self.only_archive(), expected)
        sources = {"program_data/a_core_1.log": os.path.join(pd, "a_core_1.log"),
                   "program_data/b_core_0.log": os.path.join(pd, "b_core_0.log"),
                   "localapp_data/Tavolinex_0.log": os.path.join(local, "Tavolinex_0.log"),
                   "inf/SetupAPI.dev.log": os.path.join(inf, "SetupAPI.dev.log"),
                   "inf/setupapi.dev.log.bak": os.path.join(inf, "setupapi.dev.log.bak")}
        for name, path in sources.items():
            with open(path, "rb") as f:
                source = f.read()
            self.assertEqual(data[name], source, name)
            self.assertEqual(info[name].CRC, zlib.crc32(source), name)
            self.assertIn(info[name].compress_type, (zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED), name)
        self.assertEqual(info["program_data/a_core_1.log"].compress_type, zipfile.ZIP_DEFLATED)
        for folder in ("program_data/", "localapp_data/", "inf/"):
            self.assertTrue(info[folder].is_dir())
            self.assertEqual(info[folder].compress_type, zipfile.ZIP_STORED)
            self.assertEqual(info[folder].file_size, 0)

    def test_missing_folders_still_give_the_three_folder_entries(self):
        self.assertEqual(self.fx.run(), 0)
        self.check_with_outside_readers(self.only_archive(), ["program_data/", "localapp_data/", "inf/"])

    def test_system_report_is_utf16_with_its_exact_texts(self):
        fx = self.fx
        fx.product(fx.local)
        with open(os.path.join(fx.host, "services.txt"), "w") as f:
            f.write("AppleMobileDeviceService\tApple Mobile Device Service\t4\nBonjour Service\tBonjour Service\t1\n"
                    "broken line without tabs\n")
        fx.write(os.path.join(fx.apps, "applications", "b.desktop"), b"[Desktop Entry]\nName=Zeta Viewer\n")
        fx.write(os.path.join(fx.apps, "applications", "a.desktop"),
                 "[Desktop Entry]\nName=\u00c9diteur\nName[de]=Editor\n".encode())
        fx.write(os.path.join(fx.apps, "applications", "gone.desktop"), b"[Desktop Entry]\nName=Gone\nHidden=true\n")
        host = subprocess.Popen([HOST], env=fx.env(TVLX_HOST_DEFAULT_MONITOR="1920x1080@60"),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            for _ in range(500):
                if os.path.exists(os.path.join(fx.host, "host.sock")):
                    break
                time.sleep(0.01)
            self.assertEqual(fx.run(), 0)
        finally:
            self.assertEqual(subprocess.run([HOSTCTL, "--root", fx.host, "stop"], env=fx.env()).returncode, 0)
            self.assertEqual(host.wait(timeout=10), 0)
        report = os.path.join(fx.product(fx.local), "systeminfo.log")
        with open(report, "rb") as f:
            raw = f.read()
        self.assertEqual(raw[:2], b"\xff\xfe")
        text = subprocess.run(["iconv", "-f", "UTF-16", "-t", "UTF-8", report], capture_output=True,
                              check=True).stdout.decode()
        adapter = ("\t device_name : \\\\.\\DISPLAY1\n\t device_string : Platform Host Display Adapter\n"
                   "\t device_id : ROOT\\DISPLAY\\HOST\n"
                   "\t device_key: \\Registry\\Machine\\System\\CurrentControlSet\\Control\\Video\\DISPLAY1\n"
                   "\t state_flags: 5\n\n")
        monitor_prefix = "\t device_monitor_name : \\\\.\\DISPLAY1\\Monitor0\n\t device_monitor_string : Generic PnP Monitor\n"
        expected_start = ("[Service List Start] \n\n"
                          "\t display_name : Apple Mobile Device Service\n\t service_name : AppleMobileDeviceService\n"
                          "\t service_current_status : 4\n\n"
                          "\t display_name : Bonjour Service\n\t service_name : Bonjour Service\n"
                          "\t service_current_status : 1\n\n"
                          "\n[Service List End] \n"
                          "\n[Program List Start] \n\n"
                          "\t program_name : Zeta Viewer\n\t program_name : \u00c9diteur\n"
                          "\n[Program List End] \n"
                          "\n[Display Adapter List Start] \n\n" + adapter + monitor_prefix)
        self.assertEqual(text[:len(expected_start)], expected_start)
        self.assertTrue(text.endswith("\t device_monitor_state_flags: 3\n\n\n[Display Adapter List End] \n"), text)
        self.assertEqual(text.count("device_monitor_name"), 1)

    def test_system_report_without_services_gives_the_error_text(self):
        fx = self.fx
        fx.product(fx.local)
        self.assertEqual(fx.run(), 0)
        with open(os.path.join(fx.product(fx.local), "systeminfo.log"), "rb") as f:
            text = f.read().decode("utf-16")
        self.assertTrue(text.startswith("[ Service List Error dwcbBytesNeeded == 0 : 259 ]\n\n\n[Program List Start] \n\n"
                                        "\n[Program List End] \n\n[Display Adapter List Start] \n\n"
                                        "\n[Display Adapter List End] \n"), text)

    def test_system_information_export(self):
        fx = self.fx
        fx.product(fx.local)
        cases = [  # switch, stand-in writes, exit code, archives, ran
            ("-msinfo", True, 0, 1, True),
            ("-msinfo", False, 1, 0, True),
            ("-MSINFO", False, 0, 1, False),
            ("msinfo", False, 0, 1, False),
        ]
        for switch, writes, code, archives, ran in cases:
            with self.subTest(switch=switch, writes=writes):
                if os.path.exists(fx.path("ran")):
                    os.remove(fx.path("ran"))
                self.assertEqual(fx.run(switch, TVLX_SYSTEM_INFO_PROGRAM=fx.stand_in(writes)), code)
                self.assertEqual(len(fx.archives()), archives)
                self.assertEqual(os.path.exists(fx.path("ran")), ran)
                self.assertEqual(fx.temp_files(), [])
                if archives:
                    with zipfile.ZipFile(os.path.join(fx.target, fx.archives()[0])) as z:
                        self.assertEqual("localapp_data/msinfo32.nfo" in z.namelist(), writes)
        # No program configured: the export cannot run.
        self.assertEqual(fx.run("-msinfo"), 1)

    def test_only_its_own_old_archives_and_temporary_files_go(self):
        fx = self.fx
        own = [UUID_ZIP, "Tavolinex_20240102_030405.zip"]
        others = ["Tavolinex_notes.zip", "Tavolinex_0123ABCD-0123-4567-89AB-0123456789AB.zip", "report.zip"]
        for name in own + others:
            fx.write(os.path.join(fx.target, name), b"x")
        os.mkdir(os.path.join(fx.target, "Tavolinex_20240102_030406.zip"))
        own_temp = [PREFIX + ".2024010203040512.tmp", PREFIX + ".20240102030405123.tmp"]
        other_temp = [PREFIX + ".notes.tmp", PREFIX + ".tmp"]
        for name in own_temp + other_temp:
            fx.write(os.path.join(fx.target, name), b"x")
        # The shared temporary folder is not the collector's to clear, even
        # under its own names (they could be anyone's).
        shared = PREFIX + ".2024010203040513.tmp"
        fx.write(os.path.join(fx.temp, shared), b"x")
        self.assertEqual(fx.run(), 0)
        left = sorted(os.listdir(fx.target))
        for name in own + own_temp:
            self.assertNotIn(name, left)
        for name in others + other_temp + ["Tavolinex_20240102_030406.zip"]:
            self.assertIn(name, left)
        self.assertEqual(len(left), len(others) + len(other_temp) + 2)
        self.assertEqual(fx.temp_files(), sorted(other_temp + [shared]))

    def test_a_log_past_the_zip_limit_is_left_out_and_named(self):
        fx = self.fx
        pd = fx.product(fx.program_data)
        with open(os.path.join(pd, "huge_core.log"), "wb") as f:
            f.truncate(4 * 1024 ** 3 + 1)  # sparse: costs no disk
        fx.write(os.path.join(pd, "small.log"), b"kept")
        self.assertEqual(fx.run(TVLX_DEBUG_OUTPUT="stderr"), 0)
        _, data = self.check_with_outside_readers(
            self.only_archive(), ["program_data/", "program_data/small.log", "localapp_data/", "inf/"])
        self.assertEqual(data["program_data/small.log"], b"kept")
        named = [line for line in fx.stderr.splitlines() if os.path.join(pd, "huge_core.log") in line]
        self.assertEqual(len(named), 1, fx.stderr)
        self.assertIn("too large", named[0])

    def test_a_failing_archive_write_leaves_nothing_and_says_so(self):
        fx = self.fx
        fx.write(os.path.join(fx.product(fx.program_data), "big.log"), os.urandom(256 * 1024))
        self.assertEqual(fx.run(limit_file_size=64 * 1024), 2)
        self.assertEqual(fx.archives(), [])
        self.assertEqual(fx.temp_files(), [])

    def test_a_linked_target_folder_is_neither_used_nor_cleared(self):
        fx = self.fx
        elsewhere = fx.path("elsewhere")
        os.mkdir(elsewhere)
        # Files of the collector's own names in the folder the link leads to:
        # deleting them would be deleting through the link.
        kept = [UUID_ZIP, PREFIX + ".2024010203040512.tmp"]
        for name in kept:
            fx.write(os.path.join(elsewhere, name), b"someone's")
        os.symlink(elsewhere, fx.target)
        self.assertEqual(fx.run(), 2)
        self.assertEqual(sorted(os.listdir(elsewhere)), sorted(kept))
        self.assertEqual([n for n in os.listdir(fx.temp) if n.startswith(PREFIX)], [])

    def test_the_temporary_archive_is_private_and_planted_links_are_not_followed(self):
        fx = self.fx
        fx.product(fx.local)
        # Links under every name the old shared-folder scheme would give in
        # the next seconds, all leading to a file of someone else's.
        victim = fx.path("victim")
        fx.write(victim, b"untouched")
        start = time.time()
        planted = []
        for ms in range(0, 20000):
            t = start + ms / 1000.0
            stamp = time.strftime("%Y%m%d%H%M%S", time.localtime(t)) + "%02d" % (int(t * 1000) % 1000)
            name = os.path.join(fx.temp, PREFIX + "." + stamp + ".tmp")
            if not os.path.lexists(name):
                os.symlink(victim, name)
                planted.append(name)
        # While the collector waits for msinfo its temporary archive is open:
        # what the folders hold then, with modes and kinds, never followed.
        seen = fx.path("seen")
        first = ('stat -c "%%a %%F %%n" "%s" "%s"/* > "%s"\n' % (fx.target, fx.target, seen))
        self.assertEqual(fx.run("-msinfo", TVLX_SYSTEM_INFO_PROGRAM=fx.stand_in(True, first)), 0)
        with open(victim, "rb") as f:
            self.assertEqual(f.read(), b"untouched")
        self.assertTrue(all(os.path.islink(p) for p in planted))
        archive = self.only_archive()
        self.assertFalse(os.path.islink(archive))
        self.assertEqual(os.stat(archive).st_mode & 0o777, 0o600)
        with open(seen) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], "700 directory " + fx.target)
        temporary = [line for line in lines if os.path.basename(line).startswith(PREFIX)]
        self.assertEqual(len(temporary), 1, lines)
        # stat says "regular empty file" while nothing is written yet.
        self.assertRegex(temporary[0], "^600 regular (empty )?file " + re.escape(fx.target + "/"))
        self.assertEqual(fx.temp_files(), sorted(os.path.basename(p) for p in planted))


if __name__ == "__main__":
    unittest.main(verbosity=2)
