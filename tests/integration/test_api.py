"""The API over HTTP: answers, failure texts, settings, and what is saved when."""

import json
import unittest

from harness import GAME_ID, GAMES_PATH, OS_NAME, VorlenTestCase, meta_document, mod_record, native_path

DEFAULT_CONFIG = {"dark_mode": "system", "show_dev_mods": False, "port": 0,
                  "check_for_updates": True, "open_ui": "chromium"}


class Views(VorlenTestCase):
    def test_state_view_without_games(self):
        program = self.vorlen()
        response = program.api("state?x=1")
        self.assertEqual(response.headers["content-type"], "application/json")
        self.assertEqual(response.body, b'{"version":"0.1.0","selected_game":null,"games":{},"os":"%s",'
                                        b'"can_verify_updates":true}' % OS_NAME.encode())

    def test_metadata_view_flags_newer_releases(self):
        for version, update in (("0.1.0", False), ("0.1.1", True), ("0.2.0", True), ("0.1.0-beta", False)):
            with self.subTest(version=version):
                self.repo.put_meta(meta_document(version=version, mods=[mod_record("Foo", "https://x/f.dll")]))
                program = self.vorlen(start=False)
                program.write_config({"check_for_updates": False})
                program.start()
                view = program.api("metadata").json()
                self.assertEqual(list(view), ["version", "update", "games", "game_mods", "mods",
                                              "fetched", "fresh"])
                self.assertTrue(view["fresh"])
                self.assertEqual((view["version"], view["update"]), (version, update))
                self.assertEqual(list(view["mods"]), ["Foo"])
                self.assertEqual(view["game_mods"], {})
                program.kill()


class Settings(VorlenTestCase):
    def test_set_config_replaces_everything_and_writes_at_once(self):
        program = self.vorlen()
        self.assertEqual(program.post_json("set_config", {"dark_mode": "dark", "port": 1234, "x": [1]}).json(), True)
        self.assertEqual(json.loads(program.config_file.read_text()),
                         dict(DEFAULT_CONFIG, dark_mode="dark", port=1234))
        self.assertEqual(program.post_json("set_config", {}).json(), True)
        self.assertEqual(program.api("get_config").json(), DEFAULT_CONFIG)
        for bad in ({"port": 65536}, {"open_ui": "Chromium"}, {"dark_mode": None}, ["x"]):
            with self.subTest(body=bad):
                answer = program.post_json("set_config", bad).json()
                self.assertTrue(answer["error"].startswith("Failed to parse request body: "), answer)
        self.assertEqual(program.api("get_config").json(), DEFAULT_CONFIG)
        self.assertFalse(program.backup_file.exists(), "set_config must not save the state")


class GameSetupAnswers(VorlenTestCase):
    def test_add_game_check_order(self):
        missing = native_path(self.tmp / "missing")
        folder = native_path(self.game_dir())

        no_meta = self.vorlen(meta_host="https://127.0.0.1:9")
        self.assertEqual(no_meta.post_json("add_game", missing).json(),
                         {"error": "Path is invalid or doesn't exist"})
        self.assertEqual(no_meta.post_json("add_game", folder).json(),
                         {"error": "No metadata loaded. Can not add new game."})
        self.assertEqual(no_meta.get("/api/add_game", headers=no_meta.page_headers()).json()["error"][:30],
                         "Failed to parse request body: ")

        self.repo.put_meta(meta_document(games=[]))
        no_game = self.vorlen()
        self.assertEqual(no_game.post_json("add_game", folder).json(),
                         {"error": "No metadata for the game Desperados3 loaded."})

        self.repo.put_meta(meta_document())
        program = self.vorlen()
        self.add_game(program)
        state = program.state()
        self.assertEqual(state["selected_game"], GAME_ID)
        self.assertEqual(state["games"][GAME_ID]["install_path"], folder)
        self.assertEqual(state["games"][GAME_ID]["mods"], {})
        self.assertIsNone(state["games"][GAME_ID]["bep_in_ex"])
        self.assertEqual(program.read_state()["games"][GAME_ID]["install_path"], folder)
        self.assertEqual(program.post_json("add_game", missing).json(),
                         {"error": "Desperados III is already configured"})
        self.assertEqual(self.repo.requested(GAMES_PATH + GAME_ID + ".json"), 1)

    def test_update_install_path(self):
        program = self.vorlen()
        self.assertEqual(program.post_json("update_install_path", native_path(self.tmp / "nope")).json(),
                         {"error": "Desperados III is not yet configured"})
        self.add_game(program)
        self.assertEqual(program.post_json("update_install_path", native_path(self.tmp / "nope")).json(),
                         {"error": "Path is invalid or doesn't exist"})
        new = self.game_dir("elsewhere")
        self.assertEqual(program.post_json("update_install_path", native_path(new)).json(), True)
        self.assertEqual(program.read_state()["games"][GAME_ID]["install_path"], native_path(new))


class ActionEndpoints(VorlenTestCase):
    def test_mod_endpoints_without_a_game_report_and_leave_the_file(self):
        program = self.vorlen()
        before = program.data_file.read_bytes()
        for endpoint in ("remove_mod/Foo", "update_mod/Foo", "install_mod/"):
            with self.subTest(endpoint=endpoint):
                response = program.api(endpoint)
                self.assertEqual((response.status, response.body), (204, b""))
        self.assertEqual([m["text"] for m in program.messages()],
                         ["No game set up or selected", "No game set up or selected", "No mod with id '' found"])
        self.assertEqual(program.data_file.read_bytes(), before)
        self.assertFalse(program.backup_file.exists())

    def test_toggles_without_a_game_still_save(self):
        program = self.vorlen()
        self.assertFalse(program.backup_file.exists())
        self.assertEqual(program.api("toggle_modloader_enabled").status, 204)
        self.assertTrue(program.backup_file.exists())


if __name__ == "__main__":
    unittest.main()
