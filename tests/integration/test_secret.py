"""The per-run API secret: without it nothing below /api/ answers or changes, the page signs in
through the address once, and the secret lives only in private files that end with the run."""

import json
import os
import shutil
import socket
import subprocess
import unittest

from harness import WINDOWS, VorlenTestCase, skip_on_windows, wait_for_file
from test_window import STAND_IN, make_launcher, records

UNAUTHORIZED = b'{"error":"Unauthorized"}'


def raw_exchange(port: int, data: bytes, timeout: float = 30) -> bytes:
    """Sends `data` as it is and reads the answer until the server closes the connection."""
    chunks = []
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
        sock.sendall(data)
        while chunk := sock.recv(65536):
            chunks.append(chunk)
    return b"".join(chunks)


class Refusals(VorlenTestCase):
    def test_requests_without_the_right_secret_are_refused_and_change_nothing(self):
        program = self.vorlen()
        game = self.add_game(program)
        other = self.game_dir("other")
        port, secret = program.port, program.secret()
        origin = {"Origin": f"http://127.0.0.1:{port}", "Sec-Fetch-Site": "same-origin"}
        before = {path: path.read_bytes() for path in (program.data_file, program.backup_file)}
        dialogs_before = len(program.dialogs())

        wrong = "0" * 64
        credentials = {
            "none": {},
            "wrong bearer": {"Authorization": f"Bearer {wrong}"},
            "another scheme": {"Authorization": f"Basic {secret}"},
            "no scheme": {"Authorization": secret},
            "bearer with a prefix of it": {"Authorization": f"Bearer {secret[:63]}"},
            "wrong cookie": {"Cookie": f"vorlen_token_{port}={wrong}"},
            "cookie of another port": {"Cookie": f"vorlen_token_{port + 1}={secret}"},
            "two bearers, one right": {"Authorization": f"Bearer {wrong}, Bearer {secret}"},
        }
        # A read, a setting, a change of the game folder, a prefix row and the end of the program.
        changes = [
            ("GET", "/api/state", None),
            ("POST", "/api/set_config", json.dumps({"port": 1, "open_ui": "browser"})),
            ("POST", "/api/update_install_path", json.dumps(program.native(other))),
            ("GET", "/api/remove_mod/x", None),
            ("GET", "/api/shutdown", None),
        ]
        attempts = 0
        for name, headers in credentials.items():
            for method, path, body in changes:
                with self.subTest(name, path=path):
                    attempts += 1
                    response = program.request(method, path, body, origin | headers)
                    # The body is never read, so the connection must not carry another request.
                    self.assertEqual((response.status, response.headers.get("content-type"), response.body,
                                      response.headers.get("connection")),
                                     (401, "application/json", UNAUTHORIZED, "close"))
        # The secret in an API path's address is refused even beside a right header: addresses end
        # up in histories and logs.
        for method, path, body in changes:
            with self.subTest("in the address", path=path):
                attempts += 1
                response = program.request(method, f"{path}?token={secret}", body, program.page_headers())
                self.assertEqual((response.status, response.body), (401, UNAUTHORIZED))

        # The Host, Origin and Sec-Fetch-Site checks come first and keep their answer.
        forbidden = program.request("GET", "/api/shutdown", None,
                                    {"Origin": "http://evil.example", "Authorization": f"Bearer {secret}"})
        self.assertEqual(forbidden.status, 403)

        self.assertTrue(program.alive(), program.output())
        for path, content in before.items():
            self.assertEqual(path.read_bytes(), content, path.name)
        self.assertFalse(program.config_file.exists())
        self.assertEqual(len(program.dialogs()), dialogs_before)
        self.assertEqual(program.game()["install_path"], program.native(game))
        refused = program.wait_for_log_messages("Unauthorized request: ", attempts)
        self.assertEqual(len(refused), attempts, refused)
        self.assertNotIn(secret, program.output())

        # Either way of carrying the right secret is served.
        for headers in ({"Authorization": f"Bearer {secret}"}, {"Authorization": f"bearer  {secret}"},
                        {"Cookie": f"other=1; vorlen_token_{port}={secret}"}):
            with self.subTest(served=headers):
                self.assertEqual(program.request("GET", "/api/state", None, headers).status, 200)
        self.assertEqual(program.shutdown(), 0)

    def test_the_page_files_need_no_secret(self):
        program = self.vorlen()
        for path in ("/", "/index.html", "/build/bundle.js", "/favicon.png"):
            with self.subTest(path):
                self.assertEqual(program.get(path).status, 200)


