"""The user's setup survives the program being killed mid-save, a full disk and a data folder
that cannot be written."""

import http.client
import json
import os
import random
import shutil
import subprocess
import threading
import time
import unittest
from pathlib import Path

from harness import GAME_ID, VorlenTestCase, native_path

KILLS = int(os.environ.get("VORLEN_CRASH_KILLS", "100"))
FOLDERS = 7  # install paths cycled through, so each saved state tells which save it was


def is_root() -> bool:
    return hasattr(os, "geteuid") and os.geteuid() == 0


class KilledMidSave(VorlenTestCase):
    def test_every_restart_shows_the_last_or_the_previous_state(self):
        seed = int(os.environ.get("VORLEN_CRASH_SEED", str(random.randrange(1 << 30))))
        rng = random.Random(seed)
        dirs = [self.game_dir(f"game{i}") for i in range(FOLDERS)]
        folders = [native_path(d) for d in dirs]
        workdir = self.tmp / "crashing"
        first = self.vorlen(workdir=workdir)
        self.add_game(first, dirs[0])
        first.kill()

        acknowledged = 0  # number of the last save the program answered for
        recovered = 0
        kills = 0
        for kill in range(KILLS):
            program = self.vorlen(workdir=workdir)
            context = f"seed {seed}, kill {kill}, last answered save {acknowledged}"
            state = program.state()
            games = state["games"]
            self.assertIn(GAME_ID, games, f"{context}: the setup is gone\n{program.output()}")
            path = games[GAME_ID]["install_path"]
            allowed = {folders[acknowledged % FOLDERS]: acknowledged,
                       folders[(acknowledged + 1) % FOLDERS]: acknowledged + 1}
            self.assertIn(path, allowed, f"{context}\n{program.output()}")
            acknowledged = allowed[path]
            recovered += any(m.startswith("Recovered state from data.json.bkp: ")
                             for m in program.log_messages())

            if kill % 10 == 9:
                # Now and then the kill lands in the next start, around its own first save.
                program.kill()
                program = self.vorlen(workdir=workdir, start=False)
                program.start(wait_for_port=False)
                time.sleep(rng.uniform(0, 0.3))
                program.kill()
                kills += 1
                continue

            answered = [acknowledged]
            stop = threading.Event()
            going = threading.Event()  # the first save was answered, or the saver gave up

            def save_again_and_again():
                number = answered[0]
                try:
                    while not stop.is_set():
                        number += 1
                        try:
                            response = program.post_json("update_install_path",
                                                         folders[number % FOLDERS], timeout=60)
                        except (OSError, http.client.HTTPException):  # the kill cut it off
                            return
                        if response.json() is not True:
                            return
                        answered[0] = number
                        going.set()
                finally:
                    going.set()

            saver = threading.Thread(target=save_again_and_again)
            saver.start()
            # A slow machine may take longer than the whole random wait for one save; the kill is
            # meant to land among the saves, so it waits for them to be under way.
            going.wait(60)
            time.sleep(rng.uniform(0.02, 0.25))
            program.kill()
            kills += 1
            stop.set()
            saver.join(30)
            self.assertGreater(answered[0], acknowledged, f"{context}: no save was answered")
            acknowledged = answered[0]

        final = self.vorlen(workdir=workdir)
        self.assertIn(final.game()["install_path"],
                      {folders[acknowledged % FOLDERS], folders[(acknowledged + 1) % FOLDERS]})
        self.assertEqual(final.shutdown(), 0)
        # Nothing was ever reported to the user: recovery is silent.
        self.assertEqual(final.messages(), [])
        print(f"\n{kills} kills survived (seed {seed}); {recovered} restarts recovered the backup",
              flush=True)


