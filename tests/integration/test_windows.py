"""The Windows build under wine where Windows differs: a user name with letters outside ASCII in
every known folder, the browser profile and the restart after an update."""

import json
import shutil
import unittest

import harness
from harness import (OS_NAME, WINDOWS, VorlenTestCase, meta_document, native_path, vorlen_exe,
                     wait_for_file, windows_helper)

USER = "Jürgen Åström-Øre"


@unittest.skipUnless(WINDOWS, "Windows paths are UTF-16; this checks their UTF-8 round trip")
class NonAsciiUser(VorlenTestCase):
    def program_of(self, user: str, **kwargs) -> harness.Vorlen:
        program = self.vorlen(start=False, **kwargs)
        program.prefix.use_user_folder(user)
        program.config_home = program.prefix.roaming
        program.data_home = program.cache_home = program.prefix.local
        return program

    def test_known_folders_and_the_browser_profile(self):
        record, close = self.tmp / "browser.jsonl", self.tmp / "close"
        program = self.program_of(USER, args=["--ui", "chromium"], env={
            "VORLEN_BROWSER": native_path(windows_helper("stand_in")),
            "STAND_IN_RECORD": native_path(record), "STAND_IN_WAIT_FOR": native_path(close)})
        program.start()
        self.assertIn(f"Using data file at: 'C:\\users\\{USER}\\AppData\\Local\\vorlen\\data.json'",
                      program.log_messages())
        self.add_game(program)
        wait_for_file(record)
        [started] = [json.loads(line) for line in record.read_text().splitlines()]
        [profile] = [a.split("=", 1)[1] for a in started["argv"] if a.startswith("--user-data-dir=")]
        self.assertTrue(profile.startswith(f"C:\\users\\{USER}\\Temp\\vorlen-profile-"), profile)
        self.assertTrue(started["profile_existed"], started)

        close.touch()
        self.assertEqual(program.wait(), 0, program.output())
        self.assertFalse(program.prefix.from_windows(profile).exists())
        self.assertIn(harness.GAME_ID, program.read_state()["games"])
        self.assertTrue((program.config_dir / "config.json").exists())
        self.assertEqual(program.messages(), [])

    def test_the_restart_after_an_update_from_a_user_folder(self):
        release_path = f"/releases/vorlen-{OS_NAME}"
        self.repo.put_signed(release_path, windows_helper("stand_in").read_bytes())
        self.repo.put_meta(meta_document(version="0.2.0", downloads={OS_NAME: self.repo.url + release_path}))
        record = self.tmp / "restarted.jsonl"
        program = self.program_of(USER, answers=["yes"], env={"STAND_IN_RECORD": native_path(record)})
        install = program.prefix.profile / "Downloads" / "vorlen ünïcode"
        install.mkdir(parents=True)
        program.exe = install / "vorlen.exe"
        shutil.copy2(vorlen_exe(), program.exe)

        self.assertEqual(program.run(), 0, program.output())
        wait_for_file(record)
        started = json.loads(record.read_text().splitlines()[0])
        self.assertEqual([started["program"], *started["argv"]],
                         [program.native(program.exe), "--ui", "none"])
        self.assertEqual(sorted(p.name for p in install.iterdir()), ["vorlen.exe", "vorlen_old"])


if __name__ == "__main__":
    unittest.main()
