"""Opening the front end: the Chromium app window, the default browser, and their failures."""

import json
import os
import sys
import unittest
from pathlib import Path

from harness import HERE, VorlenTestCase, wait_for_file

STAND_IN = HERE / "stand_in_browser.py"
HEADLESS = HERE / "headless_chromium.py"
CHROMIUM = Path("/usr/bin/chromium")
LAUNCHER_CONTEXT = "Startup Error on WindowLauncher::run"


def make_launcher(folder: Path, name: str, script: Path) -> Path:
    """An executable that runs a Python helper; /bin/sh and an absolute python need no PATH."""
    folder.mkdir(parents=True, exist_ok=True)
    launcher = folder / name
    launcher.write_text(f'#!/bin/sh\nexec "{sys.executable}" "{script}" "$@"\n')
    launcher.chmod(0o755)
    return launcher


def records(path: Path) -> list[dict]:
    return [json.loads(line) for line in path.read_text().splitlines() if line]


def option(args: list[str], name: str) -> str | None:
    values = [arg[len(name) + 1:] for arg in args if arg.startswith(name + "=")]
    return values[0] if values else None


class ChromiumWindow(VorlenTestCase):
    def test_window_shows_the_page_in_a_fresh_profile_and_its_end_ends_the_program(self):
        browser = make_launcher(self.tmp / "bin", "fake-chromium", STAND_IN)
        profiles = []
        for run in range(2):
            with self.subTest(run=run):
                record = self.tmp / f"browser{run}.jsonl"
                close = self.tmp / f"close{run}"
                program = self.vorlen(args=["--ui", "chromium"], env={
                    "VORLEN_BROWSER": str(browser), "STAND_IN_RECORD": str(record),
                    "STAND_IN_WAIT_FOR": str(close)})
                wait_for_file(record)
                [started] = records(record)
                argv = started["argv"]

                self.assertEqual(argv[0], f"--app=http://127.0.0.1:{program.port}/")
                expected = {"--window-size=1200,720", "--no-first-run", "--no-default-browser-check"}
                if os.geteuid() == 0:
                    expected.add("--no-sandbox")
                flags = {arg for arg in argv[1:] if not arg.startswith("--user-data-dir=")}
                self.assertEqual(flags, expected)
                profile = option(argv, "--user-data-dir")
                self.assertTrue(profile and started["profile_existed"], started)
                self.assertEqual(started["profile_mode"], 0o700, "the profile must be private")
                self.assertEqual(started["page_status"], 200)

                # The program waits for the window, not for a shutdown request.
                self.assertTrue(program.alive(), program.output())
                self.assertNotIn("UI closed. Waiting for server to stop...", program.log_messages())

                close.touch()
                self.assertEqual(program.wait(), 0, program.output())
                log = program.log_messages()
                closed = log.index("UI closed. Waiting for server to stop...")
                self.assertIn("Server stopped.", log[closed:])
                self.assertFalse(Path(profile).exists(), "the profile folder outlived the run")
                self.assertEqual(program.messages(), [])
                profiles.append(profile)
        self.assertNotEqual(profiles[0], profiles[1])

    def test_browser_setting_that_names_no_executable_is_fatal(self):
        not_executable = self.tmp / "browser.txt"
        not_executable.write_text("#!/bin/sh\nexit 0\n")
        not_executable.chmod(0o644)
        folder = self.tmp / "a-folder"
        folder.mkdir()
        for name, path in [("missing", self.tmp / "no-such-browser"), ("folder", folder),
                           ("not executable", not_executable)]:
            with self.subTest(name):
                program = self.vorlen(start=False, args=["--ui", "chromium"],
                                      env={"VORLEN_BROWSER": str(path)})
                self.assertEqual(program.run(), 255, program.output())
                boxes = program.messages()
                self.assertEqual(len(boxes), 1, boxes)
                self.assertEqual(boxes[0]["title"], LAUNCHER_CONTEXT)
                self.assertEqual(boxes[0]["icon"], "error")
                self.assertTrue(boxes[0]["text"].startswith(LAUNCHER_CONTEXT + ":\n\n"), boxes[0])
                self.assertIn(str(path), boxes[0]["text"])
                self.assertNotIn("UI closed. Waiting for server to stop...", program.log_messages())

    def test_without_any_chromium_on_linux_the_default_browser_opens(self):
        # PATH holds only a stand-in xdg-open, so no candidate browser can be found.
        bin_dir = self.tmp / "bin"
        make_launcher(bin_dir, "xdg-open", STAND_IN)
        record = self.tmp / "xdg-open.jsonl"
        program = self.vorlen(args=["--ui", "chromium"], env={
            "PATH": str(bin_dir), "VORLEN_BROWSER": None, "STAND_IN_RECORD": str(record)})
        wait_for_file(record)
        self.assertEqual(records(record)[0]["argv"], [f"http://127.0.0.1:{program.port}/"])
        self.assertRegex(program.stdout + program.stderr,
                         r"\[WARN\] No Chromium-family browser found; opening the default browser instead")
        self.assertEqual(program.messages(), [])

        # Nothing to wait for: the program serves until it is asked to stop.
        self.assertEqual(program.get("/").status, 200)
        self.assertEqual(program.shutdown(), 0, program.output())
        self.assertNotIn("UI closed. Waiting for server to stop...", program.log_messages())


