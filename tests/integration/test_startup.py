"""Start and end of a run: files written, notices, the command line, the port."""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import time
import unittest

from harness import VorlenTestCase, closed_port, meta_document, wait_for_file, WINDOWS
from test_window import set_registry

USAGE = "Invalid arguments. Usage: vorlen [--ui chromium|browser|none] [--launch [--profile NAME]] [--help]"

NOTICES = [
    {"id": "welcome", "message": "Hello", "icon": "Info"},
    {"id": "sticky", "message": "Every time", "icon": "Warning", "show_always": True},
    {"id": "future", "message": "Not for us", "icon": "Error", "version": ">=0.2.0"},
    {"id": "welcome", "message": "Duplicate", "icon": "Error"},
    {"id": "ours", "message": "For 0.1", "icon": "Question", "version": "^0.1.0"},
]


def fake_xdg_open(folder, record):
    """An xdg-open on PATH that records its arguments."""
    folder.mkdir(parents=True, exist_ok=True)
    script = folder / "xdg-open"
    script.write_text(f'#!/bin/sh\nprintf "%s\\n" "$@" >> "{record}"\n')
    script.chmod(0o755)
    return folder


class Startup(VorlenTestCase):
    def test_first_and_second_start(self):
        self.repo.put_meta(meta_document(messages=NOTICES))
        workdir = self.tmp / "home-of-both-runs"

        first = self.vorlen(workdir=workdir)
        # The notices came with the fetch after the start, and their ids were saved at once.
        self.assertEqual(sorted(first.read_state()["shown_messages"]), ["ours", "sticky", "welcome"])
        self.assertEqual(first.shutdown(), 0)
        log = first.log_messages()
        self.assertIn(f"Using data file at: '{first.native(first.data_file)}'", log)
        self.assertIn("No data.json found", log)
        self.assertIn(f"Started server on localhost:{first.port}", log)
        shown = [(m["title"], m["text"], m["icon"], m["buttons"]) for m in first.messages()]
        self.assertEqual(shown, [("welcome", "Hello", "info", "ok"),
                                 ("sticky", "Every time", "warning", "ok"),
                                 ("ours", "For 0.1", "question", "ok")])
        first_state = first.data_file.read_text()
        self.assertEqual(sorted(json.loads(first_state)["shown_messages"]), ["ours", "sticky", "welcome"])
        self.assertTrue(first.config_file.exists())

        second = self.vorlen(workdir=workdir)
        # Startup's own save has happened before the port is announced.
        self.assertEqual(second.backup_file.read_text(), first_state)
        self.assertNotIn("No data.json found", second.log_messages())
        self.assertEqual([m["title"] for m in second.messages()],
                         ["welcome", "sticky", "ours", "sticky"])
        self.assertEqual(second.shutdown(), 0)

    def test_invalid_command_lines_end_before_anything_is_written(self):
        for args in (["--ui"], ["--ui", "CHROMIUM"], ["--ui", ""], ["x", "--ui", "Browser", "--ui", "none"]):
            with self.subTest(args=args):
                program = self.vorlen(start=False, args=args)
                self.assertEqual(program.run(), 255)
                self.assertEqual([(m["title"], m["text"]) for m in program.messages()], [("Error", USAGE)])
                self.assertFalse(program.data_file.exists())
                self.assertFalse(program.config_file.exists())
                self.assertNotIn("Started server", program.stdout)

    def test_first_ui_pair_wins_and_is_stored(self):
        record = self.tmp / "opened.txt"
        bin_dir = fake_xdg_open(self.tmp / "bin", record)
        program = self.vorlen(start=False, args=["extra", "--ui", "browser", "--ui", "none"],
                              env={"PATH": f"{bin_dir}:/usr/bin:/bin"})
        program.write_config({"open_ui": "chromium"})
        if WINDOWS:
            # As on Windows, a page file opens in the browser (wine's hands it to xdg-open).
            set_registry(program, "add", r"HKCR\.html", "/ve", "/d", "htmlfile")
        program.start()
        program.wait_for_output("Started server")
        wait_for_file(record)
        secret = program.secret()
        self.assertEqual(program.shutdown(), 0)
        self.assertNotIn(secret, record.read_text())
        if not WINDOWS:  # wine hands xdg-open an address of its own making
            self.assertEqual(record.read_text(), program.open_page_url() + "\n")
        self.assertEqual(json.loads(program.config_file.read_text())["open_ui"], "browser")

    def test_configured_port_is_used_and_a_busy_one_is_fatal(self):
        port = closed_port()
        program = self.vorlen(start=False)
        program.write_config({"port": port})
        program.start()
        self.assertEqual(program.port, port)
        self.assertEqual(program.state()["games"], {})

        busy = self.vorlen(start=False)
        busy.write_config({"port": port})
        self.assertEqual(busy.run(), 255)
        [box] = busy.messages()
        self.assertEqual(box["title"], "Startup Error on Server::new()")
        self.assertTrue(box["text"].startswith("Startup Error on Server::new():\n\n"), box)
        self.assertEqual(program.shutdown(), 0)

    def test_unusable_known_folders_are_fatal(self):
        for variable, context in (("XDG_DATA_HOME", "Startup error: Failed to get data directory"),
                                  ("XDG_CONFIG_HOME", "Startup error: Failed to get config directory")):
            with self.subTest(variable=variable):
                blocker = self.tmp / f"{variable}-is-a-file"
                blocker.write_text("not a folder")
                program = self.vorlen(start=False, env={variable: str(blocker)})
                if WINDOWS:  # the known folder of the wine prefix itself is the file
                    folder = program.data_home if variable == "XDG_DATA_HOME" else program.config_home
                    shutil.rmtree(folder)
                    folder.write_text("not a folder")
                self.assertEqual(program.run(), 255)
                [box] = program.messages()
                self.assertEqual(box["title"], context)
                self.assertNotIn("Started server", program.stdout)

    def test_a_closed_terminal_output_loses_only_its_lines(self):
        # Started from a pipe whose reader has gone (a closed launcher, `vorlen | head`): every
        # terminal line fails to write, and the program must go on with the log file alone.
        program = self.vorlen(start=False)
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            process = subprocess.Popen(program.command(), env=program.env,
                                       cwd=program.cwd, stdin=subprocess.DEVNULL, stdout=write_end,
                                       stderr=write_end, start_new_session=True)
        finally:
            os.close(write_end)
        self.addCleanup(process.wait, 10)
        self.addCleanup(lambda: process.poll() is None and os.killpg(process.pid, signal.SIGKILL))
        deadline = time.monotonic() + 30
        while not (found := re.search(r"Started server on localhost:(\d+)", program.log_text())):
            self.assertIsNone(process.poll(), "vorlen ended: " + program.log_text())
            self.assertLess(time.monotonic(), deadline, program.log_text())
            time.sleep(0.05)
        program.port = int(found.group(1))
        self.assertEqual(program.api("shutdown").status, 204)
        self.assertEqual(process.wait(30), 0)
        self.assertIn("Server stopped.", program.log_text())

    def test_unreachable_metadata_still_starts(self):
        program = self.vorlen(meta_host=f"https://127.0.0.1:{closed_port()}")
        self.assertEqual(program.api("metadata").json(), None)
        self.assertEqual(program.messages(), [])
        self.assertEqual(program.shutdown(), 0)


if __name__ == "__main__":
    unittest.main()
