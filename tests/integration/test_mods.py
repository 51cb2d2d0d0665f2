"""Mods through the API: DLL and zip mods made by several tools installed, removed and updated,
the prefix rule, hostile ids and `files`, failed downloads and files that cannot be removed."""

import unittest
import zipfile
from urllib.parse import quote

import fixtures_mods as fx
import harness
from harness import GAME_ID

ZIP_ENTRIES = {"{id}.dll": "plugin {id} {version}", "assets/data.bin": "data of {id} {version}"}


def zip_entries(mod_id, version):
    return {name.format(id=mod_id): text.format(id=mod_id, version=version)
            for name, text in ZIP_ENTRIES.items()}


class ModsTestCase(harness.ModRepoTestCase):
    def dll_mod(self, mod_id, path=None, content=None, **members):
        path = path or "/mods/%s.dll" % mod_id
        data = content if content is not None else ("dll " + mod_id).encode()
        self.offer(mod_id, path, data, **members)

    def zip_mod(self, mod_id, version="1.0.0", maker=None, entries=None, **members):
        path = "/mods/%s.zip" % mod_id
        entries = entries or zip_entries(mod_id, version)
        data = maker(entries) if maker else harness.zip_bytes(entries)
        self.offer(mod_id, path, data, version, **members)

    def start(self, add_game=True, **kwargs):
        self.publish()
        program = self.vorlen(**kwargs)
        folder = self.add_game(program) if add_game else self.game_dir()
        return program, folder

    def older_records(self, program):
        """Restarts `program` with its mods recorded as before vorlen kept `installed_files`, so
        that removal falls back on the metadata's `files` or the id prefix."""
        self.assertEqual(program.shutdown(), 0)
        state = program.read_state()
        for mod in state["games"][GAME_ID]["mods"].values():
            mod.pop("installed_files", None)
        program.write_state(state)
        return self.vorlen(workdir=program.workdir)

    def installed(self, program):
        """Installed mods and their versions, as the page sees them and as data.json holds them."""
        seen = {mod_id: mod["version"] for mod_id, mod in program.game()["mods"].items()}
        stored = program.read_state()["games"][GAME_ID]["mods"]
        self.assertEqual({mod_id: mod["version"] for mod_id, mod in stored.items()}, seen)
        return seen

    def errors(self, program, since=0):
        boxes = program.messages()[since:]
        for box in boxes:
            self.assertEqual((box["title"], box["icon"], box["buttons"]), ("Error", "error", "ok"))
        return [box["text"] for box in boxes]


