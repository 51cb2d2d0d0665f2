"""data.json and config.json kept safe: an unreadable setup without a good backup is kept aside
and reported, and files that are symbolic links stay links."""

import json
import os
import re
import unittest

import harness
from harness import GAME_ID

DEFAULT_STATE = {"selected_game": None, "games": {}, "shown_messages": []}


def unreadable_text(reason, kept):
    return (f"Your setup could not be read: {reason}\n"
            f"The file was kept as '{kept}'.\n"
            "vorlen starts with an empty setup.")


class UnreadableSetup(harness.VorlenTestCase):
    def test_an_unreadable_file_without_a_good_backup_is_kept_and_reported(self):
        cases = {
            "empty object": ("{}", None),
            "truncated": ('{"selected_game":null,"gam', None),
            "array": ("[]", None),
            "bad backup too": ('{"games":{}}', "not json"),
        }
        for name, (text, backup) in cases.items():
            with self.subTest(name):
                program = self.vorlen(start=False)
                program.write_state(text)
                if backup is not None:
                    program.backup_file.write_text(backup)
                program.start()
                broken = program.data_dir / "data.json.broken"

                [box] = program.messages()
                self.assertEqual((box["title"], box["icon"]), ("Error", "error"))
                self.assertRegex(box["text"], "^" + re.escape(unreadable_text("@", program.native(broken))).replace(
                    "@", "Failed to parse data\\.json: .+") + "$")
                self.assertEqual(broken.read_text(), text)
                self.assertEqual(program.read_state(), DEFAULT_STATE)
                self.assertEqual(program.shutdown(), 0)
                self.assertEqual(broken.read_text(), text)

                again = self.vorlen(workdir=program.workdir)
                self.assertEqual(again.messages(), [box])
                self.assertEqual(broken.read_text(), text)
                again.kill()

    def test_a_folder_in_place_of_the_file_is_kept_aside_too(self):
        program = self.vorlen(start=False)
        (program.data_file / "inside").mkdir(parents=True)
        program.start()
        broken = program.data_dir / "data.json.broken"
        [box] = program.messages()
        self.assertEqual(box["text"], unreadable_text("Failed to read data.json: Is a directory",
                                                      program.native(broken)))
        self.assertTrue((broken / "inside").is_dir())
        self.assertEqual(program.read_state(), DEFAULT_STATE)


class LinkedFiles(harness.VorlenTestCase):
    def test_saves_go_to_the_targets_of_linked_files(self):
        program = self.vorlen(start=False)
        dotfiles = self.tmp / "dotfiles"
        dotfiles.mkdir()
        (dotfiles / "state.json").write_text(json.dumps(DEFAULT_STATE))
        (dotfiles / "settings.json").write_text("{}")
        program.data_dir.mkdir(parents=True, exist_ok=True)
        program.config_dir.mkdir(parents=True, exist_ok=True)
        program.data_file.symlink_to(dotfiles / "state.json")
        program.config_file.symlink_to(os.path.relpath(dotfiles / "settings.json",
                                                       program.config_dir))
        program.start()

        folder = self.add_game(program)
        self.assertEqual(program.post_json("set_config", {"port": 4321}).json(), True)
        self.assertEqual(program.shutdown(), 0)

        self.assertTrue(program.data_file.is_symlink())
        self.assertTrue(program.config_file.is_symlink())
        state = json.loads((dotfiles / "state.json").read_text())
        self.assertEqual(state["games"][GAME_ID]["install_path"], program.native(folder))
        self.assertEqual(json.loads((dotfiles / "settings.json").read_text())["port"], 4321)
        self.assertFalse(program.backup_file.is_symlink())
        self.assertEqual(json.loads(program.backup_file.read_text())["games"][GAME_ID]["install_path"],
                         program.native(folder))
        self.assertEqual(sorted(p.name for p in dotfiles.iterdir()), ["settings.json", "state.json"])


if __name__ == "__main__":
    unittest.main()
