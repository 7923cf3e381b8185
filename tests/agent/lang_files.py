#!/usr/bin/env python3
"""Writes language files with Python's plistlib: lang_tl in XML and in
binary form, and an error list, into the folder given."""
import os
import plistlib
import sys

folder = sys.argv[1]
texts = {
    "english": {
        "TL0001": "Tavolinex",
        "TL0002": "first\\nsecond",        # an escaped line break between two words
        "TL0003": "word\\n  ",             # escape at the end, then blanks
        "TL0004": "",                      # empty text
        "TL0005": "trailing \t \r\n",      # trailing white space
        "TL0006": "Hello %name%, %name%!",
        "TL0007": 42,                      # not a string: skipped
        "TL0010_1": "needs Windows 11",
    },
    "korean": {"TL0001": "타볼리넥스", "TL0003": "확인"},
    "chinese": {"TL0001": "塔沃利", "TL0003": "确定"},
}
errors = {
    "english": {"A0030001": "display driver missing"},
    "korean": {"A0030001": "디스플레이 드라이버 없음", "A0030002": "HID 없음"},
    "english-url": {"A0030001": "https://help.example/en/A0030001"},
    "korean-url": {"A0030002": "https://help.example/ko/A0030002"},
}
with open(os.path.join(folder, "lang_tl.xml"), "wb") as f:
    plistlib.dump(texts, f, fmt=plistlib.FMT_XML)
with open(os.path.join(folder, "lang_tl.bplist"), "wb") as f:
    plistlib.dump(texts, f, fmt=plistlib.FMT_BINARY)
with open(os.path.join(folder, "lang_error_list.xml"), "wb") as f:
    plistlib.dump(errors, f, fmt=plistlib.FMT_BINARY)
