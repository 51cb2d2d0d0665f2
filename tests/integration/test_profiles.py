"""Profiles: a round trip between two setups that leaves the game folder and BepInEx/config byte
for byte as each was, a share code carried into a fresh data folder, and codes from a hostile
page that change nothing."""

import base64
import hashlib
import json
import os
import random
import threading
import time
import zlib

import fixtures_mods as fx
import harness
from harness import GAME_ID

PACK_CFG = (
    "## Settings file was created by plugin Pack v1.0.0\n"
    "## Plugin GUID: pack\n"
    "\n"
    "[General]\n"
    "\n"
    "## How fast\n"
    "# Setting type: Int32\n"
    "# Default value: 1\n"
    "Speed = 1\n"
)


def snapshot(folder):
    """Every name below `folder` with the bytes of its files (None for a folder), without what
    the changes kept for Undo."""
    return {path.relative_to(folder).as_posix(): None if path.is_dir() else path.read_bytes()
            for path in sorted(folder.rglob("*"))
            if not fx.kept_for_undo(path.relative_to(folder).as_posix())}


def decode(code):
    """What a share code holds, read the way any other program would."""
    assert code.startswith("vorlen1:"), code
    packed = code[len("vorlen1:"):]
    assert "=" not in packed
    return json.loads(zlib.decompress(base64.urlsafe_b64decode(packed + "=" * (-len(packed) % 4))))


def encode(value):
    text = value if isinstance(value, (bytes, str)) else json.dumps(value)
    data = text.encode() if isinstance(text, str) else text
    return "vorlen1:" + base64.urlsafe_b64encode(zlib.compress(data)).decode().rstrip("=")


class ProfileTestCase(harness.VorlenTestCase):
    def setUp(self):
        super().setUp()
        mods = []
        for mod_id in ("Foo", "Bar", "Baz"):
            path = f"/mods/{mod_id}.zip"
            self.repo.put(path, harness.zip_bytes({f"{mod_id}.dll": f"{mod_id} 1.0.0",
                                                   f"{mod_id}/data.bin": f"{mod_id} data"}))
            mods.append(harness.mod_record(mod_id, self.repo.url + path))
        self.repo.put_meta(harness.meta_document(mods=mods))

    def start(self, game="game", **kwargs):
        program = self.vorlen(**kwargs)
        folder = self.add_game(program, self.game_dir(game))
        return program, folder

    def action(self, program, endpoint, body=None):
        response = program.post_json(endpoint, body) if body is not None else program.api(endpoint)
        self.assertEqual(response.status, 204, program.output())
        self.assertEqual(response.headers.get("x-vorlen-outcome"), "done", program.messages())

    def answer(self, program, endpoint, body):
        response = program.post_json(endpoint, body)
        self.assertEqual(response.status, 200, program.output())
        return response.json()

    def profiles(self, program):
        response = program.api("profiles")
        self.assertEqual(response.status, 200, program.output())
        return response.json()

    def profiles_file(self, program):
        return program.data_dir / "profiles.json"


