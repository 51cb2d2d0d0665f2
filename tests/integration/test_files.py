"""data.json and config.json as the running program reads and writes them."""

import json
import unittest

from harness import GAME_ID, VorlenTestCase


class StateFile(VorlenTestCase):
    def test_truncated_file_recovers_the_backup_and_never_overwrites_it(self):
        workdir = self.tmp / "shared"
        first = self.vorlen(workdir=workdir)
        folder = self.add_game(first)
        # One more save: the backup now holds the game too.
        self.assertEqual(first.post_json("update_install_path", first.native(folder)).json(), True)
        self.assertEqual(first.shutdown(), 0)
        good = first.backup_file.read_text()
        self.assertIn(GAME_ID, good)
        # A save killed half-way: truncated data.json beside the good backup.
        first.data_file.write_text(first.data_file.read_text()[:25])

        second = self.vorlen(workdir=workdir)
        recovered = [m for m in second.log_messages() if m.startswith("Recovered state from data.json.bkp: ")]
        self.assertEqual(len(recovered), 1, second.output())
        self.assertIn("Failed to parse data.json: ", recovered[0])
        self.assertEqual(second.messages(), [])
        self.assertEqual(second.game()["install_path"], second.native(folder))
        self.assertTrue((second.data_dir / "data.json.broken").exists())
        self.assertEqual(second.backup_file.read_text(), good)
        self.assertEqual(second.shutdown(), 0)
        self.assertEqual(json.loads(second.data_file.read_text())["games"][GAME_ID]["install_path"], second.native(folder))


class ConfigFile(VorlenTestCase):
    def test_bad_file_shows_one_box_and_uses_defaults(self):
        program = self.vorlen(start=False)
        program.write_config('{"port":70000,"dark_mode":"dark"}')
        program.start()
        [box] = program.messages()
        self.assertEqual(box["title"], "Error")
        self.assertTrue(box["text"].startswith("Failed to load config file: Failed to deserialize config file: "), box)
        self.assertEqual(program.api("get_config").json()["dark_mode"], "system")
        self.assertEqual(program.shutdown(), 0)
        self.assertEqual(json.loads(program.config_file.read_text())["dark_mode"], "system")

    def test_folder_in_place_of_the_file(self):
        program = self.vorlen(start=False)
        (program.config_file / "keep").mkdir(parents=True)
        program.start()
        self.assertEqual(program.messages(), [])
        self.assertEqual(program.post_json("set_config", {"port": 1}).json(), True)
        self.assertEqual(program.shutdown(), 0)
        texts = [m["text"] for m in program.messages()]
        self.assertEqual(len(texts), 2)
        for text in texts:
            self.assertTrue(text.startswith("Failed to save config file: Failed to create config file: "), text)
        self.assertTrue((program.config_file / "keep").is_dir())
        self.assertEqual(sorted(p.name for p in program.config_dir.iterdir()), ["config.json"])


class GameDirectory(VorlenTestCase):
    def test_find_game_directory_uses_the_default_steam_library(self):
        program = self.vorlen()
        self.assertIsNone(program.api("find_game_directory").json())
        game = program.steam_library / "Desperados III"
        game.mkdir(parents=True)
        self.assertEqual(program.api("find_game_directory").json(), program.native(game))

    def test_browse_directory_answered_and_cancelled(self):
        chosen = self.game_dir("picked")
        program = self.vorlen(answers=[str(chosen), "cancel"])
        self.assertEqual(program.api("browse_directory?path=%2Ftmp%2Fstart").json(), str(chosen))
        self.assertIsNone(program.api("browse_directory").json())
        folders = [d for d in program.dialogs() if d["kind"] == "folder"]
        self.assertEqual([(d["title"], d["default_path"]) for d in folders],
                         [("Browse directory", "/tmp/start"), ("Browse directory", "")])


if __name__ == "__main__":
    unittest.main()
