"""Drives the real vorlen executable against a local HTTPS metadata repository.

Everything here uses the Python standard library only. The pieces:
- TestCA: a CA and a server certificate for 127.0.0.1/localhost, made with the openssl CLI.
- SigningKey: a minisign key pair made at test time; every process trusts the shared one for
  updates (VORLEN_UPDATE_PUBLIC_KEY), and Repo.put_signed serves a release with its .minisig.
- Repo: a static HTTPS server on 127.0.0.1 (port 0) serving a folder, with optional special
  routes (errors, redirects, bodies that break off) and a log of requested paths.
- Fixture helpers: meta.json and per-game documents, mod records, zips made with zipfile.
- Vorlen: one vorlen process with temporary known folders, headless dialogs, the port read from
  its "Started server on localhost:<port>" line, and HTTP helpers that talk to it like the page.
- VorlenTestCase: a unittest base class that owns a temp folder, a Repo and every process it
  starts, and cleans all of them up.

Windows mode: when VORLEN_EXE names a .exe (or VORLEN_WINE=1), each Vorlen runs it with wine64
in a wine prefix of its own (wine.py), where its known folders are; paths handed to it and read
from it are Windows paths (native_path), `os` is "windows", and the repository is addressed as
localhost (curl's Schannel backend never matches an IP address in a certificate).

Command line (for the demo and the browser tests):
  python3 harness.py serve DIR       serve DIR over HTTPS, print {"url":..., "ca":...} and wait
  python3 harness.py demo WORKDIR    build a demo repository and game folder in WORKDIR, serve it,
                                     print the environment for vorlen as JSON and wait
"""

from __future__ import annotations

import http.client
import http.server
import io
import json
import os
import re
import select
import shutil
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import zipfile
from pathlib import Path
from typing import Callable, Iterable

import wine

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent

META_PATH = "/vorlen-mods/meta/master/meta.json"
GAMES_PATH = "/vorlen-mods/meta/master/games/"
BEPINEX_PATH = "/BepInEx/BepInEx/releases/download/v5.4.4/BepInEx_x64_5.4.4.0.zip"
GAME_ID = "Desperados3"
GAME_NAME = "Desperados III"

# The log lines that end a metadata fetch.
METADATA_ENDS = ("Metadata loaded", "Failed to get metadata: ", "Failed to parse metadata: ")

START_TIMEOUT = float(os.environ.get("VORLEN_TEST_START_TIMEOUT", "60"))


def vorlen_exe() -> Path:
    exe = os.environ.get("VORLEN_EXE")
    if exe:
        return Path(exe)
    return ROOT / "build" / "debug" / "src" / "vorlen"


WINDOWS = vorlen_exe().suffix.lower() == ".exe" or os.environ.get("VORLEN_WINE") == "1"
OS_NAME = "windows" if WINDOWS else "linux"
REPO_HOST = "localhost" if WINDOWS else "127.0.0.1"


def native_path(path: Path | str) -> str:
    """A path as the program under test writes and reads it."""
    return wine.to_windows(path) if WINDOWS else str(path)


def windows_helper(name: str) -> Path:
    """One of the tiny Windows programs of tests/windows (a stand-in, the file holder)."""
    configured = os.environ.get("VORLEN_WINDOWS_" + name.upper())
    if configured:
        return Path(configured)
    return ROOT / "build" / "mingw" / "tests" / "windows" / f"{name}.exe"


def skip_on_windows(reason: str):
    """Marks a test that cannot apply to the Windows build under wine; `reason` says why."""
    return unittest.skipIf(WINDOWS, f"not under wine: {reason}")


# --------------------------------------------------------------------------------------------
# Certificates


class TestCA:
    """A throw-away CA and a server certificate for 127.0.0.1 and localhost."""

    def __init__(self, folder: Path):
        folder.mkdir(parents=True, exist_ok=True)
        self.folder = folder
        self.ca_cert = folder / "ca.pem"
        self.ca_key = folder / "ca.key"
        self.cert = folder / "server.pem"
        self.key = folder / "server.key"
        if not self.cert.exists():
            self._make()

    def _openssl(self, *args: str) -> None:
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=self.folder)

    def _make(self) -> None:
        self._openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                      "-nodes", "-keyout", str(self.ca_key), "-out", str(self.ca_cert),
                      "-days", "30", "-subj", "/CN=vorlen test CA",
                      "-addext", "basicConstraints=critical,CA:TRUE",
                      "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        csr = self.folder / "server.csr"
        self._openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                      "-keyout", str(self.key), "-out", str(csr), "-subj", "/CN=127.0.0.1")
        ext = self.folder / "server.ext"
        ext.write_text("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                       "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
        self._openssl("x509", "-req", "-in", str(csr), "-CA", str(self.ca_cert), "-CAkey",
                      str(self.ca_key), "-CAcreateserial", "-out", str(self.cert), "-days", "30",
                      "-extfile", str(ext))

    def server_context(self) -> ssl.SSLContext:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.cert, self.key)
        return context

    def client_context(self) -> ssl.SSLContext:
        return ssl.create_default_context(cafile=str(self.ca_cert))


