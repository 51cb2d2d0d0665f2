"""Files in the game folder that vorlen reads or writes but did not make: the loader log and plugin
settings as links out of the folder, pipes, a huge sparse log and a log of one endless line, and
settings files that are read-only or hard-linked. Nothing outside the folder is read or written,
nothing hangs, and each refusal says why."""

import os
import stat
import threading
import unittest
from pathlib import Path

import harness

SECRET = b"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA secret bytes\n"
SETTINGS = (b"## Settings file was created by plugin Clock Mod v0.8.4\n\n[General]\n\n"
            b"## Show the clock?\n# Setting type: Boolean\n# Default value: true\nShowClock = false\n")
CHANGED = SETTINGS.replace(b"ShowClock = false", b"ShowClock = true")


class LoaderLogFiles(harness.GameTestCase):
    def setUp(self):
        super().setUp()
        self.log = self.folder / "BepInEx/LogOutput.log"
        self.log.parent.mkdir(parents=True)

    def answers(self):
        """What the log view, the status and the troubleshooting text show, each as text."""
        return {
            "mod_loader_log": self.program.api("mod_loader_log", timeout=60).text,
            "mod_loader_status": self.program.api("mod_loader_status", timeout=60).text,
            "troubleshooting": self.program.api("troubleshooting", timeout=60).text,
        }

    @harness.skip_on_windows("wine shows a linked file as the file it names")
    def test_a_log_linked_out_of_the_folder_is_not_read(self):
        key = self.program.home / ".ssh/id_ed25519"
        key.parent.mkdir(parents=True)
        key.write_bytes(SECRET)
        self.log.symlink_to(key)
        for endpoint, text in self.answers().items():
            with self.subTest(endpoint):
                self.assertNotIn("PRIVATE KEY", text)
                self.assertNotIn("secret bytes", text)
                self.assertIn("LogOutput.log': it is a link; vorlen reads only plain files in the "
                              "game folder", text)
        self.assertEqual(self.program.api("mod_loader_log").json(), {
            "error": "Failed to read '%s': it is a link; vorlen reads only plain files in the game "
                     "folder" % self.log})
        status = self.program.api("mod_loader_status").json()
        self.assertEqual((status["log_exists"], status["plugins"], status["errors"]), (True, [], 0))
        self.assertIn("Log: not read (Failed to read '%s': it is a link" % self.log,
                      self.answers()["troubleshooting"])
        self.assertEqual(key.read_bytes(), SECRET)

    @harness.skip_on_windows("wine has no named pipes in the Linux sense")
    def test_a_pipe_as_the_log_never_holds_a_request(self):
        os.mkfifo(self.log)
        for endpoint, text in self.answers().items():
            with self.subTest(endpoint):
                self.assertIn("LogOutput.log': it is a named pipe; vorlen reads only plain files",
                              text)
        # The server still answers everyone, and nobody ever opened the pipe for writing.
        self.assertEqual(self.program.api("state", timeout=30).status, 200)

    def test_a_huge_sparse_log_never_holds_up_the_page(self):
        # 256 GB of hole costs no disk; read whole it takes minutes.
        with open(self.log, "wb") as out:
            out.truncate(256 * 1024**3)
        with open(self.log, "ab") as out:
            out.write(b"\n[Info   :   BepInEx] Loading [Clock Mod 0.8.4]\n"
                      b"[Message:   BepInEx] Chainloader startup complete\n")
        stop = threading.Event()
        answers = []

        def read_the_log():
            while not stop.is_set():
                for endpoint in ("mod_loader_status", "mod_loader_log?lines=2", "troubleshooting"):
                    answers.append((endpoint, self.program.api(endpoint, timeout=600)))

        reader = threading.Thread(target=read_the_log)
        reader.start()
        try:
            for _ in range(20):
                # A generous time-out: it only tells a page that answers from one that hangs.
                self.assertEqual(self.program.api("state", timeout=30).status, 200)
                self.assertTrue(reader.is_alive())
        finally:
            stop.set()
            reader.join(timeout=600)
        self.assertTrue(answers)
        for endpoint, response in answers:
            with self.subTest(endpoint):
                self.assertEqual(response.status, 200)
        by_endpoint = dict(answers)
        status = by_endpoint["mod_loader_status"].json()
        self.assertEqual((status["plugins"], status["log_error"]),
                         ([{"name": "Clock Mod", "version": "0.8.4"}], None))
        self.assertEqual([line["text"] for line in by_endpoint["mod_loader_log?lines=2"].json()["lines"]],
                         ["Loading [Clock Mod 0.8.4]", "Chainloader startup complete"])
        self.assertIn("BepInEx ran: yes, 1 plugins loaded\n", by_endpoint["troubleshooting"].text)

    def test_one_endless_line_shows_its_end(self):
        line = b"".join(b"%09d," % k for k in range(6_000_000))  # 60 MB, no line feed
        self.log.write_bytes(line)
        lines = self.program.api("mod_loader_log?lines=5", timeout=60).json()["lines"]
        self.assertEqual(lines, [{"level": None, "source": None,
                                  "text": line[-64 * 1024:].decode()}])


