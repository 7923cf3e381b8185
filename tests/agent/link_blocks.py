#!/usr/bin/env python3
"""Agent-link blocks built from the message layouts alone, with what the
agent must post to its window for each: the cases of the link test."""
import json
import struct
import sys

HEADER = struct.Struct("<IHHIII")
DISPLAY_LIST = 12425


def block(msg_id, msg_type, body, length=None, reserved=0):
    return HEADER.pack(103, msg_id, msg_type, 0, len(body) if length is None else length, reserved) + body


def utf16_field(text, chars):
    raw = text.encode("utf-16-le")[: (chars - 1) * 2]
    return raw + b"\0" * (chars * 2 - len(raw))


def client_info(app_type, uuid, name, ip):
    return (struct.pack("<H", app_type) + utf16_field(uuid, 128) + struct.pack("<I", len(name))
            + utf16_field(name, 256) + struct.pack("<I", ip))


def pattern(size, seed):
    return bytes((i * 31 + seed) & 0xFF for i in range(size))


cases = []


def case(name, data, posts, window=True):
    cases.append({"name": name, "block": data.hex(), "window": window,
                  "posts": [{"message": m, "wparam": w, "lparam": l, "copy": c.hex() if c is not None else None}
                            for (m, w, l, c) in posts]})


NOTI, RESP, REQ = 2, 1, 0
displays = pattern(DISPLAY_LIST, 7)
b = block(10, NOTI, displays + struct.pack("<H", 2))
assert len(b) == 12447
case("display_changed", b, [(0x505, 0, 2, displays)])
case("display_changed_short", block(10, NOTI, displays[:100]), [])
case("display_changed_empty", block(10, NOTI, b""), [])

info = client_info(1, "6F9619FF-8B86-D011-B42D-00C04FC964FF", "iPad <img src=x onerror=alert(1)>", 0x0100007F)
assert len(info) == 778
b = block(200, NOTI, struct.pack("<H", 1) + info + struct.pack("<IHH", 1, 2, 60))
assert len(b) == 808
case("connect_status", b, [(0x501, 0, 0, b)])
case("connect_status_empty", block(200, NOTI, b""), [])
case("connect_status_short", block(200, NOTI, b"\x01\x00"), [])

b = block(210, NOTI, info + struct.pack("<HH", 5, 0))
assert len(b) == 802
case("client_connect_type", b, [(0x509, 0, 0, b)])

b = block(223, NOTI, struct.pack("<I", 3))
assert len(b) == 24
case("device_changed", b, [(0x513, 0, 0, b)])

code = utf16_field("A0030001", 18)
assert len(code) == 36
for msg_id in (401, 402):
    b = block(msg_id, NOTI, code)
    assert len(b) == 56
    case("service_error_%d" % msg_id, b, [(0x1701, 0, 0, code)])
case("service_error_no_window", block(401, NOTI, code), [], window=False)
unterminated = ("B" * 18).encode("utf-16-le")
case("service_error_unterminated", block(401, NOTI, unterminated), [(0x1701, 0, 0, unterminated[:34] + b"\0\0")])

body = pattern(DISPLAY_LIST, 3) + struct.pack("<HH", 60, 1)
b = block(209, RESP, body)
assert len(b) == 12449
case("display_list_response", b, [(0x508, 0, 0, body)])
case("display_list_response_short", block(209, RESP, body[:12000]), [])
b = block(211, RESP, utf16_field("6F9619FF-8B86-D011-B42D-00C04FC964FF", 128))
assert len(b) == 276
case("init_client_config_response", b, [(0xB01, 0, 0, b)])
case("virtual_display_available", block(214, RESP, b"\x01"), [(0x510, 1, 0, None)])
case("virtual_display_unavailable", block(214, RESP, b"\x00"), [(0x510, 0, 0, None)])
case("virtual_display_empty", block(214, RESP, b""), [])
for msg_id in (206, 207, 212):
    case("response_%d_logged_only" % msg_id, block(msg_id, RESP, b"", reserved=9), [])
case("amds_state_logged_only", block(205, NOTI, struct.pack("<H", 1)), [])
case("crash_hook_logged_only", block(213, NOTI, b""), [])
case("unknown_notification", block(299, NOTI, b"xyz"), [])
case("unknown_response", block(299, RESP, b""), [])
case("unknown_request", block(299, REQ, b""), [])
case("unknown_type", block(200, 7, b"\0" * 788), [])

# What the agent sends: request 209, analytics 14 (FAQ clicked), 201, 202.
sent = {
    "get_display_list": block(209, REQ, utf16_field("6F9619FF-8B86-D011-B42D-00C04FC964FF", 128)).hex(),
    "faq_clicked": block(14, NOTI, struct.pack("<HI", 3, 0)).hex(),
    "agent_start": block(201, NOTI, b"").hex(),
}
json.dump({"cases": cases, "sent": sent}, sys.stdout)
