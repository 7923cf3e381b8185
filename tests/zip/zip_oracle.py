#!/usr/bin/env python3
"""Builds archives with the zip writer and reads them back with readers we did
not write: `unzip -t` and Python's zipfile (plus zlib for the raw streams).

usage: zip_oracle.py ZIP_BUILD_PROGRAM
"""
import calendar
import os
import random
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

ZIP_OK = 0
ZIP_ERR_NOFILE = 0x200
STORE, DEFLATE = 0, 8
REGULAR, FOLDER = 0o100000, 0o040000
READ_ONLY, HIDDEN, DIRECTORY, ARCHIVE = 0x01, 0x02, 0x10, 0x20

FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)


def dos_date_time(unix_time):
    t = time.gmtime(unix_time)
    return (t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec // 2 * 2)


def birth_or_write_time(path, mtime):
    # What the writer reports as creation time: the birth time when the file
    # system keeps one, else the last write.
    out = subprocess.run(["stat", "-c", "%W", path], capture_output=True, text=True, check=True)
    birth = int(out.stdout.strip() or 0)
    return birth if birth > 0 else mtime


def image(signature, size=256, header_offset=0x80):
    data = bytearray(size)
    data[0:2] = b"MZ"
    data[0x3C:0x40] = struct.pack("<I", header_offset)
    if header_offset + 4 <= size:
        data[header_offset:header_offset + 4] = signature
    return bytes(data)


class Source:
    def __init__(self, name, data=b"", disk_name=None, method=DEFLATE, executable=False,
                 read_only=False, path=None, result=ZIP_OK, stored_name=None):
        self.name = name
        self.stored_name = stored_name or name.replace("\\", "/")
        self.data = data
        self.disk_name = disk_name
        self.method = method
        self.executable = executable
        self.read_only = read_only
        self.path = path
        self.result = result


def make_sources():
    rng = random.Random(1107)
    words = b"capture encode stream tablet pen touch display monitor log zip ".split()

    def text(n):
        out = bytearray()
        while len(out) < n:
            out += b" ".join(rng.choice(words) for _ in range(12)) + b"\n"
        return bytes(out[:n])

    def noise(n):
        return rng.randbytes(n)

    mixed = b"".join(text(8192) if i % 2 else noise(8192) for i in range(40))
    sources = [
        Source("notes.txt", text(5000)),
        Source("mixed.bin", mixed),
        Source("empty.txt", b""),
        Source("empty.zip", b"", method=STORE),
        Source("dump.ZIP", noise(1000), method=STORE),
        Source("archive.tar.gz", noise(3000), method=STORE),
        Source("logs\\app.log", text(2000)),
        Source("\u65e5\u672c\u8a9e\\\u5831\u544a.txt", text(700)),
        Source("\u00dcn\u00efc\u00f6d\u00e9", text(300)),
        Source("readonly.txt", text(100), read_only=True),
        Source(".hidden", text(100), disk_name=".hidden"),
        Source("tool.exe", image(b"PE\0\0"), executable=True),
        Source("old.dll", image(b"NE\0\0"), executable=True),
        Source("driver.vxd", image(b"LE\0\0"), executable=True),
        Source("dos.com", image(b"MZ\0\0"), executable=True),
        Source("just_inside.exe", image(b"PE\0\0", size=0x80 + 53), executable=True),
        Source("at_end.exe", image(b"PE\0\0", size=0x80 + 52)),
        Source("smallest.exe", image(b"PE\0\0", size=64, header_offset=8), executable=True),
        Source("header_cut.exe", image(b"PE\0\0", size=64, header_offset=8)[:63]),
        Source("bad_signature.exe", image(b"PX\0\0")),
        Source("missing.txt", path="does/not/exist", result=ZIP_ERR_NOFILE),
        Source("unreadable", path="/proc/self/mem", result=ZIP_ERR_NOFILE),
    ]
    for n in (16383, 16384, 16385):
        sources += [Source(f"text_{n}.log", text(n)),
                    Source(f"noise_{n}.dat", noise(n)),
                    Source(f"noise_{n}.gz", noise(n), method=STORE)]
    return sources


def write_sources(folder, sources, mtime_base):
    for i, src in enumerate(sources):
        if src.path is not None:
            continue
        src.path = os.path.join(folder, src.disk_name or f"source_{i}")
        with open(src.path, "wb") as f:
            f.write(src.data)
        src.mtime = mtime_base + 3 * i
        src.atime = src.mtime - 10 * 86400
        os.utime(src.path, (src.atime, src.mtime))
        if src.read_only:
            os.chmod(src.path, 0o444)


def check_local_header(raw, info, name, flags, method, extra):
    (sig, version, lflags, lmethod, ltime, ldate, crc, csize, usize, name_len,
     extra_len) = struct.unpack_from("<IHHHHHIIIHH", raw, info.header_offset)
    where = f"{info.filename}: local header"
    check(sig == 0x04034B50, f"{where} signature")
    check(version == 20, f"{where} version {version}")
    check((lflags, lmethod) == (flags, method), f"{where} flags/method {lflags}/{lmethod}")
    dt = info.date_time
    check(ldate == (dt[0] - 1980) << 9 | dt[1] << 5 | dt[2], f"{where} date")
    check(ltime == dt[3] << 11 | dt[4] << 5 | dt[5] // 2, f"{where} time")
    check((crc, csize, usize) == (info.CRC, info.compress_size, info.file_size),
          f"{where} CRC/sizes {crc:#x}/{csize}/{usize}")
    start = info.header_offset + 30
    check(raw[start:start + name_len] == name.encode("utf-8"), f"{where} name")
    check(extra_len == 17, f"{where} extra length {extra_len}")
    check(raw[start + name_len:start + name_len + extra_len] == extra, f"{where} timestamps")
    return start + name_len + extra_len


def utf8_name(info):
    check(info.flag_bits & 0x800 == 0, f"{info.filename}: UTF-8 flag set")
    return info.filename.encode("cp437").decode("utf-8")


def check_end_record(raw, count):
    (sig, disk, cd_disk, on_disk, total, cd_size, cd_offset,
     comment) = struct.unpack("<IHHHHIIH", raw[-22:])
    check(sig == 0x06054B50, "end record signature")
    check((disk, cd_disk, comment) == (0, 0, 0), "end record disk numbers or comment")
    check(on_disk == total == count, f"end record counts {on_disk}/{total}, want {count}")
    check(cd_offset + cd_size + 22 == len(raw), "central directory not followed by the end record")
    pos = cd_offset
    for _ in range(count):
        sig, made_by, name_len, extra_len, comment_len = struct.unpack_from(
            "<I H 22x H H H", raw, pos)
        check(sig == 0x02014B50 and made_by == 0x0B17, f"central record at {pos}")
        check((extra_len, comment_len) == (9, 0), f"central record at {pos}: extra/comment")
        pos += 46 + name_len + extra_len + comment_len
    check(pos == cd_offset + cd_size, "central directory size")


def check_file_entry(zf, raw, info, src):
    name = utf8_name(info)
    check(name == src.stored_name, f"name {name!r}, want {src.stored_name!r}")
    flags = 2 if src.method == DEFLATE else 0
    check(info.compress_type == src.method, f"{name}: method {info.compress_type}")
    check(info.flag_bits == flags, f"{name}: flags {info.flag_bits}")
    check((info.create_system, info.create_version, info.extract_version) == (11, 0x17, 20),
          f"{name}: versions")
    check(info.date_time == dos_date_time(src.mtime), f"{name}: DOS time {info.date_time}")
    mode = REGULAR | (0o400 if src.read_only else 0o600) | (0o100 if src.executable else 0)
    attrs = ARCHIVE | (READ_ONLY if src.read_only else 0) | (HIDDEN if src.disk_name else 0)
    check(info.external_attr == mode << 16 | attrs,
          f"{name}: attributes {info.external_attr:#x}, want {mode << 16 | attrs:#x}")
    check(info.file_size == len(src.data), f"{name}: size {info.file_size}")
    check(info.CRC == zlib.crc32(src.data), f"{name}: CRC {info.CRC:#x}")
    check(zf.read(info) == src.data, f"{name}: content")
    check(info.extra == struct.pack("<HHBI", 0x5455, 5, 7, src.mtime), f"{name}: central extra")
    created = birth_or_write_time(src.path, src.mtime)
    local_extra = struct.pack("<HHBIII", 0x5455, 13, 7, src.mtime, src.atime, created)
    data_start = check_local_header(raw, info, name, flags, src.method, local_extra)
    body = raw[data_start:data_start + info.compress_size]
    if src.method == STORE:
        check(body == src.data, f"{name}: stored bytes")
    else:
        # A complete raw stream that ends exactly where the entry ends.
        d = zlib.decompressobj(-15)
        check(d.decompress(body) == src.data and d.eof and not d.unused_data,
              f"{name}: raw deflate stream")


def check_folder_entry(raw, info, name, unix_time):
    check(utf8_name(info) == name, f"folder name {info.filename!r}, want {name!r}")
    check(info.is_dir(), f"{name}: not a folder")
    check((info.file_size, info.compress_size, info.CRC) == (0, 0, 0), f"{name}: size or CRC")
    check((info.compress_type, info.flag_bits) == (STORE, 0), f"{name}: method or flags")
    check(info.external_attr == (FOLDER | 0o755) << 16 | DIRECTORY,
          f"{name}: attributes {info.external_attr:#x}")
    check(info.date_time == dos_date_time(unix_time), f"{name}: DOS time {info.date_time}")
    check(info.extra == struct.pack("<HHBI", 0x5455, 5, 7, unix_time), f"{name}: central extra")
    check_local_header(raw, info, name, 0, STORE,
                       struct.pack("<HHBIII", 0x5455, 13, 7, unix_time, unix_time, unix_time))


def main():
    builder = sys.argv[1]
    dated_folder_time = calendar.timegm((2019, 2, 28, 23, 59, 31))
    with tempfile.TemporaryDirectory() as tmp:
        sources = make_sources()
        write_sources(tmp, sources, calendar.timegm((2021, 6, 15, 13, 45, 59)))
        args = ["--folder", "logs", "--folder-at", "crash\\dumps/", str(dated_folder_time)]
        for src in sources:
            args += ["--file", src.name, src.path]
        args += ["--file", "a folder", tmp]
        expected = [ZIP_OK, ZIP_OK] + [s.result for s in sources] + [ZIP_ERR_NOFILE, ZIP_OK]

        archive = os.path.join(tmp, "out.zip")
        before = int(time.time())
        run = subprocess.run([builder, archive, *args], capture_output=True, text=True)
        after = int(time.time())
        check(run.returncode == 0, f"builder failed: {run.stderr}")
        results = [int(line) for line in run.stdout.split()]
        check(results == expected, f"results {results}, want {expected}")

        test = subprocess.run(["unzip", "-tq", archive], capture_output=True, text=True)
        check(test.returncode == 0, f"unzip -t: {test.stdout}{test.stderr}")

        with open(archive, "rb") as f:
            raw = f.read()
        added = [s for s in sources if s.result == ZIP_OK]
        check_end_record(raw, 2 + len(added))
        with zipfile.ZipFile(archive) as zf:
            check(zf.testzip() is None, "zipfile CRC test")
            infos = zf.infolist()
            check(len(infos) == 2 + len(added), f"{len(infos)} entries")
            now_time = struct.unpack("<HHBI", infos[0].extra)[3]
            check(before <= now_time <= after, f"folder time {now_time} not now")
            check_folder_entry(raw, infos[0], "logs/", now_time)
            check_folder_entry(raw, infos[1], "crash/dumps/", dated_folder_time)
            for info, src in zip(infos[2:], added):
                check_file_entry(zf, raw, info, src)
            # Deflate must really compress what compresses.
            text_entry = zf.getinfo("text_16385.log")
            check(text_entry.compress_size < text_entry.file_size // 2, "text barely compressed")

    for failure in FAILURES:
        print("FAIL:", failure)
    print(f"{len(FAILURES)} failures")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
