#!/usr/bin/env python3
"""Checks the property-list codec against Python's plistlib and libplist's
plistutil: plists they write must read to the same values, and XML we write
must read back in both to the values it came from.

Usage: plist_oracle_test.py PATH_TO_plist_tool
"""
import calendar
import datetime
import json
import os
import plistlib
import shutil
import subprocess
import sys
import tempfile
import unittest

TOOL = None
PLISTUTIL = shutil.which("plistutil")


def canonical(value):
    """The JSON form plist_tool prints, built from a plistlib value."""
    if isinstance(value, bool):
        return {"bool": value}
    if isinstance(value, int):
        return {"integer": value}
    if isinstance(value, float):
        return {"real": value}
    if isinstance(value, str):
        return {"string": value}
    if isinstance(value, bytes):
        return {"data": value.hex()}
    if isinstance(value, datetime.datetime):
        return {"date": calendar.timegm(value.utctimetuple())}
    if isinstance(value, (list, tuple)):
        return {"array": [canonical(v) for v in value]}
    if isinstance(value, dict):
        return {"dict": {k: canonical(v) for k, v in value.items()}}
    raise TypeError(type(value))


def with_floats(tree):
    """plist_tool prints reals as "%.17g" text; make them numbers again."""
    if isinstance(tree, dict):
        if set(tree) == {"real"}:
            return {"real": float(tree["real"])}
        return {k: with_floats(v) for k, v in tree.items()}
    if isinstance(tree, list):
        return [with_floats(v) for v in tree]
    return tree


def nested(depth):
    value = "bottom"
    for level in range(depth):
        value = [value, level] if level % 2 else {"level": value, "n": level}
    return value


STRINGS = [
    "", "plain ASCII", "é", "日本語のテキスト", "😀 astral 𝄞 characters", "mixé 😀 ok",
    "<&>\"' markup", "tab\tand\nnewline", "long é string " * 30, "  ",
]
INTEGERS = [
    0, 1, 15, 16, 255, 256, 65535, 65536, 2**31 - 1, 2**31, 2**32 - 1, 2**32, 2**62,
    2**63 - 1, -1, -255, -2**31, -2**63,
]
# Reals with at most six significant digits survive the writer unchanged.
REALS = [0.0, 1.5, -2.25, 0.1, 1e300, -1e-300, 3.14159, 123456.0]
DATES = [
    datetime.datetime(1970, 1, 1), datetime.datetime(2001, 1, 1),
    datetime.datetime(1999, 12, 31, 23, 59, 59), datetime.datetime(2038, 1, 19, 3, 14, 8),
    datetime.datetime(2024, 2, 29, 12, 0, 0), datetime.datetime(2100, 3, 1, 0, 0, 1),
]
DATA = [b"", b"\x00", bytes(range(256)), b"x" * 54, b"y" * 55]

SAMPLES = {
    "strings": STRINGS,
    "integers": INTEGERS,
    "reals": REALS,
    "bools": [True, False],
    "dates": DATES,
    "data": DATA,
    "mixed dict": {
        "name": "Tavolinex é😀", "count": 42, "ratio": 0.5, "on": True, "off": False,
        "when": datetime.datetime(2023, 11, 14, 22, 13, 20), "blob": b"\x01\x02\xff",
        "list": [1, "two", 3.5, [], {}], "empty": {}, "": "empty key", "ключ": "value",
    },
    "deep nesting": nested(100),
    "many objects": [f"item {i}" for i in range(300)] + list(range(300)),
    "empty dict": {},
    "empty array": [],
    "string root": "just a string",
}


class OracleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._dir = tempfile.TemporaryDirectory()
        cls.dir = cls._dir.name
        cls.count = 0

    @classmethod
    def tearDownClass(cls):
        cls._dir.cleanup()

    def path(self, suffix):
        OracleTest.count += 1
        return os.path.join(self.dir, f"{OracleTest.count}.{suffix}")

    def write(self, data, suffix):
        path = self.path(suffix)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def plistutil(self, source, fmt):
        out = self.path(fmt)
        subprocess.run([PLISTUTIL, "-i", source, "-o", out, "-f", fmt], check=True)
        return out

    def tool(self, *args, env=None):
        return subprocess.run([TOOL, *args], capture_output=True, text=True, env=env)

    def tool_json(self, path, env=None):
        done = self.tool("json", path, env=env)
        self.assertEqual(done.returncode, 0, done.stderr)
        return with_floats(json.loads(done.stdout))

    def forms(self, value):
        """The same value as binary and XML plists by plistlib and plistutil."""
        binary = self.write(plistlib.dumps(value, fmt=plistlib.FMT_BINARY), "bplist")
        xml = self.write(plistlib.dumps(value, fmt=plistlib.FMT_XML), "xml")
        return {
            "plistlib binary": binary,
            "plistlib XML": xml,
            "plistutil binary": self.plistutil(xml, "bin"),
            "plistutil XML": self.plistutil(binary, "xml"),
        }

    def test_reads_what_others_write(self):
        samples = dict(SAMPLES, **{"full-precision reals": [3.141592653589793, 0.1 + 0.2, 1e-310]})
        for name, value in samples.items():
            for form, path in self.forms(value).items():
                with self.subTest(sample=name, form=form):
                    self.assertEqual(self.tool_json(path), canonical(value))

    def test_binary_specifics(self):
        # 64-bit unsigned values come back in the signed 64-bit range: binary
        # keeps the bits, XML text saturates.
        big = 2**64 - 1
        binary = self.write(plistlib.dumps([big], fmt=plistlib.FMT_BINARY), "bplist")
        self.assertEqual(self.tool_json(binary), canonical([-1]))
        xml = self.write(plistlib.dumps([big]), "xml")
        self.assertEqual(self.tool_json(xml), canonical([2**63 - 1]))
        # Binary dates carry fractions and years before 1970; we keep whole
        # seconds.
        dates = [datetime.datetime(1960, 6, 1, 12), datetime.datetime(2001, 1, 1, 0, 0, 0, 900000)]
        binary = self.write(plistlib.dumps(dates, fmt=plistlib.FMT_BINARY), "bplist")
        self.assertEqual(self.tool_json(binary), canonical([dates[0], datetime.datetime(2001, 1, 1)]))
        self.assertEqual(self.tool_json(self.plistutil(binary, "bin")), self.tool_json(binary))

    def test_xml_dates_before_1970_are_refused(self):
        xml = self.write(plistlib.dumps([datetime.datetime(1969, 12, 31, 23, 59, 58)]), "xml")
        done = self.tool("json", xml)
        self.assertEqual(done.returncode, 1)
        self.assertIn("Plist::Date::set() date invalid", done.stderr)

    def our_xml(self, value):
        binary = self.write(plistlib.dumps(value, fmt=plistlib.FMT_BINARY), "bplist")
        out = self.path("xml")
        done = self.tool("xml", binary, out)
        self.assertEqual(done.returncode, 0, done.stderr)
        return out

    def test_others_read_what_we_write(self):
        for name, value in SAMPLES.items():
            with self.subTest(sample=name):
                ours = self.our_xml(value)
                with open(ours, "rb") as f:
                    self.assertEqual(canonical(plistlib.load(f)), canonical(value), "plistlib")
                with open(self.plistutil(ours, "bin"), "rb") as f:
                    self.assertEqual(canonical(plistlib.load(f)), canonical(value), "plistutil")

    def test_reals_are_written_with_six_significant_digits(self):
        with open(self.our_xml([1234567.0, 0.123456789]), "rb") as f:
            self.assertEqual(plistlib.load(f), [1234570.0, 0.123457])

    def test_reals_ignore_a_decimal_comma_locale(self):
        # The agent runs with the user's locale; build one whose decimal point
        # is a comma.
        localedef = shutil.which("localedef")
        if localedef is None:
            self.skipTest("localedef missing")
        locales = os.path.join(self.dir, "locales")
        os.makedirs(locales, exist_ok=True)
        made = subprocess.run([localedef, "-i", "de_DE", "-f", "UTF-8",
                               os.path.join(locales, "de_DE.UTF-8")], capture_output=True)
        env = dict(os.environ, LOCPATH=locales, LC_ALL="de_DE.UTF-8")
        probe = subprocess.run(
            [sys.executable, "-c",
             "import locale; locale.setlocale(locale.LC_ALL, ''); "
             "print(locale.localeconv()['decimal_point'])"],
            env=env, capture_output=True, text=True)
        if made.returncode not in (0, 1) or probe.stdout.strip() != ",":
            self.skipTest("no decimal-comma locale could be built")
        xml = self.write(plistlib.dumps([1.5, -2.25e10]), "xml")
        self.assertEqual(self.tool_json(xml, env=env), canonical([1.5, -2.25e10]))
        binary = self.write(plistlib.dumps([1.5], fmt=plistlib.FMT_BINARY), "bplist")
        out = self.path("xml")
        self.assertEqual(self.tool("xml", binary, out, env=env).returncode, 0)
        with open(out, "rb") as f:
            self.assertEqual(plistlib.load(f), [1.5])


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    TOOL = sys.argv.pop(1)
    if PLISTUTIL is None:
        sys.exit("plistutil is missing (package libplist-utils)")
    unittest.main(verbosity=1)
