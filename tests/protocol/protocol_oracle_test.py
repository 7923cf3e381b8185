"""Compares the records and packets written by protocol_dump byte for byte
with the same values packed by Python's struct from the published layouts,
and reads the usbmux payloads with plistlib and libplist's plistutil."""
import plistlib
import struct
import subprocess
import sys
import tempfile


def wide(text, chars):
    data = text.encode("utf-16le")
    return data + b"\0" * (chars * 2 - len(data))


def expected():
    e = {}
    e["message"] = struct.pack("<IHHIII", 103, 27, 1, 0x01020304, 3, 1001) + bytes([1, 2, 3])
    e["data_port_info"] = struct.pack("<III", 0x0A000002, 1, 50001)
    e["client_info"] = (struct.pack("<H", 1) + wide("0A1B2C-uuid", 128) + struct.pack("<I", 8)
                        + wide("Tablet \u00e9", 256) + struct.pack("<I", 0xC0A80102))
    e["stylus_info"] = (struct.pack("<dBH", 4096.5, 0x21, 0xBEEF) + wide("Maker", 128) + struct.pack("<I", 5)
                        + wide("Pen", 128) + struct.pack("<IB", 3, 0x7F))
    e["stylus_range"] = struct.pack("<10H", 0, 1, 2, 3, 4, 32767, 32766, 4095, 90, 89)
    e["touch_range"] = struct.pack("<BBHHHHBB", 1, 255, 0, 32767, 5, 32766, 0, 2)
    e["server_env_info"] = (wide("OS", 128) + struct.pack("<I", 2) + wide("en-US", 85) + struct.pack("<I", 5)
                            + wide("2.0.11", 64) + struct.pack("<I", 6) + wide("CPU", 128) + struct.pack("<I", 3)
                            + wide("16 GB", 32) + struct.pack("<I", 5) + wide("uuid", 37)
                            + struct.pack("<II", 4, 1))
    res = [(2732, 2048, 1), (1366, 1024, 0)] + [(0, 0, 0)] * 7 + [(640, 480, 0)]
    e["virtual_display_info"] = (bytes([9, 0, 0, 0, 1]) + struct.pack("<I", 3)
                                 + b"".join(struct.pack("<III", *r) for r in res))
    e["network_key"] = struct.pack("<IH", 0xDEADBEEF, 2)
    e["stylus_event"] = struct.pack("<HBHHHhh3B", 1, 2, 32767, 100, 4000, -45, 30, 7, 8, 9)
    e["touch_event"] = struct.pack("<B", 2) + struct.pack("<HBBHH", 1, 7, 3, 10, 20) + struct.pack("<HBBHH", 2, 6, 4, 30, 40)
    e["keyboard_event"] = bytes([2, 0, 4, 5, 6, 0, 0, 0, 1])
    e["frame_data"] = struct.pack("<HII", 3, 1, 123456)
    e["client_frame_timing"] = struct.pack("<4I", 1, 2, 16, 33)
    e["analytics_record"] = struct.pack("<HI", 2, 2)
    return e


SIZES = {"client_info": 778, "stylus_info": 532, "server_env_info": 976, "virtual_display_info": 129,
         "stylus_event": 16, "touch_event": 17, "keyboard_event": 9, "network_key": 6, "frame_data": 10}


def plistutil_read(data):
    with tempfile.NamedTemporaryFile(suffix=".plist") as src, tempfile.NamedTemporaryFile(suffix=".plist") as dst:
        src.write(data)
        src.flush()
        subprocess.run(["plistutil", "-i", src.name, "-o", dst.name, "-f", "bin"], check=True)
        return plistlib.loads(open(dst.name, "rb").read())


def main():
    run = subprocess.run([sys.argv[1]], capture_output=True, text=True)
    if run.returncode != 0:
        print("protocol_dump failed:", run.returncode, run.stderr)
        return 1
    got = {}
    for line in run.stdout.split("\n"):
        if line:
            name, hexed = line.split(" ")
            got[name] = bytes.fromhex(hexed)
    failures = 0
    for name, want in expected().items():
        if got.get(name) != want:
            print(f"{name}: differs\n got  {got.get(name, b'').hex()}\n want {want.hex()}")
            failures += 1
        elif name in SIZES and len(want) != SIZES[name]:
            print(f"{name}: {len(want)} bytes, the layout says {SIZES[name]}")
            failures += 1

    common = {"BundleID": "com.example.tavolinex", "ClientVersionString": "client verstion string",
              "ProgName": "Tavolinex"}
    want_listen = dict(common, MessageType="Listen")
    want_connect = dict(common, MessageType="Connect", DeviceID=7, PortNumber=30927)
    for name, want in (("usbmux_listen_payload", want_listen), ("usbmux_connect_payload", want_connect)):
        for reader in (plistlib.loads, plistutil_read):
            value = reader(got[name])
            if value != want:
                print(f"{name} read by {reader.__name__}: {value!r}, want {want!r}")
                failures += 1
    packet = got["usbmux_connect_packet"]
    length, version, kind, tag = struct.unpack("<IIII", packet[:16])
    if (length, version, kind, tag) != (len(packet), 1, 8, 5) or packet[16:] != got["usbmux_connect_payload"]:
        print("usbmux_connect_packet: header", (length, version, kind, tag))
        failures += 1
    print("failures:", failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
