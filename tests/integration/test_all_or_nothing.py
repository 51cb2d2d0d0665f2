"""Installs, updates and removals that are all or nothing: a damaged archive entry, a file-size
limit, a file that cannot be replaced or removed, and a kill in the middle each leave the game
folder byte for byte as it was."""

import os
import random
import signal
import sys
import threading
import time
import unittest
import zipfile

import fixtures_mods as fx
import harness
from harness import GAME_ID

NOTHING_CHANGED = "\n\nNothing was changed."

# Files written past 1 MiB fail. vorlen ignores SIGXFSZ itself, so that such a write fails
# (EFBIG); under wine the process is wine's, which must find the signal ignored already.
FILE_SIZE_LIMIT = ["prlimit", "--fsize=1048576", "--"]
if harness.WINDOWS:
    FILE_SIZE_LIMIT += [sys.executable, "-c", "import os, signal, sys; "
                        "signal.signal(signal.SIGXFSZ, signal.SIG_IGN); os.execv(sys.argv[1], sys.argv[1:])"]


def pack(version, extra=0):
    """The entries of the zipped mod Pack at `version`; 2.0.0 replaces some files of 1.0.0 and
    adds others."""
    entries = {"Pack.dll": f"plugin Pack {version}", "assets/a.bin": f"a {version}" * 100,
               "assets/b.bin": bytes(range(256)) * 8}
    if version != "1.0.0":
        entries["assets/c.bin"] = f"c {version}" * 300
        entries["more/d.bin"] = f"d {version}" * 300
    for i in range(extra):
        entries[f"many/file{i:03}.txt"] = f"{version} {i}"
    return entries


def differences(now, *expected):
    """What tells the observed (tree, record) from each expected one, briefly."""
    lines = []
    for name, (tree, record) in zip(("before", "after"), expected):
        names = sorted(set(tree) ^ set(now[0]) | {k for k in set(tree) & set(now[0]) if tree[k] != now[0][k]})
        keys = sorted(k for k in set(record) | set(now[1]) if record.get(k) != now[1].get(k))
        lines.append(f"\n against {name}: entries {names[:8]} ({len(names)}), record members {keys}")
    return "".join(lines)


