"""Switching single mods off and on: round trips that leave the game folder byte for byte as it
was, a move that fails half way (a folder nobody can move), the refusal to overwrite, removal and
update of a switched-off mod, and a restart."""

import json
import unittest

import fixtures_mods as fx
import harness
from harness import GAME_ID

DISABLED = "BepInEx/vorlen-disabled"


def snapshot(folder):
    """Every name below `folder` with the bytes of its files (None for a folder); what the undo
    history keeps is left out."""
    return {path.relative_to(folder).as_posix(): None if path.is_dir() else path.read_bytes()
            for path in folder.rglob("*") if not fx.kept_for_undo(path.relative_to(folder).as_posix())}


class SwitchTestCase(harness.ModRepoTestCase):
    def dll_mod(self, mod_id, content=None, version="1.0.0", **members):
        self.offer(mod_id, "/mods/%s.dll" % mod_id, content or ("dll %s %s" % (mod_id, version)).encode(),
                   version, **members)

    def zip_mod(self, mod_id, entries, **members):
        self.offer(mod_id, "/mods/%s.zip" % mod_id, harness.zip_bytes(entries), **members)

    def start(self, installed=(), add_game=True, **kwargs):
        self.publish()
        program = self.vorlen(**kwargs)
        folder = self.add_game(program) if add_game else self.game_dir()
        (folder / "Desperados III.exe").write_bytes(b"game")
        for mod_id in installed:
            self.call(program, "install_mod/" + mod_id)
        return program, folder

    def toggle(self, program, mod_id):
        response = program.post_json("toggle_mod_enabled", mod_id)
        self.assertEqual(response.status, 204, program.output())

    def switches(self, program):
        """Each mod's switch as the page sees it; data.json must agree."""
        seen = {mod_id: mod["enabled"] for mod_id, mod in program.game()["mods"].items()}
        stored = program.read_state()["games"][GAME_ID]["mods"]
        self.assertEqual({mod_id: mod["enabled"] for mod_id, mod in stored.items()}, seen)
        return seen

    def errors(self, program):
        return [box["text"] for box in program.messages()]


