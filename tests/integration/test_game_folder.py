"""The game folder: recognising the game when it is added or changed, paths stored absolute, a
folder that is missing at start (an unmounted drive), and a game moved to another folder."""

import json
import shutil
import unittest

import fixtures_mods as fx
import harness
from harness import BEPINEX_CORE, GAME_ID, GAME_NAME

MISSING = "Path is invalid or doesn't exist"
NOT_USED = "Not the game folder; nothing was changed"
CORE_HASH = harness.blake2s_hex(BEPINEX_CORE)
INSTALLED = {"version": "5.4.4", "enabled": True, "hash": CORE_HASH}
SEP = "\\" if harness.WINDOWS else "/"


def not_the_game_text(program, folder):
    usual = program.native(program.steam_library / GAME_NAME)
    return (f"'{program.native(folder)}' does not look like the folder of {GAME_NAME}: it holds "
            f"neither 'Desperados III.exe' nor 'UnityPlayer.dll'.\n"
            f"Steam usually installs the game in '{usual}'.\n\n"
            "Use this folder anyway?")


def linux_build_text(program, folder):
    return (f"'{program.native(folder)}' holds the native Linux build of {GAME_NAME}. BepInEx for "
            "Windows cannot run in it: it needs the Windows build, which Steam installs when the game's "
            "Compatibility setting forces Proton (the game's Properties, Compatibility, "
            "\"Force the use of a specific Steam Play compatibility tool\").\n\n"
            "Use this folder anyway?")


class FolderTestCase(harness.VorlenTestCase):
    def plain_folder(self, name, files=()):
        folder = self.tmp / name
        folder.mkdir(parents=True, exist_ok=True)
        for file in files:
            (folder / file).parent.mkdir(parents=True, exist_ok=True)
            (folder / file).write_bytes(b"stand-in")
        return folder

    def questions(self, program):
        return [(d["title"], d["text"], d["buttons"], d["icon"], d["default"])
                for d in program.messages() if d["buttons"] == "yesno"]


class Recognition(FolderTestCase):
    """add_game and update_install_path ask before they take a folder that is not the game."""

    def cases(self):
        parent = self.plain_folder("steamapps/common")
        self.game_dir("steamapps/common/" + GAME_NAME)
        empty = self.plain_folder("empty")
        linux = self.plain_folder("linux", ["Desperados III_Data/x", "UnityPlayer.so"])
        return [
            # name, folder, the question asked by a program (None: no question)
            ("game executable", self.game_dir("with-exe"), None),
            ("Unity player", self.plain_folder("with-player", ["UnityPlayer.dll"]), None),
            ("parent folder", parent,
             lambda program: ("Not the game folder", not_the_game_text(program, parent))),
            ("empty folder", empty,
             lambda program: ("Not the game folder", not_the_game_text(program, empty))),
            # Only on Linux does Steam install a native build beside Proton's Windows one.
            ("native Linux build", linux,
             (lambda program: ("Not the game folder", not_the_game_text(program, linux)))
             if harness.WINDOWS else
             (lambda program: ("Native Linux build", linux_build_text(program, linux)))),
        ]

    def test_add_game_asks_for_a_folder_that_is_not_the_game(self):
        for name, folder, question in self.cases():
            for answer in ("no", "yes"):
                with self.subTest(name, answer=answer):
                    program = self.vorlen(answers=[answer])
                    result = program.post_json("add_game", program.native(folder)).json()
                    asked = self.questions(program)
                    if question is None:
                        self.assertEqual(result, True)
                        self.assertEqual(asked, [])
                    else:
                        self.assertEqual(asked, [(*question(program), "yesno",
                                                  "warning", "no")])
                        if answer == "no":
                            self.assertEqual(result, {"error": NOT_USED})
                            self.assertEqual(program.state()["games"], {})
                            self.assertEqual(program.read_state()["games"], {})
                        else:
                            self.assertEqual(result, True)
                    if result is True:
                        self.assertEqual(program.game()["install_path"], program.native(folder))
                    self.assertEqual(program.messages()[len(asked):], [])
                    program.kill()

    def test_update_install_path_asks_too_and_no_keeps_the_old_folder(self):
        program = self.vorlen(answers=["no", "yes"])
        old = self.add_game(program)
        empty = self.plain_folder("empty")

        self.assertEqual(program.post_json("update_install_path", program.native(empty)).json(),
                         {"error": NOT_USED})
        self.assertEqual(program.game()["install_path"], program.native(old))
        self.assertEqual(program.read_state()["games"][GAME_ID]["install_path"], program.native(old))

        self.assertEqual(program.post_json("update_install_path", program.native(empty)).json(), True)
        self.assertEqual(program.game()["install_path"], program.native(empty))
        question = ("Not the game folder", not_the_game_text(program, empty),
                    "yesno", "warning", "no")
        self.assertEqual(self.questions(program), [question, question])