_shared_ca: TestCA | None = None
_shared_ca_lock = threading.Lock()


def shared_ca() -> TestCA:
    """One CA per test process (making keys is the slow part)."""
    global _shared_ca
    with _shared_ca_lock:
        if _shared_ca is None and WINDOWS:
            # One CA for every test, kept beside the wine template that trusts it.
            with wine.template_lock():
                folder = wine.ca_folder()
                if (folder / "ca.pem").exists() and time.time() - (folder / "ca.pem").stat().st_mtime > 14 * 86400:
                    shutil.rmtree(folder)
                _shared_ca = TestCA(folder)
            wine.ensure_template()
        if _shared_ca is None:
            folder = Path(tempfile.mkdtemp(prefix="vorlen-ca-"))
            _shared_ca = TestCA(folder)
        return _shared_ca


# --------------------------------------------------------------------------------------------
# Release signatures


class SigningKey:
    """A minisign key pair without a password (minisign -G -W); `public` is the base64 line, as
    VORLEN_UPDATE_PUBLIC_KEY takes it."""

    def __init__(self, folder: Path):
        folder.mkdir(parents=True, exist_ok=True)
        self.public_file = folder / "minisign.pub"
        self.secret_file = folder / "minisign.key"
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", str(self.public_file),
                        "-s", str(self.secret_file)],
                       check=True, capture_output=True, stdin=subprocess.DEVNULL)
        comment, self.public = self.public_file.read_text().splitlines()[:2]
        # As minisign prints it: "untrusted comment: minisign public key <ID>".
        self.key_id = comment.rsplit(" ", 1)[1]

    def sign(self, file: Path, comment: str) -> bytes:
        """Signs `file` with minisign -S and any trusted comment; returns the .minisig's text."""
        signature = Path(str(file) + ".minisig")
        subprocess.run(["minisign", "-S", "-s", str(self.secret_file), "-m", str(file),
                        "-x", str(signature), "-t", comment],
                       check=True, capture_output=True, stdin=subprocess.DEVNULL)
        return signature.read_bytes()

    def sign_release(self, file: Path, version: str, os_name: str = OS_NAME) -> bytes:
        """Signs `file` as a maintainer signs a release (scripts/sign-release.sh)."""
        environment = {k: v for k, v in os.environ.items()
                       if k not in ("VORLEN_SIGNING_KEY", "VORLEN_UPDATE_PUBLIC_KEY")}
        subprocess.run(["bash", str(ROOT / "scripts" / "sign-release.sh"), "-s", str(self.secret_file),
                        str(file), version, os_name],
                       check=True, capture_output=True, stdin=subprocess.DEVNULL, env=environment)
        return Path(str(file) + ".minisig").read_bytes()


_shared_key: SigningKey | None = None
_shared_key_lock = threading.Lock()


def shared_signing_key() -> SigningKey:
    """The key that every vorlen process of this test process trusts for updates."""
    global _shared_key
    with _shared_key_lock:
        if _shared_key is None:
            _shared_key = SigningKey(Path(tempfile.mkdtemp(prefix="vorlen-key-")))
        return _shared_key


# --------------------------------------------------------------------------------------------
# The HTTPS repository

Route = Callable[[http.server.BaseHTTPRequestHandler], None]


class Repo:
    """A static HTTPS server on 127.0.0.1 serving `root`, with special routes by path."""

    def __init__(self, root: Path, ca: TestCA | None = None):
        self.root = root
        self.root.mkdir(parents=True, exist_ok=True)
        self.ca = ca or shared_ca()
        self.routes: dict[str, Route] = {}
        self.requests: list[str] = []
        self._lock = threading.Lock()
        self._server: socketserver.ThreadingTCPServer | None = None
        self._thread: threading.Thread | None = None
        self.port = 0

    # Content ---------------------------------------------------------------------------

    def put(self, path: str, data: bytes | str) -> None:
        target = self.root / path.lstrip("/")
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data.encode() if isinstance(data, str) else data)

    def put_signed(self, path: str, data: bytes | str, key: SigningKey | None = None,
                   version: str = "0.2.0", comment: str | None = None) -> None:
        """Serves `data` at `path` and its minisign signature at `path`.minisig: signed as the
        release of `version` for this OS, or with `comment` as its trusted comment."""
        self.put(path, data)
        file = self.root / path.lstrip("/")
        if comment is None:
            (key or shared_signing_key()).sign_release(file, version)
        else:
            (key or shared_signing_key()).sign(file, comment)

    def put_json(self, path: str, value) -> None:
        self.put(path, json.dumps(value))

    def put_meta(self, meta: dict) -> None:
        self.put_json(META_PATH, meta)

    def put_game_mods(self, mods: list[dict], game_id: str = GAME_ID) -> None:
        self.put_json(GAMES_PATH + game_id + ".json", {"mods": mods})

    def route(self, path: str, handler: Route) -> None:
        self.routes[path] = handler

    def requested(self, path: str) -> int:
        """How often `path` was requested."""
        with self._lock:
            return self.requests.count(path)

    # Lifecycle -------------------------------------------------------------------------

    @property
    def url(self) -> str:
        return f"https://{REPO_HOST}:{self.port}"

    def start(self, port: int = 0) -> "Repo":
        repo = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):  # keep test output quiet
                pass

            def do_GET(self):
                path = self.path.split("?", 1)[0]
                with repo._lock:
                    repo.requests.append(path)
                route = repo.routes.get(path)
                if route:
                    route(self)
                    return
                file = repo.root / path.lstrip("/")
                try:
                    inside = file.resolve().is_relative_to(repo.root.resolve())
                except OSError:
                    inside = False
                if not inside or not file.is_file():
                    send_bytes(self, b"<html><body>404: Not Found</body></html>", 404,
                               "text/html")
                    return
                send_bytes(self, file.read_bytes(), 200, "application/octet-stream")

        class Server(socketserver.ThreadingTCPServer):
            daemon_threads = True
            allow_reuse_address = True

            def get_request(self):
                sock, addr = super().get_request()
                # The handshake happens in the handler thread, so a client that never speaks
                # TLS cannot hold up the others.
                return context.wrap_socket(sock, server_side=True,
                                           do_handshake_on_connect=False), addr

            def handle_error(self, request, client_address):
                pass  # clients that hang up or refuse the certificate are part of the tests

        context = self.ca.server_context()
        self._server = Server(("127.0.0.1", port), Handler)
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()
        return self

    def stop(self) -> None:
        if self._server:
            self._server.shutdown()
            self._server.server_close()
            self._server = None