class DiskFaults(VorlenTestCase):
    def mount_small_disk(self, folder: Path, size: str = "256k") -> None:
        if not is_root() or not shutil.which("mount"):
            self.skipTest("mounting a tmpfs needs root")
        folder.mkdir(parents=True, exist_ok=True)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", str(folder)],
                                 capture_output=True)
        if mounted.returncode != 0:
            self.skipTest(f"cannot mount a tmpfs here: {mounted.stderr.decode().strip()}")
        self.addCleanup(subprocess.run, ["umount", "-l", str(folder)], capture_output=True)

    def make_immutable(self, path: Path) -> None:
        if not is_root() or not shutil.which("chattr"):
            self.skipTest("chattr +i needs root")
        result = subprocess.run(["chattr", "+i", str(path)], capture_output=True)
        if result.returncode != 0:
            self.skipTest(f"chattr +i does not work here: {result.stderr.decode().strip()}")
        self.addCleanup(subprocess.run, ["chattr", "-i", str(path)], capture_output=True)

    @staticmethod
    def fill(folder: Path) -> Path:
        filler = folder / "filler"
        with open(filler, "wb", buffering=0) as out:
            try:
                while True:
                    out.write(b"\0" * 4096)
            except OSError:
                pass
        return filler

    def test_full_disk_keeps_the_previous_state_and_the_settings(self):
        program = self.vorlen(start=False)
        # Under wine the known folders are in the prefix's AppData, not in the home folder.
        disk = program.prefix.profile / "AppData" if program.prefix else program.home
        self.mount_small_disk(disk)
        for folder in (program.config_home, program.data_home, program.cache_home):
            folder.mkdir(parents=True, exist_ok=True)
        program.start()
        first, second = self.game_dir("first"), self.game_dir("second")
        self.add_game(program, first)
        self.assertEqual(program.post_json("set_config", {"dark_mode": "dark"}).json(), True)
        saved_state = program.data_file.read_bytes()
        saved_config = program.config_file.read_bytes()

        # With no old backup to replace, the save frees no room of its own.
        program.backup_file.unlink()
        filler = self.fill(disk)
        self.assertEqual(program.post_json("update_install_path", program.native(second)).json(), True)
        self.assertEqual(program.post_json("set_config", {"dark_mode": "light"}).json(), True)

        texts = [m["text"] for m in program.messages()]
        self.assertEqual(len(texts), 2, texts)
        self.assertRegex(texts[0], r"^Failed to write to data\.json: .+\. Trying to restore backup\.$")
        self.assertRegex(texts[1], r"^Failed to save config file: .+")
        self.assertEqual(program.data_file.read_bytes(), saved_state)
        self.assertEqual(program.config_file.read_bytes(), saved_config)
        self.assertEqual([p.name for p in program.config_dir.iterdir()], ["config.json"])
        # The program still has the change and writes it once there is room again.
        self.assertEqual(program.game()["install_path"], program.native(second))

        filler.unlink()
        self.assertEqual(program.shutdown(), 0)
        self.assertEqual(program.read_state()["games"][GAME_ID]["install_path"], program.native(second))
        self.assertIn('"dark_mode":"light"', program.config_file.read_text())
        self.assertEqual(json.loads(program.backup_file.read_text())["games"][GAME_ID]["install_path"],
                         program.native(first))

    def test_data_folder_that_cannot_be_written(self):
        program = self.vorlen()
        first, second = self.game_dir("first"), self.game_dir("second")
        self.add_game(program, first)
        saved = program.data_file.read_bytes()
        program.backup_file.unlink()
        # No backup can be made or moved there: the user is asked, and No writes nothing.
        self.make_immutable(program.data_dir)
        program.set_answers(["no", "yes"])
        self.assertEqual(program.post_json("update_install_path", program.native(second)).json(), True)
        question = program.messages()[-1]
        self.assertEqual((question["title"], question["text"], question["buttons"], question["icon"],
                          question["default"], question["answer"]),
                         ("Failed to backup data.json",
                          "Failed to backup data.json. Do you want to try and overwrite it anyway?",
                          "yesno", "error", "no", "no"))
        program.wait_for_output("User chose to NOT overwrite data.json")
        self.assertEqual(program.data_file.read_bytes(), saved)

        # Yes writes the new state in place, without a backup.
        self.assertEqual(program.api("toggle_modloader_enabled").status, 204)
        program.wait_for_output("User chose to overwrite data.json")
        self.assertEqual(program.read_state()["games"][GAME_ID]["install_path"], program.native(second))
        self.assertFalse(program.backup_file.exists())
        self.assertEqual(program.shutdown(), 0)

    def test_data_file_that_cannot_be_replaced(self):
        program = self.vorlen()
        self.add_game(program, self.game_dir("first"))
        saved = program.data_file.read_bytes()
        self.make_immutable(program.data_file)
        self.assertEqual(program.post_json("update_install_path", program.native(self.game_dir("second"))).json(), True)
        texts = [m["text"] for m in program.messages()]
        self.assertRegex(texts[0], r"^Failed to create data\.json: .+\. Trying to restore backup\.$")
        self.assertTrue(texts[1].startswith("Failed to restore backup: "), texts)
        self.assertEqual(program.data_file.read_bytes(), saved)
        self.assertEqual(program.backup_file.read_bytes(), saved)

    def test_first_start_in_a_folder_that_cannot_be_written(self):
        program = self.vorlen(start=False)
        program.data_dir.mkdir(parents=True)
        self.make_immutable(program.data_dir)
        program.start()
        self.assertRegex(program.messages()[0]["text"], r"^Failed to create data\.json: '.+'$")
        self.assertFalse(program.data_file.exists())
        self.add_game(program)
        subprocess.run(["chattr", "-i", str(program.data_dir)], check=True)
        self.assertEqual(program.shutdown(), 0)
        self.assertIn(GAME_ID, program.read_state()["games"])


if __name__ == "__main__":
    unittest.main()