class AbsolutePaths(FolderTestCase):
    def test_a_relative_path_is_stored_absolute_and_used_from_any_working_folder(self):
        self.repo.put("/mods/Foo.dll", b"foo plugin")
        self.repo.put_meta(harness.meta_document(
            mods=[harness.mod_record("Foo", self.repo.url + "/mods/Foo.dll")]))
        first_cwd, second_cwd = self.tmp / "here", self.tmp / "there"
        game = self.game_dir("here/game")
        stray = self.game_dir("there/game")
        workdir = self.tmp / "kept"

        program = self.vorlen(workdir=workdir, cwd=first_cwd)
        self.assertEqual(program.post_json("add_game", "./game/sub/../").json(), True)
        self.assertEqual(program.game()["install_path"], program.native(game))
        self.assertEqual(program.read_state()["games"][GAME_ID]["install_path"], program.native(game))
        self.assertEqual(program.post_json("update_install_path", "game").json(), True)
        self.assertEqual(program.game()["install_path"], program.native(game))
        self.assertEqual(program.shutdown(), 0)

        program = self.vorlen(workdir=workdir, cwd=second_cwd)
        self.call(program, "install_mod/Foo")
        self.assertEqual(fx.tree(game / "BepInEx/plugins"), ["Foo.dll"])
        self.assertEqual(fx.tree(stray), ["Desperados III.exe"])

    def test_a_symbolic_link_the_user_chose_is_kept(self):
        game = self.game_dir("real")
        link = self.tmp / "chosen"
        link.symlink_to(game, target_is_directory=True)
        program = self.vorlen()
        self.assertEqual(program.post_json("add_game", program.native(link) + SEP).json(), True)
        self.assertEqual(program.game()["install_path"], program.native(link))

    def test_a_stored_relative_path_is_never_resolved(self):
        self.repo.put("/mods/Foo.dll", b"foo plugin")
        self.repo.put_meta(harness.meta_document(
            mods=[harness.mod_record("Foo", self.repo.url + "/mods/Foo.dll")]))
        cwd = self.tmp / "cwd"
        stray = self.game_dir("cwd/game")
        program = self.vorlen(start=False, cwd=cwd)
        program.write_state({"selected_game": GAME_ID, "shown_messages": [], "games": {GAME_ID: {
            "game": harness.game_record(), "install_path": "game", "mods": {},
            "bep_in_ex": None}}})
        program.start()

        game = program.game()
        self.assertEqual((game["install_path"], game["install_path_exists"]), ("game", False))
        self.assertIn("Installation path 'game' is not absolute and is not used; "
                      "set it again in Manage Games", program.log_messages())
        self.call(program, "install_mod/Foo")
        self.call(program, "toggle_modloader_installed")
        self.assertEqual([m["text"] for m in program.messages()], [MISSING, MISSING])
        self.assertEqual(fx.tree(stray), ["Desperados III.exe"])
        self.assertEqual(program.game()["mods"], {})


