"""What an action did, as the X-Vorlen-Outcome header beside its 204, and the player's Cancel of a
slow download: answered while the action holds the application, and undone as a failure is."""

import threading
import time
import unittest
import zipfile

import harness
from harness import GAME_ID
from hosts import paced

RATE = 64 * 1024
CANCELLED = ("Cancelled", "Cancelled. Nothing was changed.")


def tree(folder):
    """Every entry below `folder` with the bytes of its files, for comparing before and after."""
    return {str(p.relative_to(folder)): (p.read_bytes() if p.is_file() else None)
            for p in sorted(folder.rglob("*"))}


class Cancel(harness.VorlenTestCase):
    def cancel(self, program):
        return program.request("POST", "/api/cancel", b"", headers=program.page_headers())

    def slow_mod(self, version, payload_byte):
        # Stored, so the archive is as large as its contents: about 8 s at RATE.
        payload = bytes([payload_byte]) * (RATE * 8)
        archive = harness.zip_bytes({"Slow.dll": payload}, zipfile.ZIP_STORED)
        path = f"/mods/Slow-{version}.zip"
        self.repo.route(path, paced(archive, RATE))
        return harness.mod_record("Slow", self.repo.url + path, version=version, name="Slow Mod")

    def start_action(self, program, endpoint):
        """Starts the action on a thread; returns the thread and the list its answer lands in."""
        answers = []
        actor = threading.Thread(target=lambda: answers.append(program.api(endpoint)))
        actor.start()
        self.addCleanup(actor.join)
        return actor, answers

    def wait_for_download(self, program):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            progress = program.api("progress").json()
            if progress["phase"] == "download" and progress["done"] > 0:
                return progress
            time.sleep(0.05)
        self.fail("the download never started\n" + program.output())

    def test_cancel_stops_a_slow_install_and_an_update_and_changes_nothing(self):
        # The update replaces an installed mod's files: cancelled, the old ones stay.
        program = self.vorlen()
        folder = self.add_game(program)
        self.assertEqual(program.api("toggle_modloader_installed").headers["x-vorlen-outcome"], "done")

        for endpoint, records in (("install_mod/Slow", [self.slow_mod("1.0.0", 1)]),
                                  ("update_mod/Slow", [self.slow_mod("2.0.0", 2)])):
            with self.subTest(endpoint):
                if endpoint.startswith("update"):
                    # Installed at full speed first, then offered again slowly.
                    self.repo.put("/mods/Fast.zip", harness.zip_bytes({"Slow.dll": b"v1"}))
                    self.repo.put_meta(harness.meta_document(mods=[harness.mod_record(
                        "Slow", self.repo.url + "/mods/Fast.zip", name="Slow Mod")]))
                    program.post_json("refresh_metadata", None)
                    self.assertEqual(program.api("install_mod/Slow").headers["x-vorlen-outcome"], "done")
                self.repo.put_meta(harness.meta_document(mods=records))
                program.post_json("refresh_metadata", None)
                before_tree = tree(folder)
                before_record = program.read_state()["games"][GAME_ID]
                boxes = len(program.messages())

                actor, answers = self.start_action(program, endpoint)
                self.wait_for_download(program)
                answer = self.cancel(program)
                self.assertEqual((answer.status, answer.json()), (200, True))
                actor.join(60)

                self.assertEqual(answers[0].status, 204)
                self.assertEqual(answers[0].headers["x-vorlen-outcome"], "cancelled")
                self.assertEqual([(m["title"], m["text"]) for m in program.messages()[boxes:]],
                                 [CANCELLED])
                self.assertEqual(tree(folder), before_tree)
                self.assertEqual(program.read_state()["games"][GAME_ID], before_record)
                self.assertEqual(program.api("progress").json()["action"], None)

        # Nothing runs: there is nothing to cancel, and the next action is not stopped by it.
        self.assertEqual(self.cancel(program).json(), False)
        self.assertEqual(program.api("remove_mod/Slow").headers["x-vorlen-outcome"], "done")
        self.assertFalse((folder / "BepInEx/plugins/Slow.dll").exists())

    def test_refused_actions_say_so(self):
        program = self.vorlen()
        folder = self.add_game(program)
        gone = self.tmp / "elsewhere"
        folder.rename(gone)
        for endpoint in ("launch_game", "toggle_modloader_installed", "toggle_modloader_enabled",
                         "install_mod/Nothing", "open/game"):
            with self.subTest(endpoint):
                answer = program.api(endpoint)
                self.assertEqual((answer.status, answer.headers.get("x-vorlen-outcome")),
                                 (204, "refused"))
        gone.rename(folder)
        self.assertEqual(program.api("toggle_modloader_installed").headers["x-vorlen-outcome"], "done")
        self.assertIsNotNone(program.game()["bep_in_ex"])


if __name__ == "__main__":
    unittest.main()
