"""A start that never waits for the network: the stored copy of the metadata used at once, the
fetch in the background, and what a host that holds, refuses or answers late does to it."""

import json
import time
import unittest

from harness import GAME_ID, VorlenTestCase, meta_document, mod_record
from hosts import SwitchableHost

NOTICES = [
    {"id": "welcome", "message": "Hello", "icon": "Info"},
    {"id": "sticky", "message": "Every time", "icon": "Warning", "show_always": True},
]


class BackgroundMetadata(VorlenTestCase):
    def setUp(self):
        super().setUp()
        self.workdir = self.tmp / "kept"
        self.repo.put_meta(meta_document(mods=[mod_record("Old", "https://example.invalid/Old.dll")]))
        self.repo.put_game_mods([mod_record("OwnOld", "https://example.invalid/OwnOld.zip")])

    def host(self, mode, **kwargs):
        host = SwitchableHost(self.repo, mode, **kwargs)
        self.addCleanup(host.stop)
        return host

    def first_run(self, workdir=None):
        """A run with the repository reachable, which leaves a stored copy and a set-up game."""
        self.workdir = workdir or self.workdir
        program = self.vorlen(workdir=self.workdir, wait_for_metadata=True)
        self.add_game(program)
        self.assertEqual(program.shutdown(), 0)
        stored = json.loads((program.data_dir / "metadata.json").read_text())
        return program, stored["fetched"]

    def ended(self, program):
        return [m for m in program.log_messages()
                if m == "Metadata loaded" or m.startswith("Failed to get metadata: ")]

    def test_a_host_that_holds_or_answers_late_never_holds_the_start(self):
        for mode in ("silent", "slow"):
            with self.subTest(mode):
                _, fetched = self.first_run(self.tmp / mode)
                self.repo.put_meta(meta_document(
                    mods=[mod_record("New", "https://example.invalid/New.dll")]))
                host = self.host(mode, delay=30)
                program = self.vorlen(workdir=self.workdir, meta_host=host.url, wait_for_metadata=False)

                # Served while the host still holds the fetch.
                deadline = time.monotonic() + 30
                while host.connections < 1:
                    self.assertLess(time.monotonic(), deadline, program.output())
                    time.sleep(0.02)
                state = program.state()
                self.assertEqual(state["selected_game"], GAME_ID)
                self.assertIn(GAME_ID, state["games"])
                view = program.api("metadata").json()
                self.assertEqual((view["fresh"], view["fetched"]), (False, fetched))
                self.assertEqual(list(view["mods"]), ["Old"])
                self.assertEqual(list(view["game_mods"][GAME_ID]), ["OwnOld"])
                self.assertEqual(self.ended(program), [], program.output())
                # The fetch is not the user's action.
                self.assertEqual(program.api("progress").json()["action"], None)

                host.switch("answer")
                self.assertEqual(program.wait_for_metadata(), ["Metadata loaded"])
                view = program.api("metadata").json()
                self.assertTrue(view["fresh"])
                self.assertGreater(view["fetched"], fetched)
                self.assertEqual(list(view["mods"]), ["New"])
                self.assertEqual(program.shutdown(), 0)
                self.repo.put_meta(meta_document(mods=[mod_record("Old", "https://example.invalid/Old.dll")]))

    def test_a_refusing_host_keeps_the_stored_copy_until_a_refresh_reaches_it(self):
        _, fetched = self.first_run()
        host = self.host("refuse")
        program = self.vorlen(workdir=self.workdir, meta_host=host.url, wait_for_metadata=True)
        self.assertTrue(self.ended(program)[0].startswith("Failed to get metadata: "))
        view = program.api("metadata").json()
        self.assertEqual((view["fresh"], view["fetched"], list(view["mods"])), (False, fetched, ["Old"]))

        refreshed = program.post_json("refresh_metadata", None)
        self.assertEqual(refreshed.json(), view)

        self.repo.put_meta(meta_document(mods=[mod_record("New", "https://example.invalid/New.dll")]))
        host.switch("answer")
        refreshed = program.post_json("refresh_metadata", None).json()
        self.assertTrue(refreshed["fresh"])
        self.assertEqual(list(refreshed["mods"]), ["New"])
        self.assertEqual(refreshed, program.api("metadata").json())
        self.assertEqual(program.wait_for_metadata(3).count("Metadata loaded"), 1)
        stored = json.loads((program.data_dir / "metadata.json").read_text())
        self.assertEqual(stored["fetched"], refreshed["fetched"])

    def test_an_action_that_needs_metadata_waits_for_the_first_fetch(self):
        host = self.host("slow", delay=2)
        program = self.vorlen(meta_host=host.url, wait_for_metadata=False)
        self.assertEqual(program.api("metadata").json(), None)
        self.add_game(program)  # not "No metadata loaded. Can not add new game."
        self.assertEqual(program.game()["game"]["name"], "Desperados III")

    def test_stored_copies_that_cannot_be_used_and_one_from_another_version(self):
        first, fetched = self.first_run()
        path = first.data_dir / "metadata.json"
        good = json.loads(path.read_text())
        older = dict(good, format=0, etag="abc")
        older["meta"] = json.dumps(dict(json.loads(good["meta"]), news="unknown member"))
        cases = {
            "cut short": (path.read_text()[:40], None),
            "not an object": ("[1, 2]", None),
            "meta not metadata": (json.dumps(dict(good, meta="{}")), None),
            "unknown members": (json.dumps(older), ["Old"]),
        }
        host = self.host("refuse")
        for name, (text, mods) in cases.items():
            with self.subTest(name):
                path.write_text(text)
                program = self.vorlen(workdir=self.workdir, meta_host=host.url, wait_for_metadata=True)
                view = program.api("metadata").json()
                if mods is None:
                    self.assertIsNone(view)
                    self.assertTrue([m for m in program.log_messages()
                                     if m.startswith(f"Ignoring the stored metadata '{program.native(path)}': ")])
                else:
                    self.assertEqual((list(view["mods"]), view["fresh"], view["fetched"]),
                                     (mods, False, fetched))
                self.assertIn(GAME_ID, program.state()["games"])
                self.assertEqual(program.shutdown(), 0)

        # A fresh fetch replaces whatever was there.
        path.write_text("broken")
        program = self.vorlen(workdir=self.workdir, wait_for_metadata=True)
        self.assertTrue(program.api("metadata").json()["fresh"])
        self.assertEqual(program.shutdown(), 0)
        self.assertEqual(set(json.loads(path.read_text())), {"fetched", "meta", "games"})

    def test_notices_and_the_update_question_come_only_with_fresh_metadata(self):
        self.repo.put_meta(meta_document(version="0.2.0", messages=NOTICES,
                                         downloads={"linux": self.repo.url + "/nothing"}))
        host = self.host("answer")

        def run(mode):
            host.switch(mode)
            program = self.vorlen(workdir=self.workdir, meta_host=host.url, answers=["no"],
                                  start=False)
            earlier = len(program.messages())  # the dialog record is kept across runs
            program.start()
            self.assertEqual(program.shutdown(), 0)
            return [m["title"] for m in program.messages()[earlier:]]

        self.assertEqual(run("answer"), ["Update available", "welcome", "sticky"])
        self.assertEqual(run("refuse"), [])
        self.assertEqual(run("answer"), ["Update available", "sticky"])


if __name__ == "__main__":
    unittest.main()
