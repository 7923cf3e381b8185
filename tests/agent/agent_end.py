#!/usr/bin/env python3
"""The session's end (SIGTERM) while the agent's workers wait, on the whole
agent program with a simulated iPad connected through the test usbmux
daemon: while the inquiry's log collector runs (a stand-in that holds the
collection in a child of its own group), while the inquiry's mail waits on
an SMTP server that accepts and never answers, and while an error report
waits on such an HTTP server. The test drives the pages through the
browser engine's remote debugging. Each time: the agent ends with status 0
within END_LIMIT seconds of the signal (a few), its log shows the core
cleaned up before the worker was ended, the collector's whole group is gone
or the silent server sees its connection closed, and the tablet's control
connection closes with no new one opened after the signal (the usbmux
daemon's own list of the connections it made says the same). Every process
started here is stopped here; exit status 0 means all held.

usage: agent_end.py AGENT LOG_DIR TABLET_SIM USBMUX_DAEMON END_LIMIT"""
import os
import queue
import re
import selectors
import signal
import socket
import subprocess
import sys
import threading
import time

import devtools
import program_harness
from program_harness import agent_log, desktop, fail, output_of, start, stop_all, wait_for

AGENT, LOG_DIR, TABLET_SIM, USBMUX_DAEMON = sys.argv[1:5]
END_LIMIT = float(sys.argv[5])
program_harness.LOG_DIR = LOG_DIR
USB_CONTROL_PORT = 53112  # the app's port on the device, as the core asks the daemon for it


class Relay:
    """A loopback listener in front of the simulated tablet's control port:
    every control connection the core opens (through the usbmux daemon)
    passes here, so the test sees it open and close."""

    def __init__(self, target_port):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.target_port = target_port
        self.events = queue.Queue()
        self.opened = 0
        self.open_now = 0
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.listener, selectors.EVENT_READ)
        self.sweep = queue.Queue()
        self.stopping = False
        self.thread = threading.Thread(target=self._serve)
        self.thread.start()

    def settled(self):
        """Once everything already queued at the listener and the open
        connections is taken in (call when nothing can connect any more)."""
        done = threading.Event()
        self.sweep.put(done)
        if not done.wait(30):
            fail("the relay did not answer")

    def stop(self):
        self.stopping = True
        self.thread.join(30)

    def _accept(self):
        client, _ = self.listener.accept()
        self.opened += 1
        self.open_now += 1
        index = self.opened
        tablet = socket.create_connection(("127.0.0.1", self.target_port), timeout=10)
        for a, b in ((client, tablet), (tablet, client)):
            a.setblocking(True)
            self.selector.register(a, selectors.EVENT_READ, (b, index))
        self.events.put(("open", index))

    def _pass_on(self, key):
        peer, index = key.data
        try:
            data = key.fileobj.recv(65536)
            if data:
                peer.sendall(data)
                return
        except OSError:
            pass
        for s in (key.fileobj, peer):
            self.selector.unregister(s)
            s.close()
        self.open_now -= 1
        self.events.put(("closed", index))

    def _round(self, timeout):
        ready = self.selector.select(timeout)
        for key, _ in ready:
            if key.fileobj is self.listener:
                self._accept()
            elif key.fileobj.fileno() >= 0:  # not closed earlier in this round
                self._pass_on(key)
        return bool(ready)

    def _serve(self):
        while not self.stopping:
            self._round(0.1)
            try:
                done = self.sweep.get_nowait()
            except queue.Empty:
                continue
            # Every socket has ended by now: a few rounds take in what is left.
            for _ in range(1000):
                if not self._round(0):
                    break
            done.set()
        for key in list(self.selector.get_map().values()):
            key.fileobj.close()
        self.selector.close()


def number_printed(p, pattern, what):
    """The number that the process printed in `pattern`, once it has."""
    def found():
        match = re.search(pattern, output_of(p))
        return int(match.group(1)) if match else None
    return wait_for(what, found)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def page(port, name):
    """The page whose address ends with `name`, once its load event has run
    (the agent's bridge starts reporting to the window then)."""
    def found():
        try:
            addresses = [a for url, a in devtools.pages(port) if url.endswith(name)]
        except OSError:
            return None  # the engine's debugging server is not up yet
        return addresses[0] if addresses else None
    p = devtools.Page(wait_for("the page " + name, found))
    wait_for("the load of " + name,
             lambda: p.evaluate("performance.timing.loadEventEnd > 0"))
    return p


