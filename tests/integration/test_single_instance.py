"""One vorlen per data folder: a second start opens the running one's page and ends; a lock left
by a killed process never blocks a start; a damaged port file is reported, never followed."""

import http.server
import threading
import unittest

import fixtures_mods as fx
import harness
from test_window import set_registry

UNREACHABLE = "vorlen is already running for this data folder, but it could not be reached: "


class SingleInstance(harness.VorlenTestCase):
    def test_a_second_start_opens_the_running_one_and_changes_nothing(self):
        workdir = self.tmp / "shared"
        first = self.vorlen(workdir=workdir, start=False)
        if harness.WINDOWS:
            # As on Windows, a page file opens in the browser (wine's hands it to xdg-open).
            set_registry(first, "add", r"HKCR\.html", "/ve", "/d", "htmlfile")
        first.start()
        self.add_game(first)
        lock, port_file = first.data_dir / "vorlen.lock", first.data_dir / "vorlen.port"
        self.assertTrue(lock.exists())
        self.assertEqual(port_file.read_text().strip(), str(first.port))
        state, backup = first.data_file.read_bytes(), first.backup_file.read_bytes()
        url = f"http://127.0.0.1:{first.port}/"

        record = self.tmp / "opened.jsonl"
        opener = fx.stand_in_file_manager(self.tmp / "bin", record)
        for mode in ("browser", "none"):
            with self.subTest(mode):
                second = self.vorlen(workdir=workdir, start=False, args=["--ui", mode], env=opener)
                self.assertEqual(second.run(), 0, second.output())
                self.assertIn(f"vorlen is already running for this data folder; its page is {url}",
                              [m for m in second.log_messages()])
                self.assertNotIn("Started server", second.stdout)
        # The page opens through the private file, so the secret is on no command line.
        [opened] = fx.recorded_calls(record, 1)
        self.assertNotIn(first.secret(), " ".join(opened))
        if not harness.WINDOWS:  # wine hands xdg-open an address of its own making
            self.assertEqual(opened, [first.open_page_url()])
        self.assertIn(f'url={url}?token={first.secret()}"', first.open_page.read_text())

        self.assertTrue(first.alive())
        self.assertEqual(first.data_file.read_bytes(), state)
        self.assertEqual(first.backup_file.read_bytes(), backup)
        self.assertIn(f"Started server on localhost:{first.port}", first.log_text())
        self.assertEqual(first.game()["install_path"], first.native(self.tmp / "game"))
        self.assertEqual(first.shutdown(), 0)
        self.assertFalse(port_file.exists())
        self.assertFalse(first.open_page.exists())

    def test_a_killed_instance_never_blocks_the_next_start(self):
        workdir = self.tmp / "shared"
        first = self.vorlen(workdir=workdir)
        self.add_game(first)
        first.kill()
        port_file = first.data_dir / "vorlen.port"
        self.assertEqual(port_file.read_text().strip(), str(first.port))

        second = self.vorlen(workdir=workdir)
        self.assertEqual(port_file.read_text().strip(), str(second.port))
        self.assertEqual(second.game()["install_path"], second.native(self.tmp / "game"))
        self.assertEqual(second.shutdown(), 0)

    def test_a_damaged_port_file_is_reported_and_no_other_page_opens(self):
        workdir = self.tmp / "shared"
        first = self.vorlen(workdir=workdir)
        port_file = first.data_dir / "vorlen.port"
        # Another program on this machine: it answers every request with a page of its own.
        other = http.server.ThreadingHTTPServer(("127.0.0.1", 0), OtherProgram)
        threading.Thread(target=other.serve_forever, daemon=True).start()
        self.addCleanup(other.server_close)
        self.addCleanup(other.shutdown)
        cases = [
            ("empty", "", "holds no port"),
            ("garbage", "\x00port: eighty\n", "holds no port"),
            ("missing", None, "is missing"),
            ("another program's port", f"{other.server_address[1]}\n", "does not answer as vorlen"),
        ]
        record = self.tmp / "opened.jsonl"
        opener = fx.stand_in_file_manager(self.tmp / "bin", record)
        for name, content, reason in cases:
            with self.subTest(name):
                if content is None:
                    port_file.unlink(missing_ok=True)
                else:
                    port_file.write_text(content)
                second = self.vorlen(workdir=workdir, start=False, args=["--ui", "browser"], env=opener)
                second.dialog_log.unlink(missing_ok=True)
                self.assertEqual(second.run(), 0, second.output())
                [box] = second.messages()
                self.assertEqual((box["title"], box["icon"]), ("vorlen is already running", "warning"))
                self.assertTrue(box["text"].startswith(UNREACHABLE), box)
                self.assertIn(reason, box["text"])
                self.assertIn(first.native(first.log_file), box["text"])
                self.assertIn("[WARN] " + box["text"], second.stdout + second.stderr)
                self.assertNotIn(first.secret(), box["text"])
        # --launch hands the secret only to a port that answered as vorlen.
        port_file.write_text(f"{other.server_address[1]}\n")
        launcher = self.vorlen(workdir=workdir, start=False, args=["--launch"])
        self.assertEqual(launcher.run(), 1, launcher.output())
        self.assertIn("could not be reached", launcher.stdout + launcher.stderr)
        self.assertEqual(fx.recorded_calls(record, 0), [])
        self.assertTrue(getattr(other, "heard", []), "the other program was never asked")
        self.assertFalse([h for h in other.heard if first.secret() in h], "the secret went to another program")
        self.assertTrue(first.alive())


class OtherProgram(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.server.heard = getattr(self.server, "heard", []) + [self.path + "\n" + str(self.headers)]
        body = b"<h1>Someone else's page</h1>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_POST = do_GET

    def log_message(self, *args):
        pass


if __name__ == "__main__":
    unittest.main()
