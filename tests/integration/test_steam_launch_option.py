"""Steam's launch option under Proton: told apart from a native run, and set in the most recent
Steam user's localconfig.vdf on request, only while Steam is closed, with a backup and every
other byte of the file as it was. The Steam files (tests/fixtures/steam_user) are made by hand
from the format: no public sample of them was found."""

import json
import os
import shutil
import signal
import subprocess
import unittest
from pathlib import Path

from harness import WINDOWS, VorlenTestCase, game_executable

FIXTURES = Path(__file__).resolve().parent.parent / "fixtures" / "steam_user"
ACCOUNT = "52079950"  # the most recent user's SteamID64 76561198012345678 less 76561197960265728
OVERRIDE = 'WINEDLLOVERRIDES="winhttp=n,b" %command%'
QUESTION_TITLE = "Set Steam's launch option"
STEAM_RUNNING = ("Steam is running. It writes its settings back when it exits, so a launch option set "
                 "now would be lost: close Steam and try again, or copy the line into the game's "
                 "Properties, Launch Options in Steam.")


@unittest.skipIf(WINDOWS, "Steam's launch option is set by vorlen only on Linux, where the game runs under Proton")
class SteamLaunchOption(VorlenTestCase):
    def steam(self, program, local_config: str = "localconfig.vdf", compatdata: bool = True,
              config: bool = False) -> Path:
        """A Steam folder in the program's home with the game in its library; returns the user's
        localconfig.vdf."""
        root = program.data_home / "Steam"
        (root / "config").mkdir(parents=True, exist_ok=True)
        shutil.copy(FIXTURES / "loginusers.vdf", root / "config" / "loginusers.vdf")
        if config:
            shutil.copy(FIXTURES / "config.vdf", root / "config" / "config.vdf")
        if compatdata:
            prefix = root / "steamapps" / "compatdata" / "610370"
            (prefix / "pfx").mkdir(parents=True)
            (prefix / "version").write_text("8.0-105\n")
        user = root / "userdata" / ACCOUNT / "config" / "localconfig.vdf"
        user.parent.mkdir(parents=True)
        shutil.copy(FIXTURES / local_config, user)
        return user

    def set_up(self, **steam):
        program = self.vorlen(answers=["yes"], start=False)
        user = self.steam(program, **steam)
        program.start()
        self.add_game(program, self.game_dir_in(program.steam_library))
        return program, user

    def game_dir_in(self, library: Path) -> Path:
        folder = library / "Desperados III"
        folder.mkdir(parents=True)
        game_executable(folder)
        return folder

    def set_option(self, program):
        return program.request("POST", "/api/set_launch_option", headers=program.page_headers())

    def test_the_option_is_merged_into_each_sample_and_nothing_else_changes(self):
        # What each sample's launch options become, and the text in the file that carries them.
        cases = [
            ("localconfig.vdf", "", OVERRIDE, '\t\t\t\t\t\t"LaunchOptions"\t\t"WINEDLLOVERRIDES=\\"winhttp=n,b\\" %command%"\n'),
            ("localconfig_options.vdf", 'WINEDLLOVERRIDES="dinput8=n,b" %command% -windowed',
             'WINEDLLOVERRIDES="dinput8=n,b;winhttp=n,b" %command% -windowed',
             '"WINEDLLOVERRIDES=\\"dinput8=n,b;winhttp=n,b\\" %command% -windowed"'),
            ("localconfig_no_entry.vdf", "", OVERRIDE,
             '\t\t\t\t\t"610370"\n\t\t\t\t\t{\n\t\t\t\t\t\t"LaunchOptions"\t\t'
             '"WINEDLLOVERRIDES=\\"winhttp=n,b\\" %command%"\n\t\t\t\t\t}\n'),
        ]
        for sample, before_options, after_options, written in cases:
            with self.subTest(sample):
                program, user = self.set_up(local_config=sample)
                before = user.read_bytes()
                status = program.api("launch_option").json()
                self.assertEqual((status["proton"], status["override"], status["launch_options"]),
                                 (True, False, before_options))

                response = self.set_option(program)
                self.assertEqual((response.status, response.headers.get("x-vorlen-outcome")), (204, "done"))
                [question] = program.messages()
                self.assertEqual((question["title"], question["buttons"], question["default"]),
                                 (QUESTION_TITLE, "yesno", "no"))
                self.assertIn(after_options, question["text"])
                after = user.read_bytes()
                # Taking the new text out gives the file back byte for byte.
                old_value = ('"' + before_options.replace('"', '\\"') + '"').encode()
                self.assertIn(written.encode(), after)
                undone = after.replace(written.encode(), old_value if before_options else b"", 1)
                self.assertEqual(undone, before)
                self.assertEqual(Path(str(user) + ".vorlen-backup").read_bytes(), before)

                status = program.api("launch_option").json()
                self.assertEqual((status["override"], status["launch_options"]), (True, after_options))
                # Asked again, nothing is asked or written: the override is in place.
                self.set_option(program)
                self.assertEqual(len(program.messages()), 1)
                self.assertEqual(user.read_bytes(), after)
                self.assertEqual(program.shutdown(), 0, program.output())

    def test_refused_while_steam_runs_then_set_once_it_is_closed(self):
        program, user = self.set_up()
        before = user.read_bytes()
        # A stand-in Steam: a process named steam whose pid Steam's pid file holds.
        stand_in = self.tmp / "steam"
        shutil.copy("/bin/sleep", stand_in)
        steam = subprocess.Popen([str(stand_in), "60"], start_new_session=True)
        self.addCleanup(lambda: steam.poll() is None and os.killpg(steam.pid, signal.SIGKILL))
        (program.home / ".steam").mkdir(exist_ok=True)
        (program.home / ".steam" / "steam.pid").write_text(f"{steam.pid}\n")

        self.assertEqual(program.api("launch_option").json()["steam_running"], True)
        response = self.set_option(program)
        self.assertEqual(response.headers.get("x-vorlen-outcome"), "refused")
        [box] = program.messages()
        self.assertEqual((box["title"], box["text"], box["icon"]), ("Error", STEAM_RUNNING, "error"))
        self.assertEqual(user.read_bytes(), before)
        self.assertFalse(Path(str(user) + ".vorlen-backup").exists())

        # Steam leaves its pid file behind when it ends: a dead pid is no Steam.
        steam.kill()
        steam.wait()
        self.assertEqual(program.api("launch_option").json()["steam_running"], False)
        self.set_option(program)
        self.assertEqual(program.messages()[-1]["title"], QUESTION_TITLE)
        self.assertIn(b'"LaunchOptions"\t\t"WINEDLLOVERRIDES=\\"winhttp=n,b\\" %command%"', user.read_bytes())

    def test_no_to_the_question_changes_nothing(self):
        program, user = self.set_up()
        program.set_answers(["no"])
        before = user.read_bytes()
        response = self.set_option(program)
        self.assertEqual(response.headers.get("x-vorlen-outcome"), "refused")
        self.assertEqual(user.read_bytes(), before)
        self.assertFalse(Path(str(user) + ".vorlen-backup").exists())

    def test_proton_told_apart_in_the_view_and_the_troubleshooting_text(self):
        cases = [
            ({"compatdata": True, "config": True}, True, "Proton (proton_8, prefix made by 8.0-105)"),
            ({"compatdata": True}, True, "Proton (prefix made by 8.0-105)"),
            ({"compatdata": False, "config": True}, True, "Proton (proton_8)"),
            ({"compatdata": False}, False, "native (not under Proton)"),
        ]
        for steam, proton, text in cases:
            with self.subTest(text):
                program, _ = self.set_up(**steam)
                status = program.api("launch_option").json()
                self.assertEqual((status["supported"], status["proton"], status["proton_text"]),
                                 (True, proton, text))
                troubleshooting = program.api("troubleshooting").text
                self.assertIn(f"Runs: {text}\n", troubleshooting)
                self.assertIn("Steam launch options: none (without the Proton override)\n", troubleshooting)
                self.assertEqual(program.shutdown(), 0, program.output())

    def test_without_a_steam_user_the_view_says_why(self):
        program = self.vorlen()
        self.add_game(program)
        status = program.api("launch_option").json()
        self.assertEqual((status["override"], status["problem"]),
                         (None, "Steam's list of users (config/loginusers.vdf) was not found"))
        self.set_option(program)
        [box] = program.messages()
        self.assertEqual(box["text"], "Steam's list of users (config/loginusers.vdf) was not found")


if __name__ == "__main__":
    unittest.main()
