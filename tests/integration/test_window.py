"""Opening the front end: the Chromium app window, the default browser, and their failures."""

import json
import os
import subprocess
import sys
import unittest
import urllib.request
from pathlib import Path

import wine
from harness import (HERE, WINDOWS, VorlenTestCase, native_path, skip_on_windows, wait_for_file,
                     windows_helper)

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


def stand_in_browser(folder: Path) -> Path:
    """The browser stand-in: the Python one through a launcher, or stand_in.exe for vorlen.exe
    (which records no profile mode and loads no page)."""
    return windows_helper("stand_in") if WINDOWS else make_launcher(folder, "fake-chromium", STAND_IN)


def set_registry(program, *command: str) -> None:
    """Runs `reg` in the program's wine prefix (before the program starts)."""
    subprocess.run([wine.wine64(), "reg", *command, "/f"], env=dict(os.environ, **program.prefix.env()),
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=120, check=True)
    program.prefix.kill()


def records(path: Path) -> list[dict]:
    return [json.loads(line) for line in path.read_text().splitlines() if line]


def option(args: list[str], name: str) -> str | None:
    values = [arg[len(name) + 1:] for arg in args if arg.startswith(name + "=")]
    return values[0] if values else None


class ChromiumWindow(VorlenTestCase):
    def test_window_shows_the_page_in_a_fresh_profile_and_its_end_ends_the_program(self):
        browser = stand_in_browser(self.tmp / "bin")
        profiles = []
        for run in range(2):
            with self.subTest(run=run):
                record = self.tmp / f"browser{run}.jsonl"
                close = self.tmp / f"close{run}"
                program = self.vorlen(args=["--ui", "chromium"], env={
                    "VORLEN_BROWSER": native_path(browser), "STAND_IN_RECORD": native_path(record),
                    "STAND_IN_WAIT_FOR": native_path(close)})
                wait_for_file(record)
                [started] = records(record)
                argv = started["argv"]

                url = f"http://127.0.0.1:{program.port}/"
                secret = program.secret()
                self.assertFalse([arg for arg in argv if secret in arg], "the secret is on the command line")
                self.assertEqual(argv[0], "--app=" + program.open_page_url())
                expected = {"--window-size=1200,720", "--no-first-run", "--no-default-browser-check"}
                # Chromium refuses root only on Linux; Windows keeps its sandbox when elevated.
                if os.geteuid() == 0 and not WINDOWS:
                    expected.add("--no-sandbox")
                flags = {arg for arg in argv[1:] if not arg.startswith("--user-data-dir=")}
                self.assertEqual(flags, expected)
                profile = option(argv, "--user-data-dir")
                self.assertTrue(profile and started["profile_existed"], started)
                if WINDOWS:
                    # Private there means in the user's own temporary folder.
                    temp = program.native(program.prefix.profile / "Temp")
                    self.assertTrue(profile.startswith(temp + "\\vorlen-profile-"), profile)
                    with urllib.request.urlopen(url, timeout=10) as page:
                        self.assertEqual(page.status, 200)
                    profile_folder = program.prefix.from_windows(profile)
                    # stand_in.exe loads no page: the file waits for a browser until the end.
                    self.assertIn(f'url={url}?token={secret}"', program.open_page.read_text())
                else:
                    self.assertEqual(started["profile_mode"], 0o700, "the profile must be private")
                    self.assertEqual((started["file_mode"], started["forward"], started["sign_in_status"],
                                      started["set_cookie"], started["page_status"], started["state_status"]),
                                     (0o600, f"{url}?token={secret}", 303,
                                      f"vorlen_token_{program.port}={secret}; Path=/; HttpOnly; SameSite=Strict",
                                      200, 200))
                    self.assertFalse(program.open_page.exists(), "the file outlived the sign-in")
                    profile_folder = Path(profile)

                # The program waits for the window, not for a shutdown request.
                self.assertTrue(program.alive(), program.output())
                self.assertNotIn("UI closed. Waiting for server to stop...", program.log_messages())

                close.touch()
                self.assertEqual(program.wait(), 0, program.output())
                log = program.log_messages()
                closed = log.index("UI closed. Waiting for server to stop...")
                self.assertIn("Server stopped.", log[closed:])
                self.assertFalse(profile_folder.exists(), "the profile folder outlived the run")
                self.assertFalse(program.open_page.exists(), "the open page outlived the run")
                self.assertFalse(program.secret_file.exists(), "the secret outlived the run")
                self.assertNotIn(secret, program.log_text() + program.output())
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
                                      env={"VORLEN_BROWSER": native_path(path)})
                self.assertEqual(program.run(), 255, program.output())
                boxes = program.messages()
                self.assertEqual(len(boxes), 1, boxes)
                self.assertEqual(boxes[0]["title"], LAUNCHER_CONTEXT)
                self.assertEqual(boxes[0]["icon"], "error")
                self.assertTrue(boxes[0]["text"].startswith(LAUNCHER_CONTEXT + ":\n\n"), boxes[0])
                self.assertIn(native_path(path), boxes[0]["text"])
                self.assertNotIn("UI closed. Waiting for server to stop...", program.log_messages())

    @skip_on_windows("Windows always has Edge: without Chromium the download is offered instead, "
                     "see test_without_any_chromium_on_windows_chrome_is_offered_and_the_start_fails")
    def test_without_any_chromium_on_linux_the_default_browser_opens(self):
        # PATH holds only a stand-in xdg-open, so no candidate browser can be found.
        bin_dir = self.tmp / "bin"
        make_launcher(bin_dir, "xdg-open", STAND_IN)
        record = self.tmp / "xdg-open.jsonl"
        program = self.vorlen(args=["--ui", "chromium"], env={
            "PATH": str(bin_dir), "VORLEN_BROWSER": None, "STAND_IN_RECORD": str(record)})
        wait_for_file(record)
        [opened] = records(record)
        self.assertEqual(opened["argv"], [program.open_page_url()])
        self.assertEqual((opened["sign_in_status"], opened["state_status"]), (303, 200))
        self.assertRegex(program.stdout + program.stderr,
                         r"\[WARN\] No Chromium-family browser found; opening the default browser instead")
        self.assertEqual(program.messages(), [])

        # Nothing to wait for: the program serves until it is asked to stop.
        self.assertEqual(program.get("/").status, 200)
        self.assertEqual(program.shutdown(), 0, program.output())
        self.assertNotIn("UI closed. Waiting for server to stop...", program.log_messages())

    @unittest.skipUnless(WINDOWS, "Linux opens the default browser instead (the test above)")
    def test_without_any_chromium_on_windows_chrome_is_offered_and_the_start_fails(self):
        # The wine prefix has no Chrome, Edge or Chromium; wine hands a web address to xdg-open.
        for answer, opened in (("yes", [["https://www.google.com/chrome/"]]), ("no", [])):
            with self.subTest(answer=answer):
                bin_dir = self.tmp / f"bin-{answer}"
                make_launcher(bin_dir, "xdg-open", STAND_IN)
                record = self.tmp / f"xdg-open-{answer}.jsonl"
                program = self.vorlen(start=False, args=["--ui", "chromium"], answers=[answer], env={
                    "PATH": str(bin_dir), "VORLEN_BROWSER": None, "STAND_IN_RECORD": str(record)})
                self.assertEqual(program.run(), 255, program.output())
                question, fatal = program.messages()
                self.assertEqual((question["title"], question["text"], question["buttons"],
                                  question["icon"], question["default"]),
                                 ("Chrome not found", "No Chrome/Chromium installation was found. Would "
                                  "you like to download and install it now?", "yesno", "question", "yes"))
                self.assertEqual((fatal["title"], fatal["icon"]), (LAUNCHER_CONTEXT, "error"))
                self.assertTrue(fatal["text"].startswith(LAUNCHER_CONTEXT + ":\n\n"), fatal)
                self.assertIn("Chrome not found!", fatal["text"])
                if opened:
                    wait_for_file(record)
                self.assertEqual([r["argv"] for r in records(record)] if record.exists() else [], opened)


