"""The HTTP server: embedded files, fixed responses, odd requests, methods."""

import socket
import threading
import time
import unittest

from harness import GAME_ID, GAMES_PATH, ROOT, VorlenTestCase, send_bytes

WEB = ROOT / "web"
NOT_FOUND = b"<h1>Not found</h1>"
HTML = "text/html; charset=utf8"


def raw_request(port: int, data: bytes, timeout: float = 30) -> bytes:
    """Sends bytes as they are and reads until the server closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
        sock.sendall(data)
        chunks = []
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            chunks.append(chunk)
    return b"".join(chunks)


class EmbeddedFiles(VorlenTestCase):
    @classmethod
    def setUpClass(cls):
        cls.index = (WEB / "index.html").read_bytes()
        cls.bundle = (WEB / "build" / "bundle.js").read_bytes()
        cls.map = (WEB / "build" / "bundle.js.map").read_bytes()
        cls.css = (WEB / "build" / "bundle.css").read_bytes()
        cls.normalize = (WEB / "node_modules" / "normalize.css" / "normalize.css").read_bytes()
        cls.favicon = (WEB.parent / "assets" / "favicon.png").read_bytes()

    def test_fixed_responses(self):
        program = self.vorlen()
        cases = [
            ("GET", "/", 200, "text/html", self.index),
            ("GET", "/index.html", 200, "text/html", self.index),
            ("GET", "/?x=1", 200, "text/html", self.index),
            ("GET", "/Index.html", 404, HTML, NOT_FOUND),
            ("GET", "/favicon.png", 200, "image/png", self.favicon),
            ("GET", "/favicon.ico", 404, HTML, NOT_FOUND),
            ("GET", "/build/bundle.js", 200, "application/javascript", self.bundle),
            ("GET", "/build%5Cbundle.js", 200, "application/javascript", self.bundle),
            ("GET", "/build/bundle.js.map", 200, "text/plain", self.map),
            ("GET", "/build/bundle.css", 200, "text/css", self.css),
            ("POST", "/normalize.css", 200, "text/css", self.normalize),
            ("DELETE", "/normalize.css", 200, "text/css", self.normalize),
            ("GET", "/api", 404, HTML, NOT_FOUND),
            ("GET", "/ap", 404, HTML, NOT_FOUND),
            ("GET", "/build/", 404, HTML, NOT_FOUND),
            ("GET", "/%", 404, HTML, NOT_FOUND),
            ("GET", "/%ff%fe", 404, HTML, NOT_FOUND),
            ("GET", "/" + "a" * 4000, 404, HTML, NOT_FOUND),
        ]
        for method, path, status, content_type, body in cases:
            with self.subTest(method=method, path=path[:40]):
                response = program.request(method, path)
                self.assertEqual(response.status, status)
                self.assertEqual(response.headers.get("content-type"), content_type)
                self.assertEqual(response.body, body)

    def test_api_prefix_is_tested_after_decoding(self):
        program = self.vorlen()
        cases = [
            ("/api/", {"error": "Invalid API endpoint: "}),
            ("/api/STATE", {"error": "Invalid API endpoint: STATE"}),
            ("/%61pi/nothing", {"error": "Invalid API endpoint: nothing"}),
            ("/api/%22quoted%22%0Aline", {"error": 'Invalid API endpoint: "quoted"\nline'}),
            ("/api/%ff", {"error": "Invalid API endpoint: \ufffd"}),
        ]
        for path, expected in cases:
            with self.subTest(path=path):
                response = program.get(path, headers=program.auth_headers())
                self.assertEqual(response.status, 200)
                self.assertEqual(response.headers.get("content-type"), "application/json")
                self.assertEqual(response.json(), expected)
        program.wait_for_output('Request: /api/"quoted"\nline')

    def test_log_shows_the_decoded_path_without_query(self):
        program = self.vorlen()
        program.get("/?secret=1")
        program.get("/build%5Cbundle.js")
        program.api("state?x=1")
        program.wait_for_output("Request: /api/state")
        messages = program.log_messages()
        self.assertIn("Request: /", messages)
        self.assertIn("Request: /build\\bundle.js", messages)
        self.assertIn("Request: /api/state", messages)
        self.assertFalse([m for m in messages if "secret" in m])

    def test_every_known_method_reaches_the_same_endpoint(self):
        program = self.vorlen()
        expected = program.state()
        for method in ("GET", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"):
            with self.subTest(method=method):
                response = program.request(method, "/api/state", body="",
                                           headers=program.page_headers())
                self.assertEqual(response.status, 200)
                self.assertEqual(response.json(), expected)
        head = program.request("HEAD", "/")
        self.assertEqual(head.status, 200)
        self.assertEqual(head.body, b"")

    def test_unknown_methods_get_the_servers_own_400(self):
        program = self.vorlen()
        answer = raw_request(program.port, f"FROB / HTTP/1.1\r\nHost: 127.0.0.1:{program.port}\r\n"
                                           "Connection: close\r\n\r\n".encode())
        self.assertTrue(answer.startswith(b"HTTP/1.1 400"), answer[:100])
        self.assertTrue(program.alive())
        self.assertEqual(program.state()["games"], {})

    def test_odd_bodies_fail_cleanly_and_the_server_goes_on(self):
        program = self.vorlen()
        cases = [
            ("add_game", b"not json"),
            ("add_game", b'{"a":1,"a":2}'),
            ("set_config", b'{"port":1,"port":2}'),
            ("add_game", b'"\xff\xfe"' + b"x"),
            ("set_config", b"[" * 100000),
        ]
        for endpoint, body in cases:
            with self.subTest(endpoint=endpoint, body=body[:20]):
                response = program.request("POST", "/api/" + endpoint, body=body,
                                           headers=program.page_headers())
                self.assertEqual(response.status, 200)
                self.assertTrue(response.json()["error"].startswith("Failed to parse request body: "))
        huge = program.request("POST", "/api/add_game", body=b'"' + b"x" * (32 * 1024 * 1024) + b'"',
                               headers=program.page_headers())
        self.assertEqual(huge.status, 413)
        self.assertEqual(program.state()["games"], {})
        self.assertFalse(program.config_file.exists())

    def test_files_are_served_while_an_api_request_holds_the_app(self):
        released = threading.Event()

        def slow_game_file(handler):
            released.wait(60)
            send_bytes(handler, b'{"mods":[]}', 200, "application/json")

        self.repo.route(GAMES_PATH + GAME_ID + ".json", slow_game_file)
        program = self.vorlen()
        # Idle keep-alive connections, as a browser holds them, must not starve anyone either.
        # With a small fixed pool, each of them would hold a worker for the read timeout.
        idle = [socket.create_connection(("127.0.0.1", program.port), timeout=30) for _ in range(100)]
        adding = threading.Thread(target=self.add_game, args=(program,))
        adding.start()
        try:
            deadline = time.monotonic() + 30
            while not self.repo.requested(GAMES_PATH + GAME_ID + ".json"):
                self.assertLess(time.monotonic(), deadline, program.output())
                time.sleep(0.05)
            response = program.get("/index.html", timeout=20)
            self.assertEqual(response.status, 200)
        finally:
            released.set()
            adding.join(60)
            for sock in idle:
                sock.close()
        self.assertEqual(program.state()["selected_game"], GAME_ID)

    def test_shutdown_ends_with_status_0_and_writes_both_files(self):
        program = self.vorlen()
        idle = socket.create_connection(("127.0.0.1", program.port), timeout=30)
        try:
            self.assertEqual(program.shutdown(), 0)
        finally:
            idle.close()
        self.assertIn("Server stopped.", program.log_messages())
        self.assertEqual(program.read_state(), {"selected_game": None, "games": {}, "shown_messages": []})
        self.assertEqual(program.config_file.read_text(),
                         '{"dark_mode":"system","show_dev_mods":false,"port":0,'
                         '"check_for_updates":true,"open_ui":"none"}')


if __name__ == "__main__":
    unittest.main()
