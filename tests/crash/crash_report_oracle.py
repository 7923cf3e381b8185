"""Crashes provoked in a small test program and in the server core (through
the test agent host): each leaves a minidump that `file` and our own reader
recognise, reported to a loopback recorder through the real curl program
with the headers and JSON fields of the report service; the app secret is
on no command line and in no file the product wrote.

usage: crash_report_oracle.py CRASH_PROGRAM DUMP_READER AGENT_HOST"""
import base64
import ctypes
import io
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import uuid
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from report_recorder import Recorder  # noqa: E402

PROGRAM, READER, AGENT_HOST = sys.argv[1:4]
GUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
PR_SET_CHILD_SUBREAPER = 36
SIGNALS_TO_US = "handle_segv=0:handle_sigbus=0:handle_abort=0:handle_sigill=0:handle_sigfpe=0"


def reap_all(deadline_seconds=30):
    """Waits for every orphan this test adopted (the dump servers); their exit statuses."""
    statuses = []
    deadline = time.monotonic() + deadline_seconds
    while time.monotonic() < deadline:
        try:
            pid, status = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return statuses
        if pid == 0:
            time.sleep(0.02)
            continue
        statuses.append(os.waitstatus_to_exitcode(status))
    raise AssertionError("a dump server did not end")


class CrashCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        root = self.tmp.name
        self.secret = str(uuid.uuid4())
        self.folders = {name: os.path.join(root, name) for name in ("temp", "local", "programdata", "pipes", "program")}
        for path in self.folders.values():
            os.makedirs(path)
        self.target = os.path.join(self.folders["temp"], "Tavolinex_tmp_target")
        os.makedirs(self.target)

    def tearDown(self):
        self.tmp.cleanup()

    def env(self, url):
        env = dict(os.environ)
        env.update({
            "TVLX_FOLDER_TEMP": self.folders["temp"],
            "TVLX_FOLDER_LOCALAPPDATA": self.folders["local"],
            "TVLX_FOLDER_PROGRAMDATA": self.folders["programdata"],
            "TVLX_PIPE_FOLDER": self.folders["pipes"],
            "TVLX_PROGRAM_FOLDER": self.folders["program"],
            "TVLX_HOST_ROOT": os.path.join(self.tmp.name, "host"),
            "TVLX_REPORT_BASE_URL": url,
            "TVLX_REPORT_APP_SECRET": self.secret,
            "TVLX_CURL_PROGRAM": "/usr/bin/curl",
            "LANG": "de_AT.UTF-8",
            # The crash handler chains to the earlier handler: in a sanitizer
            # build that must be the default action, as in the product.
            "ASAN_OPTIONS": ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), SIGNALS_TO_US])),
            "TSAN_OPTIONS": ":".join(filter(None, [os.environ.get("TSAN_OPTIONS"), SIGNALS_TO_US])),
        })
        return env

    def crash(self, recorder, argv, expect_signal, uploads=2):
        run = subprocess.run(argv, env=self.env(recorder.url), capture_output=True, timeout=120)
        self.assertEqual(run.returncode, -expect_signal, run.stderr.decode(errors="replace"))
        requests = recorder.wait_for(uploads, 60)
        self.assertTrue(all(code == 0 for code in reap_all()), "a dump server failed")
        time.sleep(0.2)
        return run.stdout.decode(), recorder.requests

    def check_upload_headers(self, path, headers):
        self.assertEqual(path, "/base/logs?Api-Version=1.0.0")
        self.assertEqual(headers["Content-Type"], "application/json")
        self.assertEqual(headers["app-secret"], self.secret)
        self.assertEqual(headers["install-id"], "00000000-0000-0000-0000-000000000001")

    def check_report(self, requests, pid, thread_id, process_name):
        self.assertEqual(len(requests), 2)
        (path1, headers1, body1), (path2, headers2, body2) = requests
        self.check_upload_headers(path1, headers1)
        self.check_upload_headers(path2, headers2)
        crash = json.loads(body1)["logs"]
        self.assertEqual(len(crash), 1)
        crash = crash[0]
        self.assertEqual(crash["type"], "managedError")
        self.assertRegex(crash["id"], GUID)
        self.assertEqual(crash["fatal"], "true")
        self.assertEqual(crash["processId"], str(pid))
        self.assertEqual(crash["processName"], process_name)
        self.assertEqual(crash["errorThreadId"], thread_id)
        self.assertEqual(crash["errorThreadName"], "")
        self.assertRegex(crash["timestamp"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertRegex(crash["appLaunchTimestamp"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertLessEqual(crash["appLaunchTimestamp"], crash["timestamp"])
        self.assertEqual(crash["exception"], {"stackTrace": "CRASH", "type": "minidump", "message": ""})
        device = crash["device"]
        self.assertEqual(device["sdkName"], "appcenter.custom")
        self.assertEqual(device["sdkVersion"], "1.9.1")
        self.assertEqual(device["locale"], "de-AT")
        self.assertEqual(device["carrierCountry"], "AT")
        self.assertRegex(device["appVersion"], r"^\d+\.\d+\.\d+\.\d+\.$")
        self.assertRegex(device["timeZoneOffset"], r"^-?\d+$")

        attachment = json.loads(body2)["logs"]
        self.assertEqual(len(attachment), 1)
        attachment = attachment[0]
        self.assertEqual(attachment["type"], "errorAttachment")
        self.assertEqual(attachment["contentType"], "application/octet-stream")
        self.assertEqual(attachment["errorId"], crash["id"])
        self.assertEqual(attachment["fileName"], crash["id"] + ".zip")
        self.assertEqual(attachment["device"], device)
        archive = zipfile.ZipFile(io.BytesIO(base64.b64decode(attachment["data"], validate=True)))
        self.assertIsNone(archive.testzip())
        self.assertEqual(archive.namelist(), [crash["id"] + ".dmp"])
        return crash, archive.read(crash["id"] + ".dmp")

    def check_dump(self, dump, thread_id, signal_number, program):
        path = os.path.join(self.tmp.name, "check.dmp")
        with open(path, "wb") as f:
            f.write(dump)
        described = subprocess.run(["file", "-b", path], capture_output=True, text=True, timeout=30)
        self.assertEqual(described.returncode, 0)
        self.assertIn("Mini DuMP crash report", described.stdout)
        read = subprocess.run([READER, path], capture_output=True, text=True, timeout=30)
        self.assertEqual(read.returncode, 0, read.stderr)
        facts = json.loads(read.stdout)
        self.assertEqual(facts["exception"]["thread"], thread_id)
        self.assertEqual(facts["exception"]["code"], signal_number)
        self.assertEqual([t["id"] for t in facts["threads"]], [thread_id])
        stack = facts["threads"][0]
        self.assertGreater(stack["stack_size"], 0)
        self.assertTrue(stack["stack_start"] <= facts["exception"]["rsp"] + 128)
        modules = {m["name"]: m for m in facts["modules"]}
        self.assertIn(os.path.realpath(program), modules)
        return facts, modules

    def check_no_secret_anywhere(self, recorder):
        self.assertGreater(recorder.curl_seen, 0, "the command lines were not scanned during an upload")
        self.assertFalse(recorder.secret_seen, "the secret was on a command line")
        utf16 = self.secret.encode("utf-16-le")
        for folder, _, files in os.walk(self.tmp.name):
            for name in files:
                path = os.path.join(folder, name)
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                with open(path, "rb") as f:
                    data = f.read()
                self.assertFalse(self.secret.encode() in data or utf16 in data, path)

    def left_files(self, folder):
        path = os.path.join(self.folders["local" if folder == "local" else "programdata"], "Halvorn", "TAVOLINEX")
        return sorted(os.listdir(path)) if os.path.isdir(path) else []

    def test_crash_dumped_by_the_server(self):
        with Recorder(self.secret) as recorder:
            out, requests = self.crash(recorder, [PROGRAM, "server"], signal.SIGSEGV)
            pid, tid, server = (int(x) for x in out.split())
            self.assertGreater(server, 0)
            crash, dump = self.check_report(requests, pid, str(tid), "tvlx_crash_program")
            facts, modules = self.check_dump(dump, tid, signal.SIGSEGV, PROGRAM)
            self.assertEqual(facts["exception"]["address"], 16)
            program = modules[os.path.realpath(PROGRAM)]
            self.assertTrue(program["base"] <= facts["exception"]["rip"] < program["base"] + program["size"])
            self.check_no_secret_anywhere(recorder)
        self.assertEqual(self.left_files("programdata"), [])
        self.assertEqual(os.listdir(self.target), [])

    def test_crash_dumped_by_the_handler_without_server(self):
        with Recorder(self.secret) as recorder:
            out, requests = self.crash(recorder, [PROGRAM, "self"], signal.SIGSEGV)
            pid, tid, server = (int(x) for x in out.split())
            self.assertEqual(server, 0)
            crash, dump = self.check_report(requests, pid, "0", "tvlx_crash_program")
            self.check_dump(dump, tid, signal.SIGSEGV, PROGRAM)
            self.check_no_secret_anywhere(recorder)
        self.assertEqual(self.left_files("local"), [])
        self.assertEqual(os.listdir(self.target), [])

    def test_abort_is_reported_and_ends_the_process_with_its_signal(self):
        with Recorder(self.secret) as recorder:
            out, requests = self.crash(recorder, [PROGRAM, "abort"], signal.SIGABRT)
            pid, tid, _ = (int(x) for x in out.split())
            crash, dump = self.check_report(requests, pid, str(tid), "tvlx_crash_program")
            self.check_dump(dump, tid, signal.SIGABRT, PROGRAM)

    def test_a_failed_first_upload_still_sends_the_attachment(self):
        with Recorder(self.secret, statuses=[500]) as recorder:
            out, requests = self.crash(recorder, [PROGRAM, "server"], signal.SIGSEGV)
            self.assertEqual(len(requests), 2)
            self.assertEqual(json.loads(requests[1][2])["logs"][0]["type"], "errorAttachment")
        self.assertEqual(os.listdir(self.target), [])

    def test_without_the_target_folder_nothing_is_uploaded_and_the_dumps_go(self):
        os.rmdir(self.target)
        stale = os.path.join(self.folders["programdata"], "Halvorn", "TAVOLINEX")
        os.makedirs(stale)
        for name in ("old.dmp", "keep.txt"):
            with open(os.path.join(stale, name), "wb") as f:
                f.write(b"x")
        with Recorder(self.secret) as recorder:
            self.crash(recorder, [PROGRAM, "server"], signal.SIGSEGV, uploads=0)
            self.assertEqual(recorder.requests, [])
        self.assertEqual(self.left_files("programdata"), ["keep.txt"])

    def test_a_normal_exit_leaves_no_dump_and_ends_the_server(self):
        with Recorder(self.secret) as recorder:
            # The program stops its server and exits with the server's status.
            run = subprocess.run([PROGRAM, "exit"], env=self.env(recorder.url), capture_output=True, timeout=60)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(reap_all(), [])
            self.assertEqual(recorder.requests, [])
        self.assertEqual(self.left_files("programdata"), [])

    def test_only_this_user_reaches_the_server_and_only_as_itself(self):
        env = self.env("http://127.0.0.1:9/unused")
        program = subprocess.Popen([PROGRAM, "wait"], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            pid, _, server = (int(x) for x in program.stdout.readline().split())
            pipes = self.folders["pipes"]
            socket_path = os.path.join(pipes, "BreakpadCrashServices-TAVOLINEX_PIG")
            self.assertEqual(os.stat(pipes).st_mode & 0o777, 0o700)
            self.assertEqual(os.stat(socket_path).st_mode & 0o777, 0o600)
            # Past the file modes on purpose: the server's own check must refuse.
            os.chmod(self.tmp.name, 0o755)
            os.chmod(pipes, 0o755)
            os.chmod(socket_path, 0o666)
            for name, uid, claimed in (("another user", 65534, None), ("a false process id", None, pid)):
                with self.subTest(name):
                    self.assertEqual(self.hello_from_child(socket_path, uid, claimed), 0)
        finally:
            program.stdin.close()
            self.assertEqual(program.wait(60), 0)
        log = os.path.join(self.folders["local"], "Halvorn", "Tavolinex", "Tavolinex_crash_server_0.log")
        with open(log, "rb") as f:
            text = f.read().decode("utf-16-le")
        self.assertEqual(re.findall(r"Client connected:\s+(\d+)", text), [str(pid)])

    @staticmethod
    def hello_from_child(socket_path, uid, claimed_pid):
        """A child that registers (as `uid`, claiming `claimed_pid`); 0 when the server hangs up on it."""
        import socket
        import struct
        child = os.fork()
        if child == 0:
            code = 1
            try:
                if uid is not None:
                    os.setgid(uid)
                    os.setuid(uid)
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.settimeout(10)
                s.connect(socket_path)
                hello = struct.pack("<IIII", 0x52435654, 1, claimed_pid or os.getpid(), 1) + b"\0" * (8 * 256)
                s.sendall(hello)
                code = 0 if s.recv(1) == b"" else 2
            except (BrokenPipeError, ConnectionResetError):
                code = 0  # hung up on before or while it spoke
            except OSError as error:
                os.write(2, f"registration failed: {error!r}\n".encode())
                code = 3
            os._exit(code)
        _, status = os.waitpid(child, 0)
        return os.waitstatus_to_exitcode(status)

    def test_crash_in_the_server_core(self):
        with Recorder(self.secret) as recorder:
            out, requests = self.crash(recorder, [AGENT_HOST, "crash"], signal.SIGSEGV)
            pid, tid = (int(x) for x in out.split())
            crash, dump = self.check_report(requests, pid, str(tid), "tvlx_agent_host")
            facts, modules = self.check_dump(dump, tid, signal.SIGSEGV, AGENT_HOST)
            core = [m for name, m in modules.items() if name.endswith("/libTavolinex_server_core.so")]
            self.assertEqual(len(core), 1)
            self.check_no_secret_anywhere(recorder)


if __name__ == "__main__":
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.exit("cannot adopt the dump servers")
    unittest.main(argv=sys.argv[:1], verbosity=2)
