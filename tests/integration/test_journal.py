"""The journal of an interrupted change is followed only when it can touch nothing but vorlen's
own work in a game folder that data.json records: hostile journals written by hand leave every
file where it was and are kept aside with a box, while a journal left by a real kill mid-switch,
and one through a game folder that is a link the user chose, are still finished and say what they
were."""

import json
import os
import shutil
import signal
import threading
import time
import unittest
from pathlib import Path

import fixtures_mods as fx
import harness
from harness import GAME_ID

SEP = "\\" if harness.WINDOWS else "/"
TITLE = "Interrupted operation not finished"
OUTSIDE = " lies outside every game folder vorlen has set up"


def journal(state, scratch, steps=(), created=()):
    """A journal in the shape vorlen writes: each step is (from, to) or (from, to, aside)."""
    return json.dumps({"format": 1, "state": state, "tag": "", "scratch": scratch,
                       "created": list(created),
                       "steps": [{"from": step[0], "to": step[1],
                                  "aside": step[2] if len(step) > 2 else None} for step in steps]})


class HostileJournals(harness.VorlenTestCase):
    def test_a_journal_that_reaches_past_vorlens_work_moves_nothing_and_is_kept(self):
        workdir = self.tmp / "kept"
        program = self.vorlen(workdir=workdir)
        game = self.add_game(program)
        self.assertEqual(program.shutdown(), 0)

        documents = program.home / "Documents"
        (documents / "taxes").mkdir(parents=True)
        (documents / "letter.odt").write_bytes(b"the user's letter")
        (documents / "taxes/2026.pdf").write_bytes(b"%PDF the user's taxes")
        (game / "Saves").mkdir()
        (game / "Saves/slot1.sav").write_bytes(b"a saved game")
        # A copy of the game that data.json does not record, with vorlen's scratch name in it.
        unrecorded = self.game_dir("unrecorded")
        (unrecorded / ".vorlen-aside/0").mkdir(parents=True)
        (unrecorded / ".vorlen-aside/0/keep.txt").write_bytes(b"not ours to delete")
        watched = {"documents": documents, "game": game, "unrecorded": unrecorded}

        def at(folder, *parts):
            return SEP.join([program.native(folder), *parts])

        aside = at(game, ".vorlen-aside")
        up_and_out = at(game, "..", "kept", "home", "Documents", "letter.odt")
        cases = [
            ("committed, scratch is a user folder",
             journal("committed", at(documents)), repr_path(at(documents)) + OUTSIDE),
            ("applying, a document moved out of the user's folder",
             journal("applying", aside, [(at(game, "letter.odt"), at(documents, "letter.odt"))]),
             repr_path(at(documents, "letter.odt")) + OUTSIDE),
            ("applying, a game file moved to a path outside",
             journal("applying", aside, [(at(documents, "Desperados III.exe"),
                                          at(game, "Desperados III.exe"))]),
             repr_path(at(documents, "Desperados III.exe")) + OUTSIDE),
            ("applying, a document put aside in the user's folder",
             journal("applying", aside, [(at(game, "x"), at(game, "y"), at(documents, "letter.odt"))]),
             "%s lies outside its scratch folder %s" % (repr_path(at(documents, "letter.odt")),
                                                       repr_path(aside))),
            ("applying, up and out with ..",
             journal("applying", aside, [(at(game, "letter.odt"), up_and_out)]),
             repr_path(up_and_out) + " holds a '.' or '..' component"),
            ("committed, scratch without vorlen's name",
             journal("committed", at(game, "Saves")),
             "its scratch folder %s is not one of vorlen's own" % repr_path(at(game, "Saves"))),
            ("committed, a game folder data.json does not record",
             journal("committed", at(unrecorded, ".vorlen-aside")),
             repr_path(at(unrecorded, ".vorlen-aside")) + OUTSIDE),
            ("a state vorlen never writes",
             journal("undoing", at(documents), [(at(game, "x"), at(documents, "letter.odt"))]),
             "it cannot be read: unknown state 'undoing'"),
        ]
        journal_file = program.data_dir / "journal.json"
        refused = program.data_dir / "journal.json.refused"
        for name, text, reason in cases:
            with self.subTest(name):
                before = {key: fx.snapshot(folder) for key, folder in watched.items()}
                journal_file.write_text(text)
                program = self.vorlen(workdir=workdir)
                try:
                    self.assertEqual({key: fx.snapshot(folder) for key, folder in watched.items()},
                                     before)
                    self.assertFalse(journal_file.exists())
                    self.assertEqual(refused.read_text(), text)
                    [box] = program.messages()
                    self.assertEqual(box["title"], TITLE)
                    self.assertEqual(box["icon"], "warning")
                    self.assertEqual(box["text"], (
                        "vorlen found the journal of an interrupted operation and did not follow "
                        "it: %s.\n\nNothing was moved or deleted. The journal is kept as '%s'."
                        % (reason, program.native(refused))))
                    self.assertEqual(program.shutdown(), 0)
                finally:
                    program.kill()
                    refused.unlink(missing_ok=True)
                    journal_file.unlink(missing_ok=True)
                    program.dialog_log.unlink(missing_ok=True)

        # A refused journal is out of the way: the next change goes ahead.
        program = self.vorlen(workdir=workdir)
        self.assertEqual(program.api("toggle_modloader_installed").status, 204)
        self.assertEqual(program.messages(), [])
        self.assertTrue((game / "BepInEx/core").is_dir())
        self.assertEqual(program.game()["bep_in_ex"]["version"], "5.4.4")