class PluginSettingsFiles(harness.GameTestCase):
    def setUp(self):
        super().setUp()
        self.config = self.folder / "BepInEx/config"
        self.config.mkdir(parents=True)
        self.cfg = self.config / "aedenthorn.ClockMod.cfg"
        self.cfg.write_bytes(SETTINGS)

    def set_clock(self):
        response = self.program.post_json("set_plugin_config", {
            "file": self.cfg.name, "section": "General", "key": "ShowClock", "value": "true"})
        self.assertEqual(response.status, 200)
        return response.json()

    @harness.skip_on_windows("wine shows a linked file as the file it names")
    def test_a_link_at_the_temporary_name_is_never_written_through(self):
        bashrc = self.program.home / ".bashrc"
        bashrc.parent.mkdir(parents=True, exist_ok=True)
        bashrc.write_bytes(b"export PATH=$HOME/bin:$PATH\n")
        (self.config / (self.cfg.name + ".vorlen-tmp")).symlink_to(bashrc)
        # And a settings file that is itself a link out of the folder is no settings file.
        (self.config / "linked.cfg").symlink_to(bashrc)

        self.assertEqual(self.set_clock(), True)
        self.assertEqual(bashrc.read_bytes(), b"export PATH=$HOME/bin:$PATH\n")
        self.assertEqual(self.cfg.read_bytes(), CHANGED)
        self.assertEqual(sorted(p.name for p in self.config.iterdir()),
                         ["aedenthorn.ClockMod.cfg", "linked.cfg"])
        self.assertEqual([item["file"] for item in self.program.api("plugin_configs").json()],
                         ["aedenthorn.ClockMod.cfg"])
        response = self.program.post_json("set_plugin_config", {
            "file": "linked.cfg", "section": "General", "key": "ShowClock", "value": "true"})
        self.assertEqual(response.json(), {"error": "'linked.cfg': it is a link; vorlen changes only "
                                                    "plain files in the game folder"})
        self.assertIn("Skipped settings file '%s': it is a link" % (self.config / "linked.cfg"),
                      self.program.log_text())
        self.assertEqual(bashrc.read_bytes(), b"export PATH=$HOME/bin:$PATH\n")

    def test_a_read_only_file_is_refused(self):
        self.cfg.chmod(0o444)
        self.addCleanup(self.cfg.chmod, 0o644)
        self.assertEqual(self.set_clock(), {"error": "'aedenthorn.ClockMod.cfg' is read-only"})
        self.assertEqual(self.cfg.read_bytes(), SETTINGS)
        self.assertEqual(stat.S_IMODE(self.cfg.stat().st_mode), 0o444)
        self.assertEqual(sorted(p.name for p in self.config.iterdir()), [self.cfg.name])

    def test_a_hard_linked_file_keeps_its_links(self):
        other = self.folder.parent / "profile-copy.cfg"
        os.link(self.cfg, other)
        self.assertEqual(self.set_clock(), True)
        self.assertEqual(self.cfg.read_bytes(), CHANGED)
        self.assertEqual(other.read_bytes(), CHANGED)
        self.assertEqual(self.cfg.stat().st_ino, other.stat().st_ino)
        self.assertEqual(sorted(p.name for p in self.config.iterdir()), [self.cfg.name])


if __name__ == "__main__":
    unittest.main()
