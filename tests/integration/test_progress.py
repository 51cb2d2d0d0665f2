"""Progress of the running action, read while the action holds the application: downloads at a
fixed rate, with and without a length, then nothing."""

import threading
import time
import unittest
import zipfile

import harness
from hosts import paced

IDLE = {"action": None, "phase": None, "done": 0, "total": None}
RATE = 64 * 1024


class Progress(harness.VorlenTestCase):
    def run_action(self, program, endpoint):
        """Runs the action on a thread and reads the progress every tenth of a second until it
        has ended; returns every answer seen while it ran."""
        finished = threading.Event()
        answers = []

        def act():
            try:
                self.assertEqual(program.api(endpoint).status, 204)
            finally:
                finished.set()

        actor = threading.Thread(target=act)
        actor.start()
        while not finished.is_set():
            response = program.api("progress", timeout=5)
            self.assertEqual(response.status, 200)
            answers.append(response.json())
            time.sleep(0.1)
        actor.join()
        self.assertEqual(program.api("progress").json(), IDLE)
        return [a for a in answers if a["action"] is not None]

    def assert_rising(self, answers, phase, total):
        seen = [a for a in answers if a["phase"] == phase]
        done = [a["done"] for a in seen]
        self.assertEqual(done, sorted(done), seen)
        # The length is known once the answer's head has arrived.
        started = [a for a in seen if a["done"] > 0]
        self.assertEqual({a["total"] for a in started}, {total}, seen)
        self.assertTrue(any(0 < d < (total or float("inf")) for d in done), seen)

    def test_a_slow_zip_mod_shows_its_download(self):
        payload = bytes(range(256)) * 1024  # 256 KiB, stored so the archive is as large
        archive = harness.zip_bytes({"Slow.dll": payload, "more/data.bin": payload},
                                    zipfile.ZIP_STORED)
        self.repo.route("/mods/Slow.zip", paced(archive, RATE))
        self.repo.put_meta(harness.meta_document(mods=[
            harness.mod_record("Slow", self.repo.url + "/mods/Slow.zip", name="Slow Mod")]))
        program = self.vorlen()
        self.add_game(program)
        self.assertEqual(program.api("progress").json(), IDLE)

        answers = self.run_action(program, "install_mod/Slow")
        self.assertEqual({a["action"] for a in answers}, {"Installing Slow Mod"})
        self.assert_rising(answers, "download", len(archive))
        self.assertIn("Slow", program.game()["mods"])

    def test_a_download_without_a_length_has_no_total(self):
        # Wine's Schannel never reports the host's close_notify, so curl takes a body that ends
        # with the connection for one cut off; under wine the body without a length is chunked.
        self.repo.route("/mods/Unsized.dll", paced(b"u" * (RATE * 2), RATE, with_length=False,
                                                   chunked=harness.WINDOWS))
        self.repo.put_meta(harness.meta_document(mods=[
            harness.mod_record("Unsized", self.repo.url + "/mods/Unsized.dll")]))
        program = self.vorlen()
        folder = self.add_game(program)

        answers = self.run_action(program, "install_mod/Unsized")
        self.assertEqual({a["action"] for a in answers}, {"Installing Unsized"})
        self.assert_rising(answers, "download", None)
        self.assertEqual((folder / "BepInEx/plugins/Unsized.dll").read_bytes(), b"u" * (RATE * 2))

    def test_the_mod_loader_install_names_itself(self):
        archive = harness.bepinex_archive()
        self.repo.route(harness.BEPINEX_PATH, paced(archive, len(archive) // 8))
        program = self.vorlen()
        self.add_game(program)
        answers = self.run_action(program, "toggle_modloader_installed")
        self.assertEqual({a["action"] for a in answers}, {"Installing the mod loader"})
        self.assert_rising(answers, "download", len(archive))
        self.assertEqual(program.game()["bep_in_ex"]["version"], "5.4.4")


if __name__ == "__main__":
    unittest.main()
