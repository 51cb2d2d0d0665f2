"""Undo: every kind of change of the game folder is kept in the history and put back, folder and
record byte for byte; a folder changed by hand since is refused; the history's size limit drops the
oldest entries."""

import json
import os
import shutil
import signal
import threading
import time
import unittest

import harness
from harness import GAME_ID

HISTORY = ".vorlen-history"
CFG = "[General]\n\n## Speed of the camera\n# Setting type: Int32\n# Default value: 1\nSpeed = 1\n"


def snapshot(folder):
    """Every name below the game folder with the bytes of its files, the history's own aside."""
    return {path.relative_to(folder).as_posix(): None if path.is_dir() else path.read_bytes()
            for path in folder.rglob("*")
            if not path.relative_to(folder).as_posix().startswith(HISTORY)}


class UndoTestCase(harness.ModRepoTestCase):
    def zip_mod(self, mod_id, entries, version="1.0.0", **members):
        self.mods = [m for m in self.mods if m["id"] != mod_id]
        self.offer(mod_id, "/mods/%s-%s.zip" % (mod_id, version), harness.zip_bytes(entries), version,
                   **members)

    def start(self):
        self.publish()
        program = self.vorlen()
        folder = self.add_game(program)
        return program, folder

    def call(self, program, endpoint, body=None):
        response = program.api(endpoint) if body is None else program.post_json(endpoint, body)
        self.assertIn(response.status, (200, 204), program.output())
        self.assertEqual([box["text"] for box in program.messages()], [], program.output())
        return response

    def record(self, program):
        """The record as the page sees it, and as data.json holds it but for each mod's `m`, which a
        metadata refresh changes without a save."""
        stored = program.read_state()["games"][GAME_ID]
        stored["mods"] = {mod_id: {k: v for k, v in mod.items() if k != "m"} for mod_id, mod in stored["mods"].items()}
        return {"view": program.game(), "stored": stored}

    def history(self, program):
        response = program.api("history")
        self.assertEqual(response.status, 200)
        return [entry["what"] for entry in response.json()]