def repr_path(text):
    return "'%s'" % text


class KilledSwitch(harness.VorlenTestCase):
    FILES = 3000  # each its own move, so that a kill lands while they run

    def test_a_switch_killed_midway_is_finished_and_named(self):
        workdir = self.tmp / "kept"
        entries = {f"Many_{i:04}.dat": f"file {i}" for i in range(self.FILES)}
        self.repo.put("/mods/Many.zip", harness.zip_bytes(entries))
        self.repo.put_meta(harness.meta_document(mods=[harness.mod_record(
            "Many", self.repo.url + "/mods/Many.zip", extract_to_root=True)]))
        program = self.vorlen(workdir=workdir)
        game = self.add_game(program)
        self.assertEqual(program.api("install_mod/Many").status, 204, program.output())
        on = fx.snapshot(game)
        journal_file = program.data_dir / "journal.json"

        # The journal is written before the first move and removed after the last: the kill
        # comes as soon as it is there. Should the switch still win the race, it goes again.
        for attempt in range(6):
            was_on = program.game()["mods"]["Many"]["enabled"]
            threading.Thread(target=quietly, args=(program, "Many"), daemon=True).start()
            deadline = time.monotonic() + 60
            while not journal_file.exists():
                self.assertLess(time.monotonic(), deadline, program.output())
            os.killpg(program.process.pid, signal.SIGKILL)
            program.kill()
            if journal_file.exists():
                break
            program = self.vorlen(workdir=workdir)
        else:
            self.skipTest("every switch ended before the kill could land")

        program = self.vorlen(workdir=workdir)
        action = "switching %s mod Many" % ("off" if was_on else "on")
        lines = [line for line in program.log_messages() if "an interrupted operation" in line]
        self.assertIn(lines, (["Undid an interrupted operation: " + action],
                              ["Completed an interrupted operation: " + action]), program.output())
        now_on = lines[0].startswith("Undid") == was_on
        self.assertEqual(program.game()["mods"]["Many"]["enabled"], now_on)
        if now_on:
            self.assertEqual(fx.snapshot(game), on)
        else:
            self.assertEqual([name for name in fx.tree(game) if name.startswith("Many_")], [])
            self.assertEqual(len(list((game / "BepInEx/vorlen-disabled/Many").iterdir())), self.FILES)
        self.assertFalse(journal_file.exists())
        self.assertFalse((program.data_dir / "journal.json.refused").exists())
        self.assertEqual(program.messages(), [])