class RoundTrip(ProfileTestCase):
    def test_switching_back_and_forth_gives_each_setup_byte_for_byte(self):
        program, folder = self.start()
        config = folder / "BepInEx" / "config"
        config.mkdir(parents=True)
        (config / "pack.cfg").write_text(PACK_CFG)
        (config / "BepInEx.cfg").write_bytes(b"[Logging]\r\nEnabled = true\r\n")
        self.action(program, "install_mod/Foo")
        self.action(program, "install_mod/Bar")
        before = self.profiles(program)
        self.assertEqual(before["active"], "Default")
        self.assertEqual([p["name"] for p in before["profiles"]], ["Default"])
        self.assertFalse(self.profiles_file(program).exists(), "nothing is stored before a profile is made")
        default = snapshot(folder)

        # The second profile: Bar off, Baz in, a setting changed through the page.
        self.answer(program, "save_profile", "Second")
        self.action(program, "toggle_mod_enabled", "Bar")
        self.action(program, "install_mod/Baz")
        setting = self.answer(program, "set_plugin_config",
                              {"file": "pack.cfg", "section": "General", "key": "Speed", "value": "7"})
        self.assertEqual(setting, True)
        (config / "stray.cfg").write_text("made by a plugin in this setup only\n")
        second = snapshot(folder)
        self.assertNotEqual(second, default)

        stored = json.loads(self.profiles_file(program).read_text())
        self.assertEqual(stored[GAME_ID]["active"], "Second")
        by_name = {p["name"]: p for p in stored[GAME_ID]["profiles"]}
        self.assertEqual(by_name["Second"]["mods"], [
            {"id": "Bar", "version": "1.0.0", "enabled": False},
            {"id": "Baz", "version": "1.0.0", "enabled": True},
            {"id": "Foo", "version": "1.0.0", "enabled": True}])
        self.assertIn("Speed = 7", by_name["Second"]["settings"]["pack.cfg"])

        for name, expected in (("Default", default), ("Second", second), ("default", default)):
            with self.subTest(switch_to=name):
                self.action(program, "switch_profile", name)
                self.assertEqual(snapshot(folder), expected)
                self.assertEqual(self.profiles(program)["active"].lower(), name.lower())
        self.assertEqual(sorted(program.game()["mods"]), ["Bar", "Foo"])
        self.assertEqual(program.messages(), [])

        # The active profile follows a removal, and a restart keeps it all.
        self.action(program, "remove_mod/Bar")
        self.assertEqual(program.shutdown(), 0)
        again = self.vorlen(workdir=program.workdir)
        listed = {p["name"]: p for p in self.profiles(again)["profiles"]}
        self.assertEqual([m["id"] for m in listed["Default"]["mods"]], ["Foo"])
        self.assertEqual(listed["Second"]["settings"], ["BepInEx.cfg", "pack.cfg", "stray.cfg"])

    def test_names_rename_and_delete(self):
        program, _ = self.start()
        self.assertEqual(self.answer(program, "save_profile", "Work")["active"], "Work")
        for name in ("", "x" * 65, "a/b", "a\\b", "tab\there"):
            with self.subTest(name=name):
                self.assertIn("Invalid profile name", self.answer(program, "save_profile", name)["error"])
        self.assertIn("active profile", self.answer(program, "delete_profile", "work")["error"])
        renamed = self.answer(program, "rename_profile", {"from": "work", "to": "Play"})
        self.assertEqual(renamed["active"], "Play")
        self.assertIn("already a profile", self.answer(program, "rename_profile", {"from": "Default", "to": "PLAY"})["error"])
        after = self.answer(program, "delete_profile", "Default")
        self.assertEqual([p["name"] for p in after["profiles"]], ["Play"])
        self.assertEqual(program.messages(), [])


