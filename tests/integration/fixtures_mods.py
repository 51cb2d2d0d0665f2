"""Fixtures for the mod loader, mod and open/ tests: archives made by other tools, a game folder
with a hand-installed mod loader, entries nobody can remove, and a stand-in file manager."""

from __future__ import annotations

import io
import json
import os
import shutil
import subprocess
import tempfile
import time
import zipfile
from contextlib import contextmanager
from pathlib import Path

import harness


def info_zip(entries: dict[str, bytes | str]) -> bytes:
    """An archive made by Info-ZIP's zip from files laid out on disk (directory entries included)."""
    with tempfile.TemporaryDirectory(prefix="vorlen-infozip-") as folder:
        root = Path(folder) / "content"
        for name, data in entries.items():
            target = root / name
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(data.encode() if isinstance(data, str) else data)
        archive = Path(folder) / "archive.zip"
        subprocess.run(["zip", "-q", "-r", "-X", str(archive), "."], cwd=root, check=True)
        return archive.read_bytes()


def extract_bepinex(folder: Path, enabled: bool = True) -> None:
    """Lays out the stand-in mod loader by hand, as a user who installed it themselves would."""
    with zipfile.ZipFile(io.BytesIO(harness.bepinex_archive())) as archive:
        archive.extractall(folder)
    if not enabled:
        for name in ("winhttp.dll", "doorstop_config.ini"):
            (folder / name).rename(folder / "BepInEx" / name)


def chattr_supported(probe_dir: Path) -> bool:
    probe = probe_dir / ".chattr-probe"
    probe.write_bytes(b"")
    try:
        if subprocess.run(["chattr", "+i", str(probe)], capture_output=True).returncode != 0:
            return False
        subprocess.run(["chattr", "-i", str(probe)], capture_output=True)
        return True
    except FileNotFoundError:
        return False
    finally:
        probe.unlink(missing_ok=True)


@contextmanager
def immutable(path: Path):
    """Makes `path` impossible to change or remove, even for root, for the block."""
    subprocess.run(["chattr", "+i", str(path)], check=True, capture_output=True)
    try:
        yield path
    finally:
        subprocess.run(["chattr", "-i", str(path)], capture_output=True)


# What the program reports for a file that `undeletable` keeps in place.
CANNOT_REMOVE = "Sharing violation." if harness.WINDOWS else "Operation not permitted"


def undeletable_supported(probe_dir: Path) -> bool:
    return harness.WINDOWS or chattr_supported(probe_dir)


@contextmanager
def undeletable(program: harness.Vorlen, path: Path, share_delete: bool = False):
    """Keeps `path` from being removed for the block. Linux: chattr +i (root-proof). Windows:
    another Windows process of the program's prefix holds the file open without sharing, as the
    running game holds its DLLs; with share_delete, a deletion is accepted but stays pending
    (the file still in its folder) until the block ends."""
    if not harness.WINDOWS:
        with immutable(path):
            yield path
        return
    # Not beside the file: an all-or-nothing removal may move its whole folder away.
    marker = program.workdir / f"release-{path.name}"
    command = [harness.wine.wine64(), str(harness.windows_helper("hold_open")),
               program.native(path), harness.native_path(marker)]
    if share_delete:
        command.append("share-delete")
    holder = subprocess.Popen(command, env=dict(os.environ, **program.prefix.env()),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, start_new_session=True)
    try:
        line = holder.stdout.readline()
        if line.strip() != b"held":
            raise AssertionError(f"hold_open could not open {path}: {line!r}")
        yield path
    finally:
        marker.write_bytes(b"")
        holder.stdout.close()
        try:
            holder.wait(30)
        finally:
            if holder.poll() is None:
                os.killpg(holder.pid, 9)
            marker.unlink(missing_ok=True)