class Install(ModsTestCase):
    def test_a_dll_mod_is_stored_under_its_id(self):
        self.dll_mod("Foo", "/mods/release/Some-Name.dll", b"foo plugin")
        program, folder = self.start()

        self.call(program, "install_mod/Foo")

        plugins = folder / "BepInEx/plugins"
        self.assertEqual(fx.tree(plugins), ["Foo.dll"])
        self.assertEqual((plugins / "Foo.dll").read_bytes(), b"foo plugin")
        self.assertEqual(self.installed(program), {"Foo": "1.0.0"})
        record = program.game()["mods"]["Foo"]
        self.assertEqual((record["m"]["id"], record["enabled"]), ("Foo", True))
        self.assertEqual(self.errors(program), [])

        self.call(program, "install_mod/Foo")
        self.assertEqual(self.errors(program), ["Mod already installed"])

        self.call(program, "remove_mod/Foo")
        self.assertEqual(fx.tree(plugins), [])
        self.assertEqual(self.installed(program), {})
        self.assertEqual(self.errors(program)[1:], [])

    def test_zip_mods_made_by_several_tools(self):
        makers = {
            "Deflated": lambda e: harness.zip_bytes(e, zipfile.ZIP_DEFLATED),
            "Bzip2": lambda e: harness.zip_bytes(e, zipfile.ZIP_BZIP2),
            "Stored": lambda e: harness.zip_bytes(e, zipfile.ZIP_STORED),
            "InfoZip": fx.info_zip,
        }
        for mod_id, maker in makers.items():
            self.zip_mod(mod_id, maker=maker)
        program, folder = self.start()
        plugins = folder / "BepInEx/plugins"

        for mod_id in makers:
            with self.subTest(mod_id):
                self.call(program, "install_mod/" + mod_id)
                self.assertEqual(fx.tree(plugins / mod_id), ["%s.dll" % mod_id, "assets/",
                                                             "assets/data.bin"])
                self.assertEqual((plugins / mod_id / ("%s.dll" % mod_id)).read_text(),
                                 "plugin %s 1.0.0" % mod_id)
                self.assertEqual((plugins / mod_id / "assets/data.bin").read_text(),
                                 "data of %s 1.0.0" % mod_id)
                self.assertTrue((program.cache_dir / ("Desperados3_%s_1.0.0.zip" % mod_id)).is_file())
        self.assertEqual(self.installed(program), {mod_id: "1.0.0" for mod_id in makers})
        self.assertEqual(self.errors(program), [])

        for mod_id in makers:
            self.call(program, "remove_mod/" + mod_id)
        self.assertEqual(fx.tree(plugins), [])
        self.assertEqual(self.installed(program), {})

    def test_a_zip_mod_extracted_to_the_game_folder_is_removed_by_its_files(self):
        self.zip_mod("RootMod", extract_to_root=True, files=["RootMod.dll", "assets\\"],
                     entries={"RootMod.dll": "root plugin", "assets/data.bin": "root data"})
        program, folder = self.start()
        (folder / "Desperados III.exe").write_bytes(b"game")

        self.call(program, "install_mod/RootMod")
        self.assertEqual(fx.tree(folder), ["Desperados III.exe", "RootMod.dll", "assets/",
                                           "assets/data.bin"])
        self.assertEqual(self.installed(program), {"RootMod": "1.0.0"})

        self.call(program, "remove_mod/RootMod")
        self.assertEqual(fx.tree(folder), ["Desperados III.exe"])
        self.assertEqual(self.installed(program), {})
        self.assertEqual(self.errors(program), [])

    def test_failed_downloads_record_nothing_and_keep_nothing(self):
        self.repo.route("/mods/Missing.dll", harness.status_route(404))
        self.mods.append(harness.mod_record("Missing", self.url("/mods/Missing.dll")))
        self.repo.route("/mods/Broken.zip", harness.broken_body(harness.zip_bytes(
            {"Broken.dll": bytes(range(256)) * 64}, zipfile.ZIP_STORED)[:5000]))
        self.mods.append(harness.mod_record("Broken", self.url("/mods/Broken.zip")))
        self.repo.route("/mods/Plain.dll", harness.redirect_to(
            "http://127.0.0.1:%d/mods/Plain.dll" % harness.closed_port()))
        self.mods.append(harness.mod_record("Plain", self.url("/mods/Plain.dll")))
        program, folder = self.start()

        for mod_id in ("Missing", "Broken", "Plain"):
            self.call(program, "install_mod/" + mod_id)

        texts = self.errors(program)
        self.assertEqual(len(texts), 3, texts)
        self.assertEqual(texts[0], "Failed to download mod: Failed to download '%s': HTTP status 404"
                         % self.url("/mods/Missing.dll"))
        self.assertTrue(texts[1].startswith("Failed to download: "), texts[1])
        self.assertTrue(texts[2].startswith("Failed to download mod: Failed to download '%s': "
                                            % self.url("/mods/Plain.dll")), texts[2])
        self.assertEqual(self.installed(program), {})
        self.assertEqual([name for name in fx.tree(folder) if not name.endswith("/")],
                         ["Desperados III.exe"])
        self.assertEqual(fx.tree(program.cache_dir), [])


