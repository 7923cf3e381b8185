"""The browser engine's own remote debugging (QTWEBENGINE_REMOTE_DEBUGGING
on a loopback port) as a test's hands on the agent's pages: the pages it
lists, and JavaScript run in one of them (Runtime.evaluate) over a plain
WebSocket client of a few lines."""
import base64
import json
import os
import socket
import struct
import urllib.parse
import urllib.request


def pages(port):
    """(url, WebSocket address) of every page the engine shows."""
    with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=10) as answer:
        targets = json.load(answer)
    return [(t.get("url", ""), t["webSocketDebuggerUrl"]) for t in targets
            if t.get("type") == "page" and "webSocketDebuggerUrl" in t]


class Page:
    def __init__(self, address, timeout=30):
        where = urllib.parse.urlparse(address)
        self.sock = socket.create_connection((where.hostname, where.port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
                           % (where.path, where.netloc, key)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise ConnectionError("the debugging socket closed during the handshake")
            head += chunk
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise ConnectionError("no WebSocket: " + head.decode(errors="replace"))
        self.next_id = 0

    def close(self):
        self.sock.close()

    def evaluate(self, expression):
        """The expression's value (JSON), run in the page's own world."""
        self.next_id += 1
        self._send(json.dumps({"id": self.next_id, "method": "Runtime.evaluate",
                               "params": {"expression": expression, "returnByValue": True}}))
        while True:
            answer = json.loads(self._receive())
            if answer.get("id") != self.next_id:
                continue  # an event
            if "error" in answer or "exceptionDetails" in answer.get("result", {}):
                raise RuntimeError("%s: %s" % (expression, answer))
            return answer["result"]["result"].get("value")

    def _send(self, text):
        # One masked text frame, as a client must send.
        data = text.encode()
        mask = os.urandom(4)
        if len(data) < 126:
            head = struct.pack("!BB", 0x81, 0x80 | len(data))
        elif len(data) < 65536:
            head = struct.pack("!BBH", 0x81, 0x80 | 126, len(data))
        else:
            head = struct.pack("!BBQ", 0x81, 0x80 | 127, len(data))
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _exactly(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise ConnectionError("the debugging socket closed")
            data += chunk
        return data

    def _receive(self):
        message = b""
        while True:
            first, second = self._exactly(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack("!H", self._exactly(2))[0]
            elif length == 127:
                length = struct.unpack("!Q", self._exactly(8))[0]
            payload = self._exactly(length)
            opcode = first & 0x0F
            if opcode == 0x8:
                raise ConnectionError("the page closed its debugging socket")
            if opcode in (0x9, 0xA):
                continue  # pings: the engine sends none to a client this short-lived
            message += payload
            if first & 0x80:
                return message.decode()
