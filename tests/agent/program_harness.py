"""What the scripts that run the whole agent program share: the processes
they start (each stopped by stop_all), waits, the agent's and the core's
logs, and a private X desktop with a tray host. Set LOG_DIR first."""
import os
import re
import subprocess
import time

LOG_DIR = None
LIMIT = 40.0
procs = []


def agent_log():
    return log_text(r"^Tavolinex_\d\.log$")


def core_log():
    return log_text(r"^libTavolinex_server_core\.so_Tavolinex_\d\.log$")


def log_text(pattern):
    text = ""
    for root, _, files in os.walk(LOG_DIR):
        for f in files:
            if re.search(pattern, f):
                with open(os.path.join(root, f), "rb") as fh:
                    text += fh.read().decode("utf-16", errors="replace")
    return text


def fail(message):
    print("FAIL: " + message, flush=True)
    print("--- agent log, last lines:\n" + "\n".join(agent_log().splitlines()[-25:]), flush=True)
    # What each helper did: a tray host or X server that died says why here.
    for p in procs:
        state = "running" if p.poll() is None else "exit %d" % p.returncode
        tail = output_of(p).splitlines()[-10:] if hasattr(p, "output_path") else []
        print("--- %s (%s):%s" % (p.args[0], state, "".join("\n  " + line for line in tail)), flush=True)
    for name in sorted(os.listdir(LOG_DIR)):
        if name.startswith("output_"):
            with open(os.path.join(LOG_DIR, name), errors="replace") as f:
                text = f.read()
            at = text.find("Sanitizer")
            if at >= 0:
                print("--- %s:\n%s" % (name, text[max(0, at - 200):at + 6000]), flush=True)
    raise SystemExit(1)


def start(args, **kw):
    # Output goes to a file: a pipe nobody drains would stop the program.
    out = open(os.path.join(LOG_DIR, "output_%d.txt" % len(procs)), "wb")
    p = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, **kw)
    p.output_path = out.name
    procs.append(p)
    return p


def output_of(p):
    with open(p.output_path, errors="replace") as f:
        return f.read()


def run(args, timeout=20):
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout)


def wait_for(what, check, limit=LIMIT):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.05)
    fail("timed out waiting for " + what)


def desktop():
    """A private X server with a tray host, an empty simulated sysfs and an
    adb that lists no Android tablet (with none at all the core's scan
    alerts the user, and the alert popup would cover the tray menu)."""
    xvfb_r, xvfb_w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(xvfb_w), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            pass_fds=[xvfb_w], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    procs.append(xvfb)
    os.close(xvfb_w)
    display = b""
    while not display.endswith(b"\n"):
        chunk = os.read(xvfb_r, 16)
        if not chunk:
            fail("Xvfb did not start")
        display += chunk
    os.close(xvfb_r)
    os.environ["DISPLAY"] = ":" + display.decode().strip()
    os.environ["TVLX_SYSFS_ROOT"] = os.path.join(LOG_DIR, "sysfs")
    os.makedirs(os.path.join(LOG_DIR, "sysfs", "bus", "usb", "devices"))
    adb = os.path.join(LOG_DIR, "adb")
    with open(adb, "w") as f:
        f.write('#!/bin/sh\n[ "$1" = devices ] && echo "List of devices attached"\nexit 0\n')
    os.chmod(adb, 0o755)
    os.environ["TVLX_SYSTEM_ADB"] = adb

    start(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width", "100",
           "--heighttype", "pixel", "--height", "32"])
    wait_for("the tray host", lambda: run(["xdotool", "search", "--class", "trayer"]).stdout.strip())


def stop_all():
    for p in reversed(procs):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
