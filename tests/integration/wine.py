"""Wine prefixes for running the Windows build on Linux.

One booted prefix is the template (booting takes seconds, copying it with hard links about
0.03 s); each test gets its own copy, so that the known folders (which SHGetKnownFolderPath takes
from the prefix, never from the environment) and wine's registry belong to that test alone. Wine
replaces the registry files by renaming new ones over them, so the template's files are never
written through the links; anything a test puts into its copy must be written as a new file
(`put_file`), never into an existing one.

Wine's own processes (wineserver and its services) leave the test's process group, so a prefix
is ended with `wineserver -k` before it is removed.
"""

from __future__ import annotations

import fcntl
import os
import pwd
import shutil
import subprocess
from pathlib import Path, PureWindowsPath

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent


def _wine_dir() -> Path:
    found = shutil.which("wine64")
    if found:
        return Path(found).resolve().parent
    return Path("/usr/lib/wine")


def wine64() -> str:
    return str(_wine_dir() / "wine64")


def wineserver() -> str:
    for name in ("wineserver64", "wineserver"):
        candidate = _wine_dir() / name
        if candidate.exists():
            return str(candidate)
    return shutil.which("wineserver") or "wineserver"


def available() -> bool:
    return Path(wine64()).exists()


def base_env() -> dict[str, str]:
    """What every wine process gets: no debug chatter, no offer to install Mono or Gecko."""
    return {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml=", "WINEARCH": "win64"}


def to_windows(path: Path | str) -> str:
    """A Linux path as the Windows build sees it: wine's Z: drive is the root folder."""
    return "Z:" + str(Path(path).absolute()).replace("/", "\\")


def template_dir() -> Path:
    configured = os.environ.get("VORLEN_WINE_TEMPLATE")
    if configured:
        return Path(configured)
    return ROOT / "build" / "wine-template"


def ensure_template() -> Path:
    """The booted template prefix, booted once (parallel tests wait for the first one)."""
    template = template_dir()
    template.parent.mkdir(parents=True, exist_ok=True)
    with open(str(template) + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if (template / ".vorlen-booted").exists():
            return template
        shutil.rmtree(template, ignore_errors=True)
        env = dict(os.environ, WINEPREFIX=str(template), **base_env())
        env.pop("DISPLAY", None)
        subprocess.run([wine64(), "wineboot", "--init"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300,
                       check=True)
        subprocess.run([wineserver(), "-w"], env=env, timeout=300, check=True)
        (template / ".vorlen-booted").touch()
        return template


class Prefix:
    """A test's own copy of the template prefix."""

    def __init__(self, path: Path):
        self.path = path
        if not (path / "system.reg").exists():
            template = ensure_template()
            shutil.rmtree(path, ignore_errors=True)
            path.parent.mkdir(parents=True, exist_ok=True)
            subprocess.run(["cp", "-al", str(template), str(path)], check=True)
        self.user = pwd.getpwuid(os.getuid()).pw_name

    def env(self) -> dict[str, str]:
        return {"WINEPREFIX": str(self.path), **base_env()}

    @property
    def drive_c(self) -> Path:
        return self.path / "drive_c"

    @property
    def profile(self) -> Path:
        return self.drive_c / "users" / self.user

    @property
    def roaming(self) -> Path:
        return self.profile / "AppData" / "Roaming"

    @property
    def local(self) -> Path:
        return self.profile / "AppData" / "Local"

    def from_windows(self, text: str) -> Path:
        """The Linux path of a Windows path inside this prefix (C:) or on Z:."""
        windows = PureWindowsPath(text)
        drive = windows.drive.upper()
        rest = Path(*windows.parts[1:]) if len(windows.parts) > 1 else Path()
        if drive == "C:":
            return self.drive_c / rest
        if drive == "Z:":
            return Path("/") / rest
        raise ValueError(f"not a path of this prefix: {text}")

    def put_file(self, relative: str, data: bytes) -> Path:
        """Writes a file into the prefix as a new file, never through a link into the template."""
        target = self.path / relative
        target.parent.mkdir(parents=True, exist_ok=True)
        target.unlink(missing_ok=True)
        target.write_bytes(data)
        return target

    def kill(self) -> None:
        """Ends every process of this prefix, wineserver included."""
        subprocess.run([wineserver(), "-k"], env=dict(os.environ, **self.env()),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    def remove(self) -> None:
        self.kill()
        shutil.rmtree(self.path, ignore_errors=True)
