"""Wine prefixes for running the Windows build on Linux.

One booted prefix is the template (booting takes seconds, copying it with hard links about
0.03 s); each test gets its own copy, so that the known folders (which SHGetKnownFolderPath takes
from the prefix, never from the environment) and wine's registry belong to that test alone.
wineserver writes a registry file that has more than one link in place, so each copy gets its
own registry files (real copies); anything a test puts into its copy must be written as a new
file (`put_file`), never into an existing one, or it would change the template through the link.

Wine's own processes (wineserver and its services) leave the test's process group, so a prefix
is ended with `wineserver -k` before it is removed.
"""

from __future__ import annotations

import base64
import contextlib
import fcntl
import hashlib
import os
import pwd
import shutil
import struct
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


def ca_folder() -> Path:
    """Where the test CA of Windows mode lives: one for every test, trusted by the template."""
    return template_dir().parent / "wine-test-ca"


@contextlib.contextmanager
def template_lock():
    template = template_dir()
    template.parent.mkdir(parents=True, exist_ok=True)
    with open(str(template) + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield template


def _der(pem: Path) -> bytes:
    text = pem.read_text()
    body = text.split("-----BEGIN CERTIFICATE-----")[1].split("-----END CERTIFICATE-----")[0]
    return base64.b64decode("".join(body.split()))


def _trust(template: Path, env: dict[str, str], pem: Path) -> str:
    """Puts the certificate into the prefix's machine-wide Root store (a registry key named by
    its SHA-1 thumbprint, holding the serialized certificate property) and returns the
    thumbprint. Wine's Schannel does not take a CA file as the only trusted root, as Windows
    does for curl's CURLOPT_CAINFO, so the tests' CA must be in the store too."""
    der = _der(pem)
    thumbprint = hashlib.sha1(der).hexdigest().upper()
    blob = struct.pack("<III", 32, 1, len(der)) + der  # CERT_CERT_PROP_ID, flags, length
    key = "HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\" + thumbprint
    subprocess.run([wine64(), "reg", "add", key, "/v", "Blob", "/t", "REG_BINARY",
                    "/d", blob.hex().upper(), "/f"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300, check=True)
    subprocess.run([wineserver(), "-w"], env=env, timeout=300, check=True)
    return thumbprint


def ensure_template() -> Path:
    """The booted template prefix, booted once (parallel tests wait for the first one), trusting
    the test CA when there is one."""
    with template_lock() as template:
        marker = template / ".vorlen-booted"
        ca = ca_folder() / "ca.pem"
        wanted = hashlib.sha1(_der(ca)).hexdigest().upper() if ca.exists() else ""
        if marker.exists() and marker.read_text() == wanted:
            return template
        env = dict(os.environ, WINEPREFIX=str(template), **base_env())
        env.pop("DISPLAY", None)
        if not marker.exists():
            shutil.rmtree(template, ignore_errors=True)
            subprocess.run([wine64(), "wineboot", "--init"], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300,
                           check=True)
            subprocess.run([wineserver(), "-w"], env=env, timeout=300, check=True)
        if ca.exists():
            _trust(template, env, ca)
        marker.write_text(wanted)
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
            for registry in path.glob("*.reg"):
                data = registry.read_bytes()
                registry.unlink()
                registry.write_bytes(data)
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

    def use_user_folder(self, name: str) -> None:
        """Points the known folders and the temporary folder at C:\\users\\<name> (a user name
        with letters outside ASCII, say), as Windows has them for such a user."""
        profile = "C:\\users\\" + name
        values = {
            r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders": {
                "AppData": profile + r"\AppData\Roaming", "Local AppData": profile + r"\AppData\Local"},
            r"HKCU\Environment": {"TEMP": profile + r"\Temp", "TMP": profile + r"\Temp"},
        }
        env = dict(os.environ, LANG="C.UTF-8", **self.env())
        for key, entries in values.items():
            for value, data in entries.items():
                subprocess.run([wine64(), "reg", "add", key, "/v", value, "/t", "REG_EXPAND_SZ",
                                "/d", data, "/f"], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120,
                               check=True)
        self.kill()
        self.user = name
        for folder in (self.roaming, self.local, self.profile / "Temp"):
            folder.mkdir(parents=True, exist_ok=True)

    def set_registry(self, key: str, values: dict[str, str]) -> None:
        """Sets text values of `key` (made when missing); the name "" is the key's default value.
        Seen at once by the prefix's running programs."""
        env = dict(os.environ, LANG="C.UTF-8", **self.env())
        for value, data in values.items():
            name = ["/ve"] if value == "" else ["/v", value]
            subprocess.run([wine64(), "reg", "add", key, *name, "/t", "REG_SZ", "/d", data, "/f"],
                           env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=120, check=True)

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


def main(argv: list[str]) -> int:
    """For the browser tests (JavaScript): `prefix DIR` makes a prefix at DIR and prints its
    environment, known folders and default Steam library as JSON; `kill DIR` ends its processes."""
    import json
    import sys

    if len(argv) == 2 and argv[0] in ("prefix", "kill"):
        prefix = Prefix(Path(argv[1]))
        if argv[0] == "kill":
            prefix.kill()
            return 0
        print(json.dumps({
            "env": prefix.env(), "wine64": wine64(),
            "roaming": str(prefix.roaming), "local": str(prefix.local),
            "steam_common": str(prefix.drive_c / "Program Files (x86)" / "Steam" / "steamapps" / "common"),
        }))
        return 0
    print(main.__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    import sys
    sys.exit(main(sys.argv[1:]))
