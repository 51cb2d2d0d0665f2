"""Checked downloads (the repository's SHA-256), Verify (files missing or changed since the install
wrote them) and Repair (putting them back from the archive they came from), for mods and the mod
loader, switched on and off."""

import hashlib
import json
import unittest

import harness
from harness import GAME_ID

PACK = {
    "BepInEx/plugins/Pack/Pack.dll": b"pack dll " + bytes(range(200)),
    "BepInEx/plugins/Pack/assets/data.bin": b"pack data " * 50,
    "BepInEx/plugins/Pack/readme.txt": "read me\n",
    "BepInEx/config/Pack.cfg": "[General]\nSpeed = 1\n",
}


def sha256(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


def snapshot(folder):
    return {path.relative_to(folder).as_posix(): None if path.is_dir() else path.read_bytes()
            for path in folder.rglob("*")}


class TrustTestCase(harness.ModRepoTestCase):
    def zip_mod(self, mod_id, entries, version="1.0.0", **members):
        path = "/mods/%s-%s.zip" % (mod_id, version)
        data = harness.zip_bytes(entries)
        self.mods = [m for m in self.mods if m["id"] != mod_id]
        self.offer(mod_id, path, data, version, **members)
        return path, data

    def dll_mod(self, mod_id, content, **members):
        path = "/mods/%s.dll" % mod_id
        self.offer(mod_id, path, content, **members)
        return path

    def start(self, installed=(), **kwargs):
        self.publish()
        program = self.vorlen(**kwargs)
        folder = self.add_game(program)
        for mod_id in installed:
            self.call(program, "install_mod/" + mod_id)
        return program, folder

    def call(self, program, endpoint, body=None):
        response = program.api(endpoint) if body is None else program.post_json(endpoint, body)
        self.assertEqual(response.status, 204, program.output())
        return response

    def errors(self, program):
        return [box["text"] for box in program.messages()]

    def verify(self, program, endpoint="verify_all"):
        response = program.api(endpoint)
        self.assertEqual(response.status, 200, program.output())
        return response.json()


class CheckedDownloads(TrustTestCase):
    def test_a_download_that_differs_from_the_listed_hash_is_refused_and_nothing_kept(self):
        zip_path, _ = self.zip_mod("Pack", PACK, extract_to_root=True, sha256="ab" * 32)
        dll_path = self.dll_mod("Foo", b"foo dll", sha256="CD" * 32)
        program, folder = self.start()
        before = snapshot(folder)
        for mod_id, path, listed in (("Pack", zip_path, "ab" * 32), ("Foo", dll_path, "CD" * 32)):
            with self.subTest(mod_id):
                self.assertEqual(program.api("install_mod/" + mod_id).status, 204)
                text = self.errors(program)[-1]
                url = self.repo.url + path
                self.assertIn("Failed to download '%s': its SHA-256 is " % url, text)
                self.assertTrue(text.endswith(", the repository lists %s" % listed), text)
                self.assertNotIn(mod_id, program.game()["mods"])
        self.assertEqual(snapshot(folder), before)
        cache = program.cache_dir
        self.assertEqual([p.name for p in cache.iterdir()] if cache.exists() else [], [])

    def test_a_download_that_matches_is_installed(self):
        data = harness.zip_bytes(PACK)
        self.repo.put("/mods/Pack.zip", data)
        # Letter case of the listed hash does not matter.
        self.mods.append(harness.mod_record("Pack", self.repo.url + "/mods/Pack.zip", extract_to_root=True,
                                            sha256=sha256(data).upper()))
        self.dll_mod("Foo", b"foo dll", sha256=sha256(b"foo dll"))
        program, folder = self.start(installed=["Pack", "Foo"])
        self.assertEqual(self.errors(program), [])
        for entry, content in PACK.items():
            self.assertEqual((folder / entry).read_bytes(), content if isinstance(content, bytes) else content.encode())
        self.assertEqual((folder / "BepInEx/plugins/Foo.dll").read_bytes(), b"foo dll")

    def test_a_cached_archive_changed_on_disk_is_downloaded_again(self):
        # With and without a hash from the repository: the cache keeps the one it checked.
        for listed in (False, True):
            with self.subTest(listed=listed):
                self.mods = []
                data = harness.zip_bytes(PACK)
                path = "/mods/Pack-%s.zip" % listed
                self.repo.put(path, data)
                members = {"sha256": sha256(data)} if listed else {}
                self.mods.append(harness.mod_record("Pack", self.repo.url + path, extract_to_root=True, **members))
                program, folder = self.start(installed=["Pack"], workdir=self.tmp / ("cached-%s" % listed))
                self.call(program, "remove_mod/Pack")
                cached = program.cache_dir / ("%s_Pack_1.0.0.zip" % GAME_ID)
                self.assertTrue(cached.is_file())
                # Another valid archive in its place: extracting it would install other bytes.
                cached.write_bytes(harness.zip_bytes({"BepInEx/plugins/Pack/Pack.dll": "tampered"}))
                requests = self.repo.requested(path)
                self.call(program, "install_mod/Pack")
                self.assertEqual(self.repo.requested(path), requests + 1)
                self.assertEqual((folder / "BepInEx/plugins/Pack/Pack.dll").read_bytes(),
                                 PACK["BepInEx/plugins/Pack/Pack.dll"])
                self.assertEqual(cached.read_bytes(), data)
                self.assertEqual(program.shutdown(), 0)


class VerifyAndRepair(TrustTestCase):
    def damage(self, base):
        """Deletes one file, alters another and the settings file; returns the expected findings."""
        (base / "BepInEx/plugins/Pack/assets/data.bin").unlink()
        (base / "BepInEx/plugins/Pack/Pack.dll").write_bytes(b"changed by hand")
        (base / "BepInEx/config/Pack.cfg").write_text("[General]\nSpeed = 5\n")
        return {"missing": ["BepInEx/plugins/Pack/assets/data.bin"], "changed": ["BepInEx/plugins/Pack/Pack.dll"]}

    def test_verify_lists_missing_and_changed_files_and_repair_puts_them_back(self):
        self.zip_mod("Pack", PACK, extract_to_root=True)
        self.dll_mod("Foo", b"foo dll")
        program, folder = self.start(installed=["Pack", "Foo"])
        clean = {"missing": [], "changed": []}
        self.assertEqual(self.verify(program), {"Foo": clean, "Pack": clean})
        expected = self.damage(folder)
        self.assertEqual(self.verify(program), {"Foo": clean, "Pack": expected})
        self.assertEqual(self.verify(program, "verify_mod/Pack"), {"Pack": expected})
        record = program.read_state()["games"][GAME_ID]
        # From the cache; then, with the cache gone, downloaded again.
        self.call(program, "repair_mod/Pack")
        self.assertEqual(self.verify(program), {"Foo": clean, "Pack": clean})
        for cached in program.cache_dir.iterdir():
            cached.unlink()
        (folder / "BepInEx/plugins/Foo.dll").unlink()
        self.call(program, "repair_mod/Foo")
        for entry, content in PACK.items():
            if entry.endswith(".cfg"):
                continue
            self.assertEqual((folder / entry).read_bytes(), content if isinstance(content, bytes) else content.encode())
        self.assertEqual((folder / "BepInEx/config/Pack.cfg").read_text(), "[General]\nSpeed = 5\n")
        self.assertEqual((folder / "BepInEx/plugins/Foo.dll").read_bytes(), b"foo dll")
        self.assertEqual(program.read_state()["games"][GAME_ID], record)
        self.assertEqual(self.errors(program), [])
        # Nothing else is left in the game folder but the undo history's own folder.
        self.assertEqual(sorted(p.name for p in folder.iterdir()),
                         sorted([".vorlen-history", "BepInEx", harness.GAME_EXE]))

    def test_repair_takes_the_installed_release_when_the_repository_has_moved_on(self):
        self.zip_mod("Pack", PACK, extract_to_root=True)
        program, folder = self.start(installed=["Pack"])
        self.assertEqual(program.shutdown(), 0)
        newer = dict(PACK, **{"BepInEx/plugins/Pack/Pack.dll": b"release two"})
        self.zip_mod("Pack", newer, version="2.0.0", extract_to_root=True)
        self.repo.put_meta(harness.meta_document(mods=self.mods))
        program = self.vorlen(workdir=program.workdir)
        self.assertEqual(program.game()["mods"]["Pack"]["m"]["version"], "2.0.0")
        expected = self.damage(folder)
        self.assertEqual(self.verify(program, "verify_mod/Pack"), {"Pack": expected})
        self.call(program, "repair_mod/Pack")
        self.assertEqual((folder / "BepInEx/plugins/Pack/Pack.dll").read_bytes(), PACK["BepInEx/plugins/Pack/Pack.dll"])

    def test_a_switched_off_mod_is_verified_and_repaired_where_its_files_wait(self):
        self.zip_mod("Pack", PACK, extract_to_root=True)
        program, folder = self.start(installed=["Pack"])
        self.call(program, "toggle_mod_enabled", "Pack")
        waiting = folder / "BepInEx/vorlen-disabled/Pack"
        self.assertTrue((waiting / "BepInEx/plugins/Pack/Pack.dll").is_file())
        expected = self.damage(waiting)
        self.assertEqual(self.verify(program, "verify_mod/Pack"), {"Pack": expected})
        self.call(program, "repair_mod/Pack")
        self.assertEqual(self.verify(program, "verify_mod/Pack"), {"Pack": {"missing": [], "changed": []}})
        self.assertFalse((folder / "BepInEx/plugins/Pack").exists())
        self.call(program, "toggle_mod_enabled", "Pack")
        self.assertEqual((folder / "BepInEx/plugins/Pack/assets/data.bin").read_bytes(),
                         PACK["BepInEx/plugins/Pack/assets/data.bin"])

    def test_an_archive_that_no_longer_holds_the_file_as_installed_is_refused(self):
        path, _ = self.zip_mod("Pack", PACK, extract_to_root=True)
        program, folder = self.start(installed=["Pack"])
        for cached in program.cache_dir.iterdir():
            cached.unlink()
        self.repo.put(path, harness.zip_bytes(dict(PACK, **{"BepInEx/plugins/Pack/Pack.dll": "other"})))
        self.damage(folder)
        before = snapshot(folder)
        self.assertEqual(program.api("repair_mod/Pack").status, 204)
        self.assertEqual(self.errors(program)[-1],
                         "Failed to repair 'Pack': The archive no longer holds 'BepInEx/plugins/Pack/Pack.dll' "
                         "as it was installed\n\nNothing was changed.")
        self.assertEqual(snapshot(folder), before)

    def test_the_loader_is_verified_and_repaired_from_its_archive(self):
        program, folder = self.start()
        self.call(program, "toggle_modloader_installed")
        (folder / "winhttp.dll").unlink()
        (folder / "BepInEx/core/0Harmony.dll").write_bytes(b"broken")
        (folder / "BepInEx/config").mkdir(exist_ok=True)
        expected = {"missing": ["winhttp.dll"], "changed": ["BepInEx/core/0Harmony.dll"]}
        self.assertEqual(self.verify(program), {"BepInEx": expected})
        self.assertEqual(self.verify(program, "verify_mod/BepInEx"), {"BepInEx": expected})
        self.call(program, "repair_mod/BepInEx")
        self.assertEqual(self.verify(program), {"BepInEx": {"missing": [], "changed": []}})
        for entry, content in harness.BEPINEX_ENTRIES.items():
            if content is not None:
                data = content if isinstance(content, bytes) else content.encode()
                self.assertEqual((folder / entry).read_bytes(), data, entry)


if __name__ == "__main__":
    unittest.main()
