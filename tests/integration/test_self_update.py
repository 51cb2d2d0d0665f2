"""The update offer and the replacement of the running executable, on a copy of the build."""

import hashlib
import http.client
import json
import os
import re
import shutil
import time
import unittest
from pathlib import Path

import fixtures_mods as fx
from harness import (OS_NAME, WINDOWS, SigningKey, VorlenTestCase, meta_document, native_path,
                     send_bytes, shared_signing_key, vorlen_exe, wait_for_file, windows_helper)

RELEASE_PATH = f"/releases/vorlen-{OS_NAME}"
EXE_NAME = "vorlen.exe" if WINDOWS else "vorlen"
OTHER_OS = "linux" if WINDOWS else "windows"
QUESTION = {
    "kind": "message",
    "title": "Update available",
    "text": "A new version of vorlen is available:\n\nInstalled version: 0.1.0\n"
            "Latest version:    0.2.0\n\nDo you want to update?",
    "buttons": "yesno",
    "icon": "question",
    "default": "no",
}


def digest(path: Path) -> str:
    return hashlib.sha256(path.read_bytes()).hexdigest()


class SelfUpdate(VorlenTestCase):
    def setUp(self):
        super().setUp()
        self.record = self.tmp / "restarted.txt"
        # The new release must not be this build, or the restarted copy would offer the update
        # again. It records how it was started (on Windows: the stand-in program).
        if WINDOWS:
            self.release = windows_helper("stand_in").read_bytes()
        else:
            self.release = b'#!/bin/sh\nprintf \'%s\\n\' "$0" "$@" > "$RESTART_RECORD"\n'
        self.repo.put_signed(RELEASE_PATH, self.release)
        self.install = self.tmp / "install"
        self.install.mkdir()
        self.exe = self.install / EXE_NAME
        shutil.copy2(vorlen_exe(), self.exe)
        self.original = digest(self.exe)

    def offer(self, downloads: dict | None = None, version: str = "0.2.0") -> None:
        if downloads is None:
            downloads = {OS_NAME: self.repo.url + RELEASE_PATH}
        self.repo.put_meta(meta_document(version=version, downloads=downloads))

    def copy(self, answers=(), env=None, **kwargs):
        return self.vorlen(exe=self.exe, answers=list(answers),
                           env={"RESTART_RECORD": str(self.record),
                                "STAND_IN_RECORD": native_path(self.record), **(env or {})}, **kwargs)

    def folder(self) -> list[str]:
        return sorted(os.listdir(self.install))

    def restarted(self) -> list[str]:
        """How the release was started: its path, then its arguments."""
        wait_for_file(self.record)
        if not WINDOWS:
            return self.record.read_text().splitlines()
        record = json.loads(self.record.read_text().splitlines()[0])
        return [record["program"], *record["argv"]]

    def test_yes_replaces_the_executable_restarts_it_and_the_next_run_removes_the_old_one(self):
        self.offer()
        program = self.copy(answers=["yes"], start=False, args=["--ui", "none", "extra"])
        self.assertEqual(program.run(), 0, program.output())

        self.assertEqual(program.messages(), [dict(QUESTION, answer="yes")])
        log = program.log_messages()
        self.assertIn("Update available. Installed version: 0.1.0. Latest version: 0.2.0", log)
        self.assertIn("Successfully updated and replaced executable. Restarting...", log)
        self.assertIn(f"Update signature verified. Trusted comment: vorlen 0.2.0 {OS_NAME}", log)
        self.assertEqual(self.folder(), [EXE_NAME, "vorlen_old"])
        self.assertEqual(self.exe.read_bytes(), self.release)
        self.assertEqual(digest(self.install / "vorlen_old"), self.original)
        if not WINDOWS:
            self.assertTrue(os.access(self.exe, os.X_OK))
        # The restart runs the new file under the old name with the same arguments.
        self.assertEqual(self.restarted(), [native_path(self.exe), "--ui", "none", "extra"])
        # Nothing was saved on the way out.
        self.assertFalse(program.config_file.exists())

        # A normal copy started next to the leftover removes it.
        self.offer(version="0.1.0")
        runner = self.install / ("vorlen-current" + (".exe" if WINDOWS else ""))
        shutil.copy2(vorlen_exe(), runner)
        second = self.vorlen(exe=runner)
        log = second.log_messages()
        old = self.install / "vorlen_old"
        self.assertIn("Checking for old leftover vorlen executables", log)
        self.assertIn(f"Found old leftover vorlen executable at '{native_path(old)}'. Removing...", log)
        self.assertFalse(old.exists())
        self.assertEqual(second.shutdown(), 0, second.output())
        self.assertEqual(second.messages(), [])

    def test_the_update_request_installs_and_restarts_when_the_start_check_is_off(self):
        self.offer()
        program = self.copy(answers=["yes"], start=False)
        program.write_config({"check_for_updates": False})
        program.start()
        self.assertEqual(program.messages(), [])
        try:
            program.api("update", timeout=60)
        except (ConnectionError, http.client.HTTPException):
            pass  # the process may end before it answers
        self.assertEqual(program.wait(), 0, program.output())
        self.assertEqual(program.messages(), [dict(QUESTION, answer="yes")])
        self.assertEqual(self.exe.read_bytes(), self.release)
        self.assertEqual(self.restarted(), [native_path(self.exe), "--ui", "none"])

    def test_no_changes_nothing(self):
        self.offer()
        (self.install / "vorlen_old").write_bytes(b"leftover")
        program = self.copy(answers=["no"])
        self.assertEqual(program.messages(), [dict(QUESTION, answer="no")])
        self.assertEqual(self.repo.requested(RELEASE_PATH), 0)
        self.assertEqual(self.folder(), [EXE_NAME, "vorlen_old"])
        self.assertEqual(digest(self.exe), self.original)
        self.assertNotIn("Checking for old leftover vorlen executables", program.log_messages())

        # The orderly end still clears the leftover.
        self.assertEqual(program.shutdown(), 0, program.output())
        self.assertEqual(self.folder(), [EXE_NAME])

    def test_failures_are_reported_and_leave_the_running_executable_intact(self):
        http_url = f"http://127.0.0.1:{self.repo.port}{RELEASE_PATH}"
        missing_url = self.repo.url + "/releases/missing"
        cases = [
            ("no download for this OS", {OTHER_OS: self.repo.url + RELEASE_PATH}, None,
             f"No update url for OS: '{OS_NAME}'", [EXE_NAME]),
            ("plain http", {OS_NAME: http_url}, None,
             "Failed to install update: ", [EXE_NAME]),
            ("download fails", {OS_NAME: missing_url}, None,
             f"Failed to install update: Failed to download '{missing_url}'", [EXE_NAME]),
            ("cannot move aside", None, "blocked",
             "Failed to install update: Failed to remove current version: ",
             [EXE_NAME, "vorlen_new", "vorlen_old"]),
        ]
        for name, downloads, blocked, text, left in cases:
            with self.subTest(name):
                for entry in self.folder():
                    if entry != EXE_NAME:
                        path = self.install / entry
                        shutil.rmtree(path) if path.is_dir() else path.unlink()
                if blocked:
                    # A non-empty folder cannot be replaced by a file, root or not.
                    (self.install / "vorlen_old" / "inside").mkdir(parents=True)
                self.offer(downloads)
                requests_before = self.repo.requested(RELEASE_PATH)
                program = self.copy(answers=["yes"])

                boxes = program.messages()
                self.assertEqual(boxes[0], dict(QUESTION, answer="yes"))
                self.assertEqual(len(boxes), 2, boxes)
                self.assertEqual((boxes[1]["title"], boxes[1]["icon"], boxes[1]["buttons"]),
                                 ("Error", "error", "ok"))
                self.assertTrue(boxes[1]["text"].startswith(text), boxes[1]["text"])
                self.assertIn(boxes[1]["text"], program.log_messages())
                if name == "plain http":
                    self.assertIn(http_url, boxes[1]["text"])
                    self.assertEqual(self.repo.requested(RELEASE_PATH), requests_before)
                if name == "no download for this OS":
                    self.assertEqual(boxes[1]["text"], text)

                self.assertEqual(self.folder(), left)
                self.assertEqual(digest(self.exe), self.original)
                if blocked:
                    self.assertEqual((self.install / "vorlen_new").read_bytes(), self.release)
                self.assertEqual(program.get("/").status, 200)
                self.assertEqual(program.shutdown(), 0, program.output())

    def test_a_restart_that_cannot_start_is_reported_and_the_update_stays(self):
        # Not a program the system can start: the file is in place but the restart fails.
        self.repo.put_signed(RELEASE_PATH, b"\x00\x01not an executable format\n")
        self.offer()
        program = self.copy(answers=["yes"], start=False)
        self.assertEqual(program.run(), 0, program.output())
        boxes = program.messages()
        self.assertEqual(len(boxes), 2, boxes)
        self.assertEqual(boxes[1]["title"], "Update sucessful but failed to restart")
        self.assertEqual(boxes[1]["text"],
                         "The update was sucessfully installed but vorlen was not able to restart "
                         "itself automatically. Please start it again manually.")
        self.assertEqual(boxes[1]["icon"], "info")
        self.assertTrue(any(m.startswith("Failed to start new process: ")
                            for m in program.log_messages()))
        self.assertEqual(self.exe.read_bytes(), b"\x00\x01not an executable format\n")
        self.assertEqual(digest(self.install / "vorlen_old"), self.original)

    def test_only_a_release_signed_with_the_trusted_key_replaces_the_program(self):
        url = self.repo.url + RELEASE_PATH
        on_disk = self.repo.root / RELEASE_PATH.lstrip("/")
        signature = on_disk.with_name(on_disk.name + ".minisig")
        theirs = SigningKey(self.tmp / "their-key")

        def another_key():
            self.repo.put_signed(RELEASE_PATH, self.release, key=theirs)

        def changed_after_signing():
            self.repo.put_signed(RELEASE_PATH, self.release)
            self.repo.put(RELEASE_PATH, self.release + b"echo injected\n")

        def truncated():
            self.repo.put_signed(RELEASE_PATH, self.release)
            text = signature.read_bytes()
            signature.write_bytes(text[:len(text) // 2])

        def missing():
            self.repo.put(RELEASE_PATH, self.release)
            signature.unlink(missing_ok=True)

        def oversized():
            self.repo.put(RELEASE_PATH, self.release)
            signature.write_bytes(b"untrusted comment: " + b"x" * 100_000 + b"\n")

        def tampered_comment():
            self.repo.put_signed(RELEASE_PATH, self.release)
            lines = signature.read_text().splitlines(keepends=True)
            lines[2] = f"trusted comment: vorlen 0.2.0 {OS_NAME} reviewed\n"
            signature.write_text("".join(lines))

        cases = [
            ("another key", another_key,
             f"the signature is from another key (key ID {theirs.key_id}, "
             f"expected {shared_signing_key().key_id})"),
            ("file changed after signing", changed_after_signing, "the signature does not match the file"),
            ("truncated signature", truncated, "the signature file ends after 2 of its 4 lines"),
            ("missing signature", missing, f"Failed to download '{url}.minisig': HTTP status 404"),
            ("oversized signature", oversized,
             f"Failed to download '{url}.minisig': the signature is larger than 64 KiB"),
            ("tampered trusted comment", tampered_comment,
             "the trusted comment does not match its signature"),
            # A key that does not read refuses too; it never falls back to trusting nothing.
            ("unreadable key", lambda: self.repo.put_signed(RELEASE_PATH, self.release),
             "invalid public key: the key line holds 3 bytes instead of 42", "RWSq"),
        ]
        self.offer()
        for name, prepare, reason, *key in cases:
            with self.subTest(name):
                # An earlier download and a leftover, both of which must stay as they are.
                (self.install / "vorlen_new").write_bytes(b"earlier download")
                (self.install / "vorlen_old").write_bytes(b"leftover")
                prepare()
                program = self.copy(answers=["yes"],
                                    env={"VORLEN_UPDATE_PUBLIC_KEY": key[0]} if key else None)

                box = {"kind": "message", "title": "Error",
                       "text": "The update could not be verified: " + reason,
                       "buttons": "ok", "icon": "error", "default": None, "answer": "ok"}
                self.assertEqual(program.messages(), [dict(QUESTION, answer="yes"), box])
                log = program.log_messages()
                self.assertIn(box["text"], log)
                self.assertFalse(any(m.startswith("Update signature verified") for m in log), log)
                self.assertEqual(self.folder(), [EXE_NAME, "vorlen_new", "vorlen_old"])
                self.assertEqual(digest(self.exe), self.original)
                self.assertEqual((self.install / "vorlen_new").read_bytes(), b"earlier download")
                self.assertEqual((self.install / "vorlen_old").read_bytes(), b"leftover")
                self.assertEqual(program.get("/").status, 200)
                self.assertEqual(program.state()["can_verify_updates"], not key)
                self.assertEqual(program.shutdown(), 0, program.output())

    def test_a_validly_signed_release_other_than_the_one_offered_is_refused(self):
        # Each is signed with the trusted key, so only the trusted comment can tell.
        cases = [
            ("an older release (a downgrade)", {"version": "0.1.0"}, f"vorlen 0.1.0 {OS_NAME}"),
            ("an old release of the other OS", {"comment": f"vorlen 0.0.1 {OTHER_OS}"},
             f"vorlen 0.0.1 {OTHER_OS}"),
            ("the offered version for the other OS", {"comment": f"vorlen 0.2.0 {OTHER_OS}"},
             f"vorlen 0.2.0 {OTHER_OS}"),
            ("a newer release than the one offered", {"version": "0.3.0"}, f"vorlen 0.3.0 {OS_NAME}"),
            ("a comment of its own", {"comment": "vorlen test release"}, "vorlen test release"),
        ]
        self.offer()
        for name, signing, comment in cases:
            with self.subTest(name):
                (self.install / "vorlen_new").write_bytes(b"earlier download")
                self.repo.put_signed(RELEASE_PATH, self.release, **signing)
                program = self.copy(answers=["yes"])

                box = {"kind": "message", "title": "Error",
                       "text": f"The update's signature is for '{comment}', not for vorlen 0.2.0 {OS_NAME}",
                       "buttons": "ok", "icon": "error", "default": None, "answer": "ok"}
                self.assertEqual(program.messages(), [dict(QUESTION, answer="yes"), box])
                log = program.log_messages()
                self.assertIn(box["text"], log)
                self.assertFalse(any(m.startswith("Update signature verified") for m in log), log)
                self.assertEqual(self.folder(), [EXE_NAME, "vorlen_new"])
                self.assertEqual(digest(self.exe), self.original)
                self.assertEqual((self.install / "vorlen_new").read_bytes(), b"earlier download")
                self.assertEqual(program.get("/").status, 200)
                self.assertEqual(program.shutdown(), 0, program.output())

    def test_a_build_without_a_key_opens_the_release_in_the_browser_instead(self):
        self.offer()
        record = self.tmp / "xdg-open.jsonl"
        env = fx.stand_in_file_manager(self.tmp / "bin", record)
        env["VORLEN_UPDATE_PUBLIC_KEY"] = None
        (self.install / "vorlen_old").write_bytes(b"leftover")
        program = self.copy(answers=["yes"], env=env)
        if program.state()["can_verify_updates"]:
            self.skipTest("this build carries an update key")

        self.assertIn("This build cannot verify updates: it carries no update key",
                      program.log_messages())
        self.assertEqual(program.messages(), [dict(
            QUESTION, answer="yes",
            text="A new version of vorlen is available:\n\nInstalled version: 0.1.0\n"
                 "Latest version:    0.2.0\n\nThis build cannot verify updates. Do you want to "
                 "open the new version in your browser?")])
        self.assertEqual(fx.recorded_calls(record, 1), [[self.repo.url + RELEASE_PATH]])
        self.assertEqual(self.repo.requested(RELEASE_PATH), 0)
        self.assertEqual(self.folder(), [EXE_NAME, "vorlen_old"])
        self.assertEqual(digest(self.exe), self.original)
        self.assertEqual(program.shutdown(), 0, program.output())


    @unittest.skipUnless(WINDOWS, "the Linux tests' release is a script that records its start")
    def test_a_real_vorlen_exe_as_the_release_takes_over_and_serves(self):
        # The release is this very build: once it is served, the repository says 0.1.0 is the
        # latest, so the restarted program runs on without offering the update again.
        release = vorlen_exe().read_bytes()

        def serve_release(handler):
            self.repo.put_meta(meta_document(version="0.1.0"))
            send_bytes(handler, release)
        self.repo.put_signed(RELEASE_PATH, release)
        self.repo.route(RELEASE_PATH, serve_release)
        self.offer()
        program = self.copy(answers=["yes"], start=False, args=["--ui", "none", "extra"])
        self.assertEqual(program.run(), 0, program.output())
        self.assertEqual(program.messages(), [dict(QUESTION, answer="yes")])
        self.assertEqual(self.exe.read_bytes(), release)

        # The new vorlen.exe comes up on the same data and serves the page.
        deadline = time.monotonic() + 60
        while not (found := re.search(r"Started server on localhost:(\d+)", program.log_text())):
            self.assertLess(time.monotonic(), deadline, program.log_text())
            time.sleep(0.1)
        program.port = int(found.group(1))
        self.assertEqual(program.state()["os"], "windows")
        self.assertEqual(program.get("/").status, 200)
        self.assertEqual(program.api("shutdown").status, 204)
        # The old executable goes at its start, or at its orderly end if the old one still ran.
        deadline = time.monotonic() + 30
        while self.folder() != [EXE_NAME] and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.folder(), [EXE_NAME])
        self.assertEqual(program.messages(), [dict(QUESTION, answer="yes")])



if __name__ == "__main__":
    unittest.main()