def send_bytes(handler: http.server.BaseHTTPRequestHandler, body: bytes, status: int = 200,
               content_type: str = "application/octet-stream") -> None:
    handler.send_response(status)
    handler.send_header("Content-Type", content_type)
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body)


def redirect_to(location: str, status: int = 302) -> Route:
    def route(handler):
        handler.send_response(status)
        handler.send_header("Location", location)
        handler.send_header("Content-Length", "0")
        handler.end_headers()
    return route


def status_route(status: int, body: bytes = b"error page") -> Route:
    return lambda handler: send_bytes(handler, body, status, "text/html")


def _send_part(handler: http.server.BaseHTTPRequestHandler, body: bytes,
               claimed_length: int | None) -> None:
    """Answers 200 announcing more bytes than `body`, and sends `body`."""
    handler.send_response(200)
    handler.send_header("Content-Length", str(claimed_length or len(body) * 2 + 100))
    handler.end_headers()
    handler.wfile.write(body)
    handler.wfile.flush()
    handler.close_connection = True


def broken_body(body: bytes, claimed_length: int | None = None) -> Route:
    """Announces more bytes than it sends, then hangs up."""
    def route(handler):
        _send_part(handler, body, claimed_length)
        try:
            handler.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
    return route


def wait_for_hangup(handler, seconds: float) -> bool:
    """Keeps the connection open, sending nothing, until the client hangs up (True) or `seconds`
    have passed (False)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        readable, _, _ = select.select([handler.connection], [], [], 0.2)
        if not readable:
            continue
        try:
            if not handler.connection.recv(4096):
                return True
        except (OSError, ssl.SSLError):
            return True
    return False


def stalled_body(body: bytes, claimed_length: int | None = None, seconds: float = 60) -> Route:
    """Announces more bytes than it sends, sends `body`, then sends nothing more while keeping the
    connection open (a host that stalls), until the client hangs up or `seconds` have passed."""
    def route(handler):
        _send_part(handler, body, claimed_length)
        wait_for_hangup(handler, seconds)
    return route


class SilentServer:
    """Accepts TCP connections on 127.0.0.1 and never answers (a host that hangs)."""

    def __init__(self):
        self._sock = socket.socket()
        self._sock.bind(("127.0.0.1", 0))
        self._sock.listen(64)
        self.port = self._sock.getsockname()[1]
        self._conns: list[socket.socket] = []
        self._stop = False
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    @property
    def url(self) -> str:
        return f"https://{REPO_HOST}:{self.port}"

    def _accept(self):
        self._sock.settimeout(0.2)
        while not self._stop:
            try:
                conn, _ = self._sock.accept()
                self._conns.append(conn)
            except OSError:
                continue

    def stop(self):
        self._stop = True
        for conn in self._conns:
            conn.close()
        self._sock.close()


def closed_port() -> int:
    """A loopback port that nothing listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_file(path: Path, timeout: float = 30) -> None:
    """Waits until a helper has written `path` whole: its last line ends in a newline."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if path.exists() and path.read_text().endswith("\n"):
            return
        time.sleep(0.05)
    raise AssertionError(f"{path} was not written within {timeout} s")


# --------------------------------------------------------------------------------------------
# Fixtures


def game_record(recommended: Iterable[str] = (), name: str = GAME_NAME) -> dict:
    return {"id": GAME_ID, "name": name, "appid": "610370", "recommended_mods": list(recommended)}


def mod_record(mod_id: str, download: str, version: str = "1.0.0", name: str | None = None,
               **members) -> dict:
    record = {"id": mod_id, "name": name or mod_id, "download": download, "version": version}
    record.update(members)
    return record


def meta_document(version: str = "0.1.0", games: list[dict] | None = None,
                  mods: list[dict] | None = None, messages: list[dict] | None = None,
                  downloads: dict | None = None) -> dict:
    return {
        "version": version,
        "games": [game_record()] if games is None else games,
        "mods": mods or [],
        "downloads": {} if downloads is None else downloads,
        "messages": messages or [],
    }


def make_zip(path: Path, entries: dict[str, bytes | str | None],
             method: int = zipfile.ZIP_DEFLATED) -> Path:
    """A zip made by Python's zipfile; a None value makes a directory entry."""
    path.parent.mkdir(parents=True, exist_ok=True)
    with zipfile.ZipFile(path, "w", compression=method) as archive:
        for name, data in entries.items():
            if data is None:
                archive.writestr(zipfile.ZipInfo(name if name.endswith("/") else name + "/"), b"")
            else:
                archive.writestr(name, data.encode() if isinstance(data, str) else data)
    return path


