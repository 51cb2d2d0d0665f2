"""open/<name> through the API, with a stand-in file manager that records what it was asked to
show."""

import unittest

import fixtures_mods as fx
import harness

MISSING = "'%s' doesn't exist. You might have to start the game once to generate it."


class OpenDirectory(harness.VorlenTestCase):
    def setUp(self):
        super().setUp()
        self.record = self.tmp / "file-manager.jsonl"
        self.program = self.vorlen(env=fx.stand_in_file_manager(self.tmp / "bin", self.record))

    def open(self, name):
        response = self.program.api("open/" + name)
        self.assertEqual(response.status, 204, self.program.output())
        self.assertEqual(response.body, b"")

    def errors(self):
        return [(box["title"], box["text"]) for box in self.program.messages()]

    def test_without_a_game_nothing_happens(self):
        data_file = self.program.data_file
        state_before = data_file.read_bytes() if data_file.exists() else None
        for name in ("game", "mods", "configs", "Game", ""):
            self.open(name)
        self.assertEqual(self.errors(), [])
        self.assertEqual(fx.recorded_calls(self.record, 1, timeout=1), [])
        self.assertEqual(data_file.read_bytes() if data_file.exists() else None, state_before)

    def test_each_name_opens_its_folder(self):
        # No shell ever sees the path: blanks, quotes and $( ) reach the file manager unchanged.
        folder = self.add_game(self.program, self.game_dir("Desperados III $(touch pwned) 'q'"))
        (folder / "BepInEx/plugins").mkdir(parents=True)
        (folder / "BepInEx/config").mkdir()
        expected = []
        for name, path in (("game", folder), ("mods", folder / "BepInEx/plugins"),
                           ("configs", folder / "BepInEx/config")):
            with self.subTest(name):
                self.open(name)
                expected.append([self.program.native(path)])
                self.assertEqual(fx.recorded_calls(self.record, len(expected)), expected)
        self.assertEqual(self.errors(), [])
        self.assertEqual(list(self.tmp.rglob("pwned")), [])

    def test_unknown_names_and_missing_folders_are_reported(self):
        folder = self.add_game(self.program)
        (folder / "BepInEx/configs").mkdir(parents=True)
        for name in ("Game", "", "CONFIGS", "configs/", "mods", "configs"):
            self.open(name)

        self.assertEqual(self.errors(), [
            ("Error", "Unknown directory: Game"),
            ("Error", "Unknown directory: "),
            ("Error", "Unknown directory: CONFIGS"),
            ("Error", "Unknown directory: configs/"),
            ("Error", MISSING % self.program.native(folder / "BepInEx/plugins")),
            ("Error", MISSING % self.program.native(folder / "BepInEx/config")),
        ])
        self.assertEqual(fx.recorded_calls(self.record, 1, timeout=1), [])


if __name__ == "__main__":
    unittest.main()
