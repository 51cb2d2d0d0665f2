"""Files that more than one owner wants: two mods that ship the same file, a mod that replaces one
of the game's own files, a plugins folder that is a link to a folder elsewhere, and a switched-off
mod whose files the user deleted."""

import json
import os
import unittest

import fixtures_mods as fx
import harness
from harness import GAME_ID
from test_mod_switch import DISABLED, SwitchTestCase, snapshot

COMMON = "BepInEx/plugins/Common.dll"
ORIGINALS = "vorlen-originals"


class TwoModsShareAFile(SwitchTestCase):
    def setUp(self):
        super().setUp()
        for mod_id in ("A", "B"):
            self.zip_mod(mod_id, {f"BepInEx/plugins/{mod_id}.dll": f"plugin {mod_id}",
                                  COMMON: f"common from {mod_id}"},
                         extract_to_root=True, name=f"Mod {mod_id}")

    def start_both(self):
        program, folder = self.start(installed=["A", "B"])
        return program, folder, folder / COMMON

    def installed(self, program):
        return sorted(program.game()["mods"])

    def test_the_later_install_says_what_it_shares_and_its_bytes_stand(self):
        program, folder, common = self.start_both()
        self.assertEqual([(box["text"], box["buttons"]) for box in program.messages()],
                         [("Mod B replaced files that Mod A also installed: " + COMMON, "ok")])
        self.assertEqual(common.read_bytes(), b"common from B")
        # The earlier owner's copy waits beside the game's files, out of BepInEx's sight.
        self.assertEqual((folder / ORIGINALS / COMMON).read_bytes(), b"common from A")

    def test_removal_in_either_order_leaves_the_file_while_an_owner_is_left(self):
        cases = [
            # first removed, what the file holds then
            ("A", b"common from B"),
            ("B", b"common from A"),
        ]
        for first, left in cases:
            with self.subTest(first=first):
                program, folder, common = self.start_both()
                self.call(program, "remove_mod/" + first)
                self.assertEqual(common.read_bytes(), left)
                self.assertEqual(self.installed(program), sorted({"A", "B"} - {first}))
                self.assertFalse((folder / ORIGINALS).exists())

                other = "B" if first == "A" else "A"
                self.call(program, "remove_mod/" + other)
                self.assertFalse(common.exists())
                self.assertEqual([name for name in fx.tree(folder / "BepInEx") if not name.endswith("/")], [])
                self.assertFalse((folder / ORIGINALS).exists())
                self.assertEqual(len(program.messages()), 1, self.errors(program))
                program.kill()
                fx.clear_folder(folder)

    def test_switching_one_owner_off_keeps_the_file_for_the_other(self):
        program, folder, common = self.start_both()
        installed = snapshot(folder)
        steps = [
            # switch, what the file holds after it, the switches after it
            ("A", b"common from B", {"A": False, "B": True}),
            ("B", None, {"A": False, "B": False}),
            ("A", b"common from A", {"A": True, "B": False}),
            ("B", b"common from B", {"A": True, "B": True}),
            ("B", b"common from A", {"A": True, "B": False}),
            ("B", b"common from B", {"A": True, "B": True}),
        ]
        for mod_id, holds, switches in steps:
            self.toggle(program, mod_id)
            self.assertEqual(self.switches(program), switches)
            if holds is None:
                self.assertFalse(common.exists())
            else:
                self.assertEqual(common.read_bytes(), holds)
        self.assertEqual(snapshot(folder), installed)
        self.assertEqual(len(program.messages()), 1, self.errors(program))

        # Removed while off, B takes none of A's: the file is A's again.
        self.toggle(program, "B")
        self.call(program, "remove_mod/B")
        self.assertEqual(common.read_bytes(), b"common from A")
        self.assertFalse((folder / ORIGINALS).exists())
        self.assertFalse((folder / DISABLED).exists())


    def test_an_update_of_the_earlier_owner_makes_it_the_last_writer(self):
        workdir = self.tmp / "kept"
        program, folder = self.start(installed=["A", "B"], workdir=workdir)
        self.assertEqual(program.shutdown(), 0)
        self.mods = [mod for mod in self.mods if mod["id"] != "A"]
        path = "/mods/A-1.1.zip"
        self.repo.put(path, harness.zip_bytes({"BepInEx/plugins/A.dll": "plugin A 1.1",
                                               COMMON: "common from A 1.1"}))
        self.mods.append(harness.mod_record("A", self.repo.url + path, "1.1.0", name="Mod A",
                                            extract_to_root=True))
        program, _ = self.start(add_game=False, workdir=workdir)
        self.call(program, "update_mod/A")
        common = folder / COMMON
        self.assertEqual(common.read_bytes(), b"common from A 1.1")
        self.call(program, "remove_mod/A")
        self.assertEqual(common.read_bytes(), b"common from B")
        self.assertFalse((folder / ORIGINALS).exists())
        self.call(program, "remove_mod/B")
        self.assertFalse(common.exists())
        self.assertEqual(len(program.messages()), 1, self.errors(program))


    def test_a_kept_copy_that_cannot_move_changes_nothing(self):
        cases = [
            # what cannot move, the action that must move it
            ("A's copy in place, which B's install keeps", COMMON, "install_mod/B"),
            ("A's kept copy, which B's removal puts back", f"{ORIGINALS}/{COMMON}", "remove_mod/B"),
        ]
        for label, held, action in cases:
            with self.subTest(label):
                installed = ["A"] if action.startswith("install") else ["A", "B"]
                program, folder = self.start(installed=installed)
                if not fx.undeletable_supported(folder):
                    self.skipTest("chattr +i is not supported here")
                before = snapshot(folder)
                with fx.undeletable(program, folder / held):
                    self.assertEqual(program.api(action).status, 204)
                self.assertEqual(snapshot(folder), before)
                self.assertEqual(sorted(program.game()["mods"]), installed)
                error = self.errors(program)[-1]
                self.assertTrue(error.endswith("\n\nNothing was changed."), error)
                self.assertIn(fx.CANNOT_REMOVE, error)
                program.kill()
                fx.clear_folder(folder)