def zip_bytes(entries: dict[str, bytes | str | None], method: int = zipfile.ZIP_DEFLATED) -> bytes:
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression=method) as archive:
        for name, data in entries.items():
            if data is None:
                archive.writestr(zipfile.ZipInfo(name if name.endswith("/") else name + "/"), b"")
            else:
                archive.writestr(name, data.encode() if isinstance(data, str) else data)
    return buffer.getvalue()


BEPINEX_CORE = b"stand-in BepInEx core " + bytes(range(256)) * 16

BEPINEX_ENTRIES: dict[str, bytes | str | None] = {
    "winhttp.dll": b"stand-in winhttp" + bytes(range(64)),
    "doorstop_config.ini": "[UnityDoorstop]\nenabled=true\ntargetAssembly=BepInEx\\core\\BepInEx.Preloader.dll\n",
    "changelog.txt": "BepInEx 5.4.4 stand-in\n",
    "BepInEx/": None,
    "BepInEx/core/": None,
    "BepInEx/core/BepInEx.dll": BEPINEX_CORE,
    "BepInEx/core/BepInEx.Preloader.dll": b"stand-in preloader",
    "BepInEx/core/0Harmony.dll": b"stand-in harmony",
}


def bepinex_archive() -> bytes:
    """A stand-in for the mod loader release with its real layout."""
    return zip_bytes(BEPINEX_ENTRIES)


GAME_EXE = "Desperados III.exe"


def game_executable(folder: Path) -> Path:
    """Puts a stand-in of the game's executable into `folder`, which makes it the game folder."""
    exe = folder / GAME_EXE
    if not exe.exists():
        exe.write_bytes(b"stand-in game executable")
    return exe


def blake2s_hex(data: bytes) -> str:
    import hashlib
    return hashlib.blake2s(data, digest_size=32).hexdigest()


# --------------------------------------------------------------------------------------------
# The program


class Response:
    def __init__(self, status: int, headers: dict[str, str], body: bytes):
        self.status = status
        self.headers = headers
        self.body = body

    @property
    def text(self) -> str:
        return self.body.decode("utf-8", errors="replace")

    def json(self):
        return json.loads(self.body)

    def __repr__(self):
        return f"Response({self.status}, {self.headers.get('content-type')!r}, {self.body[:200]!r})"


