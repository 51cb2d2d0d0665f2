"""Where the game folder lies: a symbolic link the player chose, a mount point whose drive is not
mounted (an empty folder where the game was), and a file given instead of a folder."""

import os
import unittest

import fixtures_mods as fx
import harness
from harness import BEPINEX_CORE, GAME_ID

CORE_HASH = harness.blake2s_hex(BEPINEX_CORE)
INSTALLED = {"version": "5.4.4", "enabled": True, "hash": CORE_HASH}
MISSING = "Path is invalid or doesn't exist"
NOT_MOUNTED = "the folder no longer holds the game; is its drive mounted?"
LOADER_FILES = ["BepInEx/", "BepInEx/core/", "BepInEx/core/0Harmony.dll",
                "BepInEx/core/BepInEx.Preloader.dll", "BepInEx/core/BepInEx.dll",
                "changelog.txt", "doorstop_config.ini", "winhttp.dll"]
SCRATCH = (".vorlen-staging", ".vorlen-aside")


class PlacesTestCase(harness.VorlenTestCase):
    def setUp(self):
        super().setUp()
        self.repo.put("/mods/Foo.dll", b"foo plugin")
        self.repo.put("/mods/Root.zip", harness.zip_bytes({"Root.dll": "root"}))
        self.repo.put_meta(harness.meta_document(mods=[
            harness.mod_record("Foo", self.repo.url + "/mods/Foo.dll"),
            harness.mod_record("Root", self.repo.url + "/mods/Root.zip", extract_to_root=True,
                               files=["Root.dll"]),
        ]))

    def switch(self, program, mod_id):
        self.assertEqual(program.post_json("toggle_mod_enabled", mod_id).status, 204)

    def boxes(self, program):
        return [(m["title"], m["text"]) for m in program.messages()]

    def assert_no_scratch(self, folder):
        left = [name for name in os.listdir(folder) if name.startswith(SCRATCH)]
        self.assertEqual(left, [], "vorlen's scratch folders were left behind")


@harness.skip_on_windows("wine shows a Linux symbolic link as the folder it points to")
class LinkedGameFolder(PlacesTestCase):
    """Every change goes through the link the player chose, which stays a link."""

    def test_loader_mods_and_switches_work_through_a_linked_game_folder(self):
        real = self.game_dir("other-drive/Desperados III")
        link = self.tmp / "library" / "Desperados III"
        link.parent.mkdir()
        link.symlink_to(real, target_is_directory=True)
        program = self.vorlen(answers=["yes"])
        self.add_game(program, link)

        def still_linked():
            self.assertTrue(link.is_symlink(), "the game folder is no longer the link")
            self.assertEqual(os.readlink(link), str(real))
            self.assert_no_scratch(real)

        self.call(program, "toggle_modloader_installed")
        still_linked()
        self.assertEqual(self.boxes(program), [])
        self.assertEqual(fx.tree(real), sorted(LOADER_FILES + ["Desperados III.exe"]))
        self.assertEqual(program.game()["bep_in_ex"], INSTALLED)

        self.call(program, "install_mod/Foo")
        self.call(program, "install_mod/Root")
        still_linked()
        self.assertEqual((real / "BepInEx/plugins/Foo.dll").read_bytes(), b"foo plugin")
        self.assertEqual((real / "Root.dll").read_text(), "root")

        for mod_id in ("Foo", "Root"):
            self.switch(program, mod_id)
        still_linked()
        self.assertFalse((real / "BepInEx/plugins/Foo.dll").exists())
        self.assertFalse((real / "Root.dll").exists())
        self.assertEqual([m["enabled"] for m in program.game()["mods"].values()], [False, False])
        for mod_id in ("Foo", "Root"):
            self.switch(program, mod_id)
        still_linked()
        self.assertTrue((real / "BepInEx/plugins/Foo.dll").is_file())
        self.assertTrue((real / "Root.dll").is_file())

        self.call(program, "toggle_modloader_enabled")
        self.call(program, "toggle_modloader_enabled")
        self.call(program, "remove_mod/Root")
        still_linked()
        self.assertFalse((real / "Root.dll").exists())

        program.set_answers(["yes"])
        self.call(program, "toggle_modloader_installed")
        still_linked()
        self.assertEqual(self.boxes(program)[1:], [])
        self.assertEqual(fx.tree(real), ["Desperados III.exe", "changelog.txt"])
        self.assertEqual((program.game()["bep_in_ex"], program.game()["mods"]), (None, {}))
        self.assertEqual(program.game()["install_path"], program.native(link))


