"""What the repository sends is bounded: metadata files that never end or announce too much, a
download that announces more than vorlen takes, zip archives that would expand past what they may
or past the room on the game's drive, and entries that yield more than they declare. Each is
refused with its text, and the game folder stays byte for byte as it was."""

import io
import os
import re
import shutil
import socket
import ssl
import struct
import subprocess
import threading
import time
import unittest
import zipfile

import fixtures_mods as fx
import harness
from harness import GAME_ID, GAMES_PATH, META_PATH

MiB = 1 << 20
NOTHING_CHANGED = "\n\nNothing was changed."
# What vorlen may take of a metadata file, and what the sockets between the two processes may
# hold on top of that when it hangs up (both kernels' buffers).
METADATA_LIMIT = 8 * MiB
SOCKET_SLACK = 8 * MiB


class Sent:
    """What a route sent of its body, and whether the client hung up before the route ended."""

    def __init__(self):
        self.lock = threading.Lock()
        self.bytes = 0
        self.hung_up = threading.Event()

    def add(self, count: int) -> None:
        with self.lock:
            self.bytes += count


def endless_body(sent: Sent, most: int = 64 * MiB, seconds: float = 60) -> harness.Route:
    """A 200 answer without a length that sends JSON-looking text until the client hangs up (or,
    so that the test ends by itself, `most` bytes or `seconds` have gone)."""
    piece = b'{"id": "x", "name": "padding"},' * 2048

    def route(handler):
        # A small send buffer keeps what the server holds back from counting as sent.
        handler.connection.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 64 * 1024)
        handler.send_response(200)
        handler.send_header("Content-Type", "application/json")
        handler.send_header("Connection", "close")
        handler.end_headers()
        handler.close_connection = True
        deadline = time.monotonic() + seconds
        try:
            handler.wfile.write(b'{"version": "0.1.0", "mods": [')
            while sent.bytes < most and time.monotonic() < deadline:
                handler.wfile.write(piece)
                sent.add(len(piece))
        except (OSError, ssl.SSLError):
            sent.hung_up.set()
    return route


def announced_only(length: int, sent: Sent, seconds: float = 60) -> harness.Route:
    """A 200 head announcing `length` bytes, then nothing but waiting for the client to hang up."""
    def route(handler):
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Length", str(length))
        handler.end_headers()
        handler.wfile.flush()
        handler.close_connection = True
        if harness.wait_for_hangup(handler, seconds):
            sent.hung_up.set()
    return route


_bomb: bytes | None = None


def zip_bomb() -> bytes:
    """About 1 MB of zip holding one entry of 1 GiB of zeros (made once per test process)."""
    global _bomb
    if _bomb is None:
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
            archive.writestr("Bomb.dll", "plugin Bomb")
            with archive.open("Bomb/zeros.bin", "w") as entry:
                block = bytes(MiB)
                for _ in range(1024):
                    entry.write(block)
        _bomb = buffer.getvalue()
    return _bomb


def understated(entries: dict[str, bytes], liar: str, declared: int) -> bytes:
    """A zip whose entry `liar` says, in its local header and in the central directory, that it
    holds `declared` bytes."""
    data = bytearray(harness.zip_bytes(entries))
    name = liar.encode()
    # Local headers and central-directory headers: where the size, name length and name are.
    for signature, size_at, length_at, name_at in ((b"PK\x03\x04", 22, 26, 30), (b"PK\x01\x02", 24, 28, 46)):
        at = data.find(signature)
        while at >= 0:
            name_length = struct.unpack_from("<H", data, at + length_at)[0]
            if bytes(data[at + name_at:at + name_at + name_length]) == name:
                struct.pack_into("<I", data, at + size_at, declared)
            at = data.find(signature, at + 4)
    return bytes(data)