class EveryKindOfChange(UndoTestCase):
    def test_undo_puts_folder_and_record_back(self):
        pack = {"BepInEx/plugins/Pack/Pack.dll": b"pack one", "BepInEx/plugins/Pack/data/a.bin": b"a" * 100,
                "Desperados III_Data/shared.txt": "the mod's"}
        self.zip_mod("Pack", pack, extract_to_root=True)
        program, folder = self.start()
        (folder / "Desperados III_Data").mkdir()
        (folder / "Desperados III_Data/shared.txt").write_text("the game's own")
        (folder / "BepInEx/config").mkdir(parents=True)
        (folder / "BepInEx/config/Pack.cfg").write_text(CFG)

        def prepare_update(p):
            self.zip_mod("Pack", {"BepInEx/plugins/Pack/Pack.dll": b"pack two", "BepInEx/plugins/Pack/b.bin": b"b"},
                         version="2.0.0", extract_to_root=True)
            self.repo.put_meta(harness.meta_document(mods=self.mods))
            self.call(p, "refresh_metadata")

        def settings(p):
            self.call(p, "set_plugin_config", {"file": "Pack.cfg", "section": "General", "key": "Speed", "value": "7"})
            self.assertIn("Speed = 7", (folder / "BepInEx/config/Pack.cfg").read_text())

        def break_file(p):
            (folder / "BepInEx/plugins/Pack/Pack.dll").write_bytes(b"broken")

        nothing = lambda p: None
        cases = [
            # name, what the history says, what comes before, the change
            ("loader install", "Installed the mod loader", nothing, lambda p: self.call(p, "toggle_modloader_installed")),
            ("install", "Installed Pack v1.0.0", nothing, lambda p: self.call(p, "install_mod/Pack")),
            ("settings", "Changed Speed in Pack.cfg", nothing, settings),
            ("switch off", "Switched off Pack", nothing, lambda p: self.call(p, "toggle_mod_enabled", "Pack")),
            ("switch on", "Switched on Pack", nothing, lambda p: self.call(p, "toggle_mod_enabled", "Pack")),
            ("loader off", "Switched off the mod loader", nothing, lambda p: self.call(p, "toggle_modloader_enabled")),
            ("loader on", "Switched on the mod loader", nothing, lambda p: self.call(p, "toggle_modloader_enabled")),
            ("update", "Updated Pack to v2.0.0", prepare_update, lambda p: self.call(p, "update_mod/Pack")),
            ("repair", "Repaired Pack", break_file, lambda p: self.call(p, "repair_mod/Pack")),
            ("remove", "Removed Pack", nothing, lambda p: self.call(p, "remove_mod/Pack")),
        ]
        for name, what, prepare, change in cases:
            with self.subTest(name):
                prepare(program)
                before_folder, before_record = snapshot(folder), self.record(program)
                change(program)
                self.assertEqual(self.history(program)[0], what)
                self.assertNotEqual(snapshot(folder), before_folder)
                count = len(self.history(program))
                self.call(program, "undo")
                self.assertEqual(snapshot(folder), before_folder)
                self.assertEqual(self.record(program), before_record)
                self.assertEqual(len(self.history(program)), count - 1)
                # Made again, so that the next case starts from it.
                change(program)
        # The loader's removal takes every mod with it, and comes back whole.
        before_folder, before_record = snapshot(folder), self.record(program)
        program.set_answers(["yes"])
        self.assertEqual(program.api("toggle_modloader_installed").status, 204)
        self.assertEqual([box["answer"] for box in program.dialogs()], ["yes"])
        program.dialog_log.unlink()
        self.assertEqual(self.history(program)[0], "Removed the mod loader")
        self.assertFalse((folder / "BepInEx").exists())
        self.call(program, "undo")
        self.assertEqual(snapshot(folder), before_folder)
        self.assertEqual(self.record(program), before_record)

    def test_an_update_of_a_switched_off_mod_is_undone_whole(self):
        # Removed, installed and switched off again: three changes of the folder, one entry.
        self.zip_mod("Pack", {"BepInEx/plugins/Pack/Pack.dll": b"one", "BepInEx/plugins/Pack/old.bin": b"o"},
                     extract_to_root=True)
        program, folder = self.start()
        self.call(program, "install_mod/Pack")
        self.call(program, "toggle_mod_enabled", "Pack")
        self.zip_mod("Pack", {"BepInEx/plugins/Pack/Pack.dll": b"two"}, version="2.0.0", extract_to_root=True)
        self.repo.put_meta(harness.meta_document(mods=self.mods))
        self.call(program, "refresh_metadata")
        before_folder, before_record = snapshot(folder), self.record(program)
        self.call(program, "update_mod/Pack")
        self.assertEqual(self.history(program)[0], "Updated Pack to v2.0.0")
        self.assertEqual((folder / "BepInEx/vorlen-disabled/Pack/BepInEx/plugins/Pack/Pack.dll").read_bytes(), b"two")
        self.call(program, "undo")
        self.assertEqual(snapshot(folder), before_folder)
        self.assertEqual(self.record(program), before_record)
        self.assertEqual(self.history(program), ["Switched off Pack", "Installed Pack v1.0.0"])

    def test_files_the_game_made_since_are_left_alone(self):
        self.zip_mod("Pack", {"BepInEx/plugins/Pack/Pack.dll": b"pack"}, extract_to_root=True)
        program, folder = self.start()
        self.call(program, "install_mod/Pack")
        (folder / "BepInEx/plugins/Pack/cache.bin").write_bytes(b"made by the game")
        self.call(program, "undo")
        self.assertFalse((folder / "BepInEx/plugins/Pack/Pack.dll").exists())
        self.assertEqual((folder / "BepInEx/plugins/Pack/cache.bin").read_bytes(), b"made by the game")
        self.assertEqual(self.record(program)["view"]["mods"], {})


class ProfileSwitch(UndoTestCase):
    def test_undo_of_a_profile_switch_puts_folder_record_and_active_profile_back(self):
        self.zip_mod("Pack", {"BepInEx/plugins/Pack/Pack.dll": b"pack", "BepInEx/plugins/Pack/a.bin": b"a"},
                     extract_to_root=True)
        self.zip_mod("Other", {"Other.dll": b"other"})
        program, folder = self.start()
        config = folder / "BepInEx/config"
        config.mkdir(parents=True)
        (config / "Pack.cfg").write_text(CFG)
        self.call(program, "install_mod/Pack")
        self.call(program, "save_profile", "With")
        self.call(program, "remove_mod/Pack")
        self.call(program, "install_mod/Other")
        (config / "Pack.cfg").write_text(CFG.replace("Speed = 1", "Speed = 4"))
        (config / "Other.cfg").write_text("[General]\n")
        self.call(program, "save_profile", "Without")
        profiles_file = program.data_dir / "profiles.json"
        before = snapshot(folder), self.record(program), json.loads(profiles_file.read_text())

        self.call(program, "switch_profile", "With")
        self.assertEqual(self.history(program)[0], "Switched to profile With")
        self.assertNotEqual(snapshot(folder), before[0])
        self.assertEqual(program.api("profiles").json()["active"], "With")
        self.call(program, "undo")
        self.assertEqual((snapshot(folder), self.record(program), json.loads(profiles_file.read_text())), before)
        self.assertEqual(program.api("profiles").json()["active"], "Without")
        self.assertNotIn("Switched to profile With", self.history(program))


