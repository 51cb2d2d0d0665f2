"""Metadata: what a broken repository does to the start, and when each file is fetched."""

import json
import unittest

from harness import (GAME_ID, GAMES_PATH, META_PATH, SilentServer, VorlenTestCase, closed_port,
                     meta_document, mod_record, status_route)


class MetadataFailures(VorlenTestCase):
    def start_with(self, **kwargs):
        program = self.vorlen(**kwargs)
        self.assertEqual(program.api("metadata").json(), None)
        return program

    def test_bad_common_files_mean_no_metadata(self):
        good = meta_document()
        cases = {
            "html error page": ("route", status_route(404, b"<html>404: Not Found</html>")),
            "missing downloads": ("doc", {k: v for k, v in good.items() if k != "downloads"}),
            "invalid version": ("doc", dict(good, version="1.0")),
            "invalid requirement": ("doc", dict(good, messages=[{"id": "m", "message": "x", "icon": "Info",
                                                                  "version": "not a requirement"}])),
        }
        for name, (kind, value) in cases.items():
            with self.subTest(name):
                self.repo.routes.clear()
                if kind == "route":
                    self.repo.route(META_PATH, value)
                else:
                    self.repo.put_json(META_PATH, value)
                program = self.start_with()
                self.assertEqual(program.messages(), [])
                parse_errors = [m for m in program.log_messages() if m.startswith("Failed to parse metadata: ")]
                self.assertEqual(len(parse_errors), 1, program.output())
                program.kill()

    def test_unreachable_hosts_are_only_logged(self):
        program = self.start_with(meta_host=f"https://127.0.0.1:{closed_port()}")
        self.assertTrue([m for m in program.log_messages() if m.startswith("Failed to get metadata: ")])
        self.assertEqual(program.messages(), [])

    def test_a_host_that_never_answers_cannot_hold_the_start(self):
        silent = SilentServer()
        self.addCleanup(silent.stop)
        program = self.start_with(meta_host=silent.url)
        self.assertTrue([m for m in program.log_messages() if m.startswith("Failed to get metadata: ")])


class GameFiles(VorlenTestCase):
    def test_game_file_is_fetched_once_after_success_and_wins_over_common_mods(self):
        common = mod_record("Shared", "https://example.invalid/a.dll", "1.0.0", "From common")
        own = mod_record("Shared", "https://example.invalid/b.dll", "2.0.0", "From game file")
        self.repo.put_meta(meta_document(mods=[common]))
        self.repo.put_game_mods([own])
        program = self.vorlen()
        self.add_game(program)
        view = program.api("metadata").json()
        self.assertEqual(view["mods"]["Shared"]["name"], "From common")
        self.assertEqual(view["game_mods"][GAME_ID]["Shared"]["name"], "From game file")
        self.assertEqual(self.repo.requested(GAMES_PATH + GAME_ID + ".json"), 1)
        self.assertEqual(self.repo.requested(GAMES_PATH + "/" + GAME_ID + ".json"), 0)
        self.assertEqual(program.shutdown(), 0)
        self.assertIn("Fetching game metadata", program.log_messages())

    def test_failed_game_file_is_tried_again_at_the_next_start(self):
        self.repo.route(GAMES_PATH + GAME_ID + ".json", status_route(500, b"oops"))
        workdir = self.tmp / "shared"
        first = self.vorlen(workdir=workdir)
        self.add_game(first)
        first.wait_for_output("Failed to parse game mods: ")
        self.assertEqual(first.api("metadata").json()["game_mods"], {})
        self.assertEqual(first.state()["selected_game"], GAME_ID)
        self.assertEqual(first.shutdown(), 0)

        self.repo.routes.clear()
        second = self.vorlen(workdir=workdir)
        self.assertEqual(second.api("metadata").json()["game_mods"], {GAME_ID: {}})
        self.assertEqual(self.repo.requested(GAMES_PATH + GAME_ID + ".json"), 2)


if __name__ == "__main__":
    unittest.main()