class ShareCodes(ProfileTestCase):
    def test_export_then_import_in_a_fresh_data_folder_gives_the_same_profile(self):
        program, folder = self.start()
        config = folder / "BepInEx" / "config"
        config.mkdir(parents=True)
        (config / "pack.cfg").write_text(PACK_CFG)
        self.action(program, "install_mod/Foo")
        self.action(program, "install_mod/Bar")
        self.action(program, "toggle_mod_enabled", "Bar")
        self.answer(program, "save_profile", "Shared")
        exported = program.api("export_profile/Shared").json()
        self.assertEqual(exported["file_name"], "Shared.vorlen-profile.json")
        held = decode(exported["code"])
        self.assertEqual(held, exported["file"])
        self.assertEqual(held, {"v": 1, "game": GAME_ID,
                                "mods": [{"id": "Bar", "version": "1.0.0", "enabled": False},
                                         {"id": "Foo", "version": "1.0.0", "enabled": True}],
                                "settings": {"pack.cfg": PACK_CFG}})

        friend, friend_folder = self.start(game="friend-game", workdir=self.tmp / "friend")
        preview = self.answer(friend, "import_profile", {"name": "Shared", "code": exported["code"], "preview": True})
        self.assertEqual(preview["saved"], False)
        self.assertEqual([m["id"] for m in preview["mods"]], ["Bar", "Foo"])
        self.assertEqual(preview["settings"], ["pack.cfg"])
        self.assertFalse(self.profiles_file(friend).exists())

        imported = self.answer(friend, "import_profile", {"name": "Shared", "code": exported["code"]})
        self.assertEqual((imported["name"], imported["missing"], imported["other_version"]), ("Shared", [], []))
        # Saved, not switched to: the friend's folder has no mod yet.
        self.assertEqual(self.profiles(friend)["active"], "Default")
        self.assertEqual(friend.game()["mods"], {})
        again = friend.api("export_profile/Shared").json()
        self.assertEqual(decode(again["code"]), held)
        # The file form reads as the code does; a taken name gets a number.
        from_file = self.answer(friend, "import_profile", {"name": "Shared", "code": json.dumps(exported["file"])})
        self.assertEqual(from_file["name"], "Shared (2)")

        self.action(friend, "switch_profile", "Shared")
        self.assertEqual((friend_folder / "BepInEx/config/pack.cfg").read_text(), PACK_CFG)
        self.assertEqual({k: v["enabled"] for k, v in friend.game()["mods"].items()}, {"Bar": False, "Foo": True})

    def test_hostile_codes_change_nothing(self):
        program, folder = self.start()
        self.answer(program, "save_profile", "Mine")
        good = {"v": 1, "game": GAME_ID, "mods": [{"id": "Foo", "version": "1.0.0", "enabled": True}],
                "settings": {"pack.cfg": "x"}}
        stored = self.profiles_file(program).read_bytes()
        game_before = snapshot(folder)
        cases = [
            ("oversized code", "vorlen1:" + "A" * (1024 * 1024 + 8)),
            ("unpacks beyond the limit", encode(json.dumps(good | {"pad": " " * (2 * 1024 * 1024)}))),
            ("bad base64", "vorlen1:not*base64!"),
            ("padding", encode(good) + "=="),
            ("not zlib", "vorlen1:" + base64.urlsafe_b64encode(b"plain text").decode().rstrip("=")),
            ("climbing settings name", encode(good | {"settings": {"../../evil.cfg": "x"}})),
            ("settings name in a folder", encode(good | {"settings": {"sub\\evil.cfg": "x"}})),
            ("settings file that is not a .cfg", encode(good | {"settings": {"winhttp.dll": "x"}})),
            ("climbing mod id", encode(good | {"mods": [{"id": "../Foo", "version": "1.0.0", "enabled": True}]})),
            ("bad version", encode(good | {"mods": [{"id": "Foo", "version": "one", "enabled": True}]})),
            ("another game", encode(good | {"game": "SomeOtherGame"})),
            ("no prefix", base64.urlsafe_b64encode(zlib.compress(json.dumps(good).encode())).decode()),
        ]
        for label, code in cases:
            with self.subTest(label):
                answer = self.answer(program, "import_profile", {"name": "Evil", "code": code})
                self.assertTrue(answer.get("error", "").startswith("Invalid profile code"), answer)
                self.assertEqual(self.profiles_file(program).read_bytes(), stored)
        self.assertEqual(snapshot(folder), game_before)
        self.assertFalse((folder.parent / "evil.cfg").exists())

        # Unknown members are ignored, and not kept.
        extra = good | {"future": {"x": 1}, "mods": [good["mods"][0] | {"pinned": True}]}
        answer = self.answer(program, "import_profile", {"name": "Extra", "code": encode(extra)})
        self.assertEqual(answer["name"], "Extra")
        text = self.profiles_file(program).read_text()
        self.assertNotIn("future", text)
        self.assertNotIn("pinned", text)
        self.assertEqual(program.messages(), [])


