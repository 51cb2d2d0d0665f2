"""The mod loader's log and the troubleshooting text through the API: real log lines of each
level, a log that grows while it is read, and a troubleshooting text without the home folder."""

import json
import re
import threading
import time
import unittest
from pathlib import Path

import harness

LOGS = Path(__file__).resolve().parent.parent / "fixtures" / "realworld" / "bepinex_log"
ENTRY = re.compile(r"^\[(\w+)\s*:\s*(.*?)\] (.*)$")


def real_log() -> bytes:
    """A real 5.4.10 log with real error lines of another start after it."""
    return ((LOGS / "valheim_5.4.10_LogOutput.log").read_bytes().rstrip(b"\n") + b"\n"
            + (LOGS / "issue_bepinex-108_5.0_could_not_load_as_plugin.log").read_bytes())


class LoaderLog(harness.GameTestCase):
    def setUp(self):
        super().setUp()
        self.log = self.folder / "BepInEx/LogOutput.log"
        self.log.parent.mkdir(parents=True)

    def read(self, query=""):
        response = self.program.api("mod_loader_log" + query)
        self.assertEqual(response.status, 200)
        return response.json()

    def test_no_log_and_bad_counts(self):
        self.assertEqual(self.read(), {"file": None, "lines": []})
        self.log.write_text("[Info   :   BepInEx] one\n")
        for bad in ("abc", "-1", "100001", "5x", ""):
            with self.subTest(bad):
                self.assertEqual(self.read("?lines=" + bad),
                                 {"error": "Invalid number of lines: '%s' (0 to 100000)" % bad})
        self.assertEqual(self.read("?lines=0"), {"file": self.program.native(self.log), "lines": []})

    def test_real_lines_of_each_level(self):
        self.log.write_bytes(real_log())
        physical = real_log().decode().splitlines()

        answer = self.read()
        self.assertEqual(answer["file"], self.program.native(self.log))
        self.assertEqual(len(answer["lines"]), 500)
        self.assertEqual([line["text"] for line in answer["lines"]][-3:],
                         [ENTRY.match(text).group(3) for text in physical[-3:]])
        everything = self.read("?lines=5000")["lines"]
        self.assertEqual(len(everything), len(physical))
        for line, text in zip(everything, physical):
            match = ENTRY.match(text)
            expected = ({"level": match.group(1), "source": match.group(2), "text": match.group(3)}
                        if match else {"level": None, "source": None, "text": text})
            self.assertEqual(line, expected)
        levels = {line["level"] for line in everything}
        self.assertEqual(levels, {"Info", "Message", "Warning", "Error", None})
        self.assertIn({"level": "Error", "source": "BepInEx",
                       "text": 'Could not load "HCSLoader.dll" as a plugin!'}, everything)

    def test_a_log_that_grows_while_it_is_read(self):
        count = 3000
        done = threading.Event()

        def write():
            with open(self.log, "wb", buffering=0) as out:
                for k in range(count):
                    line = b"[Info   :    Writer] line %d\n" % k
                    # BepInEx flushes on a timer, so readers see lines cut in two.
                    out.write(line[:9])
                    out.write(line[9:])
                    if k % 100 == 0:
                        time.sleep(0.01)
            done.set()

        self.log.write_bytes(b"")
        writer = threading.Thread(target=write)
        writer.start()
        self.addCleanup(writer.join)
        answers = 0
        while not done.is_set() or answers == 0:
            lines = self.read("?lines=50")["lines"]
            answers += 1
            whole = [line for line in lines if line["source"] == "Writer"]
            numbers = [int(line["text"].split()[1]) for line in whole
                       if re.fullmatch(r"line \d+", line["text"])]
            # Whole lines come in order with none missing; only the last may be cut short.
            self.assertEqual(numbers, list(range(numbers[0], numbers[0] + len(numbers)))
                             if numbers else [])
            self.assertLessEqual(len(lines) - len(numbers), 1, lines)
        writer.join()
        last = self.read("?lines=1")["lines"]
        self.assertEqual(last, [{"level": "Info", "source": "Writer", "text": "line %d" % (count - 1)}])