class Remove(ModsTestCase):
    def test_removing_a_mod_spares_longer_installed_ids(self):
        for mod_id in ("Foo", "FooExtras", "Bar"):
            self.dll_mod(mod_id)
        self.zip_mod("FooPack")
        program, folder = self.start()
        for mod_id in ("Foo", "FooExtras", "Bar", "FooPack"):
            self.call(program, "install_mod/" + mod_id)
        program = self.older_records(program)
        plugins = folder / "BepInEx/plugins"
        (plugins / "Foo").mkdir()
        (plugins / "Foo/Foo.cfg").write_text("of Foo")

        self.call(program, "remove_mod/Foo")

        self.assertEqual(fx.tree(plugins), ["Bar.dll", "FooExtras.dll", "FooPack/",
                                            "FooPack/FooPack.dll", "FooPack/assets/",
                                            "FooPack/assets/data.bin"])
        self.assertEqual(self.installed(program), {"FooExtras": "1.0.0", "Bar": "1.0.0",
                                                   "FooPack": "1.0.0"})
        self.assertEqual(self.errors(program), [])

    def test_hostile_ids_and_files_touch_nothing_outside(self):
        outside = self.tmp / "outside.txt"
        outside.write_text("not the game's")
        for hostile in ("../outside", "..\\outside", "C:outside", "..", ""):
            self.dll_mod(hostile, "/mods/hostile%d.dll" % len(self.mods))
        self.dll_mod("Evil", files=["first.txt", "../outside.txt"])
        program, folder = self.start()
        (folder / "first.txt").write_text("listed first")

        for hostile in ("../outside", "..\\outside", "C:outside", "..", ""):
            self.call(program, "install_mod/" + quote(hostile, safe=""))
        self.call(program, "install_mod/Evil")
        program = self.older_records(program)
        self.call(program, "remove_mod/Evil")

        self.assertEqual(self.errors(program), [
            "Invalid mod id: '../outside'", "Invalid mod id: '..\\outside'",
            "Invalid mod id: 'C:outside'", "Invalid mod id: '..'", "Invalid mod id: ''",
            "Failed to remove '%s': the path lies outside the installation directory"
            % program.native(folder / "../outside.txt"),
        ])
        self.assertEqual(outside.read_text(), "not the game's")
        self.assertFalse((self.tmp / "outside.dll").exists())
        self.assertEqual(fx.tree(folder), ["BepInEx/", "BepInEx/plugins/", "BepInEx/plugins/Evil.dll",
                                           "Desperados III.exe", "first.txt"])
        self.assertEqual(self.installed(program), {"Evil": "1.0.0"})

    def test_names_windows_keeps_for_devices_are_refused_on_every_os(self):
        for device in ("CON", "nul.txt", "Com1"):
            self.dll_mod(device, "/mods/device%d.dll" % len(self.mods))
        self.zip_mod("Ports", entries={"Ports.dll": "plugin", "a/COM1": "port"})
        self.dll_mod("Listed", files=["first.txt", "nul.txt"])
        program, folder = self.start()
        (folder / "first.txt").write_text("listed first")
        before = fx.tree(folder)

        for device in ("CON", "nul.txt", "Com1", "Ports"):
            self.call(program, "install_mod/" + quote(device, safe=""))
        self.assertEqual(fx.tree(folder), before)
        self.assertEqual(self.installed(program), {})
        self.call(program, "install_mod/Listed")
        program = self.older_records(program)
        self.call(program, "remove_mod/Listed")

        self.assertEqual(self.errors(program), [
            "Invalid mod id: 'CON'", "Invalid mod id: 'nul.txt'", "Invalid mod id: 'Com1'",
            "Failed to extract: Failed to extract '%s' to '%s': Invalid entry name 'a/COM1': Windows "
            "reserves it for a device\n\nNothing was changed."
            % (program.native(program.cache_dir / "Desperados3_Ports_1.0.0.zip"),
               program.native(folder / ".vorlen-staging/Ports")),
            "Failed to remove '%s': Windows reserves the name for a device" % program.native(folder / "nul.txt"),
        ])
        self.assertEqual(fx.tree(folder), ["BepInEx/", "BepInEx/plugins/", "BepInEx/plugins/Listed.dll",
                                           "Desperados III.exe", "first.txt"])
        self.assertEqual((folder / "first.txt").read_text(), "listed first")
        self.assertEqual(self.installed(program), {"Listed": "1.0.0"})

    def test_a_file_that_cannot_be_removed_keeps_the_mod_installed(self):
        self.dll_mod("Foo")
        program, folder = self.start()
        if not fx.undeletable_supported(folder):
            self.skipTest("chattr +i is not supported here")
        self.call(program, "install_mod/Foo")
        dll = folder / "BepInEx/plugins/Foo.dll"

        with fx.undeletable(program, dll):
            self.call(program, "remove_mod/Foo")
        self.assertEqual(self.errors(program),
                         ["Failed to remove '%s': %s\n\nNothing was changed." % (program.native(dll), fx.CANNOT_REMOVE)])
        self.assertEqual(self.installed(program), {"Foo": "1.0.0"})

        self.call(program, "remove_mod/Foo")
        self.assertFalse(dll.exists())
        self.assertEqual(self.installed(program), {})

    def test_removal_errors_are_shown(self):
        self.dll_mod("Foo")
        program, folder = self.start()
        self.call(program, "remove_mod/Foo")
        self.call(program, "install_mod/Foo")
        program = self.older_records(program)
        (folder / "BepInEx/plugins/Foo.dll").unlink()
        (folder / "BepInEx/plugins").rmdir()
        self.call(program, "remove_mod/Foo")

        self.assertEqual(self.errors(program), [
            "Mod is not installed",
            "Failed to list files in plugins directory: No such file or directory"])
        self.assertEqual(self.installed(program), {"Foo": "1.0.0"})