class LinkedGameFolder(harness.VorlenTestCase):
    @harness.skip_on_windows("wine shows a Linux symbolic link as the folder it points to")
    def test_a_journal_through_the_link_the_user_chose_is_followed(self):
        workdir = self.tmp / "kept"
        real = self.game_dir("real game")
        link = self.tmp / "game link"
        link.symlink_to(real, target_is_directory=True)
        program = self.vorlen(workdir=workdir)
        self.add_game(program, link)
        self.assertEqual(program.game()["install_path"], str(link))
        self.assertEqual(program.shutdown(), 0)

        # A switch-off killed after its one move, as the journal of that build names it: every
        # path below the link as data.json records it.
        disabled = link / "BepInEx/vorlen-disabled"
        (disabled / "Foo/BepInEx/plugins").mkdir(parents=True)
        (disabled / "Foo/BepInEx/plugins/Foo.dll").write_bytes(b"Foo's plugin")
        (link / "BepInEx/plugins").mkdir()
        (program.data_dir / "journal.json").write_text(json.dumps({
            "format": 1, "state": "applying", "tag": "disable mod Foo",
            "scratch": str(disabled / ".vorlen-removing"),
            "created": [str(disabled), str(disabled / "Foo"), str(disabled / "Foo/BepInEx"),
                        str(disabled / "Foo/BepInEx/plugins")],
            "steps": [{"from": str(link / "BepInEx/plugins/Foo.dll"),
                       "to": str(disabled / "Foo/BepInEx/plugins/Foo.dll"), "aside": None}]}))

        program = self.vorlen(workdir=workdir)
        self.assertIn("Undid an interrupted operation: switching off mod Foo", program.log_messages())
        self.assertEqual(fx.tree(real), ["BepInEx/", "BepInEx/plugins/", "BepInEx/plugins/Foo.dll",
                                         harness.GAME_EXE])
        self.assertTrue(link.is_symlink())
        self.assertFalse((program.data_dir / "journal.json").exists())
        self.assertEqual(program.messages(), [])