class MissingFolder(FolderTestCase):
    """A game folder that is not there at start (an unmounted drive) changes nothing."""

    def test_the_setup_survives_an_unmounted_folder_and_actions_refuse(self):
        self.repo.put("/mods/Foo.dll", b"foo plugin")
        self.repo.put_meta(harness.meta_document(
            mods=[harness.mod_record("Foo", self.repo.url + "/mods/Foo.dll"),
                  harness.mod_record("Bar", self.repo.url + "/mods/Foo.dll")]))
        workdir = self.tmp / "kept"
        program = self.vorlen(workdir=workdir)
        folder = self.add_game(program)
        self.call(program, "toggle_modloader_installed")
        self.call(program, "install_mod/Foo")
        self.assertEqual(program.shutdown(), 0)
        before = program.read_state()["games"][GAME_ID]
        unmounted = self.tmp / "unmounted"
        folder.rename(unmounted)

        program = self.vorlen(workdir=workdir, answers=["yes", "yes", "yes"])
        game = program.game()
        self.assertFalse(game["install_path_exists"])
        self.assertEqual(game["bep_in_ex"], INSTALLED)
        self.assertEqual(list(game["mods"]), ["Foo"])
        self.assertNotIn("install_path_exists", program.read_state()["games"][GAME_ID])
        self.assertEqual(program.messages(), [])
        for endpoint in ("toggle_modloader_installed", "toggle_modloader_enabled",
                         "install_mod/Bar", "remove_mod/Foo", "update_mod/Foo", "open/game",
                         "open/mods", "open/configs"):
            with self.subTest(endpoint):
                before_boxes = len(program.messages())
                self.call(program, endpoint)
                self.assertEqual([(m["title"], m["text"]) for m in program.messages()[before_boxes:]],
                                 [("Error", MISSING)])
        self.assertFalse(folder.exists(), "an action re-created the missing folder")
        self.assertEqual(program.read_state()["games"][GAME_ID], before)
        self.assertEqual(program.shutdown(), 0)

        unmounted.rename(folder)
        shown = len(program.messages())
        program = self.vorlen(workdir=workdir, answers=["yes", "yes"])
        game = program.game()
        self.assertTrue(game["install_path_exists"])
        self.assertEqual(game["bep_in_ex"], INSTALLED)
        self.assertEqual(program.messages()[shown:], [])
        self.assertTrue((folder / "BepInEx/core/BepInEx.dll").is_file())
        self.assertTrue((folder / "BepInEx/plugins/Foo.dll").is_file())


class InsideAFolderNotUsed(FolderTestCase):
    """Plugin settings, the loader's log and the troubleshooting text read nothing from a stored
    relative path (not even a folder of that name in the working folder) or a missing folder."""

    def stray_game(self, name):
        folder = self.game_dir(name)
        (folder / "BepInEx/config").mkdir(parents=True)
        (folder / "BepInEx/config/a.cfg").write_text("[General]\nx = 1\n")
        (folder / "BepInEx/LogOutput.log").write_text("[Info   :   BepInEx] stray line\n")
        (folder / "BepInEx/vorlen-disabled/Foo").mkdir(parents=True)
        (folder / "BepInEx/vorlen-disabled/Foo/Foo.dll").write_bytes(b"foo plugin")
        return folder

    def test_relative_and_missing_paths_are_refused(self):
        cwd = self.tmp / "cwd"
        relative = self.stray_game("cwd/game")
        missing = self.tmp / "unmounted"
        foo = {"m": harness.mod_record("Foo", self.repo.url + "/mods/Foo.dll"),
               "version": "1.0.0", "enabled": True}
        cases = (("game", relative), (harness.native_path(missing), relative))
        for run, (stored, stray) in enumerate(cases):
            with self.subTest(stored):
                before = fx.tree(stray)
                record = self.tmp / f"file-manager-{run}.jsonl"
                program = self.vorlen(start=False, cwd=cwd,
                                      env=fx.stand_in_file_manager(self.tmp / "bin", record))
                program.write_state({"selected_game": GAME_ID, "shown_messages": [], "games": {
                    GAME_ID: {"game": harness.game_record(), "install_path": stored,
                              "mods": {"Foo": foo}, "bep_in_ex": None}}})
                program.start()
                # The stray folder's switched-off copy says nothing about this setup.
                self.assertTrue(program.game()["mods"]["Foo"]["enabled"])
                for endpoint in ("plugin_configs", "mod_loader_log?lines=5"):
                    response = program.api(endpoint)
                    self.assertEqual((response.status, response.json()), (200, {"error": MISSING}))
                response = program.post_json("set_plugin_config", {
                    "file": "a.cfg", "section": "General", "key": "x", "value": "2"})
                self.assertEqual((response.status, response.json()), (200, {"error": MISSING}))
                text = program.api("troubleshooting").text
                self.assertIn(f"Folder: {stored} (missing)\n", text)
                self.assertIn("Log: not read, the game folder is missing\n", text)
                self.assertNotIn("stray line", text)
                self.assertNotIn("Store: ", text)
                self.assertIn("(Foo) 1.0.0, on\n", text)
                self.assertEqual(program.messages(), [])
                # Nor do the Open Directory buttons show the stray folders.
                for name in ("game", "mods", "configs"):
                    self.assertEqual(program.api("open/" + name).status, 204)
                self.assertEqual([(m["title"], m["text"]) for m in program.messages()],
                                 [("Error", MISSING)] * 3)
                self.assertEqual(fx.recorded_calls(record, 1, timeout=1), [])
                self.assertEqual(fx.tree(stray), before)
                self.assertEqual((stray / "BepInEx/config/a.cfg").read_text(), "[General]\nx = 1\n")
                self.assertFalse(missing.exists())
                self.assertEqual(program.shutdown(), 0)


