#!/usr/bin/env python3
"""Display lists, the core's display and tablet messages as the agent link
posts them to the window, and the requests the tablet settings must send,
all built from the message layouts alone with struct."""
import json
import struct

from tablet_blocks import HEADER, connect_status, utf16_field

REQUEST, RESPONSE, NOTI = 0, 1, 2
TARGET = struct.Struct("<IIIIIHHI")
assert TARGET.size == 28
INFO = struct.Struct("<iiIIIhIIIIII512sI512sIIQI140s8s")
assert INFO.size == 1242
LIST_HEAD = struct.Struct("<hbBB")

TABLETS = {
    "ipad": (1, "1D6E3A70-9F1B-4C55-8E2A-5A0C1E2F3B4D", "iPad of <b>Ana</b>"),
    "android": (2, "4C0FFEE0-0000-4000-8000-0000000000A2", "Tab 'S'"),
    "long": (1, "7A3C2B10-5D4E-4F60-9A1B-2C3D4E5F6A7B",
             "<img src=x onerror=alert(1)> Ana's iPad Pro 12.9-inch (6th generation) in the meeting room"),
}


def display(name, selected=0, virtual=0, primary=0, width=1920, height=1080, length=None, rotation=0):
    length = len(name) if length is None else length
    return INFO.pack(0, 0, width, height, 4, rotation, width, height, width, height, primary, length,
                     utf16_field(name, 256), 0, b"\0" * 512, selected, virtual, 0, 0, b"\0" * 140, b"\0" * 8)


def display_list(displays):
    body = LIST_HEAD.pack(1, 4, len(displays), len(displays)) + b"".join(displays)
    body += b"\0" * (12425 - len(body))
    assert len(body) == 12425
    return body


LISTS = {
    # The second entry has no name: the dropdown shows 1 and 3.
    "three": [display(r"\\.\DISPLAY1", primary=1), display("", length=0),
              display(r"\\.\DISPLAY3", selected=1, width=2560, height=1440)],
    "virtual": [display(r"\\.\DISPLAY1", primary=1), display(r"\\.\DISPLAY2", selected=1, virtual=1)],
    "real": [display(r"\\.\DISPLAY1", selected=1, primary=1), display(r"\\.\DISPLAY2", virtual=1)],
    # A name that fills its field with no NUL and a length that lies.
    "long": [display("D" * 255 + "X", selected=1, length=0xFFFF)],
}


def request(message_id, body):
    return HEADER.pack(103, message_id, REQUEST, 0, len(body), 0) + body


def main():
    out = {"tablets": {}, "connect": {}, "lists": {}, "list_209": {}, "connect_type": {}, "requests": {}}
    for key, (app_type, uuid, name) in TABLETS.items():
        out["tablets"][key] = {"uuid": uuid, "name": name, "app_type": app_type}
        for status in (1, 2):
            out["connect"][f"{key}:{status}"] = connect_status(status, app_type, uuid, name, 1, 60).hex()
    for key, displays in LISTS.items():
        body = display_list(displays)
        out["lists"][key] = body.hex()
        out["list_209"][key] = (body + struct.pack("<HH", 45, 2)).hex()
    app_type, uuid, name = TABLETS["ipad"]
    info = (struct.pack("<H", app_type) + utf16_field(uuid, 128) + struct.pack("<I", len(name))
            + utf16_field(name, 256) + struct.pack("<I", 0))
    for usb in (0, 1, 5, 6):
        for wifi in (0, 5, 6):
            body = info + struct.pack("<HH", usb, wifi)
            out["connect_type"][f"{usb}:{wifi}"] = (HEADER.pack(103, 210, NOTI, 0, len(body), 0) + body).hex()
    out["init_211"] = (HEADER.pack(103, 211, RESPONSE, 0, 256, 0) + utf16_field(uuid, 128)).hex()
    u = utf16_field(uuid, 128)
    req = out["requests"]
    for case, shown in (("three:1", r"\\.\DISPLAY1"), ("three:3", r"\\.\DISPLAY3"), ("extend", "Extend"),
                        ("long:1", "D" * 255)):
        req[f"206:{case}"] = request(206, u + utf16_field(shown, 256)).hex()
    for value in (0, 1, 2):
        req[f"207:{value}"] = request(207, u + struct.pack("<H", value)).hex()
    for rate in (30, 45, 60, 90, 120):
        req[f"208:{rate}"] = request(208, u + struct.pack("<H", rate)).hex()
    req["211"] = request(211, u).hex()
    for flag in (0, 1):
        req[f"212:{flag}"] = request(212, u + struct.pack("<H", flag)).hex()
    for key, (app_type, _, _) in TABLETS.items():
        req[f"214:{key}"] = request(214, struct.pack("<H", app_type)).hex()
    print(json.dumps(out))


if __name__ == "__main__":
    main()