class Refusals(UndoTestCase):
    def test_undo_refuses_after_a_hand_edit_and_says_what_differs(self):
        self.zip_mod("Pack", {"BepInEx/plugins/Pack/Pack.dll": b"pack", "BepInEx/plugins/Pack/x.txt": "x"},
                     extract_to_root=True)
        program, folder = self.start()
        self.call(program, "install_mod/Pack")
        (folder / "BepInEx/plugins/Pack/Pack.dll").write_bytes(b"edited by hand")
        before_folder, before_record = snapshot(folder), self.record(program)
        self.assertEqual(program.api("undo").status, 204)
        self.assertEqual([box["text"] for box in program.messages()],
                         ["Failed to undo 'Installed Pack v1.0.0': the game folder changed since: "
                          "BepInEx/plugins/Pack/Pack.dll"])
        self.assertEqual(snapshot(folder), before_folder)
        self.assertEqual(self.record(program), before_record)
        self.assertEqual(self.history(program), ["Installed Pack v1.0.0"])

    def test_an_entry_that_names_paths_outside_its_change_moves_nothing(self):
        self.zip_mod("Pack", {"BepInEx/plugins/Pack/Pack.dll": b"pack"}, extract_to_root=True)
        program, folder = self.start()
        self.call(program, "install_mod/Pack")
        self.call(program, "remove_mod/Pack")
        entry_file = folder / HISTORY / program.api("history").json()[0]["id"] / "entry.json"
        landed = json.loads(entry_file.read_text())
        outside = self.tmp / "outside" / "Pack.dll"
        # The player's own folder, laid out as the entry's kept files are.
        documents = self.tmp / "Documents"
        [kept_folder] = {kept_set["kept"] for kept_set in landed["sets"] if kept_set["kept"]}
        shutil.copytree(program.prefix.from_windows(kept_folder) if program.prefix else kept_folder, documents)
        documents_before = sorted(p.relative_to(documents).as_posix() for p in documents.rglob("*"))

        def steps_from(source):
            return lambda kept_set: [step.update({"from": source}) for step in kept_set["steps"]]

        def kept_in(place):
            return lambda kept_set: kept_set.update({"kept": place}) if kept_set["kept"] else None
        cases = {
            "a step from outside the game folder": steps_from(program.native(outside)),
            "a step through '..'": steps_from(program.native(folder / "BepInEx" / ".." / ".." / "outside" / "Pack.dll")),
            "kept files in the player's own folder": kept_in(program.native(documents)),
        }
        for name, edit in cases.items():
            with self.subTest(name):
                entry = json.loads(json.dumps(landed))
                for kept_set in entry["sets"]:
                    edit(kept_set)
                entry_file.write_text(json.dumps(entry))
                before = snapshot(folder)
                program.dialog_log.unlink(missing_ok=True)
                self.assertEqual(program.api("undo").status, 204)
                [box] = program.messages()
                self.assertTrue(box["text"].startswith("Failed to undo 'Removed Pack': "), box)
                self.assertEqual(snapshot(folder), before)
                self.assertFalse(outside.parent.exists())
                self.assertEqual(sorted(p.relative_to(documents).as_posix() for p in documents.rglob("*")),
                                 documents_before)
                self.assertEqual(self.history(program)[0], "Removed Pack")

    def test_nothing_to_undo(self):
        program, _ = self.start()
        self.assertEqual(program.api("undo").status, 204)
        self.assertEqual([box["text"] for box in program.messages()], ["There is nothing to undo."])


