"""Plugin settings through the API: real BepInEx files listed with their entries, one value
changed with every other byte kept, and each refusal."""

import hashlib
import unittest
from pathlib import Path

import harness

SAMPLES = Path(__file__).resolve().parent.parent / "fixtures" / "bepinex_cfg"


class PluginSettings(harness.GameTestCase):
    def setUp(self):
        super().setUp()
        self.config = self.folder / "BepInEx/config"
        self.config.mkdir(parents=True)
        for sample in SAMPLES.glob("*.cfg"):
            (self.config / sample.name.split("_", 1)[1]).write_bytes(sample.read_bytes())
        # As BepInEx writes it on Windows.
        clock = (SAMPLES / "valheim_aedenthorn.ClockMod.cfg").read_bytes()
        (self.config / "aedenthorn.ClockMod.cfg").write_bytes(clock.replace(b"\n", b"\r\n"))
        (self.config / "notes.txt").write_text("[General]\nx = 1\n")
        (self.config / "sub.cfg").mkdir()

    def listing(self):
        response = self.program.api("plugin_configs")
        self.assertEqual(response.status, 200)
        return {item["file"]: item for item in response.json()}

    def set_value(self, file, section, key, value, **extra):
        body = {"file": file, "section": section, "key": key, "value": value, **extra}
        response = self.program.post_json("set_plugin_config", body)
        self.assertEqual(response.status, 200)
        return response.json()

    def test_lists_each_file_with_its_entries(self):
        files = self.listing()
        self.assertEqual(sorted(files), sorted(p.name for p in self.config.glob("*.cfg")
                                               if p.is_file()))
        clock = files["aedenthorn.ClockMod.cfg"]
        raw = (self.config / "aedenthorn.ClockMod.cfg").read_bytes()
        self.assertEqual((clock["plugin"], clock["version"], clock["hash"]),
                         ("Clock Mod", "0.8.4", hashlib.blake2s(raw).hexdigest()))
        self.assertEqual(list(clock), ["file", "plugin", "version", "hash", "sections"])
        general = clock["sections"][0]
        self.assertEqual(general["name"], "General")
        self.assertEqual(general["entries"][1], {
            "key": "ShowClock", "value": "false", "type": "Boolean", "default": "true",
            "description": "Show the clock?", "acceptable": None, "multiple": False, "range": None})
        chest = files["Igmat.ChestReloaded.cfg"]["sections"]
        self.assertEqual([s["name"] for s in chest][:2], ["", "Big Wooden Locker"])
        self.assertEqual(chest[1]["entries"][0]["range"], {"from": 1, "to": 8})
        scaler = files["coopuiscaler_README_block.cfg"]["sections"][0]["entries"]
        self.assertEqual(scaler[0]["acceptable"], ["Vertical", "Horizontal"])
        self.assertEqual(scaler[2]["range"], {"from": 0.5, "to": 2})
        core = files["5.4.10_BepInEx.cfg"]
        self.assertEqual((core["plugin"], core["version"]), (None, None))
        # A flags enum says that its values combine; a plain enum does not.
        entries = {(section["name"], entry["key"]): entry
                   for section in core["sections"] for entry in section["entries"]}
        self.assertEqual([entries[("Logging.Disk", "LogLevels")]["multiple"],
                          entries[("Logging.Console", "Enabled")]["multiple"]], [True, False])

    def test_one_value_changes_and_nothing_else(self):
        path = self.config / "aedenthorn.ClockMod.cfg"
        before = path.read_bytes()
        file_hash = self.listing()["aedenthorn.ClockMod.cfg"]["hash"]

        self.assertEqual(self.set_value("aedenthorn.ClockMod.cfg", "General", "ShowClock", "true",
                                        hash=file_hash), True)
        self.assertEqual(path.read_bytes(),
                         before.replace(b"\r\nShowClock = false\r\n", b"\r\nShowClock = true\r\n"))
        self.assertEqual(self.listing()["aedenthorn.ClockMod.cfg"]["sections"][0]["entries"][1]
                         ["value"], "true")

        bom = self.config / "aedenthorn.PlayerModelSwitch.cfg"
        before = bom.read_bytes()
        self.assertEqual(self.set_value(bom.name, "General", "Enabled", "false"), True)
        self.assertEqual(bom.read_bytes(), before.replace(b"Enabled = true", b"Enabled = false"))
        self.assertTrue(bom.read_bytes().startswith(b"\xef\xbb\xbf"))
        self.assertEqual(sorted(p.name for p in self.config.iterdir() if not p.name.endswith(".cfg")),
                         ["notes.txt"])

    def test_each_refusal_says_why_and_changes_nothing(self):
        before = {p.name: p.read_bytes() for p in self.config.iterdir() if p.is_file()}
        old_hash = self.listing()["aedenthorn.ClockMod.cfg"]["hash"]
        # The game rewrites its settings file after the page read it.
        clock = self.config / "aedenthorn.ClockMod.cfg"
        clock.write_bytes(clock.read_bytes() + b"\r\n")
        before[clock.name] = clock.read_bytes()
        cases = [
            (("aedenthorn.ClockMod.cfg", "General", "ShowClock", "true"), {"hash": old_hash},
             "The settings file changed; reload"),
            (("aedenthorn.ClockMod.cfg", "General", "ShowClock", "on"), {},
             "'on' is not a valid Boolean: use true or false"),
            (("Igmat.ChestReloaded.cfg", "Big Wooden Locker", "Width", "0"), {},
             "'0' is outside the acceptable range from 1 to 8"),
            (("Igmat.ChestReloaded.cfg", "Big Wooden Locker", "Width", "two"), {},
             "'two' is not a whole number"),
            (("coopuiscaler_README_block.cfg", "General", "SplitType", "Both"), {},
             "'Both' is not one of the acceptable values"),
            (("aedenthorn.ClockMod.cfg", "General", "Missing", "1"), {},
             "There is no setting 'Missing' in section [General]"),
            (("../../Desperados III.exe", "General", "x", "1"), {},
             "Invalid settings file name: '../../Desperados III.exe'"),
            (("notes.txt", "General", "x", "1"), {}, "Invalid settings file name: 'notes.txt'"),
            (("sub.cfg", "General", "x", "1"), {}, "There is no settings file 'sub.cfg'"),
        ]
        for (file, section, key, value), extra, error in cases:
            with self.subTest(error):
                self.assertEqual(self.set_value(file, section, key, value, **extra),
                                 {"error": error})
        response = self.program.post_json("set_plugin_config", {"file": "x.cfg", "section": "S"})
        self.assertIn("error", response.json())
        self.assertEqual({p.name: p.read_bytes() for p in self.config.iterdir() if p.is_file()},
                         before)


if __name__ == "__main__":
    unittest.main()
