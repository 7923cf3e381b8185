"""The update check against a loopback server with fixtures: each row of
the table is one outcome (newer, equal, older, out-of-range OS, malformed
document, no location, an unsafe name, a body cut short, a wrong signature,
a redirect to plain http, an oversized installer, an installer already
present and valid or tampered). xmllint tells well-formed fixtures from the
malformed one; sha256sum compares what arrived with what was served;
openssl signs the installers.

usage: update_oracle.py UPDATE_PROGRAM PROJECT_VERSION"""
import http.server
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest

PROGRAM, OWN_VERSION = sys.argv[1:3]
GUID_FOLDER = "{5BE40A96-6619-4DD7-8FD3-3A013CE57973}"


def bump(version, delta):
    parts = [int(p) for p in version.split(".")]
    parts[2] += delta
    return ".".join(str(p) for p in parts)


def document(version, location, os_from="10.0", os_to="", info_version="1.0.2"):
    location_element = f"<location>{location}</location>" if location is not None else ""
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<Tavolinex>
  <tavolinex_update_info update_info_version="0.9"><info os="windows"/></tavolinex_update_info>
  <Tavolinex_Update_Info Update_Info_Version="{info_version}">
    <info os="mac"><os_version from="" to=""><package><version>99.0.0.0</version></package></os_version></info>
    <Info OS="windows">
      <os_version from="6.1" to="6.3"><package><version>99.0.0.0</version></package></os_version>
      <OS_Version from="{os_from}" to="{os_to}">
        <Package>
          <Version>{version}</Version>
          {location_element}
          <update_summary><english><summary>line\\none</summary></english></update_summary>
        </Package>
      </OS_Version>
    </Info>
  </Tavolinex_Update_Info>
