#!/usr/bin/env python3
"""Connect-status notifications (200) built from the message layout alone,
as the agent link posts them to the window: header and body, 808 bytes."""
import json
import struct

HEADER = struct.Struct("<IHHIII")
NOTI = 2


def utf16_field(text, chars):
    raw = text.encode("utf-16-le")[: chars * 2]
    return raw + b"\0" * (chars * 2 - len(raw))


def connect_status(status, app_type, uuid, name, scaling=1, rate=60, claimed_length=None):
    length = len(name) if claimed_length is None else claimed_length
    info = (struct.pack("<H", app_type) + utf16_field(uuid, 128) + struct.pack("<I", length)
            + utf16_field(name, 256) + struct.pack("<I", 0x0100007F))
    assert len(info) == 778
    body = struct.pack("<H", status) + info + struct.pack("<IHH", 1, scaling, rate)
    block = HEADER.pack(103, 200, NOTI, 0, len(body), 0) + body
    assert len(block) == 808
    return block


tablets = {
    "markup": ("3F2504E0-4F89-11D3-9A0C-0305E82C3301", "<img src=x onerror=window.hacked=1>"),
    "quote": ("6F9619FF-8B86-D011-B42D-00C04FC964FF", "'><b>bold</b>"),
    "twin": ("7A1B2C3D-0000-4000-8000-000000000001", "'><b>bold</b>"),
    "quotes": ("8B2C3D4E-1111-4111-8111-111111111111", "say \"hi\" & 'bye' \\"),
    # Every unit of the name field used, no NUL, and a length that lies.
    "long": ("9C3D4E5F-2222-4222-8222-222222222222", ("N" * 299) + "Z"),
}
def main():
    out = {"tablets": {}, "blocks": {}}
    for key, (uuid, name) in tablets.items():
        shown = name[:255]  # the last unit of the field is forced to NUL
        out["tablets"][key] = {"uuid": uuid, "name": shown}
        claimed = 0xFFFFFFFF if key == "long" else None
        for status in (0, 1, 2, 7):
            out["blocks"][f"{key}:{status}"] = connect_status(status, 1, uuid, name, 2, 90,
                                                             claimed).hex()
    print(json.dumps(out))


if __name__ == "__main__":
    main()