class MovedGame(FolderTestCase):
    """update_install_path detects the loader afresh and drops the mods the new folder lacks."""

    def setUp(self):
        super().setUp()
        self.repo.put("/mods/Foo.dll", b"foo plugin")
        self.repo.put("/mods/Pack.zip", harness.zip_bytes({"Pack.dll": "pack"}))
        self.repo.put("/mods/Root.zip", harness.zip_bytes({"Root.dll": "root"}))
        self.repo.put_meta(harness.meta_document(mods=[
            harness.mod_record("Foo", self.repo.url + "/mods/Foo.dll", name="Foo Mod"),
            harness.mod_record("Pack", self.repo.url + "/mods/Pack.zip", name="Pack of Things"),
            harness.mod_record("Root", self.repo.url + "/mods/Root.zip", name="Root Mod",
                               extract_to_root=True, files=["Root.dll"]),
        ]))
        self.program = self.vorlen()
        self.old = self.add_game(self.program)
        self.call(self.program, "toggle_modloader_installed")
        for mod_id in ("Foo", "Pack", "Root"):
            self.call(self.program, "install_mod/" + mod_id)

    def move_to(self, folder):
        self.assertEqual(self.program.post_json("update_install_path", self.program.native(folder)).json(), True)
        game = self.program.game()
        self.assertEqual(game, fx.as_the_page_sees_it(self.program.read_state()["games"][GAME_ID]) | {
            "install_path_exists": True})
        return game

    def dropped_box(self, names):
        return ("Mods not found", "The new folder does not hold these mods, so they are no longer "
                "listed as installed:\n" + "\n".join(names), "warning")

    def boxes(self):
        return [(m["title"], m["text"], m["icon"]) for m in self.program.messages()]

    def test_a_copy_with_some_mods_keeps_the_loader_and_those_mods(self):
        new = self.game_dir("copy")
        fx.extract_bepinex(new)
        (new / "BepInEx/plugins").mkdir()
        shutil.copy(self.old / "BepInEx/plugins/Foo.dll", new / "BepInEx/plugins/Foo.dll")

        game = self.move_to(new)

        self.assertEqual(game["bep_in_ex"], INSTALLED)
        self.assertEqual(list(game["mods"]), ["Foo"])
        self.assertEqual(self.boxes(), [self.dropped_box(["Pack of Things", "Root Mod"])])

    def test_a_clean_game_folder_drops_the_loader_and_every_mod(self):
        game = self.move_to(self.game_dir("clean"))
        self.assertIsNone(game["bep_in_ex"])
        self.assertEqual(game["mods"], {})
        self.assertEqual(self.boxes(), [self.dropped_box(["Foo Mod", "Pack of Things",
                                                          "Root Mod"])])

    def test_another_build_of_the_loader_loses_its_version_and_the_same_folder_changes_nothing(self):
        before = self.program.game()
        self.assertEqual(self.move_to(self.old), before)
        self.assertEqual(self.boxes(), [])

        new = self.game_dir("other-build")
        shutil.copytree(self.old, new, dirs_exist_ok=True, symlinks=True)
        (new / "BepInEx/core/BepInEx.dll").write_bytes(b"another build")
        game = self.move_to(new)
        self.assertEqual(game["bep_in_ex"], {"version": None, "enabled": True,
                                             "hash": harness.blake2s_hex(b"another build")})
        self.assertEqual(sorted(game["mods"]), ["Foo", "Pack", "Root"])
        self.assertEqual(self.boxes(), [])


if __name__ == "__main__":
    unittest.main()