class AReplacedGameFile(SwitchTestCase):
    ORIGINAL = b"the game's own player"

    def setUp(self):
        super().setUp()
        self.zip_mod("Fix", {"UnityPlayer.dll": "fixed player", "BepInEx/plugins/Fix.dll": "fix"},
                     extract_to_root=True, name="Player fix")

    def start_fixed(self):
        program, folder = self.start()
        (folder / "UnityPlayer.dll").write_bytes(self.ORIGINAL)
        self.call(program, "install_mod/Fix")
        return program, folder, folder / "UnityPlayer.dll"

    def test_off_on_and_removal_put_back_what_belongs_in_place(self):
        program, folder, player = self.start_fixed()
        self.assertEqual(player.read_bytes(), b"fixed player")
        self.assertEqual((folder / ORIGINALS / "UnityPlayer.dll").read_bytes(), self.ORIGINAL)

        self.toggle(program, "Fix")
        self.assertEqual(player.read_bytes(), self.ORIGINAL)
        self.assertFalse((folder / ORIGINALS).exists())
        self.toggle(program, "Fix")
        self.assertEqual(player.read_bytes(), b"fixed player")
        self.assertEqual((folder / ORIGINALS / "UnityPlayer.dll").read_bytes(), self.ORIGINAL)

        self.call(program, "remove_mod/Fix")
        self.assertEqual(player.read_bytes(), self.ORIGINAL)
        self.assertFalse((folder / ORIGINALS).exists())
        self.assertEqual(fx.tree(folder), ["Desperados III.exe", "UnityPlayer.dll"])
        self.assertEqual(self.errors(program), [])

    def test_removal_after_a_restart_puts_the_original_back(self):
        # As this build writes the record, and as a build that does not know replaced_files
        # writes it back (it drops the member).
        for keep_member in (True, False):
            with self.subTest(keep_member=keep_member):
                workdir = self.tmp / f"kept-{keep_member}"
                program, folder = self.start(workdir=workdir)
                (folder / "UnityPlayer.dll").write_bytes(self.ORIGINAL)
                self.call(program, "install_mod/Fix")
                self.assertEqual(program.shutdown(), 0)
                state = program.read_state()
                record = state["games"][GAME_ID]["mods"]["Fix"]
                self.assertEqual([entry["path"] for entry in record["replaced_files"]], ["UnityPlayer.dll"])
                if not keep_member:
                    del record["replaced_files"]
                    program.write_state(json.dumps(state))

                program, _ = self.start(add_game=False, workdir=workdir)
                self.call(program, "remove_mod/Fix")
                self.assertEqual((folder / "UnityPlayer.dll").read_bytes(), self.ORIGINAL)
                self.assertFalse((folder / ORIGINALS).exists())
                self.assertEqual(self.errors(program), [])
                program.kill()
                fx.clear_folder(folder)

    def test_a_file_the_game_updated_since_is_left_as_it_is(self):
        for switched_off_first in (False, True):
            with self.subTest(switched_off_first=switched_off_first):
                program, folder, player = self.start_fixed()
                player.write_bytes(b"updated by the game")
                if switched_off_first:
                    self.toggle(program, "Fix")
                    self.assertEqual(player.read_bytes(), b"updated by the game")
                self.call(program, "remove_mod/Fix")
                self.assertEqual(player.read_bytes(), b"updated by the game")
                self.assertFalse((folder / ORIGINALS).exists())
                self.assertNotIn("Fix", program.game()["mods"])
                self.assertEqual(self.errors(program), [])
                program.kill()
                fx.clear_folder(folder)


