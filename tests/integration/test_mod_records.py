"""What an installed mod's record stands for: the files its install wrote (whatever a later
release lists), the loader's uninstall taking each mod by that rule, one record when a mod is
listed twice, network failures named as such, and entry names with a colon."""

import json
import unittest
import zipfile

import fixtures_mods as fx
import harness
from harness import BEPINEX_PATH, GAME_ID
from test_mods import ModsTestCase

ROOT_V1 = {"Root.dll": "root 1.0.0", "RootData/a.bin": "a", "RootData/b.bin": "b"}
ROOT_V2 = {"BepInEx/plugins/Root.dll": "root 2.0.0"}


class InstalledFiles(ModsTestCase):
    """Remove and update take the files the install wrote, not what the newest release lists."""

    def publish_root(self, version):
        self.mods = [m for m in self.mods if m["id"] != "Root"]
        if version == "1.0.0":
            self.zip_mod("Root", "1.0.0", entries=ROOT_V1, extract_to_root=True,
                         files=["Root.dll", "RootData"])
        else:
            self.zip_mod("Root", version, entries=ROOT_V2, extract_to_root=True,
                         files=["BepInEx/plugins/Root.dll"])

    def install_first_release(self):
        self.publish_root("1.0.0")
        self.workdir = self.tmp / "kept"
        program, folder = self.start(workdir=self.workdir)
        self.call(program, "install_mod/Root")
        self.assertEqual(fx.tree(folder), ["Desperados III.exe", "Root.dll", "RootData/",
                                           "RootData/a.bin", "RootData/b.bin"])
        stored = program.read_state()["games"][GAME_ID]["mods"]["Root"]
        self.assertEqual(sorted(stored["installed_files"]),
                         ["Root.dll", "RootData/", "RootData/a.bin", "RootData/b.bin"])
        self.assertEqual(program.shutdown(), 0)
        self.data_file = program.data_file
        return folder

    def restart(self):
        program, _ = self.start(add_game=False, workdir=self.workdir)
        return program

    def test_remove_after_a_republish_takes_what_was_installed(self):
        folder = self.install_first_release()
        self.publish_root("2.0.0")
        program = self.restart()
        self.assertEqual(program.game()["mods"]["Root"]["m"]["files"], ["BepInEx/plugins/Root.dll"])

        self.call(program, "remove_mod/Root")

        self.assertEqual(fx.tree(folder), ["Desperados III.exe"])
        self.assertEqual(self.installed(program), {})
        self.assertEqual(self.errors(program), [])

    def test_update_after_a_republish_replaces_the_old_files(self):
        folder = self.install_first_release()
        self.publish_root("2.0.0")
        program = self.restart()

        self.call(program, "update_mod/Root")
        self.assertEqual(fx.tree(folder), ["BepInEx/", "BepInEx/plugins/", "BepInEx/plugins/Root.dll",
                                           "Desperados III.exe"])
        self.assertEqual(self.installed(program), {"Root": "2.0.0"})

        # The folders the install made go with it once they are empty.
        self.call(program, "remove_mod/Root")
        self.assertEqual(fx.tree(folder), ["Desperados III.exe"])
        self.assertEqual(self.errors(program), [])

    def test_a_record_without_the_list_uses_the_metadata_rule(self):
        folder = self.install_first_release()
        state = json.loads(self.data_file.read_text())
        del state["games"][GAME_ID]["mods"]["Root"]["installed_files"]
        self.data_file.write_text(json.dumps(state))
        program = self.restart()

        self.call(program, "remove_mod/Root")
        self.assertEqual(fx.tree(folder), ["Desperados III.exe"])
        self.assertEqual(self.installed(program), {})


class LoaderUninstall(ModsTestCase):
    """Uninstalling the loader removes every mod by its own rule first."""

    def setUp(self):
        super().setUp()
        self.zip_mod("Root", "1.0.0", entries=ROOT_V1, extract_to_root=True,
                     files=["Root.dll", "RootData"])
        self.dll_mod("Foo")
        self.program, self.folder = self.start(answers=["yes"])
        self.call(self.program, "toggle_modloader_installed")
        self.call(self.program, "install_mod/Root")
        self.call(self.program, "install_mod/Foo")

    def test_root_mods_go_with_the_loader(self):
        self.call(self.program, "toggle_modloader_installed")

        self.assertEqual(fx.tree(self.folder), ["Desperados III.exe", "changelog.txt"])
        self.assertEqual(self.program.game()["mods"], {})
        self.assertIsNone(self.program.game()["bep_in_ex"])
        self.assertEqual([m["title"] for m in self.program.messages()], ["Are you sure?"])

    def test_a_mod_that_cannot_be_removed_keeps_the_loader_and_every_mod(self):
        if not fx.undeletable_supported(self.folder):
            self.skipTest("chattr +i is not supported here")
        before = fx.snapshot(self.folder)
        record = self.program.game()
        with fx.undeletable(self.program, self.folder / "Root.dll"):
            self.call(self.program, "toggle_modloader_installed")

        boxes = self.program.messages()[1:]
        self.assertEqual([b["title"] for b in boxes], ["Failed to remove mod 'Root'"])
        self.assertEqual(boxes[0]["text"],
                         "Failed to remove mod 'Root':\n\nFailed to remove '%s': %s\n\nNothing was changed."
                         % (self.program.native(self.folder / "Root.dll"), fx.CANNOT_REMOVE))
        self.assertEqual(self.program.game(), record)
        self.assertEqual(fx.snapshot(self.folder), before)


