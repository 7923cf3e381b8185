"""The agent's error reports through the real curl program to a loopback
recorder: one report per code within the interval, the record's fields as
Python's json reads them, the agent's own secret on no command line and in
no file, its log lines under the names the report service's code gives
them, and a hung service that holds an upload no longer than the bound.

usage: error_report_oracle.py ERROR_REPORT_PROGRAM"""
import os
import re
import subprocess
import sys
import tempfile
import unittest
import uuid
import json

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from report_recorder import Recorder  # noqa: E402

PROGRAM = sys.argv[1]


LOG_LINE = re.compile(r"^\[[^\]]*\]\[[^\]]*\]\[[^\]]*\]\[(.*):\d+\] (.*)$")


def log_lines(folder):
    """(function, text) of every line the program logged (UTF-16 files)."""
    lines = []
    for root, _, files in os.walk(folder):
        for name in sorted(files):
            if name.endswith(".log"):
                with open(os.path.join(root, name), "rb") as f:
                    text = f.read().decode("utf-16").lstrip("\ufeff")
                lines += [m.groups() for m in map(LOG_LINE.match, text.split("\r\n")) if m]
    return lines


def functions_of(lines, text):
    return {function for function, line in lines if line.startswith(text)}


class ErrorReportCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.secret = str(uuid.uuid4())
        self.core_secret = str(uuid.uuid4())

    def tearDown(self):
        self.tmp.cleanup()

    def run_program(self, recorder, codes, timeout_seconds="30"):
        root = self.tmp.name
        env = dict(os.environ)
        env.update({
            "TVLX_FOLDER_TEMP": root, "TVLX_FOLDER_LOCALAPPDATA": root, "TVLX_FOLDER_PROGRAMDATA": root,
            "TVLX_PROGRAM_FOLDER": root,
            "TVLX_REPORT_BASE_URL": recorder.url,
            "TVLX_AGENT_REPORT_APP_SECRET": self.secret,
            "TVLX_REPORT_APP_SECRET": self.core_secret,
            "TVLX_REPORT_TIMEOUT_SECONDS": timeout_seconds,
        })
        run = subprocess.run([PROGRAM] + codes, env=env, capture_output=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)

    def test_one_report_per_code_with_the_error_record(self):
        odd = 'E"\\\x01\u00e9\U0001F600'
        with Recorder(self.secret) as recorder:
            # A text that looks like a nested record stays a JSON string.
            self.run_program(recorder, ["A0030002", "A0030002", "A0030001", odd, odd, '{"x":1}'])
            requests = recorder.wait_for(4, 30)
            self.assertEqual(len(requests), 4)
            self.assertGreater(recorder.curl_seen, 0)
            self.assertFalse(recorder.secret_seen)
        codes = []
        for path, headers, body in requests:
            self.assertEqual(path, "/base/logs?Api-Version=1.0.0")
            self.assertEqual(headers["app-secret"], self.secret)
            self.assertEqual(headers["Content-Type"], "application/json")
            self.assertEqual(headers["install-id"], "00000000-0000-0000-0000-000000000001")
            logs = json.loads(body)["logs"]
            self.assertEqual(len(logs), 1)
            record = logs[0]
            self.assertEqual(record["type"], "managedError")
            self.assertRegex(record["id"], r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
            self.assertEqual(record["fatal"], "true")
            self.assertEqual(record["errorThreadId"], "0")
            self.assertEqual(record["errorThreadName"], "")
            self.assertEqual(record["processName"], os.path.basename(PROGRAM))
            self.assertEqual(record["exception"]["type"], "error")
            self.assertEqual(record["exception"]["message"], "")
            self.assertEqual(record["device"]["sdkName"], "appcenter.custom")
            codes.append(record["exception"]["stackTrace"])
        self.assertEqual(codes, ["A0030002", "A0030001", odd, '{"x":1}'])
        self.assertEqual(len({json.loads(r[2])["logs"][0]["id"] for r in requests}), 4)
        self.assertEqual(functions_of(log_lines(self.tmp.name), "generate error id"),
                         {"TVLX_PIG::sendErrorReportToAppcenter"})
        for folder, _, files in os.walk(self.tmp.name):
            for name in files:
                with open(os.path.join(folder, name), "rb") as f:
                    data = f.read()
                self.assertFalse(self.secret.encode() in data or self.secret.encode("utf-16-le") in data, name)

    def test_a_hung_service_holds_an_upload_only_up_to_the_bound(self):
        with Recorder(self.secret, hold_first=True) as recorder:
            self.run_program(recorder, ["A0030002", "A0030001"], timeout_seconds="2")
            # The second report went out while the first was still unanswered.
            self.assertEqual(recorder.arrived_while_held, 1)
            recorder.release()

    def test_no_secret_no_upload(self):
        self.secret = "bad secret\nheader = x"
        with Recorder(self.secret) as recorder:
            self.run_program(recorder, ["A0030002"])
            self.assertEqual(recorder.requests, [])
        self.assertEqual(functions_of(log_lines(self.tmp.name), "report app secret setting missing"),
                         {"TVLX_PIG::processCmd"})


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