class SizeLimit(UndoTestCase):
    """Removing a mod whose file the player made huge keeps that file: sparse files of more than a
    GiB cost no room and count in full."""

    def grow(self, path, size):
        with open(path, "r+b") as file:
            file.truncate(size)

    def test_the_oldest_entries_go_first_and_a_change_too_big_gets_none(self):
        for mod_id in ("A", "B", "C"):
            self.zip_mod(mod_id, {"BepInEx/plugins/%s/big.bin" % mod_id: b"small"}, extract_to_root=True)
        program, folder = self.start()
        for mod_id in ("A", "B", "C"):
            self.call(program, "install_mod/" + mod_id)
        gib = 1 << 30
        self.grow(folder / "BepInEx/plugins/A/big.bin", gib + gib // 10)
        self.grow(folder / "BepInEx/plugins/B/big.bin", gib + gib // 10)
        self.call(program, "remove_mod/A")
        self.assertEqual(self.history(program), ["Removed A", "Installed C v1.0.0", "Installed B v1.0.0",
                                                 "Installed A v1.0.0"])
        self.call(program, "remove_mod/B")
        self.assertEqual(self.history(program), ["Removed B"])
        sizes = program.api("history_sizes").json()
        self.assertEqual((sizes["entries"], sizes["bytes"], sizes["max_entries"], sizes["max_bytes"]),
                         (1, gib + gib // 10, 20, 2 * gib))
        # What the dropped entries kept is gone from the game folder.
        self.assertEqual(len(list((folder / HISTORY).iterdir())), 1, list((folder / HISTORY).iterdir()))

        self.grow(folder / "BepInEx/plugins/C/big.bin", 2 * gib + 1)
        self.assertEqual(program.api("remove_mod/C").status, 204)
        texts = [box["text"] for box in program.messages()]
        self.assertEqual(len(texts), 1)
        self.assertTrue(texts[0].startswith("This change replaced 2048 MB of files, more than the 2048 MB"), texts)
        self.assertFalse((folder / "BepInEx/plugins/C").exists())
        self.assertEqual(self.history(program), ["Removed B"])


if __name__ == "__main__":
    unittest.main()


def quietly(program, endpoint):
    try:
        program.api(endpoint, timeout=60)
    except OSError:
        pass  # killed before it answered


class Killed(UndoTestCase):
    """A kill while a repair or an undo moves its files leaves the folder and the record as before
    it or as after it, never in between."""

    FILES = 3000  # each its own move, so that a kill lands while they run

    def kill_during(self, program, workdir, endpoint):
        """Starts `endpoint` and kills the program once its journal is written; the next start."""
        journal = program.data_dir / "journal.json"
        threading.Thread(target=quietly, args=(program, endpoint), daemon=True).start()
        deadline = time.monotonic() + 60
        while not journal.exists():
            self.assertLess(time.monotonic(), deadline, program.output())
        os.killpg(program.process.pid, signal.SIGKILL)
        program.kill()
        if not journal.exists():
            self.skipTest("the change ended before the kill could land")
        program = self.vorlen(workdir=workdir)
        self.assertFalse(journal.exists())
        self.assertEqual(program.messages(), [])
        return program

    def many_files(self):
        entries = {f"Many_{i:04}.dat": f"file {i}" for i in range(self.FILES)}
        self.zip_mod("Many", entries, extract_to_root=True)
        return entries

    def test_a_repair_killed_midway(self):
        entries = self.many_files()
        workdir = self.tmp / "kept"
        self.repo.put_meta(harness.meta_document(mods=self.mods))
        program = self.vorlen(workdir=workdir)
        folder = self.add_game(program)
        self.call(program, "install_mod/Many")
        record = self.record(program)
        for name in entries:
            (folder / name).unlink()
        program = self.kill_during(program, workdir, "repair_mod/Many")
        present = [name for name in entries if (folder / name).exists()]
        self.assertIn(len(present), (0, self.FILES))
        for name in present:
            self.assertEqual((folder / name).read_text(), entries[name])
        self.assertEqual(self.record(program), record)

    def test_an_undo_killed_midway(self):
        entries = self.many_files()
        workdir = self.tmp / "kept"
        self.repo.put_meta(harness.meta_document(mods=self.mods))
        program = self.vorlen(workdir=workdir)
        folder = self.add_game(program)
        before, before_record = snapshot(folder), self.record(program)
        self.call(program, "install_mod/Many")
        installed, installed_record = snapshot(folder), self.record(program)
        program = self.kill_during(program, workdir, "undo")
        now = snapshot(folder)
        self.assertIn(now, (before, installed))
        self.assertEqual(self.record(program), before_record if now == before else installed_record)