class RoundTrips(SwitchTestCase):
    """A DLL and a zip mod as installed today (by what their install wrote), a mod extracted into
    the game folder recorded before that (by its `files`), and an older DLL record (by its id)."""

    def setUp(self):
        super().setUp()
        self.dll_mod("Foo")
        self.zip_mod("Pack", {"Pack.dll": "pack", "assets/data.bin": "pack data"})
        self.zip_mod("RootMod", {"RootMod.dll": "root", "assets/more/data.bin": "root data"},
                     extract_to_root=True, files=["RootMod.dll", "assets\\more\\", "assets/more/data.bin"])
        self.dll_mod("Pre")
        self.dll_mod("PreExtras")
        self.all = ["Foo", "Pack", "RootMod", "Pre", "PreExtras"]

    def start_installed(self):
        workdir = self.tmp / "kept"
        program, folder = self.start(installed=self.all, workdir=workdir)
        self.assertEqual(program.shutdown(), 0)
        state = program.read_state()
        for mod_id in ("RootMod", "Pre"):
            del state["games"][GAME_ID]["mods"][mod_id]["installed_files"]
        program.write_state(json.dumps(state))
        program, _ = self.start(add_game=False, workdir=workdir)
        # Found by the id prefix: a folder the Pre plugin made for itself.
        (folder / "BepInEx/plugins/Pre_data").mkdir()
        (folder / "BepInEx/plugins/Pre_data/cache.txt").write_text("Pre's own")
        return program, folder

    def test_off_and_on_leave_the_game_folder_as_it_was(self):
        program, folder = self.start_installed()
        plugins = folder / "BepInEx/plugins"
        before = snapshot(folder)

        expected_off = {
            "Foo": ["BepInEx/", "BepInEx/plugins/", "BepInEx/plugins/Foo.dll"],
            "Pack": ["BepInEx/", "BepInEx/plugins/", "BepInEx/plugins/Pack/",
                     "BepInEx/plugins/Pack/Pack.dll", "BepInEx/plugins/Pack/assets/",
                     "BepInEx/plugins/Pack/assets/data.bin"],
            "RootMod": ["RootMod.dll", "assets/", "assets/more/", "assets/more/data.bin"],
            "Pre": ["BepInEx/", "BepInEx/plugins/", "BepInEx/plugins/Pre.dll",
                    "BepInEx/plugins/Pre_data/", "BepInEx/plugins/Pre_data/cache.txt"],
            "PreExtras": ["BepInEx/", "BepInEx/plugins/", "BepInEx/plugins/PreExtras.dll"],
        }
        for mod_id in self.all:
            with self.subTest(mod_id):
                self.toggle(program, mod_id)
                self.assertEqual(fx.tree(folder / DISABLED / mod_id), expected_off[mod_id])
                self.assertFalse(self.switches(program)[mod_id])
                for name in expected_off[mod_id]:
                    if not name.endswith("/"):
                        self.assertFalse((folder / name).exists(), name)
                self.toggle(program, mod_id)
                self.assertTrue(self.switches(program)[mod_id])
                self.assertEqual(snapshot(folder), before)

        # All off at once, with the mod loader switched off too, then all on again.
        self.call(program, "toggle_modloader_installed")
        before = snapshot(folder)
        self.call(program, "toggle_modloader_enabled")
        for mod_id in self.all:
            self.toggle(program, mod_id)
        self.assertEqual(self.switches(program), {mod_id: False for mod_id in self.all})
        self.assertEqual([name for name in fx.tree(plugins) if not name.endswith("/")], [])
        for mod_id in reversed(self.all):
            self.toggle(program, mod_id)
        self.call(program, "toggle_modloader_enabled")
        self.assertEqual(snapshot(folder), before)
        self.assertEqual(self.errors(program), [])

    def test_a_file_that_cannot_move_changes_nothing(self):
        program, folder = self.start_installed()
        if not fx.undeletable_supported(folder):
            self.skipTest("chattr +i is not supported here")
        before = snapshot(folder)
        with fx.undeletable(program, folder / "assets/more"):
            self.toggle(program, "RootMod")
        self.assertEqual(snapshot(folder), before)
        self.assertTrue(self.switches(program)["RootMod"])

        self.toggle(program, "RootMod")
        off = snapshot(folder)
        with fx.undeletable(program, folder / DISABLED / "RootMod/assets/more"):
            self.toggle(program, "RootMod")
        self.assertEqual(snapshot(folder), off)
        self.assertFalse(self.switches(program)["RootMod"])

        self.toggle(program, "RootMod")
        self.assertEqual(snapshot(folder), before)
        texts = self.errors(program)
        self.assertEqual(len(texts), 2, texts)
        on = program.native(folder / "assets/more")
        off = program.native(folder / DISABLED / "RootMod/assets/more")
        self.assertEqual(texts[0], "Failed to disable mod 'RootMod': Failed to move '%s' to '%s': "
                         "%s\n\nNothing was changed." % (on, off, fx.CANNOT_REMOVE))
        self.assertEqual(texts[1], "Failed to enable mod 'RootMod': Failed to move '%s' to '%s': "
                         "%s\n\nNothing was changed." % (off, on, fx.CANNOT_REMOVE))

    def test_a_file_in_the_way_is_never_overwritten(self):
        program, folder = self.start_installed()
        self.toggle(program, "Foo")
        self.toggle(program, "RootMod")
        (folder / "BepInEx/plugins/Foo.dll").write_text("the user's own")
        (folder / "assets/more").mkdir(parents=True)
        (folder / "assets/more/data.bin").write_text("another one")
        (folder / "RootMod.dll").mkdir()
        off = snapshot(folder)

        self.toggle(program, "Foo")
        self.toggle(program, "RootMod")

        self.assertEqual(snapshot(folder), off)
        self.assertEqual(self.switches(program), {"Foo": False, "Pack": True, "RootMod": False,
                                                  "Pre": True, "PreExtras": True})
        self.assertEqual(self.errors(program), [
            "Failed to enable mod 'Foo':\n'%s' already exists\n\nNothing was changed."
            % program.native(folder / "BepInEx/plugins/Foo.dll"),
            "Failed to enable mod 'RootMod':\n'%s' already exists\n'%s' already exists"
            "\n\nNothing was changed." % (program.native(folder / "RootMod.dll"),
                                           program.native(folder / "assets/more/data.bin")),
        ])