class SecretFile(VorlenTestCase):
    def test_each_run_has_its_own_private_secret_that_ends_with_it(self):
        workdir = self.tmp / "shared"
        secrets = []
        for run in range(2):
            with self.subTest(run=run):
                program = self.vorlen(workdir=workdir)
                text = program.secret_file.read_text()
                self.assertRegex(text, r"^[0-9a-f]{64}\n$")
                if not WINDOWS:
                    self.assertEqual(os.stat(program.secret_file).st_mode & 0o777, 0o600)
                    self.assertEqual([p.name for p in program.data_dir.iterdir() if ".tmp" in p.name], [])
                secrets.append(text.strip())
                self.assertEqual(program.state()["games"], {})
                self.assertEqual(program.shutdown(), 0)
                self.assertFalse(program.secret_file.exists(), "the secret outlived the run")
                self.assertNotIn(text.strip(), program.log_text())
        self.assertNotEqual(secrets[0], secrets[1])

    def test_a_killed_run_leaves_a_secret_that_the_next_one_replaces(self):
        workdir = self.tmp / "shared"
        first = self.vorlen(workdir=workdir)
        old = first.secret()
        first.kill()
        second = self.vorlen(workdir=workdir)
        self.assertNotEqual(second.secret(), old)
        self.assertEqual(second.request("GET", "/api/state", None, {"Authorization": f"Bearer {old}"}).status, 401)
        self.assertEqual(second.api("state").status, 200)

    def test_a_data_folder_that_cannot_hold_it_sends_it_to_the_runtime_folder(self):
        if os.geteuid() != 0 or not shutil.which("chattr"):
            self.skipTest("chattr +i needs root")
        program = self.vorlen(start=False)
        program.data_dir.mkdir(parents=True)
        if subprocess.run(["chattr", "+i", str(program.data_dir)], capture_output=True).returncode != 0:
            self.skipTest("chattr +i does not work here")
        self.addCleanup(subprocess.run, ["chattr", "-i", str(program.data_dir)])
        program.start()
        fallback = program.runtime_dir / "vorlen" / "vorlen.token"
        self.assertEqual(program.secret_file, fallback)
        if not WINDOWS:  # Windows: the user's temporary folder, and an ACL instead of modes
            self.assertEqual(os.stat(fallback).st_mode & 0o777, 0o600)
            self.assertEqual(os.stat(fallback.parent).st_mode & 0o777, 0o700)
        self.assertEqual(program.api("state").status, 200)
        self.assertEqual(program.shutdown(), 0)
        self.assertFalse(fallback.exists())