class OlderVersions(ProfileTestCase):
    def test_a_version_the_list_no_longer_offers_comes_from_the_cache_else_the_player_is_asked(self):
        program, folder = self.start()
        dll = folder / "BepInEx" / "plugins" / "Foo" / "Foo.dll"
        self.action(program, "install_mod/Foo")
        self.answer(program, "save_profile", "Old")
        self.answer(program, "save_profile", "New")
        # The repository moves on to Foo 1.1.0, with its hash listed; "New" takes the update.
        path = "/mods/Foo-1.1.0.zip"
        newer = harness.zip_bytes({"Foo.dll": "Foo 1.1.0", "Foo/data.bin": "Foo data"})
        self.repo.put(path, newer)
        meta = json.loads((self.repo.root / harness.META_PATH.lstrip("/")).read_text())
        meta["mods"] = [m if m["id"] != "Foo" else harness.mod_record(
                            "Foo", self.repo.url + path, "1.1.0", sha256=hashlib.sha256(newer).hexdigest())
                        for m in meta["mods"]]
        self.repo.put_meta(meta)
        self.assertEqual(program.post_json("refresh_metadata", None).status, 200)
        self.action(program, "update_mod/Foo")
        self.assertEqual(dll.read_text(), "Foo 1.1.0")

        self.action(program, "switch_profile", "Old")
        self.assertEqual(dll.read_text(), "Foo 1.0.0")
        self.assertEqual(program.messages(), [])

        self.action(program, "switch_profile", "New")
        for cached in program.cache_dir.glob("*_Foo_1.0.0.zip"):
            cached.unlink()
        program.set_answers(["no", "yes"])
        refused = program.post_json("switch_profile", "Old")
        self.assertEqual(refused.headers.get("x-vorlen-outcome"), "refused")
        question = program.dialogs()[-1]
        self.assertEqual((question["buttons"], question["default"], question["answer"]), ("yesno", "no", "no"))
        self.assertIn("\nFoo 1.0.0\n", question["text"])
        self.assertEqual(dll.read_text(), "Foo 1.1.0")
        self.assertEqual(self.profiles(program)["active"], "New")

        self.action(program, "switch_profile", "Old")
        self.assertEqual(program.dialogs()[-1]["answer"], "yes")
        self.assertEqual(dll.read_text(), "Foo 1.1.0")
        self.assertEqual(self.profiles(program)["active"], "Old")


class SharedFile(ProfileTestCase):
    def test_a_file_the_mods_of_both_profiles_write_changes_hands(self):
        meta = json.loads((self.repo.root / harness.META_PATH.lstrip("/")).read_text())
        for mod_id in ("Left", "Right"):
            path = f"/mods/{mod_id}.zip"
            self.repo.put(path, harness.zip_bytes({f"BepInEx/plugins/{mod_id}.dll": mod_id,
                                                   "Desperados III_Data/shared.txt": f"{mod_id}'s"}))
            meta["mods"].append(harness.mod_record(mod_id, self.repo.url + path, extract_to_root=True))
        self.repo.put_meta(meta)
        program, folder = self.start()
        self.action(program, "install_mod/Left")
        self.answer(program, "save_profile", "L")
        self.answer(program, "save_profile", "R")
        left = snapshot(folder), program.game()["mods"]
        self.action(program, "remove_mod/Left")
        self.action(program, "install_mod/Right")
        right = snapshot(folder), program.game()["mods"]
        self.assertEqual(right[0]["Desperados III_Data/shared.txt"], b"Right's")
        for name, expected in (("L", left), ("R", right), ("L", left)):
            with self.subTest(switch_to=name):
                self.action(program, "switch_profile", name)
                self.assertEqual(program.messages(), [])
                self.assertEqual((snapshot(folder), program.game()["mods"]), expected)


