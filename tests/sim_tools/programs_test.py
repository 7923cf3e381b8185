"""Runs the two tool programs as a PC would meet them, with the usbmux side
spoken by Python's struct and plistlib: Listen and Attached, a Connect to
the simulated app through the daemon, connect-port read from the splice;
the PC's answer to it, and the tablet's client info that follows, whose
name (Korean and Chinese, given on the command line in UTF-8) arrives as
the same text in UTF-16; a name that is not UTF-8 is refused; then both
programs stop cleanly with exit status 0."""
import plistlib
import socket
import struct
import subprocess
import sys


def send(sock, tag, value):
    payload = plistlib.dumps(value)
    sock.sendall(struct.pack("<IIII", 16 + len(payload), 1, 8, tag) + payload)


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def receive(sock):
    length, version, kind, tag = struct.unpack("<IIII", recv_exact(sock, 16))
    return (version, kind, tag), plistlib.loads(recv_exact(sock, length - 16))


NAME = "김민지의 iPad 平板"
CLIENT_INFO = struct.Struct("<H256sI512sI")
assert CLIENT_INFO.size == 778


def main():
    daemon_program, sim_program = sys.argv[1], sys.argv[2]
    failures = []
    refused = subprocess.run([sim_program, "--control", "127.0.0.1:0", "--data", "127.0.0.1:0",
                              "--name", b"caf\xe9"], capture_output=True, timeout=10)
    if refused.returncode != 2:
        failures.append(f"a name that is not UTF-8: exit status {refused.returncode}")
    sim = subprocess.Popen([sim_program, "--control", "127.0.0.1:0", "--data", "127.0.0.1:0",
                            "--skip-key", "--name", NAME],
                           stdout=subprocess.PIPE, text=True)
    control_port, data_port = [int(p.strip(",")) for p in sim.stdout.readline().split()[2::2]]
    daemon = subprocess.Popen([daemon_program, "--listen", "127.0.0.1:0", "--commands",
                               "--device", f"3:SER3:127.0.0.1:{control_port}"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    daemon_port = int(daemon.stdout.readline().split()[-1])
    try:
        link = socket.create_connection(("127.0.0.1", daemon_port), timeout=5)
        send(link, 9, {"MessageType": "Listen", "ProgName": "test"})
        header, reply = receive(link)
        if header != (1, 8, 9) or reply != {"MessageType": "Result", "Number": 0}:
            failures.append(f"listen reply {header} {reply}")
        _, event = receive(link)
        if event["MessageType"] != "Attached" or event["Properties"]["SerialNumber"] != "SER3":
            failures.append(f"attached {event}")
        app = socket.create_connection(("127.0.0.1", daemon_port), timeout=5)
        send(app, 10, {"MessageType": "Connect", "DeviceID": 3, "PortNumber": socket.htons(53112)})
        _, reply = receive(app)
        if reply.get("Number") != 0:
            failures.append(f"connect reply {reply}")
        ver, mid, mtype, seq, length, res = struct.unpack("<IHHIII", recv_exact(app, 20))
        body = recv_exact(app, length)
        if (ver, mid, mtype, length) != (103, 1, 0, 12) or struct.unpack("<III", body)[2] != data_port:
            failures.append(f"connect-port {(ver, mid, mtype, length)} {body.hex()}")
        # The PC accepts the port; the tablet tells who it is.
        app.sendall(struct.pack("<IHHIII", 103, 1, 1, seq, 0, 0))
        ver, mid, mtype, seq, length, res = struct.unpack("<IHHIII", recv_exact(app, 20))
        body = recv_exact(app, length)
        if (mid, mtype, length) != (2, 0, CLIENT_INFO.size):
            failures.append(f"client info {(mid, mtype, length)}")
        else:
            _, _, name_length, name_field, _ = CLIENT_INFO.unpack(body)
            name = name_field.decode("utf-16-le").split("\0")[0]
            if name != NAME or name_length != len(NAME.encode("utf-16-le")) // 2:
                failures.append(f"client name {name!r} length {name_length}")
        app.close()
        link.close()
    finally:
        daemon.stdin.write("quit\n")
        daemon.stdin.flush()
        sim.terminate()
        daemon_out, _ = daemon.communicate(timeout=10)
        sim_out, _ = sim.communicate(timeout=10)
    if daemon.returncode != 0 or sim.returncode != 0:
        failures.append(f"exit status daemon {daemon.returncode} sim {sim.returncode}")
    if "connect device 3 port 53112 result 0" not in daemon_out:
        failures.append("daemon output: " + daemon_out)
    if "1 tablet->pc control ver=103 id=1 type=0" not in sim_out:
        failures.append("sim output: " + sim_out)
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
