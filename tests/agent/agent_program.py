#!/usr/bin/env python3
"""Runs the agent program on a private X server with a tray host (trayer)
and checks it from outside with xdotool and xwininfo: the tray icon, the
hidden start, the system's session, USB and display events reaching the
core, a second start that raises the first and exits, Exit from the
tray menu, which ends the program with the core cleaned up, the secrets
given in its environment in no child's environment (the browser engine's
processes, the core's dump server), and the
session's end (SIGTERM) ending it, also while the version gate's box is
up. Every process
started here is stopped here; exit status 0 means all held."""
import os
import re
import socket
import struct
import subprocess
import sys

import program_harness
from program_harness import LIMIT, agent_log, core_log, desktop, fail, run, start, stop_all, wait_for

AGENT, LOG_DIR, IDD_CTL = sys.argv[1], sys.argv[2], sys.argv[3]
program_harness.LOG_DIR = LOG_DIR


def windows(visible_only):
    args = ["xdotool", "search"] + (["--onlyvisible"] if visible_only else []) + ["--class", "Tavolinex"]
    out = run(args).stdout.split()
    found = []
    for w in out:
        info = run(["xwininfo", "-id", w]).stdout
        width = re.search(r"Width: (\d+)", info)
        height = re.search(r"Height: (\d+)", info)
        state = re.search(r"Map State: (\w+)", info)
        if width and height:
            found.append((w, int(width.group(1)), int(height.group(1)), state.group(1) if state else ""))
    return found


def main_window_visible():
    return [w for w in windows(True) if w[1] == 841 and w[2] == 603 and w[3] == "IsViewable"]


def tray_icon():
    icons = [w for w in windows(True) if w[1] < 100 and w[2] < 100 and w[3] == "IsViewable"]
    return icons[0][0] if icons else None


def popup_menu(before):
    # The menu: a new window of the agent tall enough for its two items
    # (a tooltip may show up beside it), once its size has settled.
    for w in windows(True):
        if w[0] in before or w[2] < 40 or w[1] >= 841:
            continue
        again = [v for v in windows(True) if v[0] == w[0]]
        if again and again[0] == w:
            return w
    return None


def post_session_event(code):
    # The session manager's datagram: one little-endian u32 to every watcher.
    folder = os.path.join(os.environ["XDG_RUNTIME_DIR"], "tavolinex", "session-events")
    sent = 0
    with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as s:
        for name in os.listdir(folder):
            try:
                s.sendto(struct.pack("<I", code), os.path.join(folder, name))
                sent += 1
            except OSError:
                pass
    if sent != 1:
        fail("session event reached %d watchers" % sent)


def usb_device(name, present):
    folder = os.path.join(os.environ["TVLX_SYSFS_ROOT"], "bus", "usb", "devices", name)
    if present:
        os.makedirs(folder)
        for attr, value in (("idVendor", "05ac"), ("idProduct", "12ab"), ("serial", "00008101-0001")):
            with open(os.path.join(folder, attr), "w") as f:
                f.write(value + "\n")
    else:
        for attr in os.listdir(folder):
            os.remove(os.path.join(folder, attr))
        os.rmdir(folder)


SECRETS = {"TVLX_MAIL_PASSWORD": "mail-secret", "TVLX_REPORT_APP_SECRET": "crash-secret",
           "TVLX_AGENT_REPORT_APP_SECRET": "agent-secret"}


