"""The mod loader through the API: install, disable, enable, uninstall, the download cache,
failed downloads, files that cannot be removed, and detection of installations made elsewhere."""

import unittest

import fixtures_mods as fx
import harness
from harness import BEPINEX_CORE, BEPINEX_PATH, GAME_ID

ARE_YOU_SURE = ("Are you sure?\nThis will remove all mods and all stored configuration.\n"
                "You can disable the Mod Loader instead if you just want to start the games "
                "without loading any mods.")
CORE_HASH = harness.blake2s_hex(BEPINEX_CORE)
INSTALLED = {"version": "5.4.4", "enabled": True, "hash": CORE_HASH}
LOADER_FILES = ["BepInEx/", "BepInEx/core/", "BepInEx/core/0Harmony.dll",
                "BepInEx/core/BepInEx.Preloader.dll", "BepInEx/core/BepInEx.dll",
                "changelog.txt", "doorstop_config.ini", "winhttp.dll"]


class ModLoaderTestCase(harness.VorlenTestCase):
    def start_with_game(self, **kwargs):
        program = self.vorlen(**kwargs)
        folder = self.add_game(program)
        return program, folder

    def toggle(self, program, endpoint):
        response = program.api(endpoint)
        self.assertEqual(response.status, 204, program.output())

    def assert_loader(self, program, expected):
        """The record as the page sees it and as it lies in data.json."""
        self.assertEqual(program.game()["bep_in_ex"], expected)
        self.assertEqual(fx.as_the_page_sees_it(program.read_state()["games"][GAME_ID])["bep_in_ex"], expected)