class EarlierBuildsJournals(harness.VorlenTestCase):
    """Journals in the forms the previous build wrote, made by hand from that format: a switch's
    text tag ("disable mod <id>", "enable mod <id>", its scratch folder in vorlen-disabled) and
    the JSON tag of installs and removals ({"action", "before", "after"}, no kind). A start after
    an upgrade finishes or undoes each, and puts the record in step with the folder."""

    def test_each_form_is_finished_with_its_record(self):
        workdir = self.tmp / "kept"
        self.repo.put("/mods/Foo.dll", b"Foo's plugin")
        self.repo.put_meta(harness.meta_document(mods=[harness.mod_record("Foo", self.repo.url + "/mods/Foo.dll")]))
        program = self.vorlen(workdir=workdir)
        game = self.add_game(program)
        self.assertEqual(program.api("install_mod/Foo").status, 204, program.output())
        self.assertEqual(program.shutdown(), 0)
        state = program.read_state()
        with_foo = state["games"][GAME_ID]
        without_foo = json.loads(json.dumps(with_foo))
        del without_foo["mods"]["Foo"]
        off = json.loads(json.dumps(with_foo))
        off["mods"]["Foo"]["enabled"] = False

        def native(path):
            return program.native(path)

        in_place = game / "BepInEx/plugins/Foo.dll"
        disabled = game / "BepInEx/vorlen-disabled"
        parked = disabled / "Foo/BepInEx/plugins/Foo.dll"
        removing = disabled / ".vorlen-removing"
        aside = game / ".vorlen-aside"
        switch_created = [disabled, disabled / "Foo", disabled / "Foo/BepInEx", disabled / "Foo/BepInEx/plugins"]

        def text_switch(tag, committed, saved):
            """A switch whose one move is done; `saved` is the record data.json holds."""
            journal_text = {"format": 1, "state": "committed" if committed else "applying", "tag": tag,
                            "scratch": native(removing), "created": [native(p) for p in switch_created],
                            "steps": [{"from": native(in_place), "to": native(parked), "aside": None}]}
            if tag.startswith("enable"):
                journal_text["created"] = []
                journal_text["steps"] = [{"from": native(parked), "to": native(in_place), "aside": None}]
            return journal_text, saved

        def json_removal(committed, saved):
            step = aside / "0" / "Foo.dll"
            tag = json.dumps({"action": "removing Foo", "before": with_foo, "after": without_foo})
            return ({"format": 1, "state": "committed" if committed else "applying", "tag": tag,
                     "scratch": native(aside), "created": [],
                     "steps": [{"from": native(in_place), "to": native(step), "aside": None}]}, saved)

        # name: (journal, saved record, where Foo.dll is before the start, expected record, where
        # Foo.dll is after it, the log line)
        cases = {
            "text tag, switch-off committed, record not yet saved":
                (*text_switch("disable mod Foo", True, with_foo), parked, off, parked,
                 "Completed an interrupted operation: switching off mod Foo"),
            "text tag, switch-off half done":
                (*text_switch("disable mod Foo", False, with_foo), parked, with_foo, in_place,
                 "Undid an interrupted operation: switching off mod Foo"),
            "text tag, switch-on committed, record not yet saved":
                (*text_switch("enable mod Foo", True, off), in_place, with_foo, in_place,
                 "Completed an interrupted operation: switching on mod Foo"),
            "text tag, switch-on half done":
                (*text_switch("enable mod Foo", False, off), in_place, off, parked,
                 "Undid an interrupted operation: switching on mod Foo"),
            "JSON tag, removal committed":
                (*json_removal(True, with_foo), aside / "0" / "Foo.dll", without_foo, None,
                 "Completed an interrupted operation: removing Foo"),
            "JSON tag, removal half done":
                (*json_removal(False, without_foo), aside / "0" / "Foo.dll", with_foo, in_place,
                 "Undid an interrupted operation: removing Foo"),
        }
        for name, (journal_text, saved, lies_at, expected, ends_at, line) in cases.items():
            with self.subTest(name):
                for path in (disabled, aside, game / "BepInEx/plugins"):
                    if path.exists():
                        shutil.rmtree(path)
                lies_at.parent.mkdir(parents=True, exist_ok=True)
                lies_at.write_bytes(b"Foo's plugin")
                (game / "BepInEx/plugins").mkdir(exist_ok=True)
                if journal_text["tag"].startswith("enable"):
                    parked.parent.mkdir(parents=True, exist_ok=True)  # a switch-on starts from there
                if journal_text["state"] == "committed":
                    scratch = journal_text["scratch"]
                    (program.prefix.from_windows(scratch) if program.prefix else Path(scratch)).mkdir(
                        parents=True, exist_ok=True)
                program.write_state(dict(state, games={GAME_ID: saved}))
                (program.data_dir / "journal.json").write_text(json.dumps(journal_text))

                program = self.vorlen(workdir=workdir)
                self.addCleanup(program.kill)
                self.assertIn(line, program.log_messages(), program.output())
                self.assertEqual(program.read_state()["games"][GAME_ID], expected)
                for path in (in_place, parked):
                    self.assertEqual(path.exists(), path == ends_at, path)
                self.assertFalse((program.data_dir / "journal.json").exists())
                self.assertFalse((program.data_dir / "journal.json.refused").exists())
                self.assertEqual(program.messages(), [])
                self.assertEqual(program.shutdown(), 0)
                program.dialog_log.unlink(missing_ok=True)


def quietly(program, mod_id):
    try:
        program.post_json("toggle_mod_enabled", mod_id, timeout=60)
    except OSError:
        pass  # killed before it answered


if __name__ == "__main__":
    unittest.main()
