"""Hostile pages and malformed HTTP against the real program: refused before anything changes,
and the server goes on answering everyone else."""

import json
import shutil
import socket
import subprocess
import threading
import time
import unittest

from harness import BEPINEX_PATH, GAME_ID, VorlenTestCase, closed_port

FORBIDDEN = b'{"error":"Forbidden"}'


def raw_exchange(port: int, data: bytes, timeout: float = 30, half_close: bool = False) -> bytes:
    """Sends `data` as it is and reads until the server closes (or the timeout)."""
    chunks = []
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
        try:
            # The server may hang up before it has read everything (a head over its limit).
            sock.sendall(data)
            if half_close:
                sock.shutdown(socket.SHUT_WR)
            while chunk := sock.recv(65536):
                chunks.append(chunk)
        except OSError:  # reset, broken pipe, not connected, or the timeout
            pass
    return b"".join(chunks)


class HostilePages(VorlenTestCase):
    def test_refused_requests_change_nothing(self):
        program = self.vorlen()
        game = self.add_game(program)
        other = self.game_dir("other")
        self.assertEqual(program.post_json("set_config", {"dark_mode": "dark"}).json(), True)
        port = program.port
        own = f"127.0.0.1:{port}"
        before = {path: path.read_bytes()
                  for path in (program.data_file, program.backup_file, program.config_file)}
        dialogs_before = len(program.dialogs())

        other_port = closed_port()
        refused_headers = [
            {"Host": f"evil.example:{port}"},
            {"Host": f"127.0.0.1.nip.io:{port}"},
            {"Host": f"localhost.evil.com:{port}"},
            {"Host": f"127.0.0.1:{port}.evil.com"},
            {"Host": f"127.0.0.1:{other_port}"},
            {"Origin": "null"},
            {"Origin": f"http://localhost:{other_port}"},
            {"Origin": f"http://127.0.0.1:{port}.evil.com"},
            {"Origin": f"https://{own}"},
            {"Origin": "http://evil.example", "Sec-Fetch-Site": "cross-site"},
            {"Sec-Fetch-Site": "cross-site"},
            {"Origin": f"http://{own}", "Sec-Fetch-Site": "same-site"},
        ]
        # Each would change the setup, the settings, download into the game or end the program.
        changes = [
            ("POST", "/api/set_config", json.dumps({"port": 1, "open_ui": "browser"})),
            ("POST", "/api/update_install_path", json.dumps(program.native(other))),
            ("GET", "/api/toggle_modloader_installed", None),
            ("GET", "/api/remove_mod/x", None),
            ("GET", "/api/shutdown", None),
        ]
        attempts = 0
        for headers in refused_headers:
            for method, path, body in changes:
                with self.subTest(headers=headers, path=path):
                    attempts += 1
                    response = program.request(method, path, body, headers)
                    self.assertEqual(response.status, 403)
                    self.assertEqual(response.headers.get("content-type"), "application/json")
                    self.assertEqual(response.body, FORBIDDEN)

        # Without any Host, and with two of them (the own one first), straight over a socket.
        body = json.dumps(program.native(other)).encode()
        for host_lines in (b"", f"Host: {own}\r\nHost: evil.example:{port}\r\n".encode()):
            with self.subTest(host_lines=host_lines):
                attempts += 1
                answer = raw_exchange(port, b"POST /api/update_install_path HTTP/1.1\r\n" + host_lines
                                      + b"Connection: close\r\nContent-Length: %d\r\n\r\n" % len(body)
                                      + body)
                self.assertTrue(answer.startswith(b"HTTP/1.1 403"), answer[:200])
                self.assertTrue(answer.endswith(FORBIDDEN), answer[-200:])

        self.assertTrue(program.alive(), program.output())
        for path, content in before.items():
            self.assertEqual(path.read_bytes(), content, path.name)
        self.assertEqual(len(program.dialogs()), dialogs_before)
        self.assertEqual(self.repo.requested(BEPINEX_PATH), 0)
        self.assertEqual(program.state()["games"][GAME_ID]["install_path"], program.native(game))
        forbidden = program.wait_for_log_messages("Forbidden request: ", attempts)
        self.assertEqual(len(forbidden), attempts, forbidden)

        # The page itself, any spelling of its own host, and curl without Origin still get through.
        response = program.request("POST", "/api/update_install_path", json.dumps(program.native(other)),
                                   {"Host": f"LOCALHOST:{port}", "Origin": f"http://LocalHost:{port}",
                                    "Sec-Fetch-Site": "same-origin", **program.auth_headers()})
        self.assertEqual(response.json(), True)
        self.assertEqual(program.read_state()["games"][GAME_ID]["install_path"], program.native(other))
        self.assertEqual(program.post_json("set_config", {"dark_mode": "light"}).json(), True)
        self.assertIn('"dark_mode":"light"', program.config_file.read_text())
        if shutil.which("curl"):
            curl = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}",
                                   "-H", f"Authorization: Bearer {program.secret()}",
                                   f"http://{own}/api/shutdown"],
                                  capture_output=True, text=True, timeout=30)
            self.assertEqual(curl.stdout, "204", curl.stderr)
            self.assertEqual(program.wait(), 0)
        else:
            self.assertEqual(program.shutdown(), 0)


