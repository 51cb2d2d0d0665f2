"""Finding the game in a fake home with several Steam roots, launching it through a stand-in
Steam (the desktop opener), and telling from BepInEx's log whether the mod loader ran."""

import json
import os
import subprocess
import sys
import threading
import time
import unittest
from pathlib import Path

import harness
from harness import GAME_NAME, ROOT, WINDOWS, VorlenTestCase

APPID = "610370"
REALWORLD = ROOT / "tests" / "fixtures" / "realworld"
VALHEIM_LOG = REALWORLD / "bepinex_log" / "valheim_5.4.10_LogOutput.log"
STAND_IN_GAME = harness.HERE / "stand_in_game.py"


def vdf_escaped(path: Path | str) -> str:
    return str(path).replace("\\", "\\\\").replace('"', '\\"')


def manifest(installdir: str) -> str:
    return f'"AppState"\n{{\n\t"appid"\t\t"{APPID}"\n\t"name"\t\t"{GAME_NAME}"\n\t"installdir"\t\t"{installdir}"\n}}\n'


def make_game(folder: Path) -> Path:
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "Desperados III.exe").write_bytes(b"stand-in game")
    return folder


def stand_in_steam(bin_dir: Path, record: Path, game_folder: Path | None = None,
                   log_source: str = "-") -> dict[str, str]:
    """An `xdg-open` that records its arguments as a JSON line and, given a steam:// address and a
    game folder, starts the stand-in game there as Steam would."""
    bin_dir.mkdir(parents=True, exist_ok=True)
    script = bin_dir / "xdg-open"
    start = ""
    if game_folder is not None:
        start = ("if sys.argv[1].startswith('steam://rungameid/'):\n"
                 f"    subprocess.Popen([sys.executable, {str(STAND_IN_GAME)!r}, "
                 f"{str(game_folder)!r}, {log_source!r}])\n")
    script.write_text(
        "#!/usr/bin/env python3\n"
        "import json, subprocess, sys\n"
        f"with open({str(record)!r}, 'a') as out:\n"
        "    out.write(json.dumps(sys.argv[1:]) + '\\n')\n" + start)
    script.chmod(0o755)
    return {"PATH": f"{bin_dir}:{os.environ.get('PATH', '/usr/bin:/bin')}"}


def stand_in_steam_windows(program: harness.Vorlen, record: Path, game_folder: Path | None = None,
                           log_source: str = "-") -> threading.Event:
    """The steam: address registered in the program's prefix to stand_in.exe, which records its
    arguments, as Steam registers its own executable. Once it has recorded a steam://rungameid/
    address, this test process starts the stand-in game in `game_folder` as Steam would. Call
    before the program starts; returns the event that stops the watch."""
    program.env["STAND_IN_RECORD"] = harness.native_path(record)
    stand_in = harness.native_path(harness.windows_helper("stand_in"))
    program.prefix.set_registry(r"HKLM\Software\Classes\steam", {"": "URL:steam protocol", "URL Protocol": ""})
    program.prefix.set_registry(r"HKLM\Software\Classes\steam\shell\open\command",
                                {"": f'"{stand_in}" "%1"'})
    stop = threading.Event()

    def watch():
        while not stop.wait(0.05):
            if any(call[:1] and call[0].startswith("steam://rungameid/") for call in recorded(record, 0, 0)):
                subprocess.run([sys.executable, str(STAND_IN_GAME), str(game_folder), log_source],
                               timeout=60)
                return

    if game_folder is not None:
        threading.Thread(target=watch, daemon=True).start()
    return stop


def recorded(record: Path, expected: int, timeout: float = 10) -> list[list[str]]:
    """The argument lists recorded so far, once there are `expected` of them or `timeout` is up."""
    deadline = time.monotonic() + timeout
    while True:
        calls = [json.loads(line) for line in record.read_text().splitlines()] if record.exists() else []
        # stand_in.exe records its own path and a JSON object.
        calls = [call["argv"] if isinstance(call, dict) else call for call in calls]
        if len(calls) >= expected or time.monotonic() > deadline:
            return calls
        time.sleep(0.05)