class UnmountedDrive(PlacesTestCase):
    """A mount point whose drive is away is an empty folder: the setup waits for the drive."""

    def test_an_emptied_folder_counts_as_missing_and_the_setup_survives_it(self):
        workdir = self.tmp / "kept"
        program = self.vorlen(workdir=workdir)
        folder = self.add_game(program)
        self.call(program, "toggle_modloader_installed")
        self.call(program, "install_mod/Foo")
        self.assertEqual(program.shutdown(), 0)
        before = program.read_state()["games"][GAME_ID]
        drive = self.tmp / "drive"
        drive.mkdir()
        for name in os.listdir(folder):
            os.rename(folder / name, drive / name)

        # Default answers would remove a loader taken for a stranger's.
        program = self.vorlen(workdir=workdir, answers=["yes"] * 4)
        game = program.game()
        self.assertEqual((game["install_path_exists"], game["install_path_missing_reason"]),
                         (False, NOT_MOUNTED))
        self.assertEqual((game["bep_in_ex"], list(game["mods"])), (INSTALLED, ["Foo"]))
        self.assertEqual(program.messages(), [])
        self.call(program, "toggle_modloader_installed")
        self.call(program, "install_mod/Foo")
        launched = program.request("POST", "/api/launch_game", headers=program.page_headers())
        self.assertEqual(launched.headers.get("x-vorlen-outcome"), "refused")
        self.assertEqual(self.boxes(program), [("Error", MISSING)] * 3)
        shown = len(program.messages())
        self.assertEqual(os.listdir(folder), [])
        self.assertEqual(program.shutdown(), 0)
        self.assertEqual(program.read_state()["games"][GAME_ID], before)

        for name in os.listdir(drive):
            os.rename(drive / name, folder / name)
        program = self.vorlen(workdir=workdir, answers=["yes"] * 4)
        game = program.game()
        self.assertTrue(game["install_path_exists"])
        self.assertNotIn("install_path_missing_reason", game)
        self.assertEqual((game["bep_in_ex"], list(game["mods"])), (INSTALLED, ["Foo"]))
        self.assertEqual(program.messages()[shown:], [])
        self.assertEqual(fx.tree(folder), sorted(LOADER_FILES + [
            "BepInEx/plugins/", "BepInEx/plugins/Foo.dll", "Desperados III.exe"]))

    def test_a_folder_that_lost_the_game_counts_as_missing_unless_it_never_had_it(self):
        cases = (
            # name, what the folder holds when added, the answer to "Use this folder anyway?"
            ("had the game", ["Desperados III.exe"], None),
            ("kept anyway", ["notes.txt"], "yes"),
        )
        for name, files, answer in cases:
            with self.subTest(name):
                workdir = self.tmp / name
                folder = self.tmp / (name + "-game")
                folder.mkdir()
                for file in files:
                    (folder / file).write_bytes(b"x")
                program = self.vorlen(workdir=workdir, answers=[answer] if answer else [])
                self.add_game(program, folder)
                self.call(program, "toggle_modloader_installed")
                self.assertEqual(program.shutdown(), 0)
                shown = len(program.messages())
                # What a drive still holds when the game's own files went: vorlen's and others.
                for file in files:
                    (folder / file).unlink()
                (folder / "notes.txt").write_bytes(b"x")

                program = self.vorlen(workdir=workdir, answers=["yes"] * 4)
                game = program.game()
                if answer is None:
                    self.assertEqual(
                        (game["install_path_exists"], game.get("install_path_missing_reason")),
                        (False, NOT_MOUNTED))
                else:
                    self.assertTrue(game["install_path_exists"])
                self.assertEqual(game["bep_in_ex"], INSTALLED)
                self.assertEqual(program.messages()[shown:], [])
                self.assertTrue((folder / "BepInEx/core/BepInEx.dll").is_file())
                program.kill()

    def test_a_record_of_the_landed_format_learns_that_its_folder_holds_the_game(self):
        workdir = self.tmp / "kept"
        folder = self.game_dir()
        fx.extract_bepinex(folder)
        program = self.vorlen(workdir=workdir, start=False)
        program.write_state({"selected_game": GAME_ID, "shown_messages": [], "games": {GAME_ID: {
            "game": harness.game_record(), "install_path": program.native(folder), "mods": {},
            "bep_in_ex": INSTALLED}}})
        program.start()
        self.assertTrue(program.game()["install_path_exists"])
        self.assertEqual(program.shutdown(), 0)
        self.assertIs(program.read_state()["games"][GAME_ID]["recognised"], True)

        (folder / "Desperados III.exe").unlink()
        program = self.vorlen(workdir=workdir)
        self.assertEqual(program.game()["install_path_missing_reason"], NOT_MOUNTED)
        self.assertEqual(program.game()["bep_in_ex"], INSTALLED)


class FileAsGameFolder(PlacesTestCase):
    """A path that names a file is no game folder, whatever the player answers."""

    def test_a_file_is_refused_as_the_game_folder_and_as_a_stored_one(self):
        file = self.tmp / "Desperados III.exe"
        file.write_bytes(b"game")
        program = self.vorlen(answers=["yes"] * 4)
        self.assertEqual(program.post_json("add_game", program.native(file)).json(),
                         {"error": MISSING})
        self.assertEqual(program.state()["games"], {})
        folder = self.add_game(program)
        self.assertEqual(program.post_json("update_install_path", program.native(file)).json(),
                         {"error": MISSING})
        self.assertEqual(program.game()["install_path"], program.native(folder))
        self.assertEqual(self.boxes(program), [])
        self.assertEqual(program.shutdown(), 0)

        workdir = self.tmp / "stored"
        program = self.vorlen(workdir=workdir, start=False, answers=["yes"] * 4)
        program.write_state({"selected_game": GAME_ID, "shown_messages": [], "games": {GAME_ID: {
            "game": harness.game_record(), "install_path": program.native(file), "mods": {},
            "bep_in_ex": None}}})
        program.start()
        self.assertFalse(program.game()["install_path_exists"])
        for endpoint in ("toggle_modloader_installed", "install_mod/Foo", "open/game"):
            with self.subTest(endpoint):
                shown = len(program.messages())
                self.call(program, endpoint)
                self.assertEqual(self.boxes(program)[shown:], [("Error", MISSING)])
        self.assertEqual(file.read_bytes(), b"game")


if __name__ == "__main__":
    unittest.main()