class WhileOff(SwitchTestCase):
    def test_removal_takes_the_switched_off_files(self):
        self.zip_mod("Pack", {"Pack.dll": "pack"})
        self.dll_mod("Foo")
        program, folder = self.start(installed=["Pack", "Foo"])
        self.toggle(program, "Pack")
        self.call(program, "remove_mod/Pack")
        self.assertEqual(fx.tree(folder / "BepInEx"), ["plugins/", "plugins/Foo.dll"])
        self.assertEqual(self.switches(program), {"Foo": True})
        self.assertEqual(self.errors(program), [])

    def test_an_update_stays_off_and_a_restart_keeps_it(self):
        self.dll_mod("Single")
        workdir = self.tmp / "kept"
        program, folder = self.start(installed=["Single"], workdir=workdir)
        self.toggle(program, "Single")
        self.assertEqual(program.shutdown(), 0)

        self.mods = []
        self.dll_mod("Single", version="1.1.0")
        program, _ = self.start(add_game=False, workdir=workdir)
        self.assertEqual(self.switches(program), {"Single": False})
        self.call(program, "update_mod/Single")

        off_copy = folder / DISABLED / "Single/BepInEx/plugins/Single.dll"
        self.assertEqual(off_copy.read_bytes(), b"dll Single 1.1.0")
        self.assertFalse((folder / "BepInEx/plugins/Single.dll").exists())
        self.assertEqual(self.switches(program), {"Single": False})
        self.assertEqual(program.game()["mods"]["Single"]["version"], "1.1.0")
        self.toggle(program, "Single")
        self.assertEqual((folder / "BepInEx/plugins/Single.dll").read_bytes(), b"dll Single 1.1.0")
        self.assertFalse((folder / DISABLED).exists())
        self.assertEqual(self.errors(program), [])

    def test_a_moved_game_folder_keeps_a_switched_off_mod(self):
        self.dll_mod("Foo")
        self.dll_mod("Bar")
        program, folder = self.start(installed=["Foo", "Bar"])
        self.toggle(program, "Foo")
        moved = self.tmp / "moved"
        folder.rename(moved)
        (moved / "BepInEx/plugins/Bar.dll").unlink()
        self.assertEqual(program.post_json("update_install_path", str(moved)).json(), True)
        self.assertEqual(self.switches(program), {"Foo": False})
        self.toggle(program, "Foo")
        self.assertEqual((moved / "BepInEx/plugins/Foo.dll").read_bytes(), b"dll Foo 1.0.0")

    def test_a_record_marked_off_with_its_files_in_place_shows_them_on(self):
        self.dll_mod("Foo")
        workdir = self.tmp / "kept"
        program, folder = self.start(installed=["Foo"], workdir=workdir)
        self.assertEqual(program.shutdown(), 0)
        state = program.read_state()
        state["games"][GAME_ID]["mods"]["Foo"]["enabled"] = False
        program.write_state(json.dumps(state))

        program, _ = self.start(add_game=False, workdir=workdir)
        self.assertEqual(program.game()["mods"]["Foo"]["enabled"], True)
        self.toggle(program, "Foo")
        self.assertTrue((folder / DISABLED / "Foo/BepInEx/plugins/Foo.dll").exists())
        self.assertEqual(self.switches(program), {"Foo": False})

    def test_refusals_are_shown(self):
        self.dll_mod("Foo")
        self.dll_mod("Evil", files=["first.txt", "../outside.txt"])
        (self.tmp / "outside.txt").write_text("not the game's")
        workdir = self.tmp / "kept"
        program, folder = self.start(installed=["Foo", "Evil"], workdir=workdir)
        # A record from before installs kept what they wrote goes by its `files`.
        self.assertEqual(program.shutdown(), 0)
        state = program.read_state()
        del state["games"][GAME_ID]["mods"]["Evil"]["installed_files"]
        program.write_state(json.dumps(state))
        program, _ = self.start(add_game=False, workdir=workdir)
        (folder / "first.txt").write_text("listed first")
        (folder / "BepInEx/plugins/Foo.dll").unlink()
        before = snapshot(folder)
        self.toggle(program, "Evil")
        self.toggle(program, "Foo")
        self.toggle(program, "Bar")
        self.toggle(program, "../Foo")
        response = program.post_json("toggle_mod_enabled", {"id": "Foo"})
        self.assertEqual(response.status, 204)
        self.assertEqual(self.errors(program), [
            "Failed to disable mod 'Evil': the file list entry '../outside.txt' is refused: the "
            "path lies outside the installation directory\n\nNothing was changed.",
            "Failed to disable mod 'Foo': none of its files were found",
            "Mod is not installed",
            "Invalid mod id: '../Foo'",
            "Failed to parse request body: expected a JSON string, found object",
        ])
        self.assertEqual(self.switches(program), {"Foo": True, "Evil": True})
        self.assertEqual(snapshot(folder), before)
        self.assertEqual((self.tmp / "outside.txt").read_text(), "not the game's")


if __name__ == "__main__":
    unittest.main()