class KilledMidSwitch(ProfileTestCase):
    def test_kills_during_a_switch_leave_one_profile_or_the_other(self):
        kills = int(os.environ.get("VORLEN_SWITCH_KILLS", "6"))
        seed = int(os.environ.get("VORLEN_CRASH_SEED", str(random.randrange(1 << 30))))
        rng = random.Random(seed)
        dll = "/mods/Solo.dll"
        self.repo.put(dll, b"solo 1.0.0")
        # Enough files that a kill can land while the change moves them.
        self.repo.put("/mods/Foo.zip", harness.zip_bytes({"Foo.dll": "Foo 1.0.0"} | {
            f"Foo/data/{n}.bin": f"Foo data {n}" for n in range(600)}))
        meta = json.loads((self.repo.root / harness.META_PATH.lstrip("/")).read_text())
        meta["mods"].append(harness.mod_record("Solo", self.repo.url + dll))
        self.repo.put_meta(meta)
        program, folder = self.start()
        config = folder / "BepInEx" / "config"
        config.mkdir(parents=True)
        (config / "pack.cfg").write_text(PACK_CFG)
        (config / "two.cfg").write_text("two only\n")
        self.action(program, "install_mod/Foo")
        self.action(program, "install_mod/Bar")
        self.action(program, "toggle_mod_enabled", "Bar")
        self.answer(program, "save_profile", "Two")
        self.answer(program, "save_profile", "Solo")
        self.action(program, "remove_mod/Foo")
        self.action(program, "remove_mod/Bar")
        self.action(program, "install_mod/Solo")
        (config / "two.cfg").unlink()
        (config / "pack.cfg").write_text(PACK_CFG.replace("Speed = 1", "Speed = 3"))

        def observed(p):
            """The folder (BepInEx/config with it), the record as data.json holds it, and the
            active profile."""
            record = dict(p.read_state()["games"][GAME_ID])
            record["mods"] = {mod_id: {k: v for k, v in mod.items() if k != "m"}
                              for mod_id, mod in record["mods"].items()}
            return snapshot(folder), record, self.profiles(p)["active"]

        # The two states as switches leave them.
        states = {}
        for name in ("Two", "Solo", "Two"):
            self.action(program, "switch_profile", name)
            self.assertEqual(states.setdefault(name, observed(program)), observed(program), name)
        self.assertEqual(states["Two"][0]["BepInEx/config/two.cfg"], b"two only\n")
        stored_profiles = lambda p: [(e["name"], e["mods"], e["settings"])
                                     for e in json.loads(self.profiles_file(p).read_text())[GAME_ID]["profiles"]]
        profiles_before = stored_profiles(program)

        def switch_quietly(p, name):
            try:
                p.post_json("switch_profile", name, timeout=60)
            except OSError:  # the kill cuts the answer off
                pass

        # Killed while Solo's download hangs: the switch had planned Foo and Bar away already.
        self.repo.route(dll, harness.stalled_body(b"so", claimed_length=100))
        asked = self.repo.requested(dll)
        threading.Thread(target=switch_quietly, args=(program, "Solo"), daemon=True).start()
        deadline = time.monotonic() + 30
        while self.repo.requested(dll) == asked and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertGreater(self.repo.requested(dll), asked, "the switch never reached the download")
        program.kill()
        del self.repo.routes[dll]
        program = self.vorlen(workdir=program.workdir)
        self.assertEqual(observed(program), states["Two"])
        self.assertEqual(stored_profiles(program), profiles_before)

        # Killed once the change's journal is written (while it moves files, or before its
        # commit), then at random moments, back and forth.
        now = "Two"
        for kill in range(3 + kills):
            context = f"seed {seed}, kill {kill}"
            target = "Solo" if now == "Two" else "Two"
            journal = program.data_dir / "journal.json"
            threading.Thread(target=switch_quietly, args=(program, target), daemon=True).start()
            if kill < 3:
                deadline = time.monotonic() + 30
                while not journal.exists() and time.monotonic() < deadline:
                    pass
                self.assertTrue(journal.exists(), context)
            else:
                time.sleep(rng.uniform(0, 0.25))
            program.kill()
            program = self.vorlen(workdir=program.workdir)
            state = observed(program)
            self.assertIn(state, (states["Two"], states["Solo"]), context)
            self.assertFalse((program.data_dir / "journal.json").exists(), context)
            now = state[2]
            self.assertEqual(state, states[now], context)
            if kill < 3:
                self.assertTrue([m for m in program.log_messages()
                                 if "an interrupted operation: switching to the profile" in m], context)
        self.assertEqual(stored_profiles(program), profiles_before)
        self.assertNotIn("switching", json.loads(self.profiles_file(program).read_text())[GAME_ID])