class MalformedHttp(VorlenTestCase):
    def test_garbage_is_refused_and_the_next_client_is_served(self):
        program = self.vorlen()
        host = f"Host: 127.0.0.1:{program.port}\r\n".encode()
        cases = [
            b"\x00\xff\xfe\r\n\r\n",
            b"GET\r\n\r\n",
            b"GET / HTTP/9.9\r\n" + host + b"\r\n",
            b"GET /" + b"a" * 100_000 + b" HTTP/1.1\r\n" + host + b"\r\n",
            b"GET / HTTP/1.1\r\n" + host + b"X: " + b"a" * 100_000 + b"\r\n\r\n",
            b"GET / HTTP/1.1\r\n" + host + b"no colon here\r\n\r\n",
            b"POST /api/set_config HTTP/1.1\r\n" + host + b"Content-Length: x\r\n\r\n{}",
            b"POST /api/set_config HTTP/1.1\r\n" + host
            + b"Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n",
        ]
        for data in cases:
            with self.subTest(data=data[:40]):
                answer = raw_exchange(program.port, data)
                self.assertFalse(answer.startswith(b"HTTP/1.1 2"), answer[:200])
                self.assertEqual(program.state()["games"], {})
        self.assertFalse(program.config_file.exists())
        self.assertEqual(program.shutdown(), 0)

    def test_endless_heads_and_bodies_are_cut_off(self):
        program = self.vorlen()
        host = f"Host: 127.0.0.1:{program.port}\r\n".encode()
        header_lines = b"".join(b"X-%d: %s\r\n" % (i, b"v" * 50) for i in range(1000))
        chunks = (b"10000\r\n" + b"x" * 0x10000 + b"\r\n") * 16
        cases = [
            ("header block", b"GET / HTTP/1.1\r\n" + host, header_lines),
            ("request line", b"GET /", b"a" * 65536),
            ("chunked body", b"POST /api/set_config HTTP/1.1\r\n" + host
             + b"Transfer-Encoding: chunked\r\n\r\n", chunks),
        ]
        limit = 64 * 1024 * 1024  # what the program would hold in memory if it kept reading
        for name, start, more in cases:
            with self.subTest(name):
                sent = 0
                with socket.create_connection(("127.0.0.1", program.port), timeout=30) as sock:
                    try:
                        sock.sendall(start)
                        while sent < limit:
                            sock.sendall(more)
                            sent += len(more)
                    except (BrokenPipeError, ConnectionResetError):
                        pass
                self.assertLess(sent, limit, "the program kept reading")
                self.assertEqual(program.get("/").status, 200)
        self.assertFalse(program.config_file.exists())
        self.assertEqual(program.shutdown(), 0)

    def test_stalled_and_idle_connections_hold_up_no_one(self):
        program = self.vorlen()
        port = program.port
        host = f"Host: 127.0.0.1:{port}\r\n".encode()
        stalled = []
        try:
            # A header block that never ends, and bodies shorter than they claim: one left
            # hanging, one cut off by the client.
            for data in (b"GET / HTTP/1.1\r\n" + host + b"X-Never: ends",
                         b"POST /api/set_config HTTP/1.1\r\n" + host
                         + b'Content-Length: 100\r\n\r\n{"port":1'):
                sock = socket.create_connection(("127.0.0.1", port), timeout=30)
                sock.sendall(data)
                stalled.append(sock)
            cut = threading.Thread(target=raw_exchange, args=(
                port, b"POST /api/set_config HTTP/1.1\r\n" + host + b'Content-Length: 100\r\n\r\n{"port":1'),
                kwargs={"half_close": True})
            cut.start()
            stalled += [socket.create_connection(("127.0.0.1", port), timeout=30) for _ in range(1000)]

            for _ in range(3):
                self.assertEqual(program.get("/", timeout=20).status, 200)
                self.assertEqual(program.state()["games"], {})
            cut.join(30)
        finally:
            for sock in stalled:
                sock.close()
        self.assertTrue(program.alive(), program.output())
        # No handler ever ran on half a body.
        self.assertFalse(program.config_file.exists())
        self.assertEqual(program.shutdown(), 0)


if __name__ == "__main__":
    unittest.main()
