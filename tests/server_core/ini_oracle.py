#!/usr/bin/env python3
"""Reads an INI file with Python's configparser in strict mode (duplicate
sections or keys, and lines outside a section, are errors) and prints it as
JSON: {section: {key: value}}. Exit status 1 when it does not parse."""
import configparser
import json
import sys

parser = configparser.ConfigParser(strict=True, interpolation=None, delimiters=("=",))
parser.optionxform = str  # keep the case of keys
try:
    with open(sys.argv[1], encoding="utf-8") as f:
        parser.read_file(f)
except (configparser.Error, UnicodeDecodeError) as e:
    print(e, file=sys.stderr)
    sys.exit(1)
print(json.dumps({s: dict(parser.items(s, raw=True)) for s in parser.sections()}))
