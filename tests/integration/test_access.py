"""Access control: only this server's own Host, and the API only from its own page."""

import socket
import unittest

from harness import VorlenTestCase

FORBIDDEN = {"error": "Forbidden"}


class AccessControl(VorlenTestCase):
    def test_foreign_requests_are_refused_before_anything_runs(self):
        program = self.vorlen()
        own = f"127.0.0.1:{program.port}"
        cases = [
            ("/", {"Host": f"evil.example:{program.port}"}),
            ("/", {"Host": f"localhost.evil.com:{program.port}"}),
            ("/api/state", {"Host": f"127.0.0.1.nip.io:{program.port}"}),
            ("/api/state", {"Host": "127.0.0.1"}),
            ("/api/shutdown", {"Origin": "http://evil.example"}),
            ("/api/shutdown", {"Origin": "null"}),
            ("/api/shutdown", {"Origin": f"http://localhost:{program.port}"}),
            ("/api/shutdown", {"Sec-Fetch-Site": "cross-site"}),
            ("/api/shutdown", {"Sec-Fetch-Site": "same-site", "Origin": f"http://{own}"}),
        ]
        for path, headers in cases:
            with self.subTest(path=path, headers=headers):
                response = program.get(path, headers=headers)
                self.assertEqual(response.status, 403)
                self.assertEqual(response.headers["content-type"], "application/json")
                self.assertEqual(response.json(), FORBIDDEN)
        forbidden = program.wait_for_log_messages("Forbidden request: ", len(cases))
        self.assertEqual(len(forbidden), len(cases), program.output())
        self.assertIn("Request: /api/shutdown", program.log_messages())
        self.assertTrue(program.alive())

    def test_missing_host_is_refused(self):
        program = self.vorlen()
        with socket.create_connection(("127.0.0.1", program.port), timeout=30) as sock:
            sock.sendall(b"GET /api/state HTTP/1.1\r\nConnection: close\r\n\r\n")
            answer = b""
            while chunk := sock.recv(65536):
                answer += chunk
        self.assertTrue(answer.startswith(b"HTTP/1.1 403"), answer[:200])
        self.assertTrue(answer.endswith(b'{"error":"Forbidden"}'), answer[-200:])

    def test_the_page_and_command_line_clients_are_served(self):
        program = self.vorlen()
        cases = [
            ("/", {}),
            ("/api/state", {}),
            ("/api/state", {"Host": f"localhost:{program.port}"}),
            ("/api/state", {"Host": f"LOCALHOST:{program.port}", "Origin": f"http://localhost:{program.port}"}),
            ("/api/state", program.page_headers()),
            ("/api/state", {"Sec-Fetch-Site": "none"}),
            ("/", {"Origin": "http://evil.example", "Sec-Fetch-Site": "cross-site"}),
        ]
        for path, headers in cases:
            with self.subTest(path=path, headers=headers):
                if path.startswith("/api/"):
                    headers = headers | program.auth_headers()
                self.assertEqual(program.get(path, headers=headers).status, 200)
        self.assertEqual(program.shutdown(), 0)


if __name__ == "__main__":
    unittest.main()
