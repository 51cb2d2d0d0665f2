"""One vorlen per data folder: a second start opens the running one's page and ends; a lock left
by a killed process never blocks a start."""

import unittest

import fixtures_mods as fx
import harness


class SingleInstance(harness.VorlenTestCase):
    def test_a_second_start_opens_the_running_one_and_changes_nothing(self):
        workdir = self.tmp / "shared"
        first = self.vorlen(workdir=workdir)
        self.add_game(first)
        lock, port_file = first.data_dir / "vorlen.lock", first.data_dir / "vorlen.port"
        self.assertTrue(lock.exists())
        self.assertEqual(port_file.read_text().strip(), str(first.port))
        state, backup = first.data_file.read_bytes(), first.backup_file.read_bytes()
        url = f"http://127.0.0.1:{first.port}/"

        record = self.tmp / "opened.jsonl"
        opener = fx.stand_in_file_manager(self.tmp / "bin", record)
        for mode in ("browser", "none"):
            with self.subTest(mode):
                second = self.vorlen(workdir=workdir, start=False, args=["--ui", mode], env=opener)
                self.assertEqual(second.run(), 0, second.output())
                self.assertIn(f"vorlen is already running for this data folder; its page is {url}",
                              [m for m in second.log_messages()])
                self.assertNotIn("Started server", second.stdout)
        self.assertEqual(fx.recorded_calls(record, 1), [[url]])

        self.assertTrue(first.alive())
        self.assertEqual(first.data_file.read_bytes(), state)
        self.assertEqual(first.backup_file.read_bytes(), backup)
        self.assertIn(f"Started server on localhost:{first.port}", first.log_text())
        self.assertEqual(first.game()["install_path"], first.native(self.tmp / "game"))
        self.assertEqual(first.shutdown(), 0)
        self.assertFalse(port_file.exists())

    def test_a_killed_instance_never_blocks_the_next_start(self):
        workdir = self.tmp / "shared"
        first = self.vorlen(workdir=workdir)
        self.add_game(first)
        first.kill()
        port_file = first.data_dir / "vorlen.port"
        self.assertEqual(port_file.read_text().strip(), str(first.port))

        second = self.vorlen(workdir=workdir)
        self.assertEqual(port_file.read_text().strip(), str(second.port))
        self.assertEqual(second.game()["install_path"], second.native(self.tmp / "game"))
        self.assertEqual(second.shutdown(), 0)


if __name__ == "__main__":
    unittest.main()