class Update(ModsTestCase):
    def test_an_update_installs_the_release_it_records(self):
        self.zip_mod("Pack", "1.0.0")
        self.dll_mod("Single", content=b"single 1.0.0")
        workdir = self.tmp / "kept"
        program, folder = self.start(workdir=workdir)
        self.call(program, "install_mod/Pack")
        self.call(program, "install_mod/Single")
        self.assertEqual(program.shutdown(), 0)

        # The new releases are served under the same URLs.
        self.mods = []
        self.zip_mod("Pack", "1.1.0", entries={"Pack.dll": "plugin Pack 1.1.0"})
        self.dll_mod("Single", content=b"single 1.1.0", version="1.1.0")
        program, _ = self.start(add_game=False, workdir=workdir)
        pack = program.game()["mods"]["Pack"]
        self.assertEqual((pack["version"], pack["m"]["version"]), ("1.0.0", "1.1.0"))

        self.call(program, "update_mod/Pack")
        self.call(program, "update_mod/Single")

        plugins = folder / "BepInEx/plugins"
        self.assertEqual(fx.tree(plugins), ["Pack/", "Pack/Pack.dll", "Single.dll"])
        self.assertEqual((plugins / "Pack/Pack.dll").read_text(), "plugin Pack 1.1.0")
        self.assertEqual((plugins / "Single.dll").read_bytes(), b"single 1.1.0")
        self.assertEqual(self.installed(program), {"Pack": "1.1.0", "Single": "1.1.0"})
        self.assertEqual(self.errors(program), [])
        self.assertEqual(self.repo.requested("/mods/Pack.zip"), 2)
        self.assertEqual(program.shutdown(), 0)

        # A release that cannot be fetched leaves the installed one as it was.
        self.mods = []
        self.zip_mod("Pack", "1.2.0")
        self.repo.route("/mods/Pack.zip", harness.status_route(404))
        self.dll_mod("Single", content=b"single 1.1.0", version="1.1.0")
        program, _ = self.start(add_game=False, workdir=workdir)
        self.call(program, "update_mod/Pack")
        self.assertEqual(self.installed(program), {"Pack": "1.1.0", "Single": "1.1.0"})
        self.assertEqual(fx.tree(plugins), ["Pack/", "Pack/Pack.dll", "Single.dll"])
        self.assertEqual((plugins / "Pack/Pack.dll").read_text(), "plugin Pack 1.1.0")
        self.assertEqual(len(self.errors(program)), 1)

        # The release an update put into the old one's folder takes that folder when removed.
        self.call(program, "remove_mod/Pack")
        self.assertEqual(fx.tree(plugins), ["Single.dll"])


if __name__ == "__main__":
    unittest.main()
