"""Many clients at once while an action holds the application: every one is answered, files
never wait for the application, and the program ends cleanly (under ThreadSanitizer: with no
race reported)."""

import threading
import unittest

from harness import BEPINEX_PATH, VorlenTestCase, bepinex_archive, send_bytes

CONCURRENT = 200
TIMEOUT = 120


class ManyClients(VorlenTestCase):
    def test_two_hundred_requests_while_an_install_holds_the_lock(self):
        downloading = threading.Event()
        released = threading.Event()
        archive = bepinex_archive()

        def slow_mod_loader(handler):
            downloading.set()
            released.wait(TIMEOUT)
            send_bytes(handler, archive)

        self.repo.route(BEPINEX_PATH, slow_mod_loader)
        program = self.vorlen()
        self.add_game(program)
        installing = threading.Thread(target=program.api, args=("toggle_modloader_installed",))
        installing.start()
        self.assertTrue(downloading.wait(TIMEOUT), program.output())

        # Ten toggles leave the mod loader enabled whatever order the lock grants them in.
        api_calls = (["state"] * 90 + ["get_config"] * 40 + ["metadata"] * 40
                     + ["set_config"] * 20 + ["toggle_modloader_enabled"] * 10)
        files = ["/", "/build/bundle.js", "/normalize.css", "/favicon.png"] * 25
        self.assertEqual(len(api_calls), CONCURRENT)
        api_answers: dict[int, object] = {}
        file_answers: dict[int, object] = {}

        def call_api(number: int, endpoint: str):
            try:
                if endpoint == "set_config":
                    response = program.post_json(endpoint, {"dark_mode": "dark"}, timeout=TIMEOUT)
                else:
                    response = program.api(endpoint, timeout=TIMEOUT)
                api_answers[number] = (endpoint, response.status, response.body)
            except OSError as error:
                api_answers[number] = (endpoint, error)

        def get_file(number: int, path: str):
            try:
                file_answers[number] = (path, program.get(path, timeout=TIMEOUT).status)
            except OSError as error:
                file_answers[number] = (path, error)

        api_threads = [threading.Thread(target=call_api, args=(n, e)) for n, e in enumerate(api_calls)]
        file_threads = [threading.Thread(target=get_file, args=(n, p)) for n, p in enumerate(files)]
        try:
            for thread in api_threads + file_threads:
                thread.start()
            # Every file request is served while the install still holds the lock.
            for thread in file_threads:
                thread.join(TIMEOUT)
            self.assertEqual(sorted(file_answers), list(range(len(files))))
            for path, status in file_answers.values():
                self.assertEqual(status, 200, path)
            self.assertEqual(api_answers, {}, "an API call ran while the install held the lock")
        finally:
            released.set()
            installing.join(TIMEOUT)
            for thread in api_threads:
                thread.join(TIMEOUT)

        self.assertEqual(sorted(api_answers), list(range(CONCURRENT)), program.output())
        for endpoint, *answer in api_answers.values():
            expected = 204 if endpoint == "toggle_modloader_enabled" else 200
            self.assertEqual(answer[0], expected, (endpoint, answer))
        bep_in_ex = program.game()["bep_in_ex"]
        self.assertIsNotNone(bep_in_ex, program.output())
        self.assertTrue(bep_in_ex["enabled"])
        self.assertIn('"dark_mode":"dark"', program.config_file.read_text())
        self.assertEqual(program.messages(), [])
        self.assertEqual(program.shutdown(), 0, program.output())


if __name__ == "__main__":
    unittest.main()