class FindGameDirectories(VorlenTestCase):
    def test_a_home_with_several_steam_roots(self):
        program = self.vorlen()
        self.assertEqual(program.api("find_game_directories").json(), [])
        self.assertIsNone(program.api("find_game_directory").json())

        home = program.home
        if WINDOWS:
            # The default Steam folder, which the user's registry entry names first in Steam's own
            # spelling (as ~/.steam/steam links to it on Linux), and a second client's folder.
            native = program.steam_library.parent.parent
            flatpak = self.tmp / "Other Steam"
        else:
            native = home / ".local/share/Steam"
            flatpak = home / ".var/app/com.valvesoftware.Steam/.local/share/Steam"
        (native / "steamapps/common").mkdir(parents=True)
        (flatpak / "steamapps/common").mkdir(parents=True)
        if WINDOWS:
            steam_path = program.native(native).lower().replace("\\", "/")  # "c:/program files (x86)/steam"
            program.prefix.set_registry(r"HKCU\Software\Valve\Steam", {"SteamPath": steam_path})
            program.prefix.set_registry(r"HKLM\Software\WOW6432Node\Valve\Steam",
                                        {"InstallPath": program.native(flatpak)})
            native_list = steam_path.replace("/", "\\") + "\\steamapps\\libraryfolders.vdf"
        else:
            (home / ".steam").mkdir()
            (home / ".steam/steam").symlink_to(native)
            native_list = str(home / ".steam/steam/steamapps/libraryfolders.vdf")
        spaces = self.tmp / "Steam Library Two"
        accents = self.tmp / "Bibliothèque de Jürgen"
        # Windows has no backslash in a name; braces are the file format's own marks.
        backslash = self.tmp / ("odd {name}" if WINDOWS else "odd\\name")
        gone = self.tmp / "unplugged"
        # The native root's list in the current form (the real file, our paths), the Flatpak
        # root's in the old form, listing one library again.
        current = (REALWORLD / "steam/artemismanager_libraryfolders.vdf").read_text()
        for windows, ours in ((r"C:\\Program Files (x86)\\Steam", native), (r"D:\\SteamLibrary", spaces),
                              (r"E:\\SteamLibrary", accents), (r"F:\\SteamLibrary", gone)):
            current = current.replace(windows, vdf_escaped(program.native(ours)))
        (native / "steamapps/libraryfolders.vdf").write_text(current)
        (flatpak / "steamapps/libraryfolders.vdf").write_text(
            f'"LibraryFolders"\n{{\n\t"ContentStatsID"\t\t"-123456789"\n'
            f'\t"1"\t\t"{vdf_escaped(program.native(accents))}"\n'
            f'\t"2"\t\t"{vdf_escaped(program.native(backslash))}"\n}}\n')
        # The game in the second library under another folder name, and copies elsewhere.
        (spaces / "steamapps").mkdir(parents=True)
        (spaces / f"steamapps/appmanifest_{APPID}.acf").write_text(manifest("Desperados3"))
        first = make_game(spaces / "steamapps/common/Desperados3")
        second = make_game(accents / "steamapps/common" / GAME_NAME)
        third = make_game(backslash / "steamapps/common" / GAME_NAME)
        # A manifest cut short in the Flatpak root: skipped with a warning, the search goes on.
        broken = flatpak / f"steamapps/appmanifest_{APPID}.acf"
        broken.write_text(manifest("x")[:40])

        shown = program.native
        answer = program.api("find_game_directories")
        self.assertEqual(answer.headers["content-type"], "application/json")
        self.assertEqual(answer.json(), [
            {"path": shown(first), "store": "steam",
             "found_in": shown(spaces / f"steamapps/appmanifest_{APPID}.acf")},
            {"path": shown(second), "store": "steam",
             "found_in": native_list},
            {"path": shown(third), "store": "steam",
             "found_in": shown(flatpak / "steamapps/libraryfolders.vdf")},
        ])
        self.assertEqual(program.api("find_game_directory").json(), shown(first))
        warnings = [m for m in program.log_messages() if m.startswith("Skipped while looking for the game: ")]
        self.assertIn(f"Skipped while looking for the game: Failed to read '{shown(broken)}': line 4: "
                      "the key 'name' has no value", warnings)

    def test_without_metadata_nothing_is_searched(self):
        program = self.vorlen(meta_host=f"https://127.0.0.1:{harness.closed_port()}")
        make_game(program.steam_library / GAME_NAME)
        self.assertEqual(program.api("find_game_directories").json(), [])
        self.assertIsNone(program.api("find_game_directory").json())


