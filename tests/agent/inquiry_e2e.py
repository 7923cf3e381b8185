"""The inquiry form end to end on an X server of its own: the test program
types into the page and clicks send; the real log collector writes its zip
into the attachment folder; aiosmtpd with implicit TLS and a CA made here
receives exactly one mail, which Python's email module decodes: subject,
HTML part, the attached file byte for byte and the collector's zip with
the log it was given.

usage: inquiry_e2e.py E2E_PROGRAM PROGRAM_FOLDER MAIL_ORACLE_FOLDER"""
import email
import email.header
import email.policy
import io
import os
import ssl
import subprocess
import sys
import tempfile
import zipfile

PROGRAM, PROGRAM_FOLDER, ORACLE_FOLDER = sys.argv[1:4]
sys.path.insert(0, ORACLE_FOLDER)
from mail_oracle import (PASSWORD, RECIPIENT, SENDER, Inbox, authenticator,  # noqa: E402
                         free_port, make_certificates)
from aiosmtpd.controller import Controller  # noqa: E402


def check(condition, what):
    if not condition:
        print("FAILED:", what)
        sys.exit(1)


def main():
    with tempfile.TemporaryDirectory() as root:
        certs = os.path.join(root, "certs")
        os.makedirs(certs)
        make_certificates(certs)
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(os.path.join(certs, "good.pem"), os.path.join(certs, "good.key"))
        inbox = Inbox()
        controller = Controller(inbox, hostname="127.0.0.1", port=free_port(), ssl_context=context,
                                authenticator=authenticator, auth_required=True, auth_require_tls=False)
        controller.start()
        try:
            log_folder = os.path.join(root, "local", "Halvorn", "Tavolinex")
            os.makedirs(log_folder)
            log_text = b"agent log line for the inquiry\n"
            with open(os.path.join(log_folder, "Tavolinex.exe_0.log"), "wb") as f:
                f.write(log_text)
            shot = os.urandom(50000)
            attachment = os.path.join(root, "screen shot.png")
            with open(attachment, "wb") as f:
                f.write(shot)
            env = dict(os.environ)
            for name in list(env):
                if name.startswith("TVLX_"):
                    del env[name]
            env.update({
                "TVLX_MAIL_URL": f"smtps://localhost:{controller.port}", "TVLX_MAIL_SENDER": SENDER,
                "TVLX_MAIL_RECIPIENT": RECIPIENT, "TVLX_MAIL_PASSWORD": PASSWORD,
                "TVLX_MAIL_CA_FILE": os.path.join(certs, "ca.pem"),
                "TVLX_MAIL_CONNECT_TIMEOUT_SECONDS": "20", "TVLX_MAIL_TIMEOUT_SECONDS": "60",
                "TVLX_FOLDER_TEMP": os.path.join(root, "temp"), "TMPDIR": os.path.join(root, "temp"),
                "TVLX_FOLDER_LOCALAPPDATA": os.path.join(root, "local"),
                "TVLX_FOLDER_PROGRAMDATA": os.path.join(root, "programdata"),
                "TVLX_PROGRAM_FOLDER": PROGRAM_FOLDER, "TVLX_E2E_ATTACHMENT": attachment,
                "QT_QPA_PLATFORM": "xcb",
                # The software GL driver's rasterizer threads are nobody's to
                # join: it draws on the calling thread instead.
                "LP_NUM_THREADS": "0",
            })
            os.makedirs(os.path.join(root, "temp"))
            run = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", PROGRAM],
                                 env=env, capture_output=True, timeout=400)
            out = run.stdout.decode(errors="replace")
            print(out[-4000:])
            if run.returncode != 0:
                print(run.stderr.decode(errors="replace")[-4000:])
            check(run.returncode == 0, f"the test program exited with {run.returncode}")
        finally:
            controller.stop()

        check(len(inbox.mails) == 1, f"{len(inbox.mails)} mails arrived")
        mail_from, rcpt, content = inbox.mails[0]
        check((mail_from, rcpt) == (SENDER, [RECIPIENT]), "envelope")
        mail = email.message_from_bytes(content, policy=email.policy.default)
        subject = str(email.header.make_header(email.header.decode_header(mail["Subject"])))
        check(subject == "[Tavolinex - Windows] Stift dr\u00fcckt &quot;nicht&quot;", f"subject {subject!r}")
        html = [p.get_payload(decode=True).decode("utf-8") for p in mail.walk()
                if p.get_content_type() == "text/html"]
        check(html == ["<div dir='ltr'>Email : user@example.org<br>Device OS: Android<br>Product: Tavolinex"
                       "<br><br>first line<br>&lt;b&gt;second&lt;/b&gt;</div>"], f"html {html!r}")
        files = {p.get_filename(): p.get_payload(decode=True) for p in mail.walk() if p.get_filename()}
        check(files.get("screen shot.png") == shot, "the attached file byte for byte")
        zips = [name for name in files if name.startswith("Tavolinex_") and name.endswith(".zip")]
        check(len(zips) == 1 and len(files) == 2, f"attachments {sorted(files)}")
        archive = zipfile.ZipFile(io.BytesIO(files[zips[0]]))
        check(archive.testzip() is None, "the zip's checksums")
        logs = [n for n in archive.namelist() if n.endswith("Tavolinex.exe_0.log")]
        check(len(logs) == 1 and archive.read(logs[0]) == log_text, f"the log in the zip: {archive.namelist()}")
    print("inquiry end to end: one mail, as sent")


if __name__ == "__main__":
    main()
