"""Mods made for another version of vorlen: the view says so, and installing one asks first."""

import unittest

import harness

QUESTION = ("Made for another version",
            "Future Mod is made for vorlen >=0.2.0; this is vorlen 0.1.0.\n\nInstall it anyway?",
            "yesno", "warning", "no")


class ModVersions(harness.VorlenTestCase):
    def test_a_mod_for_another_version_is_marked_and_installed_only_on_yes(self):
        records = {"Future": ">=0.2.0", "Ours": "^0.1", "Any": None}
        mods = []
        for mod_id, requirement in records.items():
            self.repo.put(f"/mods/{mod_id}.dll", f"plugin {mod_id}".encode())
            members = {"vorlen_version": requirement} if requirement else {}
            mods.append(harness.mod_record(mod_id, self.repo.url + f"/mods/{mod_id}.dll",
                                           name="Future Mod" if mod_id == "Future" else mod_id,
                                           **members))
        self.repo.put_meta(harness.meta_document(mods=mods))
        program = self.vorlen(answers=["no", "", "yes"])
        folder = self.add_game(program)

        view = program.api("metadata").json()["mods"]
        self.assertEqual({mod_id: view[mod_id]["vorlen_version_met"] for mod_id in records},
                         {"Future": False, "Ours": True, "Any": True})
        self.assertEqual(view["Future"]["vorlen_version"], ">=0.2.0")

        for endpoint in ("install_mod/Ours", "install_mod/Any"):
            self.assertEqual(program.api(endpoint).status, 204)
        self.assertEqual(program.messages(), [])
        for answer in ("no", "", "yes"):  # No, then the default (No), then Yes
            self.assertEqual(program.api("install_mod/Future").status, 204)
            box = program.messages()[-1]
            self.assertEqual((box["title"], box["text"], box["buttons"], box["icon"], box["default"]),
                             QUESTION)
            installed = "Future" in program.game()["mods"]
            self.assertEqual(installed, answer == "yes", answer)
            self.assertEqual((folder / "BepInEx/plugins/Future.dll").exists(), answer == "yes")
        self.assertEqual(len(program.messages()), 3)


if __name__ == "__main__":
    unittest.main()