class InstallAndRemove(ModLoaderTestCase):
    def test_install_disable_enable_and_uninstall(self):
        program, folder = self.start_with_game()
        (folder / "Desperados III.exe").write_bytes(b"game")

        self.toggle(program, "toggle_modloader_installed")
        self.assertEqual(fx.tree(folder), sorted(LOADER_FILES + ["Desperados III.exe"]))
        self.assertEqual((folder / "BepInEx/core/BepInEx.dll").read_bytes(), BEPINEX_CORE)
        self.assert_loader(program, INSTALLED)
        self.assertTrue((program.cache_dir / "BepInEx_v5.4.4.0.zip").is_file())
        self.assertEqual(program.messages(), [])

        self.toggle(program, "toggle_modloader_enabled")
        self.assertFalse((folder / "winhttp.dll").exists())
        self.assertFalse((folder / "doorstop_config.ini").exists())
        self.assertTrue((folder / "BepInEx/winhttp.dll").is_file())
        self.assertTrue((folder / "BepInEx/doorstop_config.ini").is_file())
        self.assert_loader(program, dict(INSTALLED, enabled=False))

        self.toggle(program, "toggle_modloader_enabled")
        self.assertEqual(fx.tree(folder), sorted(LOADER_FILES + ["Desperados III.exe"]))
        self.assert_loader(program, INSTALLED)

        program.set_answers(["no"])
        self.toggle(program, "toggle_modloader_installed")
        self.assert_loader(program, INSTALLED)
        self.assertEqual(fx.tree(folder), sorted(LOADER_FILES + ["Desperados III.exe"]))
        box = program.messages()[-1]
        self.assertEqual((box["title"], box["text"], box["buttons"], box["icon"], box["default"],
                          box["answer"]),
                         ("Are you sure?", ARE_YOU_SURE, "yesno", "question", "no", "no"))

        program.set_answers(["no", "yes"])
        self.toggle(program, "toggle_modloader_installed")
        self.assert_loader(program, None)
        self.assertEqual(program.game()["mods"], {})
        self.assertEqual(fx.tree(folder), ["Desperados III.exe", "changelog.txt"])
        self.assertEqual([m["title"] for m in program.messages()], ["Are you sure?"] * 2)

    def start_with_loader_and_foo(self):
        """A game with the mod loader and the one-file mod Foo installed."""
        self.repo.put("/mods/Foo.dll", b"foo plugin")
        self.repo.put_meta(harness.meta_document(
            mods=[harness.mod_record("Foo", self.repo.url + "/mods/Foo.dll")]))
        program, folder = self.start_with_game(answers=["yes"])
        self.toggle(program, "toggle_modloader_installed")
        self.toggle(program, "install_mod/Foo")
        return program, folder

    def test_uninstall_of_a_disabled_loader_takes_the_parked_files_and_the_mods(self):
        program, folder = self.start_with_loader_and_foo()
        self.toggle(program, "toggle_modloader_enabled")
        self.assertTrue((folder / "BepInEx/plugins/Foo.dll").is_file())

        self.toggle(program, "toggle_modloader_installed")

        self.assertEqual(fx.tree(folder), ["Desperados III.exe", "changelog.txt"])
        self.assertEqual(program.game()["mods"], {})
        self.assert_loader(program, None)
        self.assertEqual([m["title"] for m in program.messages()], ["Are you sure?"])

    def test_second_install_comes_from_the_cache_without_network(self):
        program, folder = self.start_with_game(answers=["yes"])
        self.toggle(program, "toggle_modloader_installed")
        self.toggle(program, "toggle_modloader_installed")
        self.assert_loader(program, None)
        self.repo.stop()

        self.toggle(program, "toggle_modloader_installed")

        self.assert_loader(program, INSTALLED)
        self.assertIn("Found '%s%s' in cache" % (self.repo.url, BEPINEX_PATH),
                      program.log_messages())
        self.assertEqual(self.repo.requested(BEPINEX_PATH), 1)
        self.assertEqual([m["title"] for m in program.messages()], ["Are you sure?"])

    def test_failed_downloads_leave_nothing_behind(self):
        cases = {
            "status 404": harness.status_route(404),
            "broken off midway": harness.broken_body(harness.bepinex_archive()[:3000]),
            "redirect to http": harness.redirect_to("http://127.0.0.1:%d%s"
                                                    % (harness.closed_port(), BEPINEX_PATH)),
        }
        program, folder = self.start_with_game()
        url = self.repo.url + BEPINEX_PATH
        for name, route in cases.items():
            with self.subTest(name):
                self.repo.route(BEPINEX_PATH, route)
                before = len(program.messages())

                self.toggle(program, "toggle_modloader_installed")

                boxes = program.messages()[before:]
                self.assertEqual(len(boxes), 1, boxes)
                self.assertEqual(boxes[0]["title"], "Error")
                self.assertTrue(boxes[0]["text"].startswith("Failed to download: "),
                                boxes[0]["text"])
                if name == "status 404":
                    self.assertEqual(boxes[0]["text"], "Failed to download: Failed to download "
                                     "'%s': HTTP status 404" % url)
                self.assert_loader(program, None)
                self.assertEqual(fx.tree(folder), ["Desperados III.exe"])
                self.assertEqual(fx.tree(program.cache_dir), [])

    def test_a_file_that_cannot_be_removed_is_reported_and_nothing_is_removed(self):
        self.repo.put("/mods/Foo.dll", b"foo plugin")
        self.repo.put_meta(harness.meta_document(
            mods=[harness.mod_record("Foo", self.repo.url + "/mods/Foo.dll")]))
        program, folder = self.start_with_game(answers=["yes", "yes"])
        if not fx.undeletable_supported(folder):
            self.skipTest("chattr +i is not supported here")
        self.toggle(program, "toggle_modloader_installed")
        self.toggle(program, "install_mod/Foo")

        before = fx.snapshot(folder)
        record = program.game()
        with fx.undeletable(program, folder / "winhttp.dll"):
            self.toggle(program, "toggle_modloader_installed")
        with fx.undeletable(program, folder / "BepInEx/plugins/Foo.dll"):
            self.toggle(program, "toggle_modloader_installed")

        boxes = program.messages()
        self.assertEqual([(b["title"], b["text"], b["icon"]) for b in boxes[1:] if b["buttons"] == "ok"], [
            ("Failed to remove winhttp.dll",
             "Failed to remove winhttp.dll:\n\n%s\n\nNothing was changed." % fx.CANNOT_REMOVE, "error"),
            ("Failed to remove mod 'Foo'", "Failed to remove mod 'Foo':\n\nFailed to remove '%s': "
             "%s\n\nNothing was changed." % (program.native(folder / "BepInEx/plugins/Foo.dll"),
                                              fx.CANNOT_REMOVE),
             "error"),
        ])
        self.assertIn("Failed to remove winhttp.dll: " + fx.CANNOT_REMOVE, program.log_messages())
        self.assertEqual(fx.snapshot(folder), before)
        self.assertEqual(program.game(), record)
        record.pop("install_path_exists")  # in the view only
        self.assertEqual(fx.as_the_page_sees_it(program.read_state()["games"][GAME_ID]), record)

    @unittest.skipUnless(harness.WINDOWS, "a deletion left pending exists on Windows only")
    def test_a_deletion_left_pending_does_not_hold_up_the_uninstall(self):
        # The game may hold a DLL open sharing deletion: Windows then accepts the delete but keeps
        # the file listed until the game lets go. The uninstall must answer all the same.
        program, folder = self.start_with_loader_and_foo()

        with fx.undeletable(program, folder / "BepInEx/plugins/Foo.dll", share_delete=True):
            self.toggle(program, "toggle_modloader_installed")
            self.assert_loader(program, None)
            self.assertEqual(program.game()["mods"], {})

        self.assertEqual([b["title"] for b in program.messages()], ["Are you sure?"])
        self.assertEqual(sorted(p.name for p in folder.iterdir() if p.name not in (".vorlen-aside", fx.HISTORY)),
                         ["Desperados III.exe", "changelog.txt"])
        # What the removal took is kept for Undo, the held file with it.
        self.assertEqual([p.name for p in (folder / fx.HISTORY).rglob("Foo.dll")], ["Foo.dll"])