class SwitchFailures(ProfileTestCase):
    def test_a_download_that_fails_changes_nothing(self):
        program, folder = self.start()
        self.action(program, "install_mod/Foo")
        self.answer(program, "save_profile", "Other")
        self.answer(program, "save_profile", "Bare")
        self.action(program, "remove_mod/Foo")
        self.action(program, "install_mod/Bar")
        before = snapshot(folder)
        # Foo is gone from the repository and the cache, and "Other" needs it back.
        self.repo.route("/mods/Foo.zip", harness.status_route(500))
        cache = program.cache_dir
        for cached in cache.rglob("*Foo*"):
            cached.unlink()
        response = program.post_json("switch_profile", "Other")
        self.assertEqual(response.status, 204)
        self.assertEqual(response.headers.get("x-vorlen-outcome"), "refused")
        boxes = program.messages()
        self.assertEqual(len(boxes), 1, boxes)
        self.assertTrue(boxes[0]["text"].startswith("Failed to switch to the profile 'Other': "), boxes)
        self.assertTrue(boxes[0]["text"].endswith("\n\nNothing was changed."), boxes)
        self.assertEqual(snapshot(folder), before)
        self.assertEqual(self.profiles(program)["active"], "Bare")
        self.assertEqual(sorted(program.game()["mods"]), ["Bar"])

    def test_an_unreadable_archive_late_in_the_switch_changes_nothing(self):
        program, folder = self.start()
        config = folder / "BepInEx" / "config"
        config.mkdir(parents=True)
        (config / "pack.cfg").write_text(PACK_CFG)
        for mod_id in ("Foo", "Bar"):
            self.action(program, f"install_mod/{mod_id}")
        self.answer(program, "save_profile", "Both")
        self.answer(program, "save_profile", "Baz")
        for mod_id in ("Foo", "Bar"):
            self.action(program, f"remove_mod/{mod_id}")
        self.action(program, "install_mod/Baz")
        (config / "pack.cfg").write_text(PACK_CFG.replace("Speed = 1", "Speed = 5"))
        before = snapshot(folder), program.read_state()["games"][GAME_ID]
        history = program.api("history").json()
        # Baz's removal and Foo's install come first; Bar's archive, from the cache, is no zip.
        self.repo.route("/mods/Bar.zip", harness.status_route(500))
        for cached in program.cache_dir.rglob("*_Bar_*"):
            cached.write_bytes(b"not a zip at all")
        response = program.post_json("switch_profile", "Both")
        self.assertEqual(response.headers.get("x-vorlen-outcome"), "refused")
        boxes = program.messages()
        self.assertEqual(len(boxes), 1, boxes)
        self.assertTrue(boxes[0]["text"].startswith("Failed to switch to the profile 'Both': "), boxes)
        self.assertTrue(boxes[0]["text"].endswith("\n\nNothing was changed."), boxes)
        self.assertEqual((snapshot(folder), program.read_state()["games"][GAME_ID]), before)
        self.assertEqual(self.profiles(program)["active"], "Baz")
        self.assertEqual(program.api("history").json(), history)

    def two_profiles_apart_in_a_setting(self):
        """Profiles "Fast" (active) and "Slow" that differ only in pack.cfg."""
        program, folder = self.start()
        config = folder / "BepInEx" / "config"
        config.mkdir(parents=True)
        (config / "pack.cfg").write_text(PACK_CFG)
        self.answer(program, "save_profile", "Slow")
        self.answer(program, "save_profile", "Fast")
        fast = PACK_CFG.replace("Speed = 1", "Speed = 9")
        (config / "pack.cfg").write_text(fast)
        return program, config / "pack.cfg", fast

    @harness.skip_on_windows("hard links and mode bits are shown only on Linux")
    def test_settings_files_keep_their_hard_links_and_a_read_only_one_stops_the_switch(self):
        program, cfg, fast = self.two_profiles_apart_in_a_setting()
        other = cfg.parent.parent / "pack-link.cfg"
        os.link(cfg, other)
        self.action(program, "switch_profile", "Slow")
        self.assertEqual(other.read_text(), PACK_CFG)
        self.assertEqual(os.stat(other).st_ino, os.stat(cfg).st_ino)

        cfg.chmod(0o444)
        response = program.post_json("switch_profile", "Fast")
        self.assertEqual(response.headers.get("x-vorlen-outcome"), "refused")
        box = program.messages()[-1]["text"]
        self.assertTrue(box.startswith("Failed to switch to the profile 'Fast': 'pack.cfg' is read-only"), box)
        self.assertTrue(box.endswith("\n\nNothing was changed."), box)
        self.assertEqual(cfg.read_text(), PACK_CFG)
        self.assertEqual(self.profiles(program)["active"], "Slow")

    def test_an_unknown_profile_is_refused(self):
        program, _ = self.start()
        response = program.post_json("switch_profile", "Nope")
        self.assertEqual(response.headers.get("x-vorlen-outcome"), "refused")
        self.assertEqual([box["text"] for box in program.messages()], ["There is no profile 'Nope'"])


if __name__ == "__main__":
    import unittest
    unittest.main()