class LinkedPluginsFolder(SwitchTestCase):
    @harness.skip_on_windows("a folder link is made with os.symlink on the Linux side, which the "
                             "Windows build under wine does not see as a link")
    def test_mods_switch_off_and_on_through_the_link(self):
        self.dll_mod("Foo")
        self.zip_mod("Pack", {"Pack.dll": "pack", "assets/data.bin": "pack data"})
        elsewhere = self.tmp / "other-drive" / "plugins"
        elsewhere.mkdir(parents=True)
        folder = self.game_dir()
        (folder / "BepInEx").mkdir()
        os.symlink(elsewhere, folder / "BepInEx/plugins")
        program, _ = self.start(installed=["Foo", "Pack"])
        installed = fx.snapshot(elsewhere)

        for mod_id in ("Foo", "Pack"):
            self.toggle(program, mod_id)
        self.assertEqual(fx.tree(elsewhere), [])
        self.assertEqual(self.switches(program), {"Foo": False, "Pack": False})
        for mod_id in ("Foo", "Pack"):
            self.toggle(program, mod_id)
        self.assertEqual(self.switches(program), {"Foo": True, "Pack": True})
        self.assertEqual(fx.snapshot(elsewhere), installed)
        self.assertEqual(os.readlink(folder / "BepInEx/plugins"), str(elsewhere))
        self.assertFalse((folder / DISABLED).exists())
        self.assertEqual(self.errors(program), [])


class DeletedWhileOff(SwitchTestCase):
    def test_an_off_mod_whose_files_were_deleted_says_so(self):
        self.dll_mod("Foo")
        self.dll_mod("Bar")
        program, folder = self.start(installed=["Foo", "Bar"])
        self.toggle(program, "Foo")
        fx.clear_folder(folder / DISABLED / "Foo")

        mods = program.game()["mods"]
        self.assertEqual((mods["Foo"]["enabled"], mods["Foo"].get("files_missing")), (False, True))
        self.assertEqual((mods["Bar"]["enabled"], mods["Bar"].get("files_missing")), (True, None))

        # Switching it on cannot work, and says why; removing it works.
        response = program.post_json("toggle_mod_enabled", "Foo")
        self.assertEqual(response.status, 204)
        self.assertEqual(self.errors(program), [
            f"Failed to enable mod 'Foo': its files are missing from "
            f"'{program.native(folder / DISABLED / 'Foo')}'. Remove the mod and install it again."
            "\n\nNothing was changed."])
        self.call(program, "remove_mod/Foo")
        self.assertEqual(sorted(program.game()["mods"]), ["Bar"])
        self.assertEqual(fx.tree(folder / "BepInEx"), ["plugins/", "plugins/Bar.dll"])


if __name__ == "__main__":
    unittest.main()