def stand_in_file_manager(bin_dir: Path, record: Path) -> dict[str, str]:
    """An `xdg-open` that appends its arguments as one JSON line to `record`; returns the
    environment that puts it first on PATH. For the Windows build every wine prefix already has
    the stand-in explorer.exe (harness.Vorlen), which records where STAND_IN_RECORD says; wine
    hands a URL opened with ShellExecuteW to xdg-open, so that one stays for the browser."""
    env = {"STAND_IN_RECORD": harness.native_path(record)} if harness.WINDOWS else {}
    bin_dir.mkdir(parents=True, exist_ok=True)
    script = bin_dir / "xdg-open"
    script.write_text(
        "#!/usr/bin/env python3\n"
        "import json, sys\n"
        f"with open({str(record)!r}, 'a') as out:\n"
        "    out.write(json.dumps(sys.argv[1:]) + '\\n')\n")
    script.chmod(0o755)
    return {**env, "PATH": f"{bin_dir}:{os.environ.get('PATH', '/usr/bin:/bin')}"}


def recorded_calls(record: Path, expected: int, timeout: float = 10) -> list[list[str]]:
    """The argument lists recorded so far, waiting until at least `expected` are there (the file
    manager is started without waiting for it)."""
    deadline = time.monotonic() + timeout
    while True:
        calls = []
        if record.exists():
            calls = [json.loads(line) for line in record.read_text().splitlines() if line]
            # The Windows stand-in records more than the arguments.
            calls = [call["argv"] if isinstance(call, dict) else call for call in calls]
        if len(calls) >= expected or time.monotonic() > deadline:
            return calls
        time.sleep(0.05)


# What each change kept for Undo (test_undo checks it); the trees here are the game's as it plays.
HISTORY = ".vorlen-history"


def kept_for_undo(relative: str) -> bool:
    return relative == HISTORY or relative.startswith(HISTORY + "/")


VERIFY_MEMBERS = ("file_sums", "installed_from", "installed_sha256")


def as_the_page_sees_it(game: dict) -> dict:
    """A game record of data.json without what only Verify and Repair read, which the state view
    leaves out."""
    game = json.loads(json.dumps(game))
    if isinstance(game.get("bep_in_ex"), dict):
        game["bep_in_ex"].pop("file_sums", None)
    for mod in game.get("mods", {}).values():
        for member in VERIFY_MEMBERS:
            mod.pop(member, None)
    return game


def tree(folder: Path) -> list[str]:
    """Every entry below `folder` as a relative path with "/", directories ending in "/"; the undo
    history's folder left out."""
    if not folder.exists():
        return []
    names = []
    for path in folder.rglob("*"):
        relative = path.relative_to(folder).as_posix()
        if kept_for_undo(relative):
            continue
        names.append(relative + "/" if path.is_dir() and not path.is_symlink() else relative)
    return sorted(names)


def clear_folder(folder: Path) -> None:
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True, exist_ok=True)


def snapshot(folder: Path) -> dict[str, bytes | str]:
    """Every entry below `folder` by relative name with "/": a file's bytes, "<folder>" for a
    folder, "-> <target>" for a link. Equal snapshots mean the same names and the same bytes. The
    undo history's folder is left out."""
    entries: dict[str, bytes | str] = {}
    for path in sorted(folder.rglob("*")):
        name = path.relative_to(folder).as_posix()
        if kept_for_undo(name):
            continue
        if path.is_symlink():
            entries[name] = "-> " + os.readlink(path)
        elif path.is_dir():
            entries[name] = "<folder>"
        else:
            entries[name] = path.read_bytes()
    return entries


def corrupt_entry(archive: bytes, index: int) -> bytes:
    """The zip `archive` (made by zipfile or zip) with the data of its `index`-th entry damaged in
    the middle, so that reading that entry fails (a broken deflate stream or a CRC mismatch) while
    every other entry and the central directory stay whole."""
    import struct
    with zipfile.ZipFile(io.BytesIO(archive)) as reader:
        info = reader.infolist()[index]
    assert info.compress_size >= 4, f"entry {info.filename} is too small to damage"
    out = bytearray(archive)
    name_length, extra_length = struct.unpack_from("<HH", out, info.header_offset + 26)
    start = info.header_offset + 30 + name_length + extra_length
    for at in range(start + info.compress_size // 4, start + info.compress_size * 3 // 4):
        out[at] ^= 0x5A
    return bytes(out)