def descendants(pid):
    """(pid, command name) of every process below `pid`."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    stat = f.read()
            except OSError:
                continue
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            parents[int(entry)] = (int(stat[stat.rindex(")") + 2:].split()[1]), name)
    found, frontier = [], [pid]
    while frontier:
        parent = frontier.pop()
        for child, (ppid, name) in parents.items():
            if ppid == parent:
                found.append((child, name))
                frontier.append(child)
    return found


def children_without_secrets(agent):
    # The browser engine's processes and the core's dump server are up once the page is.
    def started():
        names = [name for _, name in descendants(agent.pid)]
        return any(n.startswith("QtWebEngine") for n in names) and "Tavolinex_crash" in names
    wait_for("the browser engine's processes and the dump server", started)
    for child, name in descendants(agent.pid):
        try:
            with open("/proc/%d/environ" % child, "rb") as f:
                names = [e.split(b"=", 1)[0].decode() for e in f.read().split(b"\0") if e]
        except OSError:
            continue  # gone meanwhile
        leaked = sorted(set(names) & set(SECRETS))
        if leaked:
            fail("%s (%d) inherited %s" % (name, child, leaked))


def system_events():
    # Session: console connect is the one the core acts on (no usbmux daemon
    # here, so it says so); a lock only reaches it.
    post_session_event(1)
    wait_for("the session event at the core", lambda: "ignore CONSOLE_CONNECT event" in core_log())
    wait_for("the session event's log line", lambda: "WM_WTSSESSION_CHANGE: WTS_CONSOLE_CONNECT" in agent_log())
    post_session_event(7)
    wait_for("the lock's log line", lambda: "WM_WTSSESSION_CHANGE: WTS_SESSION_LOCK" in agent_log())
    if core_log().count("ignore CONSOLE_CONNECT event") != 1:
        fail("the core acted on a lock")
    # A USB device arrives and goes: the core hears both.
    usb_device("1-4", True)
    wait_for("the USB arrival at the core", lambda: core_log().count("ignore device attached event") == 1)
    usb_device("1-4", False)
    wait_for("the USB removal at the core", lambda: core_log().count("ignore device attached event") == 2)
    # The virtual monitor plugged in and out: two display changes, each a
    # new display list at the core (the first came with the start).
    if core_log().count("display list changed") != 1:
        fail("display list at start: %d" % core_log().count("display list changed"))
    for verb, count in (("connect", 2), ("disconnect", 3)):
        r = run([IDD_CTL, verb])
        if r.returncode != 0:
            fail("tvlx_idd_ctl %s: %s %s" % (verb, r.stdout, r.stderr))
        wait_for("display change %d at the core" % count, lambda: core_log().count("display list changed") == count)


def scenario():
    desktop()

    first = start([AGENT, "-hideui"], env=dict(os.environ, **SECRETS))
    icon = wait_for("the tray icon", tray_icon)
    wait_for("the core to start", lambda: "tvlx_server_core_init success" in agent_log())
    children_without_secrets(first)
    wait_for("the agent-start notification at the core", lambda: re.search(r"Receive id : 201", core_log()))
    if main_window_visible():
        fail("-hideui showed the main window")
    system_events()

    # A second start exits at once and raises the first.
    second = subprocess.run([AGENT], capture_output=True, timeout=LIMIT)
    if second.returncode != 0:
        fail("second instance exited with %d" % second.returncode)
    if "another instance is already running, exit the program" not in agent_log():
        fail("second instance did not log its exit")
    wait_for("the first window to show", main_window_visible)
    if first.poll() is not None:
        fail("the first agent ended")
    if len(main_window_visible()) != 1:
        fail("more than one main window")

    # Exit from the tray menu: open the menu on the icon, choose its last item.
    code = None
    for _ in range(3):
        before = set(w[0] for w in windows(True))
        run(["xdotool", "mousemove", "--window", icon, "5", "5", "click", "3"])
        menu_id, width, height, _ = wait_for("the tray menu", lambda: popup_menu(before))
        run(["xdotool", "mousemove", "--window", menu_id, str(width // 2), str(height * 3 // 4)])
        run(["xdotool", "click", "1"])
        try:
            code = first.wait(timeout=10)
            break
        except subprocess.TimeoutExpired:
            continue
    if code is None:
        fail("Exit did not end the agent")
    if code != 0:
        fail("agent exited with %d" % code)

    alog, clog = agent_log(), core_log()
    order = ["stop connect timer", "tvlx_server_core_cleanup", "main window destroyed"]
    at = [alog.find(line) for line in order]
    if -1 in at or at != sorted(at):
        fail("shut-down order in the agent log: %s" % at)
    if not re.search(r"Receive id : 202", clog):
        fail("the core never got the agent-exit notification")

    # The session ends (SIGTERM): the core hears of the logoff and the agent
    # leaves the way Exit does.
    again = start([AGENT])
    wait_for("the window", main_window_visible)
    wait_for("the core again", lambda: agent_log().count("tvlx_server_core_init success") == 2)
    end_session(again, "")
    alog = agent_log()
    if "WM_QUERYENDSESSION, lParam: 0x80000000" not in alog or alog.count("main window destroyed") != 2:
        fail("no orderly end of the session")
    if not re.search(r"Receive id : 202", core_log()):
        fail("the core did not get the second agent-exit notification")
    version_gate_and_session_end()
    print("agent program: ok", flush=True)


def end_session(agent, where):
    """SIGTERM, as the session manager sends it: the agent ends with status 0."""
    agent.terminate()
    try:
        code = agent.wait(timeout=LIMIT)
    except subprocess.TimeoutExpired:
        fail("SIGTERM did not end the agent" + where)
    if code != 0:
        fail("agent exited with %d after SIGTERM%s" % (code, where))


def version_gate_and_session_end():
    # On Windows 10 the agent only shows its box; the session's end still ends it.
    with open(os.path.join(os.environ["TVLX_HOST_ROOT"], "system.ini"), "w") as f:
        f.write("[system]\nversion=10.0.19045\n")
    gated = start([AGENT])
    wait_for("the version gate", lambda: "The OS version must be Windows11 or later." in agent_log())
    wait_for("the version box", lambda: windows(True))
    end_session(gated, " behind the version box")


try:
    scenario()
finally:
    stop_all()