def send_inquiry(port):
    """Opens the inquiry from the main page and sends a filled-in form."""
    main = page(port, "/main.html")
    main.evaluate("document.getElementById('right_support').click()")
    main.close()
    form = page(port, "/inquiry.html")
    # The window's document-ready pass shows the fields of its language.
    wait_for("the inquiry's English fields",
             lambda: form.evaluate("!document.getElementById('voc_email_en').classList.contains('icon_hidden')"))
    form.evaluate("""(function () {
        function put(id, text) {
          var e = document.getElementById(id);
          e.value = text;
          e.dispatchEvent(new Event('input', {bubbles: true}));
        }
        put('voc_email_en', 'user@example.org');
        put('voc_title_en', 'Pen does not draw');
        put('voc_body_en', 'It stopped after the update.');
        document.getElementById('button_sendvoc').click();
      })()""")
    form.close()


def write_collector(text):
    path = os.path.join(os.environ["TVLX_PROGRAM_FOLDER"], "Tavolinex_log_grabber")
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)


def group_members(pgid):
    """Processes of the group that have not ended (zombies have)."""
    members = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[2]) == pgid and fields[0] != "Z":
                members.append(int(entry))
    return members


def closed_within(connection, limit):
    """Whether the peer closed the connection (whatever it sent first)."""
    connection.settimeout(limit)
    try:
        while connection.recv(4096):
            pass
        return True
    except socket.timeout:
        return False


class Tablet:
    """The simulated iPad behind the relay; a usbmux daemon of its own for each agent run."""

    def __init__(self):
        self.sim = start([TABLET_SIM, "--control", "127.0.0.1:0", "--data", "127.0.0.1:0", "--live"])
        control = number_printed(self.sim, r"tablet_sim: control (\d+),", "the simulated tablet")
        self.relay = Relay(control)

    def completed(self):
        return len(re.findall(r"(?m)^\d+ tablet->pc control .* id=9 ", output_of(self.sim)))

    def stop(self):
        self.relay.stop()


def session_end(tablet, what, env, busy, after, worker_ended):
    """One agent run: the tablet connects, `busy(devtools_port)` sets a
    worker going and waits until it is stuck, SIGTERM; `after(result)`
    checks the worker's side once the agent has ended, and the agent's log
    says `worker_ended` after the core's clean-up."""
    daemon = start([USBMUX_DAEMON, "--listen", "127.0.0.1:0",
                    "--device", "1:SIMULATED-IPAD:127.0.0.1:%d" % tablet.relay.port])
    daemon_port = number_printed(daemon, r"listening on port (\d+)", "the usbmux daemon")
    devtools_port = free_port()
    completed = tablet.completed()
    opened_before = tablet.relay.opened
    agent = start([AGENT], env=dict(env, TVLX_USBMUX_ADDRESS="127.0.0.1:%d" % daemon_port,
                                    QTWEBENGINE_REMOTE_DEBUGGING="127.0.0.1:%d" % devtools_port))
    wait_for("the tablet connected " + what, lambda: tablet.completed() > completed)
    result = busy(devtools_port)

    opened = tablet.relay.opened
    signalled = time.monotonic()
    agent.send_signal(signal.SIGTERM)
    try:
        code = agent.wait(timeout=END_LIMIT)
    except subprocess.TimeoutExpired:
        fail("the agent was still running %.0f s after SIGTERM %s" % (END_LIMIT, what))
    if code != 0:
        fail("agent exited with %d after SIGTERM %s" % (code, what))
    print("SIGTERM %s: ended after %.1f s" % (what, time.monotonic() - signalled), flush=True)
    after(result)

    # The core's side of the tablet's connection closed while the daemon
    # still runs; once the daemon is gone nothing can connect any more, and
    # every connection it made has reached the relay.
    while tablet.relay.open_now > 0:
        try:
            tablet.relay.events.get(timeout=program_harness.LIMIT)
        except queue.Empty:
            fail("the tablet's connection stayed open after the agent's end " + what)
    daemon.terminate()
    if daemon.wait(timeout=program_harness.LIMIT) != 0:
        fail("the usbmux daemon exited with %d" % daemon.returncode)
    tablet.relay.settled()
    if tablet.relay.opened != opened or tablet.relay.open_now != 0:
        fail("the core connected the tablet after SIGTERM %s (%d connections before it, %d in all)"
             % (what, opened, tablet.relay.opened))
    asked = re.findall(r"(?m)^connect device 1 port %d " % USB_CONTROL_PORT, output_of(daemon))
    if len(asked) != opened - opened_before:
        fail("the daemon made %d control connections %s, %d came before the signal"
             % (len(asked), what, opened - opened_before))

    alog = agent_log()
    order = ["stop connect timer", "tvlx_server_core_cleanup", worker_ended, "main window destroyed"]
    at = [alog.rfind(line) for line in order]
    if -1 in at or at != sorted(at):
        fail("shut-down order in the agent log %s: %s" % (what, list(zip(order, at))))