class Limits(harness.ModRepoTestCase):
    def zip_mod(self, mod_id, data):
        self.offer(mod_id, f"/mods/{mod_id}.zip", data)

    def install(self, program, mod_id):
        self.assertEqual(program.api("install_mod/" + mod_id).status, 204, program.output())

    def installed(self, program):
        return sorted(program.game()["mods"])

    def test_archives_that_would_write_more_than_they_may_change_nothing(self):
        bomb = zip_bomb()
        self.assertLess(len(bomb), 2 * MiB)
        [_, zeros] = zipfile.ZipFile(io.BytesIO(bomb)).infolist()
        ratio = zeros.file_size // zeros.compress_size
        self.zip_mod("Bomb", bomb)
        self.zip_mod("Liar", understated({"Liar.dll": "plugin Liar", "Liar/data.bin": bytes(5 * MiB),
                                          "Liar/after.txt": "after"}, "Liar/data.bin", 1000))
        self.publish()
        program = self.vorlen()
        folder = self.add_game(program)
        (folder / "BepInEx" / "plugins").mkdir(parents=True)
        (folder / "BepInEx" / "plugins" / "Mine.dll").write_bytes(b"the player's own plugin")
        before = fx.snapshot(folder)

        cases = [
            ("Bomb", f"Failed to extract: 'Bomb/zeros.bin' expands {ratio} times (refused as a zip bomb)"
             + NOTHING_CHANGED),
            ("Liar", re.compile(r"Failed to extract: Failed to extract '.+' to '.+': 'Liar/data\.bin' holds "
                                r"more than the 1000 bytes it declares" + re.escape(NOTHING_CHANGED))),
        ]
        for mod_id, text in cases:
            with self.subTest(mod_id):
                shown = len(program.messages())
                self.install(program, mod_id)
                [box] = program.messages()[shown:]
                self.assertEqual((box["title"], box["icon"]), ("Error", "error"))
                if isinstance(text, str):
                    self.assertEqual(box["text"], text)
                else:
                    self.assertRegex(box["text"], text)
                self.assertEqual(fx.snapshot(folder), before)
                self.assertEqual(self.installed(program), [])
                # A refused archive is not kept to be refused again.
                self.assertEqual(fx.tree(program.cache_dir), [])
        self.assertEqual(program.read_state()["games"][GAME_ID]["mods"], {})
        self.assertEqual(program.shutdown(), 0, program.output())

    def test_an_archive_that_needs_more_than_the_drive_can_spare_changes_nothing(self):
        if not hasattr(os, "geteuid") or os.geteuid() != 0 or not shutil.which("mount"):
            self.skipTest("mounting a tmpfs needs root")
        folder = self.tmp / "small drive"
        folder.mkdir()
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1100m", "tmpfs", str(folder)],
                                 capture_output=True)
        if mounted.returncode != 0:
            self.skipTest(f"cannot mount a tmpfs here: {mounted.stderr.decode().strip()}")
        self.addCleanup(subprocess.run, ["umount", "-l", str(folder)], capture_output=True)
        harness.game_executable(folder)
        # No entry is above 64 MiB, so only the room can refuse it: 150 MiB in all, while the
        # drive spares 1100 MiB less the 1 GiB kept free.
        self.zip_mod("Roomy", harness.zip_bytes({"Roomy.dll": "plugin Roomy",
                                                 **{f"Roomy/part{i}.bin": bytes(50 * MiB) for i in range(3)}}))
        self.zip_mod("Small", harness.zip_bytes({"Small.dll": "plugin Small", "Small/data.bin": bytes(10 * MiB)}))
        self.publish()
        program = self.vorlen()
        self.add_game(program, folder)
        before = fx.snapshot(folder)

        self.install(program, "Roomy")
        [box] = program.messages()
        shown = re.escape(program.native(folder))
        found = re.fullmatch(r"Failed to extract: needs 151 MB, '" + shown + r"' has (\d+) MB free "
                             r"\(vorlen keeps 1 GB free\)" + re.escape(NOTHING_CHANGED), box["text"])
        self.assertTrue(found, box["text"])
        drive = os.statvfs(folder)
        self.assertLessEqual(abs(int(found.group(1)) - drive.f_bavail * drive.f_frsize // MiB), 2)
        self.assertEqual(fx.snapshot(folder), before)
        self.assertEqual(self.installed(program), [])

        # What fits is installed as before.
        self.install(program, "Small")
        self.assertEqual(len(program.messages()), 1, program.messages())
        self.assertEqual(self.installed(program), ["Small"])
        self.assertEqual((folder / "BepInEx" / "plugins" / "Small" / "Small" / "data.bin").stat().st_size, 10 * MiB)
        self.assertEqual(program.shutdown(), 0, program.output())

    def test_endless_metadata_files_are_cut_off_and_vorlen_goes_on(self):
        meta_sent = Sent()
        self.repo.route(META_PATH, endless_body(meta_sent))
        program = self.vorlen()
        [ended] = program.wait_for_metadata()
        self.assertEqual(ended, "Failed to get metadata: the answer holds more than the 8 MB vorlen accepts")
        self.assertTrue(meta_sent.hung_up.wait(30))
        self.assertLessEqual(meta_sent.bytes, METADATA_LIMIT + SOCKET_SLACK)
        self.assertEqual(program.api("metadata").json(), None)
        self.assertEqual(program.messages(), [])

        # The repository mends its meta.json; a game's own file then never ends either.
        game_sent = Sent()
        self.repo.routes.clear()
        self.repo.route(GAMES_PATH + GAME_ID + ".json", endless_body(game_sent))
        self.assertEqual(program.api("refresh_metadata").json()["version"], "0.1.0")
        self.add_game(program)
        program.wait_for_log_messages("Failed to get game mods: ", 1)
        self.assertIn("Failed to get game mods: the answer holds more than the 8 MB vorlen accepts",
                      program.log_messages())
        self.assertTrue(game_sent.hung_up.wait(30))
        self.assertLessEqual(game_sent.bytes, METADATA_LIMIT + SOCKET_SLACK)
        self.assertEqual(program.state()["selected_game"], GAME_ID)
        self.assertEqual(program.messages(), [])
        self.assertEqual(program.shutdown(), 0, program.output())

    def test_a_length_announced_past_the_limit_is_refused_before_the_body(self):
        meta_sent = Sent()
        self.repo.route(META_PATH, announced_only(9 * MiB, meta_sent))
        program = self.vorlen()
        self.assertEqual(program.wait_for_metadata(),
                         ["Failed to get metadata: the answer announces 9437184 bytes, more than the 8 MB "
                          "vorlen accepts"])
        self.assertTrue(meta_sent.hung_up.wait(30))

        download_sent = Sent()
        path = "/mods/Huge.dll"
        self.repo.route(path, announced_only(5 << 30, download_sent))
        self.repo.routes.pop(META_PATH)
        self.repo.put_meta(harness.meta_document(mods=[harness.mod_record("Huge", self.url(path))]))
        program.api("refresh_metadata")
        folder = self.add_game(program)
        before = fx.snapshot(folder)
        self.install(program, "Huge")
        [box] = program.messages()
        self.assertEqual(box["text"], f"Failed to download mod: Failed to download '{self.url(path)}': the answer "
                                      "announces 5368709120 bytes, more than the 4 GB vorlen accepts")
        self.assertTrue(download_sent.hung_up.wait(30))
        self.assertEqual(fx.snapshot(folder), before)
        self.assertEqual(self.installed(program), [])
        self.assertEqual(program.shutdown(), 0, program.output())


if __name__ == "__main__":
    unittest.main()
