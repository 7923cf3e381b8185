"""The inquiry mail through aiosmtpd with implicit TLS and a CA made here:
Python's email module decodes the subject, the HTML part and every
attachment byte for byte; the split sends the log zip and the other files
apart; a wrong password, a certificate for another host and a server that
never answers all fail within the bound; the password is in no log.

usage: mail_oracle.py MAIL_PROGRAM"""
import email
import email.header
import email.policy
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest
import warnings
import logging

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult

PROGRAM = sys.argv[1]
SENDER = "sender@example.com"
RECIPIENT = "inquiry@example.com"
PASSWORD = "abcd efgh ijkl mnop"


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True, timeout=60)


def make_certificates(folder):
    """A test CA, a server certificate for localhost and one for another host."""
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
            "-days", "2", "-subj", "/CN=Tavolinex test CA", cwd=folder)
    for name, host in (("good", "localhost"), ("wrong", "wrong.example")):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-out", f"{name}.csr",
                "-subj", f"/CN={host}", cwd=folder)
        with open(os.path.join(folder, f"{name}.ext"), "w") as f:
            f.write(f"subjectAltName=DNS:{host}\n")
        openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-out", f"{name}.pem", "-days", "2", "-extfile", f"{name}.ext", cwd=folder)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Inbox:
    def __init__(self):
        self.mails = []

    async def handle_DATA(self, server, session, envelope):
        self.mails.append((envelope.mail_from, list(envelope.rcpt_tos), envelope.content))
        return "250 OK"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = auth_data.login == SENDER.encode() and auth_data.password == PASSWORD.encode()
    return AuthResult(success=ok)


class MailCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.certs = tempfile.TemporaryDirectory()
        make_certificates(cls.certs.name)

    @classmethod
    def tearDownClass(cls):
        cls.certs.cleanup()

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.folder = os.path.join(self.tmp.name, "Tavolinex_tmp_target")
        os.makedirs(self.folder)
        self.inbox = Inbox()
        self.controllers = []

    def tearDown(self):
        for c in self.controllers:
            c.stop()
        self.tmp.cleanup()

    def server(self, certificate="good"):
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(os.path.join(self.certs.name, f"{certificate}.pem"),
                                os.path.join(self.certs.name, f"{certificate}.key"))
        controller = Controller(self.inbox, hostname="127.0.0.1", port=free_port(), ssl_context=context,
                                authenticator=authenticator, auth_required=True, auth_require_tls=False,
                                data_size_limit=None)
        controller.start()
        self.controllers.append(controller)
        return controller.port

    def send(self, port, title="hello", body="line<br>two", os_name="iOS", split=False, password=PASSWORD,
             timeout="30"):
        env = dict(os.environ)
        env.update({
            "TVLX_MAIL_URL": f"smtps://localhost:{port}",
            "TVLX_MAIL_SENDER": SENDER, "TVLX_MAIL_RECIPIENT": RECIPIENT, "TVLX_MAIL_PASSWORD": password,
            "TVLX_MAIL_CA_FILE": os.path.join(self.certs.name, "ca.pem"),
            "TVLX_MAIL_CONNECT_TIMEOUT_SECONDS": timeout, "TVLX_MAIL_TIMEOUT_SECONDS": timeout,
            "TVLX_FOLDER_LOCALAPPDATA": self.tmp.name, "TVLX_FOLDER_PROGRAMDATA": self.tmp.name,
            "TVLX_PROGRAM_FOLDER": self.tmp.name,
        })
        run = subprocess.run([PROGRAM, "user@example.org", title, body, os_name, self.folder,
                              "split" if split else "single"], env=env, capture_output=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        return int(run.stdout)

    def attach(self, name, data):
        with open(os.path.join(self.folder, name), "wb") as f:
            f.write(data)

    def parse(self, content):
        mail = email.message_from_bytes(content, policy=email.policy.default)
        subject = str(email.header.make_header(email.header.decode_header(mail["Subject"])))
        html = [p for p in mail.walk() if p.get_content_type() == "text/html"]
        self.assertEqual(len(html), 1)
        files = {p.get_filename(): p.get_payload(decode=True) for p in mail.walk() if p.get_filename()}
        return mail, subject, html[0].get_payload(decode=True).decode("utf-8"), files

    def test_one_mail_with_subject_html_and_attachments_byte_for_byte(self):
        port = self.server()
        files = {"screen.png": os.urandom(70000), "Tavolinex_0b1c.zip": os.urandom(3000),
                 "b\u00e9la \u6587.txt": b"\x00\xff text\r\n"}
        for name, data in files.items():
            self.attach(name, data)
        title = "Stift dr\u00fcckt nicht \U0001F58A"
        self.assertEqual(self.send(port, title=title, os_name="Android"), 250)
        self.assertEqual(len(self.inbox.mails), 1)
        mail_from, rcpt, content = self.inbox.mails[0]
        self.assertEqual((mail_from, rcpt), (SENDER, [RECIPIENT]))
        mail, subject, html, attached = self.parse(content)
        self.assertIn(b"Subject: =?utf-8?B?", content)
        self.assertEqual(subject, "[Tavolinex - Windows] " + title)
        self.assertEqual(mail["To"], RECIPIENT)
        self.assertEqual(mail["From"], SENDER)
        self.assertEqual(html, "<div dir='ltr'>Email : user@example.org<br>Device OS: Android<br>"
                               "Product: Tavolinex<br><br>line<br>two</div>")
        self.assertEqual(attached, files)

    def test_split_sends_the_log_zip_and_the_other_files_apart(self):
        port = self.server()
        self.attach("Tavolinex_1234.zip", b"logs" * 1000)
        self.attach("shot.jpg", b"\xff\xd8" + os.urandom(5000))
        self.assertEqual(self.send(port, split=True), 250)
        self.assertEqual(len(self.inbox.mails), 2)
        first = self.parse(self.inbox.mails[0][2])[3]
        second = self.parse(self.inbox.mails[1][2])[3]
        self.assertEqual(list(first), ["Tavolinex_1234.zip"])
        self.assertEqual(list(second), ["shot.jpg"])

    def test_split_with_only_the_log_zip_sends_the_html_alone_second(self):
        port = self.server()
        self.attach("Tavolinex_1234.zip", b"logs")
        self.assertEqual(self.send(port, split=True), 250)
        self.assertEqual(len(self.inbox.mails), 2)
        _, _, html, files = self.parse(self.inbox.mails[1][2])
        self.assertEqual(files, {})
        self.assertIn("Product: Tavolinex", html)

    def test_failures_end_within_the_bound_and_keep_the_password_out_of_logs(self):
        good = self.server()
        wrong_host = self.server("wrong")
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(1)  # accepts, never speaks
        try:
            cases = [
                ("wrong password", good, "zzzz zzzz zzzz zzzz", None),  # the AUTH exchange's last code
                ("certificate for another host", wrong_host, PASSWORD, 0),
                ("server that never answers", silent.getsockname()[1], PASSWORD, 0),
            ]
            for name, port, password, expected in cases:
                with self.subTest(name):
                    code = self.send(port, password=password, timeout="3")
                    if expected is None:
                        self.assertNotIn(code, (0, 250))
                    else:
                        self.assertEqual(code, expected)
        finally:
            silent.close()
        self.assertEqual(self.inbox.mails, [])
        for folder, _, names in os.walk(self.tmp.name):
            for name in names:
                with open(os.path.join(folder, name), "rb") as f:
                    data = f.read()
                self.assertFalse(PASSWORD.encode() in data or PASSWORD.encode("utf-16-le") in data, name)

    def test_the_programs_end_aborts_a_sending_to_a_server_that_never_answers(self):
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(1)
        silent.settimeout(60)
        self.attach("Tavolinex_1234.zip", b"logs")
        env = dict(os.environ)
        env.update({
            "TVLX_MAIL_URL": f"smtps://localhost:{silent.getsockname()[1]}",
            "TVLX_MAIL_SENDER": SENDER, "TVLX_MAIL_RECIPIENT": RECIPIENT, "TVLX_MAIL_PASSWORD": PASSWORD,
            "TVLX_MAIL_CA_FILE": os.path.join(self.certs.name, "ca.pem"),
            # Its own bounds would hold it for ten minutes.
            "TVLX_MAIL_CONNECT_TIMEOUT_SECONDS": "600", "TVLX_MAIL_TIMEOUT_SECONDS": "600",
            "TVLX_FOLDER_LOCALAPPDATA": self.tmp.name, "TVLX_FOLDER_PROGRAMDATA": self.tmp.name,
            "TVLX_PROGRAM_FOLDER": self.tmp.name,
        })
        program = subprocess.Popen([PROGRAM, "user@example.org", "t", "b", "iOS", self.folder, "single",
                                    "end-on-input"], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        try:
            connection, _ = silent.accept()  # the sending is under way and waits for the server
            out, err = program.communicate(input=b"end\n", timeout=120)
        finally:
            if program.poll() is None:
                program.kill()
                program.wait()
            silent.close()
        connection.close()
        self.assertEqual(program.returncode, 0, err)
        self.assertEqual(int(out), 0)

    def test_a_refused_first_mail_of_a_split_fails_the_sending(self):
        port = self.server()
        self.attach("Tavolinex_1234.zip", b"logs")
        self.attach("shot.jpg", b"jpg")
        refusals = iter(["554 refused", "250 OK"])
        original = self.inbox.handle_DATA

        async def refuse_first(server, session, envelope):
            answer = next(refusals)
            if answer.startswith("250"):
                return await original(server, session, envelope)
            return answer

        self.inbox.handle_DATA = refuse_first
        self.assertEqual(self.send(port, split=True), 554)
        self.assertEqual(len(self.inbox.mails), 1)


if __name__ == "__main__":
    warnings.simplefilter("ignore")  # aiosmtpd's notes on AUTH over the implicit TLS it cannot see
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    unittest.main(argv=sys.argv[:1], verbosity=2)