def during_log_collection(tablet, env):
    with socket.create_server(("127.0.0.1", 0)) as listener:
        port = listener.getsockname()[1]
        # The stand-in says who it is over a connection that its sleeping
        # child inherits: the test sees the connection close once both ended.
        collector = ("#!/bin/bash\nexec 3<>/dev/tcp/127.0.0.1/%d\necho $$ >&3\nsleep 600\n" % port)
        listener.settimeout(program_harness.LIMIT)
        pgid = None

        def busy(devtools_port):
            nonlocal pgid
            send_inquiry(devtools_port)
            try:
                connection, _ = listener.accept()
            except socket.timeout:
                fail("the log collector never started")
            line = connection.makefile().readline()
            pgid = int(line)
            return connection

        def after(connection):
            closed_after("the log collector's child")(connection)
            members = group_members(pgid)
            if members:
                fail("the log collector's group still runs: %s" % members)

        try:
            write_collector(collector)
            session_end(tablet, "during the log collection", env, busy, after, "log collector ended with the program")
        finally:
            if pgid and group_members(pgid):
                os.killpg(pgid, signal.SIGKILL)


def during_mail_upload(tablet, env):
    with socket.create_server(("127.0.0.1", 0)) as silent:
        silent.settimeout(program_harness.LIMIT)
        env = dict(env, TVLX_MAIL_URL="smtps://127.0.0.1:%d" % silent.getsockname()[1])

        def busy(devtools_port):
            send_inquiry(devtools_port)
            return accepted(silent, "the mail")

        write_collector("#!/bin/sh\nexit 0\n")
        # libcurl's "aborted by callback": the sending was ended, not timed out.
        session_end(tablet, "during the mail upload", env, busy, closed_after("the mail"),
                    "curl_easy_perform failed : 42")


def during_error_report(tablet, env):
    # With no adb at all the core's scan alerts the user, and every alert is
    # reported; the report goes to a server that accepts and never answers.
    with socket.create_server(("127.0.0.1", 0)) as silent:
        silent.settimeout(program_harness.LIMIT)
        env = dict(env, TVLX_SYSTEM_ADB=os.path.join(LOG_DIR, "no-adb"), TVLX_REPORT_TIMEOUT_SECONDS="600",
                   TVLX_REPORT_BASE_URL="http://127.0.0.1:%d" % silent.getsockname()[1],
                   TVLX_AGENT_REPORT_APP_SECRET="0123456789abcdef")
        # The report's curl was killed (128 + SIGKILL).
        session_end(tablet, "during an error report", env, lambda _: accepted(silent, "the error report"),
                    closed_after("the error report"), "upload error returned 137")


def accepted(silent, what):
    try:
        connection, _ = silent.accept()
    except socket.timeout:
        fail(what + " never reached the server")
    return connection


def closed_after(what):
    def check(connection):
        if not closed_within(connection, program_harness.LIMIT):
            fail(what + "'s connection stayed open after the agent's end")
        connection.close()
    return check


def scenario():
    desktop()
    # The core's own timing, not the test clock: a connected tablet's keep-alives run as they would.
    env = {k: v for k, v in os.environ.items() if k != "TVLX_TEST_CLOCK"}
    env.update({"TVLX_MAIL_SENDER": "agent@example.org", "TVLX_MAIL_RECIPIENT": "support@example.org",
                "TVLX_MAIL_PASSWORD": "mail-secret",
                # Bounds far beyond the test: only the program's end can stop the sending.
                "TVLX_MAIL_CONNECT_TIMEOUT_SECONDS": "600", "TVLX_MAIL_TIMEOUT_SECONDS": "600"})
    tablet = Tablet()
    try:
        during_log_collection(tablet, env)
        during_mail_upload(tablet, env)
        during_error_report(tablet, env)
    finally:
        tablet.stop()
    print("agent end: ok", flush=True)


try:
    scenario()
finally:
    stop_all()