</Tavolinex>
"""


class Fixtures:
    """Serves files by path; a few paths misbehave on purpose."""

    def __init__(self):
        self.files = {}
        self.cut = set()
        self.slow = set()
        self.redirects = {}
        self.hits = {}
        fixtures = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                fixtures.hits[self.path] = fixtures.hits.get(self.path, 0) + 1
                if self.path in fixtures.redirects:
                    self.send_response(302)
                    self.send_header("Location", fixtures.redirects[self.path])
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                body = fixtures.files.get(self.path)
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if self.path in fixtures.slow:
                    try:
                        for i in range(len(body)):  # a byte every 50 ms: over an hour in all
                            self.wfile.write(body[i:i + 1])
                            self.wfile.flush()
                            time.sleep(0.05)
                    except (BrokenPipeError, ConnectionResetError):
                        pass  # the client gave up, as it should
                    return
                if self.path in fixtures.cut:
                    self.wfile.write(body[: len(body) // 2])
                    self.wfile.flush()
                    self.close_connection = True
                    return
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return f"http://127.0.0.1:{self.server.server_address[1]}{path}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(10)


def sha256(path):
    run = subprocess.run(["sha256sum", path], capture_output=True, text=True, timeout=30, check=True)
    return run.stdout.split()[0]


class UpdateCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.keys = tempfile.TemporaryDirectory()
        for name in ("good", "other"):
            subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                            "-out", f"{name}.key"], cwd=cls.keys.name, check=True, capture_output=True, timeout=60)
        subprocess.run(["openssl", "pkey", "-in", "good.key", "-pubout", "-out", "good.pub"], cwd=cls.keys.name,
                       check=True, capture_output=True, timeout=60)

    @classmethod
    def tearDownClass(cls):
        cls.keys.cleanup()

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.fixtures = Fixtures()
        self.installer = os.urandom(300_000)
        self.add_installer("/bin/Tavolinex_setup.exe", self.installer)
        host = os.path.join(self.tmp.name, "host")
        os.makedirs(host)
        with open(os.path.join(host, "system.ini"), "w") as f:
            f.write("[system]\nversion=10.0.22631\n")

    def tearDown(self):
        self.fixtures.close()
        self.tmp.cleanup()

    def add_installer(self, path, data, key="good"):
        self.fixtures.files[path] = data
        installer = os.path.join(self.tmp.name, "served.bin")
        with open(installer, "wb") as f:
            f.write(data)
        signed = subprocess.run(["openssl", "dgst", "-sha256", "-sign", os.path.join(self.keys.name, f"{key}.key"),
                                 installer], capture_output=True, check=True, timeout=60)
        self.fixtures.files[path + ".sig"] = signed.stdout

    def served_document(self, text):
        self.fixtures.files["/product/tavolinex/binary/tavolinex_pc_update_info.xml"] = text.encode()
        path = os.path.join(self.tmp.name, "served.xml")
        with open(path, "w") as f:
            f.write(text)
        return subprocess.run(["xmllint", "--noout", path], capture_output=True, timeout=30).returncode == 0

    def check(self, manual="manual", extra=None):
        env = dict(os.environ)
        env.update({
            "TVLX_FOLDER_LOCALAPPDATA": os.path.join(self.tmp.name, "local"),
            "TVLX_FOLDER_PROGRAMDATA": os.path.join(self.tmp.name, "programdata"),
            "TVLX_PROGRAM_FOLDER": os.path.join(self.tmp.name, "program"),
            "TVLX_HOST_ROOT": os.path.join(self.tmp.name, "host"),
            "TVLX_UPDATE_INFO_URL": self.fixtures.url("/product/tavolinex/binary/tavolinex_pc_update_info.xml"),
            "TVLX_UPDATE_PUBLIC_KEY_FILE": os.path.join(self.keys.name, "good.pub"),
            "TVLX_UPDATE_ALLOW_LOOPBACK_HTTP": "1",
        })
        env.update(extra or {})
        os.makedirs(env["TVLX_PROGRAM_FOLDER"], exist_ok=True)
        run = subprocess.run([PROGRAM, manual], env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run.stdout.strip()

    def download_folder(self):
        return os.path.join(self.tmp.name, "local", GUID_FOLDER)

    def test_outcomes(self):
        newer, older = bump(OWN_VERSION, 1), bump(OWN_VERSION, -1)
        installer = self.fixtures.url("/bin/Tavolinex_setup.exe")
        self.add_installer("/bin/cut.exe", os.urandom(200_000))
        self.fixtures.cut.add("/bin/cut.exe")
        self.add_installer("/bin/forged.exe", os.urandom(1000), key="other")
        self.add_installer("/bin/big.exe", os.urandom(50_000))
        self.fixtures.redirects["/bin/moved.exe"] = self.fixtures.url("/bin/Tavolinex_setup.exe")
        self.fixtures.files["/bin/moved.exe.sig"] = self.fixtures.files["/bin/Tavolinex_setup.exe.sig"]
        target = os.path.join(self.download_folder(), "Tavolinex_setup.exe")
        rows = [
            # name, document, well-formed, expected result, extra environment
            ("newer", document(newer, installer), True, "ready " + target, None),
            ("equal", document(OWN_VERSION, installer), True, "uptodate", None),
            ("older", document(older, installer), True, "uptodate", None),
            ("empty version is our own", document("", installer), True, "uptodate", None),
            ("OS outside the range", document(newer, installer, os_from="11.0"), True, "uptodate", None),
            ("malformed bound", document(newer, installer, os_from="10"), True, "uptodate", None),
            ("other document version", document(newer, installer, info_version="1.0.3"), True, "uptodate", None),
            ("malformed document", document(newer, installer).replace("</Package>", ""), False, "failed 0", None),
            ("no location", document(newer, None), True, "failed 26", None),
            ("name ..", document(newer, self.fixtures.url("/bin/..")), True, "failed 26", None),
            ("body cut mid-way", document(newer, self.fixtures.url("/bin/cut.exe")), True, "failed 23", None),
            ("wrong signature", document(newer, self.fixtures.url("/bin/forged.exe")), True, "failed 25", None),
            ("redirect to http", document(newer, self.fixtures.url("/bin/moved.exe")), True, "failed 23", None),
            ("over the size cap", document(newer, self.fixtures.url("/bin/big.exe")), True, "failed 27",
             {"TVLX_UPDATE_MAX_BYTES": "40000"}),
            ("plain http not allowed", document(newer, installer), True, "failed 0",
             {"TVLX_UPDATE_ALLOW_LOOPBACK_HTTP": "0"}),
            ("no public key", document(newer, installer), True, "failed 25", {"TVLX_UPDATE_PUBLIC_KEY_FILE": ""}),
        ]
        for name, text, well_formed, expected, extra in rows:
            with self.subTest(name):
                if os.path.isdir(self.download_folder()):
                    subprocess.run(["rm", "-rf", self.download_folder()], check=True, timeout=30)
                self.assertEqual(self.served_document(text), well_formed)
                self.assertEqual(self.check(extra=extra), expected)
                offered = os.listdir(self.download_folder()) if os.path.isdir(self.download_folder()) else []
                if expected.startswith("ready"):
                    self.assertEqual(sha256(target), self.sha_of(self.installer))
                    self.assertEqual(offered, ["Tavolinex_setup.exe"])
                else:
                    # Nothing unverified ever sits under an installer's name.
                    self.assertEqual([n for n in offered if not n.endswith(".dn")], [])

    def sha_of(self, data):
        path = os.path.join(self.tmp.name, "expected.bin")
        with open(path, "wb") as f:
            f.write(data)
        return sha256(path)

    def test_an_installer_already_present_is_verified_not_trusted(self):
        self.served_document(document(bump(OWN_VERSION, 1), self.fixtures.url("/bin/Tavolinex_setup.exe")))
        target = os.path.join(self.download_folder(), "Tavolinex_setup.exe")
        self.assertEqual(self.check("auto"), "ready " + target)
        self.assertEqual(self.fixtures.hits["/bin/Tavolinex_setup.exe"], 1)
        # Valid: reused without a download.
        self.assertEqual(self.check("auto"), "ready " + target)
        self.assertEqual(self.fixtures.hits["/bin/Tavolinex_setup.exe"], 1)
        # Tampered: the folder is cleared and the installer fetched again.
        with open(target, "r+b") as f:
            f.write(b"MZ tampered")
        with open(target + ".dn", "wb") as f:
            f.write(b"left from a cut download")
        self.assertEqual(self.check("auto"), "ready " + target)
        self.assertEqual(self.fixtures.hits["/bin/Tavolinex_setup.exe"], 2)
        self.assertEqual(sha256(target), self.sha_of(self.installer))
        self.assertEqual(os.listdir(self.download_folder()), ["Tavolinex_setup.exe"])

    def test_the_download_is_checked_again_against_its_signature(self):
        self.served_document(document(bump(OWN_VERSION, 1), self.fixtures.url("/bin/Tavolinex_setup.exe")))
        target = os.path.join(self.download_folder(), "Tavolinex_setup.exe")
        self.assertEqual(self.check("recheck").splitlines(), ["ready " + target, "verified refused"])

    def test_the_shut_down_aborts_a_download_in_progress(self):
        self.add_installer("/bin/slow.exe", os.urandom(100_000))
        self.fixtures.slow.add("/bin/slow.exe")
        self.served_document(document(bump(OWN_VERSION, 1), self.fixtures.url("/bin/slow.exe")))
        self.assertEqual(self.check("abort"), "failed 28")
        self.assertEqual(os.listdir(self.download_folder()), ["slow.exe.dn"])

    def test_override_file_replaces_the_address(self):
        program = os.path.join(self.tmp.name, "program")
        os.makedirs(program)
        self.served_document(document(bump(OWN_VERSION, 1), self.fixtures.url("/bin/Tavolinex_setup.exe")))
        self.fixtures.files["/other.xml"] = document(OWN_VERSION, "x").encode()
        cases = [
            ("absent", None, "ready"),
            ("empty", "", "ready"),
            ("malformed", "{", "ready"),
            ("without the key", '{"other": "x"}', "ready"),
            ("with the key", '{"tavolinex_pc_program_update_info_url": "%s"}' % self.fixtures.url("/other.xml"),
             "uptodate"),
        ]
        for name, text, expected in cases:
            with self.subTest(name):
                path = os.path.join(program, "override.json")
                if os.path.exists(path):
                    os.remove(path)
                if text is not None:
                    with open(path, "w") as f:
                        f.write(text)
                self.assertEqual(self.check().split()[0], expected)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