class Vorlen:
    """One vorlen process with its own known folders and headless dialogs."""

    def __init__(self, workdir: Path, repo: Repo | None = None, args: Iterable[str] = ("--ui", "none"),
                 env: dict[str, str] | None = None, exe: Path | None = None,
                 meta_host: str | None = None, bepinex_host: str | None = None,
                 answers: Iterable[str] | None = None, cwd: Path | None = None,
                 wrapper: Iterable[str] = ()):
        self.workdir = workdir
        self.workdir.mkdir(parents=True, exist_ok=True)
        self.exe = Path(exe) if exe else vorlen_exe()
        self.args = list(args)
        # A command that runs vorlen in its place, such as ["prlimit", "--fsize=N", "--"].
        self.wrapper = list(wrapper)
        self.home = workdir / "home"
        self.prefix: wine.Prefix | None = None
        if WINDOWS:
            # The known folders live in the prefix; the XDG variables below change nothing.
            self.prefix = wine.Prefix(workdir / "wine")
            # The prefix's registry names C:\\windows as WINDIR, whatever the environment says,
            # so the file manager stand-in takes explorer.exe's place there (it records only
            # when STAND_IN_RECORD is set, and never opens a window).
            self.prefix.put_file("drive_c/windows/explorer.exe", windows_helper("stand_in").read_bytes())
            self.config_home = self.prefix.roaming
            self.data_home = self.cache_home = self.prefix.local
        else:
            self.config_home = self.home / ".config"
            self.data_home = self.home / ".local" / "share"
            self.cache_home = self.home / ".cache"
        for folder in (self.home, self.config_home, self.data_home, self.cache_home):
            folder.mkdir(parents=True, exist_ok=True)
        # The user's own runtime folder (XDG_RUNTIME_DIR), private as the system makes it; under
        # wine the user's temporary folder takes its place.
        self.runtime_dir = self.prefix.profile / "Temp" if self.prefix else workdir / "runtime"
        self.runtime_dir.mkdir(mode=0o700, parents=True, exist_ok=True)
        self.dialog_log = workdir / "dialogs.jsonl"
        self.answers_file = workdir / "answers.txt"
        self.cwd = cwd or workdir
        if answers is not None:
            self.set_answers(answers)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.config_home),
            "XDG_DATA_HOME": str(self.data_home),
            "XDG_CACHE_HOME": str(self.cache_home),
            "XDG_RUNTIME_DIR": str(self.runtime_dir),
            "VORLEN_DIALOG_LOG": native_path(self.dialog_log),
            "VORLEN_DIALOG_ANSWERS": native_path(self.answers_file),
            "VORLEN_UPDATE_PUBLIC_KEY": shared_signing_key().public,
            "LANG": "C.UTF-8",
        }
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                self.env[name] = os.environ[name]
        if repo is not None:
            # Wine's crypt32 ignores the exclusive root that curl's Schannel backend makes of
            # CURLOPT_CAINFO (the chain then never reaches a trusted root), so under wine the
            # test CA is trusted through the prefix's Root store instead (wine.ensure_template).
            if not WINDOWS:
                self.env["SSL_CERT_FILE"] = str(repo.ca.ca_cert)
            self.env["VORLEN_META_HOST"] = meta_host or repo.url
            self.env["VORLEN_BEPINEX_HOST"] = bepinex_host or repo.url
        else:
            if meta_host:
                self.env["VORLEN_META_HOST"] = meta_host
            if bepinex_host:
                self.env["VORLEN_BEPINEX_HOST"] = bepinex_host
        if self.prefix:
            self.env.update(self.prefix.env())
        if env:
            for key, value in env.items():
                if value is None:
                    self.env.pop(key, None)
                else:
                    self.env[key] = value
        self.process: subprocess.Popen | None = None
        self.port: int | None = None
        self._stdout: list[str] = []
        self._stderr: list[str] = []
        self._port_seen = threading.Event()
        self._readers: list[threading.Thread] = []
        self._secret: tuple[int | None, str] | None = None

    # Folders and files -----------------------------------------------------------------

    def native(self, path: Path | str) -> str:
        """A path as this program writes it: inside its wine prefix on C:, elsewhere on Z:."""
        if self.prefix:
            try:
                relative = Path(path).absolute().relative_to(self.prefix.drive_c)
            except ValueError:
                return native_path(path)
            return "C:\\" + str(relative).replace("/", "\\")
        return str(path)

    @property
    def data_dir(self) -> Path:
        return self.data_home / "vorlen"

    @property
    def config_dir(self) -> Path:
        return self.config_home / "vorlen"

    @property
    def cache_dir(self) -> Path:
        return self.cache_home / "vorlen" / "cache"

    @property
    def data_file(self) -> Path:
        return self.data_dir / "data.json"

    @property
    def backup_file(self) -> Path:
        return self.data_dir / "data.json.bkp"

    @property
    def config_file(self) -> Path:
        return self.config_dir / "config.json"

    @property
    def log_file(self) -> Path:
        return self.data_dir / "vorlen.log"

    @property
    def steam_library(self) -> Path:
        if self.prefix:
            return self.prefix.drive_c / "Program Files (x86)" / "Steam" / "steamapps" / "common"
        return self.data_home / "Steam" / "steamapps" / "common"

    def read_state(self) -> dict:
        return json.loads(self.data_file.read_text())

    def write_state(self, state: dict | str) -> None:
        self.data_dir.mkdir(parents=True, exist_ok=True)
        self.data_file.write_text(state if isinstance(state, str) else json.dumps(state))

    def write_config(self, config: dict | str) -> None:
        self.config_dir.mkdir(parents=True, exist_ok=True)
        self.config_file.write_text(config if isinstance(config, str) else json.dumps(config))

    def set_answers(self, answers: Iterable[str]) -> None:
        self.answers_file.write_text("".join(a + "\n" for a in answers))

    def dialogs(self) -> list[dict]:
        if not self.dialog_log.exists():
            return []
        return [json.loads(line) for line in self.dialog_log.read_text().splitlines() if line]

    def wait_for_dialogs(self, count: int = 1, timeout: float = 30) -> list[dict]:
        """Waits until at least `count` dialogs were recorded (a box follows its log line)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            dialogs = self.dialogs()
            if len(dialogs) >= count:
                return dialogs
            time.sleep(0.05)
        raise AssertionError(f"fewer than {count} dialogs within {timeout} s\n{self.output()}")

    def messages(self) -> list[dict]:
        """The message boxes shown so far (no folder choosers)."""
        return [d for d in self.dialogs() if d["kind"] == "message"]

    def log_text(self) -> str:
        return self.log_file.read_text(errors="replace") if self.log_file.exists() else ""

    def log_messages(self) -> list[str]:
        """The log's messages without time and level (first line of each record), including
        every line the program wrote before this call."""
        self._drain()
        return [m.group(2) for m in re.finditer(r"^\d\d:\d\d:\d\d \[(INFO|WARN|ERROR)\] (.*)$",
                                                  self.stdout + self.stderr, re.M)]

    def _drain(self, timeout: float = 5) -> None:
        """Waits until the reader threads have taken everything already in the pipes: a line
        logged before an answer is in the pipe by then, but maybe not yet read."""
        if not self.process:
            return
        streams = [s for s in (self.process.stdout, self.process.stderr) if not s.closed]
        deadline = time.monotonic() + timeout
        while streams and time.monotonic() < deadline:
            try:
                pending, _, _ = select.select(streams, [], [], 0)
            except (OSError, ValueError):  # closed by its reader meanwhile
                break
            if not pending:
                break
            time.sleep(0.01)
        time.sleep(0.02)  # lines already buffered by a reader are appended at once

    @property
    def stdout(self) -> str:
        return "".join(self._stdout)

    @property
    def stderr(self) -> str:
        return "".join(self._stderr)

    def output(self) -> str:
        return f"--- stdout\n{self.stdout}\n--- stderr\n{self.stderr}"

    # Process ---------------------------------------------------------------------------

    def command(self) -> list[str]:
        """The command line that starts the program (through wine64 in Windows mode)."""
        program = [wine.wine64(), str(self.exe)] if self.prefix else [str(self.exe)]
        return [*self.wrapper, *program, *self.args]

    def start(self, wait_for_port: bool = True, timeout: float = START_TIMEOUT,
              wait_for_metadata: bool = True) -> "Vorlen":
        self._spawn()
        if wait_for_port:
            try:
                self.wait_for_port(timeout)
            except AssertionError:
                if not self._wine_never_ran_it():
                    raise
                # Seen once in hundreds of loaded runs: wine64 ends with 1 before the program's
                # first instruction, with nothing printed and no log begun. A second try tells
                # that apart from anything the program did.
                print(f"wine did not start {self.exe.name} (exit 1, no output, no log); starting it again",
                      file=sys.stderr)
                self.prefix.kill()
                self._spawn()
                self.wait_for_port(timeout)
            if wait_for_metadata:
                self.wait_for_metadata(1, timeout)
        return self

    def _wine_never_ran_it(self) -> bool:
        return (self.prefix is not None and self.process.returncode == 1 and not self.stdout
                and not self.stderr and not self.log_file.exists())

    def _spawn(self) -> None:
        self._port_seen.clear()
        self.process = subprocess.Popen(
            self.command(), env=self.env, cwd=self.cwd,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            start_new_session=True)
        for stream, sink in ((self.process.stdout, self._stdout), (self.process.stderr, self._stderr)):
            reader = threading.Thread(target=self._read, args=(stream, sink), daemon=True)
            reader.start()
            self._readers.append(reader)

    def wait_for_metadata(self, count: int = 1, timeout: float = START_TIMEOUT) -> list[str]:
        """Waits until `count` metadata fetches of this run have ended (the fetch at start runs
        in the background; its line comes after the notices and the update question it brought),
        or the process has ended. Returns the lines that ended them."""
        deadline = time.monotonic() + timeout
        while True:
            ended = [m for m in self.log_messages() if m.startswith(METADATA_ENDS)]
            if len(ended) >= count or not self.alive():
                return ended
            if time.monotonic() > deadline:
                raise AssertionError(f"{count} metadata fetches did not end within {timeout} s\n"
                                     f"{self.output()}")
            time.sleep(0.05)

    def _read(self, stream, sink: list[str]) -> None:
        for raw in iter(stream.readline, b""):
            line = raw.decode("utf-8", errors="replace").replace("\r", "")
            sink.append(line)
            match = re.search(r"Started server on localhost:(\d+)", line)
            if match:
                self.port = int(match.group(1))
                self._port_seen.set()
        stream.close()

    def wait_for_port(self, timeout: float = START_TIMEOUT) -> int:
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self._port_seen.wait(0.05):
                return self.port
            if self.process.poll() is not None:
                self._join_readers()
                if self._port_seen.is_set():
                    return self.port
                raise AssertionError(
                    f"vorlen exited with {self.process.returncode} before serving\n{self.output()}")
        raise AssertionError(f"vorlen did not start within {timeout} s\n{self.output()}")

    def wait_for_output(self, text: str, timeout: float = 30) -> None:
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.stdout or text in self.stderr:
                return
            time.sleep(0.05)
        raise AssertionError(f"{text!r} did not appear within {timeout} s\n{self.output()}")

    def wait_for_log_messages(self, prefix: str, count: int, timeout: float = 30) -> list[str]:
        """The log messages starting with `prefix`, once there are `count` of them (the log
        arrives through a pipe and may trail the answers)."""
        deadline = time.monotonic() + timeout
        while True:
            found = [m for m in self.log_messages() if m.startswith(prefix)]
            if len(found) >= count or time.monotonic() > deadline:
                return found
            time.sleep(0.05)

    def _join_readers(self) -> None:
        for reader in self._readers:
            reader.join(5)

    def wait(self, timeout: float = 30) -> int:
        """Waits for the process to end and returns its exit status (255 for -1)."""
        try:
            code = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"vorlen did not end within {timeout} s\n{self.output()}")
        self._join_readers()
        return code

    def run(self, timeout: float = 30) -> int:
        """Starts the process without waiting for a port and returns its exit status."""
        self.start(wait_for_port=False)
        return self.wait(timeout)

    def shutdown(self, timeout: float = 30) -> int:
        response = self.api("shutdown")
        assert response.status == 204, response
        return self.wait(timeout)

    def kill(self) -> None:
        if self.process and self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait(10)
        if self.prefix:
            self.prefix.kill()  # wine's own processes left the process group
        if self.process:
            self._join_readers()

    def alive(self) -> bool:
        return self.process is not None and self.process.poll() is None

    # HTTP ------------------------------------------------------------------------------

    @property
    def base(self) -> str:
        return f"http://127.0.0.1:{self.port}"

    def request(self, method: str, path: str, body: bytes | str | None = None,
                headers: dict[str, str] | None = None, timeout: float = 60) -> Response:
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            all_headers = {"Host": f"127.0.0.1:{self.port}"}
            all_headers.update(headers or {})
            connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
            for name, value in all_headers.items():
                if value is not None:
                    connection.putheader(name, value)
            data = body.encode() if isinstance(body, str) else body
            if data is not None:
                connection.putheader("Content-Length", str(len(data)))
            connection.endheaders(data)
            answer = connection.getresponse()
            return Response(answer.status, {k.lower(): v for k, v in answer.getheaders()},
                            answer.read())
        finally:
            connection.close()

    def get(self, path: str, headers: dict[str, str] | None = None, timeout: float = 60) -> Response:
        return self.request("GET", path, headers=headers, timeout=timeout)

    def api(self, endpoint: str, timeout: float = 120) -> Response:
        """A GET below /api/, as the page sends it (same-origin)."""
        return self.get("/api/" + endpoint, headers=self.page_headers(), timeout=timeout)

    def post_json(self, endpoint: str, value, timeout: float = 120) -> Response:
        headers = self.page_headers()
        headers["Content-Type"] = "application/json"
        return self.request("POST", "/api/" + endpoint, json.dumps(value), headers, timeout)

    def page_headers(self) -> dict[str, str]:
        """The headers the signed-in page sends with an API request (the secret as a script
        sends it: the page's cookie carries the same secret)."""
        return {"Origin": f"http://127.0.0.1:{self.port}", "Sec-Fetch-Site": "same-origin",
                **self.auth_headers()}

    @property
    def secret_file(self) -> Path:
        """Where this run keeps its API secret: vorlen.token in the data folder, or in the
        runtime folder's vorlen/ where the data folder cannot hold it."""
        fallback = self.runtime_dir / "vorlen" / "vorlen.token"
        if not (self.data_dir / "vorlen.token").exists() and fallback.exists():
            return fallback
        return self.data_dir / "vorlen.token"

    @property
    def open_page(self) -> Path:
        """The private file through which the program opens its page in a browser."""
        return self.data_dir / "vorlen-open.html"

    def open_page_url(self) -> str:
        """The address of open_page as the program hands it to a browser."""
        if self.prefix:
            return "file:///" + urllib.parse.quote(self.native(self.open_page).replace("\\", "/"), safe="/:")
        return self.open_page.as_uri()

    def secret(self) -> str:
        """This run's API secret, read from vorlen.token (once per port: each run has its own)."""
        if self._secret is None or self._secret[0] != self.port:
            self._secret = (self.port, self.secret_file.read_text().strip())
        return self._secret[1]

    def auth_headers(self) -> dict[str, str]:
        return {"Authorization": f"Bearer {self.secret()}"}

    def state(self) -> dict:
        response = self.api("state")
        assert response.status == 200, response
        return response.json()

    def game(self) -> dict:
        return self.state()["games"][GAME_ID]


class VorlenTestCase(unittest.TestCase):
    """Owns a temporary folder, a running Repo with a default meta.json, and every process."""

    maxDiff = None

    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="vorlen-it-"))
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.repo = Repo(self.tmp / "repo").start()
        self.addCleanup(self.repo.stop)
        self.repo.put_meta(meta_document())
        self.repo.put_game_mods([])
        self.repo.put(BEPINEX_PATH, bepinex_archive())
        self._count = 0

    def vorlen(self, start: bool = True, wait_for_metadata: bool = True, **kwargs) -> Vorlen:
        """A vorlen process on this test's repository (started unless start=False; by default
        the call returns once the metadata fetch of the start has ended)."""
        self._count += 1
        kwargs.setdefault("repo", self.repo)
        workdir = kwargs.pop("workdir", None) or self.tmp / f"run{self._count}"
        program = Vorlen(workdir, **kwargs)
        self.addCleanup(self._no_sanitizer_report, program)  # runs after the kill below
        self.addCleanup(program.kill)
        if start:
            program.start(wait_for_metadata=wait_for_metadata)
        return program

    def _no_sanitizer_report(self, program: Vorlen) -> None:
        # A race that ThreadSanitizer reports must fail the test even if the program went on.
        if "WARNING: ThreadSanitizer" in program.stderr:
            self.fail(f"ThreadSanitizer reported a problem\n{program.stderr[-20000:]}")

    def game_dir(self, name: str = "game") -> Path:
        """A folder that vorlen recognises as the game (it holds the game's executable)."""
        folder = self.tmp / name
        folder.mkdir(parents=True, exist_ok=True)
        game_executable(folder)
        return folder

    def add_game(self, program: Vorlen, folder: Path | None = None) -> Path:
        folder = folder or self.game_dir()
        response = program.post_json("add_game", program.native(folder))
        self.assertEqual(response.json(), True, program.output())
        return folder

    def call(self, program: Vorlen, endpoint: str) -> None:
        """A GET action of the page that answers 204 when it has done its work."""
        response = program.api(endpoint)
        self.assertEqual(response.status, 204, program.output())