class OneRecord(ModsTestCase):
    """A mod listed in meta.json and in the game's own file: the game's record wins everywhere."""

    def test_the_games_own_record_is_installed_refreshed_and_updated(self):
        self.dll_mod("Foo", "/mods/common/Foo.dll", b"common foo", version="1.0.0")
        self.repo.put("/mods/game/Foo.dll", b"game foo")
        self.repo.put_game_mods([harness.mod_record("Foo", self.url("/mods/game/Foo.dll"), "2.0.0")])
        workdir = self.tmp / "kept"
        program, folder = self.start(workdir=workdir)
        dll = folder / "BepInEx/plugins/Foo.dll"

        self.call(program, "install_mod/Foo")
        self.assertEqual(dll.read_bytes(), b"game foo")
        record = program.game()["mods"]["Foo"]
        self.assertEqual((record["version"], record["m"]["download"]),
                         ("2.0.0", self.url("/mods/game/Foo.dll")))
        self.assertEqual(program.shutdown(), 0)

        program, _ = self.start(add_game=False, workdir=workdir)
        record = program.game()["mods"]["Foo"]
        self.assertEqual((record["version"], record["m"]["version"], record["m"]["download"]),
                         ("2.0.0", "2.0.0", self.url("/mods/game/Foo.dll")))
        self.call(program, "update_mod/Foo")
        self.assertEqual(dll.read_bytes(), b"game foo")
        self.assertEqual(self.repo.requested("/mods/common/Foo.dll"), 0)
        self.assertEqual(self.errors(program), [])


class NetworkFailures(ModsTestCase):
    """A download that breaks off or stalls is a download failure, not a write failure."""

    def test_broken_off_and_stalled_downloads_name_the_address(self):
        part = bytes(range(256)) * 20
        self.repo.route("/mods/Cut.dll", harness.broken_body(part))
        self.dll_mod("Cut", "/mods/Cut.dll")
        self.repo.route("/mods/Cut.zip", harness.broken_body(part))
        self.mods.append(harness.mod_record("CutZip", self.url("/mods/Cut.zip")))
        self.repo.route("/mods/Stall.dll", harness.stalled_body(part))
        self.dll_mod("Stall", "/mods/Stall.dll")
        program, folder = self.start()
        self.repo.route(BEPINEX_PATH, harness.broken_body(part))

        for endpoint in ("install_mod/Cut", "install_mod/CutZip", "toggle_modloader_installed",
                         "install_mod/Stall"):
            self.call(program, endpoint)

        texts = self.errors(program)
        # curl's Schannel backend takes a connection closed without close_notify for a failed
        # receive before it looks at the length.
        cut = ("Failure when receiving data from the peer" if harness.WINDOWS
               else "Transferred a partial file")
        expected = [
            "Failed to download mod: Failed to download '%s': %s" % (self.url("/mods/Cut.dll"), cut),
            "Failed to download: Failed to download '%s': %s" % (self.url("/mods/Cut.zip"), cut),
            "Failed to download: Failed to download '%s': %s" % (self.url(BEPINEX_PATH), cut),
            ("Failed to download mod: Failed to download '%s': Timeout was reached"
             % self.url("/mods/Stall.dll")),
        ]
        self.assertEqual(len(texts), len(expected), texts)
        for text, start in zip(texts, expected):
            self.assertTrue(text.startswith(start), text)
        self.assertEqual(self.installed(program), {})
        self.assertIsNone(program.game()["bep_in_ex"])
        self.assertEqual([n for n in fx.tree(folder) if not n.endswith("/")], ["Desperados III.exe"])


class ColonNames(ModsTestCase):
    def test_an_entry_with_a_colon_inside_is_refused(self):
        self.zip_mod("Colon", entries={"data/b:c.txt": "stream", "Colon.dll": "plugin"})
        program, folder = self.start()

        self.call(program, "install_mod/Colon")

        [text] = self.errors(program)
        self.assertTrue(text.startswith("Failed to extract: "), text)
        self.assertIn("Invalid entry name 'data/b:c.txt'", text)
        self.assertEqual(self.installed(program), {})
        self.assertEqual([n for n in fx.tree(folder) if ":" in n], [])


if __name__ == "__main__":
    unittest.main()