class SignIn(VorlenTestCase):
    def test_the_address_with_the_secret_signs_the_page_in_once(self):
        program = self.vorlen()
        port, secret = program.port, program.secret()
        # With no window to open, the log names the file that opens the page signed in.
        self.assertIn(f"To see the page, open {program.open_page_url()} in a browser", program.log_messages())
        self.assertIn(f'url=http://127.0.0.1:{port}/?token={secret}"', program.open_page.read_text())
        if not WINDOWS:
            self.assertEqual(os.stat(program.open_page).st_mode & 0o777, 0o600)

        wrong = program.get("/?token=" + "1" * 64)
        self.assertEqual(wrong.status, 200)
        self.assertIn(b"<html", wrong.body.lower())
        self.assertNotIn("set-cookie", wrong.headers)
        self.assertEqual(program.wait_for_log_messages("Unauthorized request: ", 1),
                         ["Unauthorized request: wrong secret in the address"])
        self.assertTrue(program.open_page.exists(), "a wrong secret signed the page in")

        signed = program.get("/?token=" + secret)
        self.assertEqual((signed.status, signed.headers.get("location"), signed.headers.get("set-cookie")),
                         (303, "/", f"vorlen_token_{port}={secret}; Path=/; HttpOnly; SameSite=Strict"))
        self.assertFalse(program.open_page.exists(), "the open page outlived the sign-in")
        cookie = signed.headers["set-cookie"].split(";")[0]
        self.assertEqual(program.request("GET", "/api/state", None, {"Cookie": cookie}).status, 200)
        messages = program.log_messages()
        self.assertNotIn(secret, program.output())
        self.assertNotIn(secret, program.api("troubleshooting").text)
        self.assertIn("Request: /", messages)

    @skip_on_windows("snap and Flatpak are Linux sandboxes")
    def test_a_sandboxed_browser_gets_the_file_where_it_can_read_it(self):
        # A snap browser sees only the non-hidden part of the home: the file goes there.
        bin_dir = self.tmp / "bin"
        make_launcher(bin_dir, "xdg-open", STAND_IN)
        snap_chromium = bin_dir / "chromium-wrapper"
        snap_chromium.write_text(f'#!/bin/sh\n# as distributions ship it: exec /snap/bin/chromium "$@"\n'
                                 f'exec "{bin_dir / "xdg-open"}" "$@"\n')
        snap_chromium.chmod(0o755)
        for mode in ("browser", "chromium"):
            with self.subTest(mode):
                record = self.tmp / f"{mode}.jsonl"
                program = self.vorlen(start=False, args=["--ui", mode], env={
                    "PATH": f"{bin_dir}:/usr/bin:/bin", "STAND_IN_RECORD": str(record),
                    "VORLEN_BROWSER": str(snap_chromium) if mode == "chromium" else None})
                applications = program.data_home / "applications"
                applications.mkdir(parents=True)
                (applications / "firefox_firefox.desktop").write_text(
                    "[Desktop Entry]\nName=Firefox\nExec=env BAMF_DESKTOP_FILE_HINT=x /snap/bin/firefox %u\n")
                (program.config_home / "mimeapps.list").write_text(
                    "[Default Applications]\nx-scheme-handler/http=firefox_firefox.desktop;\n")
                program.start()
                wait_for_file(record)
                [opened] = records(record)
                page = program.home / "vorlen-open.html"
                target = opened["argv"][0].removeprefix("--app=")
                self.assertEqual(target, page.as_uri())
                self.assertEqual((opened["file_mode"], opened["sign_in_status"], opened["state_status"]),
                                 (0o600, 303, 200))
                self.assertFalse(page.exists(), "the open page outlived the sign-in")
                self.assertFalse(program.open_page.exists())
                if mode == "browser":
                    self.assertEqual(program.shutdown(), 0)


class BodilessPost(VorlenTestCase):
    def test_a_post_without_a_length_has_an_empty_body(self):
        program = self.vorlen()
        head = (f"Host: 127.0.0.1:{program.port}\r\nAuthorization: Bearer {program.secret()}\r\n").encode()
        answer = raw_exchange(program.port, b"POST /api/state HTTP/1.1\r\n" + head + b"Connection: close\r\n\r\n")
        self.assertTrue(answer.startswith(b"HTTP/1.1 200"), answer[:200])
        self.assertEqual(json.loads(answer.split(b"\r\n\r\n", 1)[1])["games"], {})
        # Two on one connection: the first takes nothing of the second as its body.
        game = self.game_dir()
        body = json.dumps(program.native(game)).encode()
        answer = raw_exchange(program.port, b"POST /api/state HTTP/1.1\r\n" + head + b"\r\n"
                              + b"POST /api/add_game HTTP/1.1\r\n" + head
                              + b"Connection: close\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        self.assertEqual(answer.count(b"HTTP/1.1 "), 2, answer)
        self.assertTrue(answer.endswith(b"true"), answer[-200:])
        self.assertEqual(program.game()["install_path"], program.native(game))
        if shutil.which("curl"):
            curl = subprocess.run(["curl", "-sS", "-X", "POST", "-o", "/dev/null", "-w", "%{http_code}",
                                   "-H", f"Authorization: Bearer {program.secret()}",
                                   f"http://127.0.0.1:{program.port}/api/shutdown"],
                                  capture_output=True, text=True, timeout=30)
            self.assertEqual(curl.stdout, "204", curl.stderr)
        else:
            answer = raw_exchange(program.port, b"POST /api/shutdown HTTP/1.1\r\n" + head + b"\r\n")
            self.assertTrue(answer.startswith(b"HTTP/1.1 204"), answer[:200])
        self.assertEqual(program.wait(), 0)


if __name__ == "__main__":
    unittest.main()
