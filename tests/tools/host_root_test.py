#!/usr/bin/env python3
"""The platform host's root as the scripts and the host take it: the
scripts' default is a private folder of this user, never another's folder or
a link; a root too long for Unix socket addresses fails with a line that
names the path and the limit.

usage: host_root_test.py SOURCE_DIR PLATFORM_HOST HOSTCTL DISPLAY_DRIVER
"""
import os
import select
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE, HOST, HOSTCTL, DISPLAY_DRIVER = sys.argv[1:5]
del sys.argv[1:5]

NOBODY = 65534


class Folder:
    def __init__(self):
        self.base = tempfile.mkdtemp(prefix="tvlx-root-")

    def path(self, *parts):
        return os.path.join(self.base, *parts)

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("TVLX_", "XDG_", "DISPLAY"))}
        env.update(extra)
        return env

    def close(self):
        shutil.rmtree(self.base, ignore_errors=True)


class ScriptDefaultRoot(unittest.TestCase):
    """run-agent.sh and run-host.sh with TVLX_HOST_ROOT unset, on a build
    folder whose agent is a stand-in that records the root it was given."""

    def setUp(self):
        self.f = Folder()
        build = self.f.path("build")
        os.makedirs(os.path.join(build, "src", "platform", "host"))
        os.makedirs(os.path.join(build, "bin"))
        os.symlink(HOSTCTL, os.path.join(build, "src", "platform", "host", "tvlx_hostctl"))
        os.symlink(HOST, os.path.join(build, "src", "platform", "host", "tvlx_platform_host"))
        self.seen = self.f.path("seen")
        agent = os.path.join(build, "bin", "Tavolinex")
        with open(agent, "w") as out:
            out.write('#!/bin/sh\nprintf "%%s" "$TVLX_HOST_ROOT" > "%s"\n' % self.seen)
        os.chmod(agent, 0o755)
        self.build = build
        self.runtime = self.f.path("run")
        os.mkdir(self.runtime, 0o700)
        self.default = os.path.join(self.runtime, "tavolinex-host")

    def tearDown(self):
        self.f.close()

    def run_script(self, name):
        done = subprocess.run([os.path.join(SOURCE, "scripts", name), self.build],
                              env=self.f.env(XDG_RUNTIME_DIR=self.runtime, DISPLAY=":99"),
                              capture_output=True, timeout=60)
        return done.returncode, done.stderr.decode(errors="replace")

    def test_a_fresh_default_is_made_private_and_used(self):
        code, err = self.run_script("run-agent.sh")
        self.assertEqual(code, 0, err)
        with open(self.seen) as f:
            self.assertEqual(f.read(), self.default)
        info = os.lstat(self.default)
        self.assertEqual(info.st_mode & 0o7777, 0o700)
        self.assertEqual(info.st_uid, os.geteuid())
        self.assertTrue(os.path.isfile(os.path.join(self.default, "system.ini")))

    def test_a_link_or_someone_elses_folder_at_the_default_is_refused_and_not_written(self):
        elsewhere = self.f.path("elsewhere")
        os.mkdir(elsewhere)
        cases = [("a link", lambda: os.symlink(elsewhere, self.default))]
        if os.geteuid() == 0:  # only root can make a folder of someone else's
            def others():
                os.mkdir(self.default)
                os.chown(self.default, NOBODY, NOBODY)
            cases.append(("another user's folder", others))
        for what, plant in cases:
            for script in ("run-agent.sh", "run-host.sh"):
                with self.subTest(what=what, script=script):
                    plant()
                    try:
                        code, err = self.run_script(script)
                        self.assertNotEqual(code, 0)
                        self.assertIn(self.default, err)
                        self.assertIn("not a private folder of this user", err)
                        self.assertEqual(os.listdir(elsewhere), [])
                        self.assertFalse(os.path.exists(self.seen))
                        if not os.path.islink(self.default):
                            self.assertEqual(os.listdir(self.default), [])
                            self.assertEqual(os.lstat(self.default).st_uid, NOBODY)
                    finally:
                        if os.path.islink(self.default):
                            os.remove(self.default)
                        else:
                            shutil.rmtree(self.default)


def first_line(pipe, seconds):
    """The first line on a pipe, or what came before `seconds` passed."""
    got = b""
    while b"\n" not in got:
        ready, _, _ = select.select([pipe], [], [], seconds)
        chunk = os.read(pipe.fileno(), 4096) if ready else b""
        if not chunk:
            break
        got += chunk
    return got.split(b"\n")[0].decode(errors="replace")


class LongRoot(unittest.TestCase):
    """Interface sockets live at ROOT/interfaces/{GUID}/INSTANCE, the control
    socket at ROOT/host.sock; a Unix socket address holds 108 bytes."""

    def setUp(self):
        self.f = Folder()

    def tearDown(self):
        self.f.close()

    def root_of_length(self, length):
        root = self.f.path("r")
        root += "x" * (length - len(root))
        self.assertEqual(len(root), length)
        return root

    def test_a_root_too_long_for_the_control_socket_stops_the_host_with_the_path_and_limit(self):
        root = self.root_of_length(100)
        done = subprocess.run([HOST], env=self.f.env(TVLX_HOST_ROOT=root), capture_output=True, timeout=60)
        self.assertNotEqual(done.returncode, 0)
        err = done.stderr.decode(errors="replace")
        self.assertIn("passes the 108-byte limit of a Unix socket address", err)
        self.assertIn(root + "/host.sock", err)

    def test_a_root_too_long_for_a_driver_interface_names_that_socket(self):
        # The control socket fits, the display driver's interface does not.
        root = self.root_of_length(60)
        env = self.f.env(TVLX_HOST_ROOT=root)
        ctl = [HOSTCTL, "--root", root]
        subprocess.run(ctl + ["install", "Tavolinex_vdispidd", DISPLAY_DRIVER, "iddcx", "root\\Tavolinex_vdispidd",
                              "Tavolinex Virtual Display", "Display", "2.0.11.0"], env=env, check=True)
        subprocess.run(ctl + ["add-device", "root\\Tavolinex_vdispidd"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        host = subprocess.Popen([HOST], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            # The line comes while the driver starts; the host goes on.
            line = first_line(host.stderr, 60)
        finally:
            stopped = subprocess.run(ctl + ["stop"], env=env, timeout=60).returncode
            if stopped != 0:
                host.kill()
            rest = host.stderr.read()
            host.stderr.close()
            code = host.wait(timeout=60)
        self.assertIn("passes the 108-byte limit of a Unix socket address", line)
        self.assertIn(root + "/interfaces/", line)
        self.assertEqual(stopped, 0, rest)
        self.assertEqual(code, 0, rest)


if __name__ == "__main__":
    unittest.main(verbosity=2)