class DefaultBrowser(VorlenTestCase):
    def test_browser_mode_opens_the_url_and_a_failure_is_shown_while_serving_goes_on(self):
        # xdg-open returns once it has handed the URL on, so a failure is one to start it.
        for name in ["opens", "no xdg-open", "xdg-open cannot start"]:
            with self.subTest(name):
                bin_dir = self.tmp / f"bin-{name}".replace(" ", "-")
                bin_dir.mkdir()
                if name == "opens":
                    make_launcher(bin_dir, "xdg-open", STAND_IN)
                if name == "xdg-open cannot start":
                    broken = bin_dir / "xdg-open"
                    broken.write_text("#!/nonexistent/interpreter\n")
                    broken.chmod(0o755)
                record = self.tmp / f"{bin_dir.name}.jsonl"
                program = self.vorlen(args=["--ui", "browser"], env={
                    "PATH": str(bin_dir), "STAND_IN_RECORD": str(record)})
                if name == "opens":
                    wait_for_file(record)
                    self.assertEqual(records(record)[0]["argv"], [f"http://127.0.0.1:{program.port}/"])
                    self.assertEqual(program.messages(), [])
                else:
                    program.wait_for_dialogs(1)
                    [box] = program.messages()
                    self.assertEqual((box["title"], box["buttons"], box["icon"]), ("Error", "ok", "error"))
                    self.assertTrue(box["text"].startswith("Failed to launch browser: "), box)
                    self.assertGreater(len(box["text"]), len("Failed to launch browser: "), box)
                self.assertEqual(program.get("/").status, 200)
                self.assertEqual(program.shutdown(), 0, program.output())


@unittest.skipUnless(CHROMIUM.exists(), "needs Debian's chromium")
class RealChromium(VorlenTestCase):
    def test_chromium_loads_the_page_and_its_end_ends_the_program(self):
        wrapper = make_launcher(self.tmp / "bin", "headless-chromium", HEADLESS)
        loaded = self.tmp / "page-loaded"
        program = self.vorlen(args=["--ui", "chromium"], env={
            "VORLEN_BROWSER": str(wrapper), "HEADLESS_STOP_WHEN": str(loaded),
            "HEADLESS_CHROMIUM": str(CHROMIUM)})
        program.wait_for_output("Request: /build/bundle.js", timeout=120)
        log = program.log_messages()
        self.assertIn("Request: /", log)
        loaded.touch()

        self.assertEqual(program.wait(60), 0, program.output())
        log = program.log_messages()
        closed = log.index("UI closed. Waiting for server to stop...")
        self.assertIn("Server stopped.", log[closed:])
        self.assertFalse([m for m in log if m.startswith("Failed to remove browser profile folder")])
        self.assertEqual(program.messages(), [])


if __name__ == "__main__":
    unittest.main()