class DefaultBrowser(VorlenTestCase):
    def test_browser_mode_opens_the_url_and_a_failure_is_shown_while_serving_goes_on(self):
        # xdg-open returns once it has handed the URL on, so a failure is one to start it. Under
        # wine xdg-open is what wine hands web addresses to, and a failure is Windows' own: no
        # program for web addresses, or one that cannot start.
        for name in ["opens", "no xdg-open", "xdg-open cannot start"]:
            with self.subTest(name):
                bin_dir = self.tmp / f"bin-{name}".replace(" ", "-")
                bin_dir.mkdir()
                if name == "xdg-open cannot start" and not WINDOWS:
                    broken = bin_dir / "xdg-open"
                    broken.write_text("#!/nonexistent/interpreter\n")
                    broken.chmod(0o755)
                elif name == "opens" or WINDOWS:
                    # Under wine it stays for the failures too: a browser started anyway records.
                    make_launcher(bin_dir, "xdg-open", STAND_IN)
                record = self.tmp / f"{bin_dir.name}.jsonl"
                program = self.vorlen(start=False, args=["--ui", "browser"], env={
                    "PATH": str(bin_dir), "STAND_IN_RECORD": str(record)})
                if name == "opens" and WINDOWS:
                    # As on Windows, a page file opens in the browser (wine's hands it to xdg-open).
                    set_registry(program, "add", r"HKCR\.html", "/ve", "/d", "htmlfile")
                if name == "no xdg-open" and WINDOWS:
                    set_registry(program, "delete", r"HKCR\http")
                if name == "xdg-open cannot start" and WINDOWS:
                    set_registry(program, "add", r"HKCR\http\shell\open\command", "/ve", "/d",
                                 native_path(self.tmp / "no-such-browser.exe") + ' "%1"')
                program.start()
                if name == "opens":
                    wait_for_file(record)
                    [opened] = records(record)
                    self.assertNotIn(program.secret(), json.dumps(opened["argv"]))
                    if not WINDOWS:
                        self.assertEqual(opened["argv"], [program.open_page_url()])
                        self.assertEqual((opened["sign_in_status"], opened["state_status"]), (303, 200))
                    self.assertEqual(program.messages(), [])
                else:
                    program.wait_for_dialogs(1)
                    [box] = program.messages()
                    self.assertEqual((box["title"], box["buttons"], box["icon"]), ("Error", "ok", "error"))
                    self.assertTrue(box["text"].startswith("Failed to launch browser: "), box)
                    self.assertGreater(len(box["text"]), len("Failed to launch browser: "), box)
                    self.assertFalse(record.exists(), "a browser was started")
                self.assertEqual(program.get("/").status, 200)
                self.assertEqual(program.shutdown(), 0, program.output())


@unittest.skipUnless(CHROMIUM.exists(), "needs Debian's chromium")
@skip_on_windows("Debian's chromium is a Linux program, and wine starts one without a process "
                 "vorlen.exe can wait for (the window's start and end are tested with stand_in.exe)")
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