class ModRepoTestCase(VorlenTestCase):
    """Builds the repository's mod list: offer() puts a mod's download and adds its record,
    publish() puts the meta.json that lists them."""

    def setUp(self):
        super().setUp()
        self.mods = []

    def url(self, path: str) -> str:
        return self.repo.url + path

    def offer(self, mod_id: str, path: str, data: bytes, *record, **members) -> None:
        self.repo.put(path, data)
        self.mods.append(mod_record(mod_id, self.url(path), *record, **members))

    def publish(self) -> None:
        self.repo.put_meta(meta_document(mods=self.mods))


class GameTestCase(VorlenTestCase):
    """A running vorlen (self.program) with one game folder added (self.folder)."""

    def setUp(self):
        super().setUp()
        self.program = self.vorlen()
        self.folder = self.add_game(self.program)


# --------------------------------------------------------------------------------------------
# Command line


def _demo(workdir: Path) -> dict:
    """A repository with a few mods and an empty game folder, for trying vorlen by hand."""
    repo = Repo(workdir / "repo").start()
    base = repo.url
    repo.put(BEPINEX_PATH, bepinex_archive())
    repo.put("/mods/FasterSpeech.dll", b"demo plugin: faster speech")
    repo.put("/mods/BetterCamera-1.1.0.zip", zip_bytes({"BetterCamera.dll": b"demo camera v1.1",
                                                        "README.txt": "Better camera"}))
    repo.put("/mods/SaveAnywhere.zip", zip_bytes({"SaveAnywhere.dll": b"demo save anywhere"}))
    repo.put("/mods/ModDevTools.dll", b"demo dev tools")
    repo.put_meta(meta_document(
        games=[game_record(recommended=["BetterCamera"])],
        mods=[
            mod_record("BetterCamera", base + "/mods/BetterCamera-1.1.0.zip", "1.1.0",
                       "Better Camera", description="Lets the camera zoom further out.",
                       source="https://example.org/better-camera",
                       homepage="https://example.org/better-camera"),
            mod_record("FasterSpeech", base + "/mods/FasterSpeech.dll", "0.3.0", "Faster Speech",
                       description="Speeds up dialogue lines you have already heard.",
                       source="https://example.org/faster-speech/src",
                       homepage="https://example.org/faster-speech"),
            mod_record("ModDevTools", base + "/mods/ModDevTools.dll", "2.0.0", "Mod Dev Tools",
                       dev_mod=True, description="Console and inspectors for mod developers."),
        ],
        messages=[{"id": "Welcome", "message": "This is the vorlen demo repository.",
                   "icon": "Info"}]))
    repo.put_game_mods([mod_record("SaveAnywhere", base + "/mods/SaveAnywhere.zip", "1.0.0",
                                   "Save Anywhere",
                                   description="Quick-save during any mission phase.")])
    game = workdir / "home" / ".local" / "share" / "Steam" / "steamapps" / "common" / GAME_NAME
    game.mkdir(parents=True, exist_ok=True)
    (game / "Desperados III.exe").write_bytes(b"demo game")
    return {"repo": repo, "env": {
        "VORLEN_META_HOST": base, "VORLEN_BEPINEX_HOST": base,
        "SSL_CERT_FILE": str(repo.ca.ca_cert), "HOME": str(workdir / "home"),
        "XDG_CONFIG_HOME": str(workdir / "home" / ".config"),
        "XDG_DATA_HOME": str(workdir / "home" / ".local" / "share"),
        "XDG_CACHE_HOME": str(workdir / "home" / ".cache"),
    }}


def main(argv: list[str]) -> int:
    if len(argv) == 3 and argv[1] == "serve":
        repo = Repo(Path(argv[2])).start()
        print(json.dumps({"url": repo.url, "ca": str(repo.ca.ca_cert)}), flush=True)
    elif len(argv) == 3 and argv[1] == "demo":
        demo = _demo(Path(argv[2]).resolve())
        print(json.dumps(demo["env"]), flush=True)
    else:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