class Detection(ModLoaderTestCase):
    def foreign_game(self, enabled=True):
        folder = self.game_dir()
        fx.extract_bepinex(folder, enabled)
        (folder / "BepInEx/plugins").mkdir()
        (folder / "BepInEx/plugins/Mine.dll").write_bytes(b"a mod of my own")
        (folder / "BepInEx/config").mkdir()
        (folder / "BepInEx/config/BepInEx.cfg").write_text("[Logging]\n")
        return folder

    def test_a_kept_foreign_loader_is_adopted_without_version(self):
        for enabled in (True, False):
            with self.subTest(enabled=enabled):
                fx.clear_folder(self.game_dir())
                folder = self.foreign_game(enabled)
                program = self.vorlen(answers=["no"])
                self.add_game(program, folder)

                self.assert_loader(program, {"version": None, "enabled": enabled, "hash": CORE_HASH})
                box = program.messages()[0]
                self.assertEqual((box["title"], box["text"], box["icon"], box["default"]), (
                    "BepInEx detected",
                    "An unknown existing installation of the BepInEx ModLoader was detected. "
                    "Do you want to remove it?", "question", "yes"))
                self.assertTrue((folder / "BepInEx/core/BepInEx.dll").exists())
                program.kill()

    def test_removing_a_foreign_loader_keeping_configs_and_mods(self):
        folder = self.foreign_game()
        (folder / "BepInEx/cache").mkdir()
        (folder / "BepInEx/cache/chainloader_typeloader.dat").write_bytes(b"cache")
        program = self.vorlen(answers=["yes", "yes"])
        self.add_game(program, folder)

        self.assert_loader(program, None)
        self.assertEqual(fx.tree(folder / "BepInEx"),
                         ["config/", "config/BepInEx.cfg", "plugins/", "plugins/Mine.dll"])
        self.assertTrue((folder / "winhttp.dll").exists())
        self.assertTrue((folder / "doorstop_config.ini").exists())
        box = program.messages()[1]
        self.assertEqual((box["title"], box["text"], box["default"]),
                         ("Removing BepInEx", "Do you want to keep configs and mods?", "yes"))
        self.assertEqual(len(program.messages()), 2)

    def test_a_missing_cache_folder_is_reported(self):
        folder = self.foreign_game()
        program = self.vorlen(answers=["yes", "yes"])
        self.add_game(program, folder)

        self.assertFalse((folder / "BepInEx/core").exists())
        box = program.messages()[2]
        self.assertEqual((box["title"], box["text"]), (
            "Failed to remove 'cache' directory",
            "Failed to remove 'cache' directory:\n\nNo such file or directory"))

    def test_removing_a_foreign_loader_whole(self):
        folder = self.foreign_game()
        program = self.vorlen(answers=["yes", "no"])
        self.add_game(program, folder)

        self.assert_loader(program, None)
        self.assertEqual(fx.tree(folder), ["Desperados III.exe", "changelog.txt",
                                           "doorstop_config.ini", "winhttp.dll"])
        self.assertEqual(len(program.messages()), 2)

    def test_at_start_a_replaced_core_loses_its_version_and_a_vanished_one_its_record(self):
        self.repo.put("/mods/Foo.dll", b"foo plugin")
        self.repo.put_meta(harness.meta_document(
            mods=[harness.mod_record("Foo", self.repo.url + "/mods/Foo.dll")]))
        workdir = self.tmp / "kept"
        program = self.vorlen(workdir=workdir)
        folder = self.add_game(program)
        self.toggle(program, "toggle_modloader_installed")
        self.toggle(program, "install_mod/Foo")
        self.toggle(program, "toggle_modloader_enabled")
        self.assertEqual(program.shutdown(), 0)

        new_core = b"another build of the core"
        (folder / "BepInEx/core/BepInEx.dll").write_bytes(new_core)
        (folder / "BepInEx/doorstop_config.ini").rename(folder / "doorstop_config.ini")
        program = self.vorlen(workdir=workdir)
        self.assert_loader(program, {"version": None, "enabled": True,
                                     "hash": harness.blake2s_hex(new_core)})
        self.assertEqual(program.shutdown(), 0)

        (folder / "BepInEx/core/BepInEx.dll").unlink()
        program = self.vorlen(workdir=workdir)
        self.assert_loader(program, None)
        self.assertEqual(list(program.game()["mods"]), ["Foo"])
        self.assertEqual(program.messages(), [])


if __name__ == "__main__":
    unittest.main()