class Launch(VorlenTestCase):
    def setUp(self):
        super().setUp()
        self.record = self.tmp / "opened.jsonl"

    def with_stand_in_steam(self, program: harness.Vorlen, game_folder: Path | None = None,
                            log_source: str = "-") -> None:
        """Gives the program, not yet started, a stand-in Steam for steam: addresses."""
        if WINDOWS:
            self.addCleanup(stand_in_steam_windows(program, self.record, game_folder, log_source).set)
        else:
            program.env.update(stand_in_steam(self.tmp / "bin", self.record, game_folder, log_source))

    def steam_game(self, program: harness.Vorlen) -> Path:
        """The game in the native Steam root, added and selected."""
        folder = make_game(program.steam_library / GAME_NAME)
        self.add_game(program, folder)
        return folder

    def status(self, program: harness.Vorlen) -> dict:
        response = program.api("mod_loader_status")
        self.assertEqual(response.status, 200, program.output())
        return response.json()

    def launch(self, program: harness.Vorlen) -> None:
        response = program.request("POST", "/api/launch_game", b"", program.page_headers())
        self.assertEqual(response.status, 204, program.output())

    def wait_for_status(self, program: harness.Vorlen, ran: bool, timeout: float = 30) -> dict:
        deadline = time.monotonic() + timeout
        while True:
            status = self.status(program)
            if status["ran_since_launch"] == ran or time.monotonic() > deadline:
                return status
            time.sleep(0.1)

    def test_steam_starts_the_game_and_the_log_shows_that_bepinex_ran(self):
        program = self.vorlen(start=False)
        folder = program.steam_library / GAME_NAME
        self.with_stand_in_steam(program, folder, str(VALHEIM_LOG))
        program.start()
        self.steam_game(program)
        self.assertEqual(self.status(program), {"log_exists": False, "log_modified": None,
                                                "ran_since_launch": None, "plugins": [], "errors": 0,
                                                "log_error": None})

        self.launch(program)
        self.assertEqual(recorded(self.record, 1), [[f"steam://rungameid/{APPID}"]])
        status = self.wait_for_status(program, True)
        self.assertTrue(status["ran_since_launch"], status)
        self.assertTrue(status["log_exists"])
        log = folder / "BepInEx/LogOutput.log"
        self.assertEqual(status["log_modified"], log.stat().st_mtime_ns // 1_000_000)
        self.assertEqual(len(status["plugins"]), 18)
        self.assertEqual(status["plugins"][0], {"name": "Clock Mod", "version": "0.8.4"})
        self.assertEqual(status["plugins"][-1], {"name": "Vortex Worlds", "version": "1.0.1"})
        self.assertEqual(status["errors"], 0)
        self.assertIn(f"Launching {GAME_NAME} through Steam: steam://rungameid/{APPID}", program.log_messages())
        self.assertEqual(program.messages(), [])
        self.assertNotIn("launched", json.dumps(program.read_state()))

    def test_a_game_that_writes_no_log_did_not_run_the_loader(self):
        program = self.vorlen(start=False)
        folder = program.steam_library / GAME_NAME
        self.with_stand_in_steam(program, folder, "-")
        program.start()
        self.steam_game(program)
        # A complete log from an earlier start, an hour old.
        log = folder / "BepInEx/LogOutput.log"
        log.parent.mkdir(parents=True)
        log.write_bytes(VALHEIM_LOG.read_bytes())
        an_hour_ago = time.time() - 3600
        os.utime(log, (an_hour_ago, an_hour_ago))
        before = self.status(program)
        self.assertEqual((before["log_exists"], before["ran_since_launch"], len(before["plugins"])), (True, None, 18))

        self.launch(program)
        self.assertEqual(recorded(self.record, 1), [[f"steam://rungameid/{APPID}"]])
        time.sleep(1)
        status = self.status(program)
        self.assertIs(status["ran_since_launch"], False)
        self.assertEqual(status["log_modified"], int(an_hour_ago * 1000))

    @harness.skip_on_windows("Heroic's installs are looked for on Linux only, and there a game no "
                             "store knows has no way to start (test_a_game_no_store_knows_starts_its_executable)")
    def test_where_no_way_is_known_an_error_box_says_so(self):
        program = self.vorlen(env=stand_in_steam(self.tmp / "bin", self.record))
        self.launch(program)
        folder = self.add_game(program, make_game(self.tmp / "Games" / GAME_NAME))
        self.launch(program)
        # Installed through Heroic: found, but left to Heroic.
        installed = program.home / ".config/heroic/gog_store/installed.json"
        installed.parent.mkdir(parents=True)
        installed.write_text(json.dumps({"installed": [{"install_path": str(folder), "is_dlc": False}]}))
        self.assertEqual(program.api("find_game_directories").json(),
                         [{"path": str(folder), "store": "heroic", "found_in": str(installed)}])
        self.launch(program)

        self.assertEqual([(box["title"], box["text"]) for box in program.messages()], [
            ("Error", "No game set up or selected"),
            ("Error", f"vorlen doesn't know how to start the game in '{folder}': it was not found in a "
                      "Steam library. Start it the way you installed it."),
            ("Error", f"{GAME_NAME} was installed by Heroic Games Launcher ({installed}), and vorlen "
                      "does not start Heroic's games. Start it from Heroic."),
        ])
        self.assertEqual(recorded(self.record, 1, timeout=1), [])
        self.assertIsNone(self.status(program)["ran_since_launch"])

    @unittest.skipUnless(WINDOWS, "a game's own executable is started on Windows only")
    def test_a_game_no_store_knows_starts_its_executable(self):
        program = self.vorlen(start=False)
        self.with_stand_in_steam(program)
        program.start()
        self.launch(program)
        folder = make_game(self.tmp / "Games" / GAME_NAME)
        exe = folder / "Desperados III.exe"
        exe.write_bytes(harness.windows_helper("stand_in").read_bytes())
        self.add_game(program, folder)
        self.launch(program)

        # Started as itself, with no arguments.
        self.assertEqual(recorded(self.record, 1), [[]])
        [call] = [json.loads(line) for line in self.record.read_text().splitlines()]
        self.assertEqual(call["program"], program.native(exe))
        self.assertEqual([(box["title"], box["text"]) for box in program.messages()],
                         [("Error", "No game set up or selected")])
        self.assertIn(f"Launching {GAME_NAME} by starting '{program.native(exe)}'", program.log_messages())


if __name__ == "__main__":
    unittest.main()
