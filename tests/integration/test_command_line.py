"""The command line and the folders: --launch with and without a running vorlen, --profile, an
unknown profile, --help, a launch without mods, and portable mode beside the executable."""

import shutil
import unittest

import harness
from harness import GAME_NAME, WINDOWS, VorlenTestCase
from test_launch import APPID, make_game, recorded, stand_in_steam, stand_in_steam_windows

PASSED_ON = ("PATH", "STAND_IN_RECORD")


class LaunchCommand(VorlenTestCase):
    def setUp(self):
        super().setUp()
        self.record = self.tmp / "opened.jsonl"

    def steam_setup(self):
        """A vorlen with a stand-in Steam and the game in its Steam library, added."""
        program = self.vorlen(start=False)
        if WINDOWS:
            self.addCleanup(stand_in_steam_windows(program, self.record).set)
        else:
            program.env.update(stand_in_steam(self.tmp / "bin", self.record))
        program.start()
        folder = make_game(program.steam_library / GAME_NAME)
        self.add_game(program, folder)
        return program, folder

    def command(self, program, *args):
        """vorlen with `args` on the same folders as `program`."""
        other = self.vorlen(start=False, workdir=program.workdir, args=args)
        other.env.update({name: program.env[name] for name in PASSED_ON if name in program.env})
        return other

    def profiles(self, program):
        return program.api("profiles").json()

    def test_launch_on_its_own_starts_the_game_and_ends(self):
        program, _ = self.steam_setup()
        self.assertEqual(program.post_json("save_profile", "Second").json()["active"], "Second")
        self.assertEqual(program.post_json("switch_profile", "Default").status, 204)
        self.assertEqual(program.shutdown(), 0)

        launcher = self.command(program, "--launch", "--profile", "second")
        self.assertEqual(launcher.run(timeout=60), 0, launcher.output())
        self.assertEqual(recorded(self.record, 1), [[f"steam://rungameid/{APPID}"]])
        self.assertNotIn("Started server", launcher.output())
        self.assertIn("Switched to the profile 'Second'", launcher.log_messages())
        self.assertEqual(launcher.messages(), [])

        again = self.vorlen(workdir=program.workdir)
        self.assertEqual(self.profiles(again)["active"], "Second")

    def test_launch_asks_the_running_vorlen(self):
        program, _ = self.steam_setup()
        program.post_json("save_profile", "Second")
        program.post_json("switch_profile", "Default")

        launcher = self.command(program, "--launch", "--profile", "Second")
        self.assertEqual(launcher.run(timeout=60), 0, launcher.output())
        self.assertEqual(recorded(self.record, 1), [[f"steam://rungameid/{APPID}"]])
        self.assertEqual(self.profiles(program)["active"], "Second")
        self.assertTrue(program.alive())
        self.assertIn(f"Launching {GAME_NAME} through Steam: steam://rungameid/{APPID}", program.log_messages())

    def test_an_unknown_profile_ends_with_an_error(self):
        program, _ = self.steam_setup()
        cases = (("running", program), ("on its own", None))
        for label, running in cases:
            with self.subTest(label):
                if running is None and program.alive():
                    self.assertEqual(program.shutdown(), 0)
                launcher = self.command(program, "--launch", "--profile", "Nope")
                self.assertNotEqual(launcher.run(timeout=60), 0)
                self.assertIn("There is no profile 'Nope'", launcher.stderr)
                self.assertIn("There is no profile 'Nope'", launcher.log_text())
        self.assertEqual(recorded(self.record, 0, timeout=1), [])

    def test_launch_without_mods_turns_the_loader_off_for_that_run(self):
        program, folder = self.steam_setup()
        before = sorted(path.relative_to(folder).as_posix() for path in folder.rglob("*"))
        response = program.post_json("launch_game", {"without_mods": True})
        self.assertEqual(response.status, 204, program.output())
        self.assertEqual(recorded(self.record, 1), [[f"steam://run/{APPID}//--doorstop-enable false/"]])
        self.assertEqual(sorted(path.relative_to(folder).as_posix() for path in folder.rglob("*")), before)
        # The next normal launch has mods again.
        self.assertEqual(program.request("POST", "/api/launch_game", b"", program.page_headers()).status, 204)
        self.assertEqual(recorded(self.record, 2)[1], [f"steam://rungameid/{APPID}"])

    def test_help_lists_every_option(self):
        helper = self.vorlen(start=False, args=["--help"])
        self.assertEqual(helper.run(), 0)
        lines = helper.stdout.splitlines()
        self.assertEqual(lines[0], "Usage: vorlen [--ui chromium|browser|none] [--launch [--profile NAME]] [--help]")
        for option in ("--ui", "--launch", "--profile", "--help"):
            self.assertTrue(any(line.strip().startswith(option) for line in lines[1:]), (option, lines))
        self.assertFalse(helper.log_file.exists())


class PortableVorlen(harness.Vorlen):
    """A vorlen whose files are in vorlen-data beside its executable."""

    @property
    def data_dir(self):
        return self.exe.parent / "vorlen-data" / "data"

    @property
    def config_dir(self):
        return self.exe.parent / "vorlen-data" / "config"

    @property
    def cache_dir(self):
        return self.exe.parent / "vorlen-data" / "cache"


class Portable(VorlenTestCase):
    def test_everything_stays_in_vorlen_data_beside_the_program(self):
        folder = self.tmp / "stick"
        folder.mkdir()
        exe = folder / harness.vorlen_exe().name
        shutil.copy2(harness.vorlen_exe(), exe)
        (folder / "vorlen-portable").write_bytes(b"")
        path = "/mods/Foo.zip"
        self.repo.put(path, harness.zip_bytes({"Foo.dll": "foo"}))
        self.repo.put_meta(harness.meta_document(mods=[harness.mod_record("Foo", self.repo.url + path)]))

        program = PortableVorlen(self.tmp / "run", repo=self.repo, exe=exe)
        self.addCleanup(program.kill)
        program.start()
        self.add_game(program)
        self.assertEqual(program.api("install_mod/Foo").status, 204, program.output())
        program.post_json("save_profile", "Stick")
        self.assertEqual(program.shutdown(), 0)

        data = folder / "vorlen-data"
        self.assertTrue((data / "config" / "config.json").is_file())
        for name in ("data.json", "profiles.json", "vorlen.log"):
            self.assertTrue((data / "data" / name).is_file(), name)
        self.assertEqual(sorted(p.name for p in (data / "cache").iterdir()),
                         [f"{harness.GAME_ID}_Foo_1.0.0.zip", f"{harness.GAME_ID}_Foo_1.0.0.zip.sha256"])
        for known in (program.config_home, program.data_home, program.cache_home):
            self.assertFalse((known / "vorlen").exists(), known)


if __name__ == "__main__":
    unittest.main()