class Troubleshooting(harness.VorlenTestCase):
    def test_the_text_names_everything_but_the_home_folder(self):
        mod_path = "/mods/Foo.dll"
        self.repo.put(mod_path, b"foo")
        self.repo.put_meta(harness.meta_document(
            mods=[harness.mod_record("Foo", self.repo.url + mod_path, name="Foo Mod")]))
        program = self.vorlen()
        folder = program.steam_library / "Desperados III"
        folder.mkdir(parents=True)
        (folder / "Desperados III.exe").write_bytes(b"game")
        self.add_game(program, folder)
        self.assertEqual(program.api("toggle_modloader_installed").status, 204)
        self.assertEqual(program.api("install_mod/Foo").status, 204)
        self.assertEqual(program.post_json("toggle_mod_enabled", "Foo").status, 204)
        if harness.WINDOWS:
            # The profile folder in both spellings; Steam's default folder is outside it.
            home = program.native(program.prefix.profile)
            hidden = [home, home.replace("\\", "/")]
            library, sep = "C:\\Program Files (x86)\\Steam", "\\"
        else:
            # The home as Linux and as Proton's Z: drive show it.
            home = str(program.home)
            hidden = [home, "Z:" + home.replace("/", "\\")]
            library, sep = "~/.local/share/Steam", "/"
        log = (LOGS / "issue_bepinex-108_5.0_could_not_load_as_plugin.log").read_text()
        log += "[Error  :   BepInEx] Error loading [Foo] : %s\\Games\\x.dll and %s/y\n" % (
            hidden[-1], hidden[0])
        (folder / "BepInEx/LogOutput.log").write_text(log)
        game_folder = sep.join([library, "steamapps", "common", "Desperados III"])

        response = program.api("troubleshooting")
        self.assertEqual(response.status, 200)
        self.assertEqual(response.headers["content-type"], "text/plain; charset=utf-8")
        text = response.text
        for form in hidden:
            self.assertNotIn(form.lower(), text.lower())
        self.assertRegex(text, r"^vorlen 0\.1\.0 on %s " % ("Windows" if harness.WINDOWS else "Linux"))
        for expected in ("Game: Desperados III\n",
                         "Store: steam (found in %s)\n" % library,
                         "Folder: %s\n" % game_folder,
                         "Mod loader: BepInEx 5.4.4, enabled, hash %s\n" % program.game()["bep_in_ex"]["hash"],
                         "Mods (1):\n  Foo Mod (Foo) 1.0.0, off\n",
                         "Log: %s, last written " % sep.join([game_folder, "BepInEx", "LogOutput.log"]),
                         "BepInEx ran: yes, 0 plugins loaded\n",
                         "Errors at the latest start: 5\n",
                         "  [Error: BepInEx] Could not load \"HCSLoader.dll\" as a plugin!\n",
                         "  [Error: BepInEx] Error loading [Foo] : ~\\Games\\x.dll and ~/y\n"):
            self.assertIn(expected, text)
        # Proton is a Linux matter.
        if harness.WINDOWS:
            self.assertNotIn("Proton", text)
        else:
            self.assertIn("Proton launch option: not needed, BepInEx ran\n", text)

        (folder / "BepInEx/LogOutput.log").unlink()
        text = program.api("troubleshooting").text
        self.assertIn("Log: none (BepInEx has not written BepInEx/LogOutput.log)\n", text)
        if not harness.WINDOWS:
            self.assertIn('Proton launch option: likely the cure; the game\'s Steam launch options '
                          'must hold WINEDLLOVERRIDES="winhttp=n,b" %command%\n', text)
        self.assertNotIn(home, text)


if __name__ == "__main__":
    unittest.main()