class AllOrNothing(harness.VorlenTestCase):
    def setUp(self):
        super().setUp()
        self.workdir = self.tmp / "kept"
        self.folder = self.game_dir()
        (self.folder / "Desperados III.exe").write_bytes(b"the game")

    def publish(self, *mods):
        self.repo.put_meta(harness.meta_document(mods=list(mods)))

    def pack_record(self, version, data):
        path = f"/mods/Pack-{version}.zip"
        self.repo.put(path, data)
        return harness.mod_record("Pack", self.repo.url + path, version)

    def prepared(self, extra=0, **kwargs):
        """A run in which the mod loader and Pack 1.0.0 are installed."""
        self.publish(self.pack_record("1.0.0", harness.zip_bytes(pack("1.0.0", extra))))
        program = self.vorlen(workdir=self.workdir, wait_for_metadata=True, **kwargs)
        if GAME_ID not in program.state()["games"]:
            self.add_game(program, self.folder)
            self.call(program, "toggle_modloader_installed")
            self.call(program, "install_mod/Pack")
        self.assertEqual(program.messages(), [])
        return program

    def restart(self, program, **kwargs):
        self.assertEqual(program.shutdown(), 0)
        return self.vorlen(workdir=self.workdir, wait_for_metadata=True, **kwargs)

    def assert_unchanged(self, program, before, record, error_start):
        self.assertEqual(fx.snapshot(self.folder), before)
        self.assertEqual(program.game(), record)
        stored = {key: value for key, value in record.items() if key != "install_path_exists"}
        self.assertEqual(fx.as_the_page_sees_it(program.read_state()["games"][GAME_ID]), stored)
        [box] = program.messages()
        self.assertTrue(box["text"].startswith(error_start), box["text"])
        self.assertTrue(box["text"].endswith(NOTHING_CHANGED), box["text"])
        self.assertFalse((program.data_dir / "journal.json").exists())

    def test_a_failed_extraction_changes_nothing(self):
        damaged_v2 = fx.corrupt_entry(harness.zip_bytes(pack("2.0.0")), 3)
        huge = {"Big.dll": "big", "Big/zeros.bin": bytes(4 << 20), "Big/after.txt": "after"}
        cases = {
            "damaged entry in an update": ("update_mod/Pack", [self.pack_record("2.0.0", damaged_v2)], (),
                                           "Failed to extract: "),
            "file-size limit": ("install_mod/Big", [self.pack_record("1.0.0", harness.zip_bytes(pack("1.0.0"))),
                                                   harness.mod_record("Big", self.repo.url + "/mods/Big.zip",
                                                                      extract_to_root=True)],
                                FILE_SIZE_LIMIT, "Failed to extract: "),
        }
        self.repo.put("/mods/Big.zip", harness.zip_bytes(huge))
        for name, (endpoint, mods, wrapper, error_start) in cases.items():
            with self.subTest(name):
                self.workdir = self.tmp / name
                self.folder = self.game_dir(name + " game")
                (self.folder / "Desperados III.exe").write_bytes(b"the game")
                program = self.prepared()
                before = fx.snapshot(self.folder)
                self.publish(*mods)
                program = self.restart(program, wrapper=wrapper)
                record = program.game()
                self.call(program, endpoint)
                self.assert_unchanged(program, before, record, error_start)
                self.assertEqual(program.shutdown(), 0)

    def test_a_damaged_mod_loader_archive_changes_nothing(self):
        self.repo.put(harness.BEPINEX_PATH, fx.corrupt_entry(harness.bepinex_archive(), 5))
        program = self.vorlen(wait_for_metadata=True)
        self.add_game(program, self.folder)
        (self.folder / "changelog.txt").write_text("the player's own file of that name")
        before, record = fx.snapshot(self.folder), program.game()
        self.call(program, "toggle_modloader_installed")
        self.assert_unchanged(program, before, record, "Failed to extract: ")

    def test_a_file_that_cannot_be_replaced_changes_nothing(self):
        program = self.prepared()
        if not fx.undeletable_supported(self.folder):
            self.skipTest("chattr +i is not supported here")
        before = fx.snapshot(self.folder)
        self.publish(self.pack_record("2.0.0", harness.zip_bytes(pack("2.0.0"))))
        program = self.restart(program)
        record = program.game()
        with fx.undeletable(program, self.folder / "BepInEx/plugins/Pack/assets/a.bin"):
            self.call(program, "update_mod/Pack")
            self.assert_unchanged(program, before, record, "Failed to ")

    def test_a_removal_where_one_file_cannot_be_deleted_removes_nothing(self):
        program = self.prepared()
        if not fx.undeletable_supported(self.folder):
            self.skipTest("chattr +i is not supported here")
        before, record = fx.snapshot(self.folder), program.game()
        plugins = self.folder / "BepInEx/plugins"
        with fx.undeletable(program, plugins / "Pack/assets/b.bin"):
            self.call(program, "remove_mod/Pack")
            self.assert_unchanged(program, before, record, "Failed to remove '%s': %s"
                                  % (program.native(plugins / "Pack/assets/b.bin"), fx.CANNOT_REMOVE))

            program.set_answers(["yes"])
            self.call(program, "toggle_modloader_installed")
            self.assertEqual(fx.snapshot(self.folder), before)
            self.assertEqual(program.game(), record)
            box = program.messages()[-1]
            self.assertEqual(box["title"], "Failed to remove mod 'Pack'")
            self.assertTrue(box["text"].endswith(NOTHING_CHANGED), box)
        self.call(program, "remove_mod/Pack")
        self.assertNotIn("Pack", program.game()["mods"])
        self.assertFalse((plugins / "Pack").exists())

    def test_a_kill_during_an_install_is_undone_at_the_next_start(self):
        program = self.prepared()
        before, record = fx.snapshot(self.folder), program.game()
        # Slow to extract: bzip2 of data that does not compress.
        noise = random.Random(7).randbytes(1 << 20)
        self.repo.put("/mods/Heavy.zip", harness.zip_bytes(
            {f"Heavy/part{i}.bin": noise for i in range(24)}, zipfile.ZIP_BZIP2))
        self.publish(self.pack_record("1.0.0", harness.zip_bytes(pack("1.0.0"))),
                     harness.mod_record("Heavy", self.repo.url + "/mods/Heavy.zip", extract_to_root=True))
        program = self.restart(program)

        threading.Thread(target=lambda: self._quietly(program, "install_mod/Heavy"), daemon=True).start()
        deadline = time.monotonic() + 60
        while True:
            progress = program.api("progress").json()
            if progress["phase"] == "extract" and progress["done"] > 0:
                break
            self.assertLess(time.monotonic(), deadline, progress)
            time.sleep(0.01)
        os.killpg(program.process.pid, signal.SIGKILL)
        program.wait()
        self.assertNotEqual(fx.snapshot(self.folder), before)  # the kill landed mid-install

        program = self.vorlen(workdir=self.workdir, wait_for_metadata=True)
        self.assertTrue([m for m in program.log_messages()
                         if m.startswith("Undid an interrupted operation: ")], program.output())
        self.assertEqual(fx.snapshot(self.folder), before)
        self.assertEqual(program.game(), record)

    def test_kills_at_any_moment_leave_one_release_or_the_other(self):
        kills = int(os.environ.get("VORLEN_INSTALL_KILLS", "8"))
        seed = int(os.environ.get("VORLEN_CRASH_SEED", str(random.randrange(1 << 30))))
        rng = random.Random(seed)
        releases = {version: self.pack_record(version, harness.zip_bytes(pack(version, 150)))
                    for version in ("1.0.0", "2.0.0")}
        program = self.prepared(extra=150)
        trees = {"1.0.0": fx.snapshot(self.folder)}
        self.publish(releases["2.0.0"])
        program = self.restart(program)
        self.call(program, "update_mod/Pack")
        trees["2.0.0"] = fx.snapshot(self.folder)
        self.assertNotEqual(trees["1.0.0"], trees["2.0.0"])

        installed = "2.0.0"
        for kill in range(kills):
            context = f"seed {seed}, kill {kill}"
            other = "1.0.0" if installed == "2.0.0" else "2.0.0"
            self.publish(releases[other])
            program.kill()
            program = self.vorlen(workdir=self.workdir, wait_for_metadata=True)
            self.assertEqual(program.game()["mods"]["Pack"]["version"], installed, context)
            threading.Thread(target=lambda p=program: self._quietly(p, "update_mod/Pack"),
                             daemon=True).start()
            time.sleep(rng.uniform(0, 0.15))
            program.kill()

            program = self.vorlen(workdir=self.workdir, wait_for_metadata=True)
            installed = program.game()["mods"]["Pack"]["version"]
            self.assertEqual(fx.snapshot(self.folder), trees[installed], context)

    def test_kills_during_every_kind_of_change_leave_one_state_or_the_other(self):
        """Each kind of game folder change is killed at a random moment; the next start leaves
        the folder and the record (data.json) both as before the change or both as after it."""
        kills = int(os.environ.get("VORLEN_CHANGE_KILLS", "2"))
        seed = int(os.environ.get("VORLEN_CRASH_SEED", str(random.randrange(1 << 30))))
        rng = random.Random(seed)
        releases = {version: self.pack_record(version, harness.zip_bytes(pack(version, 150)))
                    for version in ("1.0.0", "2.0.0")}
        # (what, endpoint, JSON body, answers, release published before it)
        steps = [
            ("switching off", "toggle_mod_enabled", "Pack", [], None),
            ("updating a switched-off mod", "update_mod/Pack", None, [], "2.0.0"),
            ("switching on", "toggle_mod_enabled", "Pack", [], None),
            ("updating", "update_mod/Pack", None, [], "1.0.0"),
            ("removing", "remove_mod/Pack", None, [], None),
            ("installing", "install_mod/Pack", None, [], None),
            ("disabling the loader", "toggle_modloader_enabled", None, [], None),
            ("enabling the loader", "toggle_modloader_enabled", None, [], None),
            ("removing the loader and its mods", "toggle_modloader_installed", None, ["yes"], None),
            ("installing the loader", "toggle_modloader_installed", None, [], None),
        ]

        def run(program, endpoint, body, answers, **kwargs):
            program.set_answers(answers)
            if body is None:
                return program.api(endpoint, **kwargs)
            return program.post_json(endpoint, body, **kwargs)

        def observed(program):
            record = dict(program.read_state()["games"][GAME_ID])
            record.pop("install_path")
            # A mod's metadata copy follows the repository at each start, saved or not yet.
            record["mods"] = {mod_id: {key: value for key, value in mod.items() if key != "m"}
                              for mod_id, mod in record["mods"].items()}
            return fx.snapshot(self.folder), record

        # The states each step leads to, from a run that is never killed.
        self.publish(releases["1.0.0"])
        program = self.prepared(extra=150)
        states = [observed(program)]
        for what, endpoint, body, answers, release in steps:
            if release:
                # The record takes the published release as the one an update goes to.
                self.publish(releases[release])
                program = self.restart(program)
                states[-1] = observed(program)
            self.assertEqual(run(program, endpoint, body, answers).status, 204, what)
            self.assertEqual([box for box in program.messages() if "answer" not in box], [], what)
            states.append(observed(program))
            self.assertNotEqual(states[-1], states[-2], what)
        self.assertEqual(program.shutdown(), 0)

        # The same steps in another game folder, each killed before it is left to finish.
        self.workdir = self.tmp / "killed"
        self.folder = self.game_dir("killed game")
        (self.folder / "Desperados III.exe").write_bytes(b"the game")
        self.publish(releases["1.0.0"])
        program = self.prepared(extra=150)
        self.assertEqual(observed(program), states[0])
        for index, (what, endpoint, body, answers, release) in enumerate(steps):
            before, after = states[index], states[index + 1]
            if release:
                self.publish(releases[release])
            for kill in range(kills):
                context = f"{what}: seed {seed}, kill {kill}"
                program.kill()
                program = self.vorlen(workdir=self.workdir, wait_for_metadata=True)
                program.set_answers(answers)
                threading.Thread(target=lambda p=program: self._quietly_run(p, run, endpoint, body, answers),
                                 daemon=True).start()
                time.sleep(rng.uniform(0, 0.12))
                program.kill()
                program = self.vorlen(workdir=self.workdir, wait_for_metadata=True)
                now = observed(program)
                self.assertIn(now, (before, after), context + differences(now, before, after))
                self.assertFalse((program.data_dir / "journal.json").exists(), context)
                if now == after:
                    break
            if observed(program) == before:
                self.assertEqual(run(program, endpoint, body, answers).status, 204, what)
                self.assertEqual(observed(program), after, what)

    @staticmethod
    def _quietly_run(program, run, endpoint, body, answers):
        try:
            run(program, endpoint, body, answers, timeout=60)
        except OSError:
            pass  # killed before it answered

    @staticmethod
    def _quietly(program, endpoint):
        try:
            program.api(endpoint, timeout=60)
        except OSError:
            pass  # killed before it answered


if __name__ == "__main__":
    unittest.main()
