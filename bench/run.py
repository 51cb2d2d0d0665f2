"""Measures vorlen beside the tools a user would otherwise use, in one run on one machine.

Usage: python3 bench/run.py BUILD_DIR OUTPUT.md [--quick] [--only SECTION,...]

Sections: startup, idle, serving, extraction, hashing, download, end_to_end, log, scaling (all
by default).

Every row is a median over repeated runs of vorlen's figure and its peer's, and their ratio
(vorlen / peer: below 1 is better for times, above 1 for rates). The machine is shared and noisy;
the ratios, measured side by side, are what to read. So that both sides meet the same machine,
each timed pair gets an untimed warm-up run of each side (binaries, libraries and inputs in the
page cache) and then alternates: vorlen, peer, vorlen, peer, ...
"""

from __future__ import annotations

import json
import os
import platform
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(ROOT / "tests" / "integration"))
import harness  # noqa: E402
import hosts  # noqa: E402

BUILD = Path(sys.argv[1]).resolve()
OUTPUT = Path(sys.argv[2]).resolve()
QUICK = "--quick" in sys.argv
ONLY = set()
if "--only" in sys.argv:
    ONLY = set(sys.argv[sys.argv.index("--only") + 1].split(","))
VORLEN = BUILD / "src" / "vorlen"
BENCH = BUILD / "bench" / "vorlen_bench"
HELLO = BUILD / "bench" / "hello_server"
HELLO_FETCH = BUILD / "bench" / "hello_fetch"
NOOP = [str(BENCH), "noop"]

rows: list[tuple[str, str, str, str, str, str]] = []
notes: list[str] = []


def median(values):
    return statistics.median(values)


def row(figure, vorlen_value, peer_name, peer_value, unit, lower_is_better=True, goal=""):
    ratio = vorlen_value / peer_value if peer_value else float("nan")
    rows.append((figure, f"{vorlen_value:.3g} {unit}", peer_name,
                 f"{peer_value:.3g} {unit}" if peer_value is not None else "-",
                 f"{ratio:.2f}x", goal))
    print(f"{figure}: vorlen {vorlen_value:.4g} {unit}, {peer_name} {peer_value:.4g} {unit}, "
          f"ratio {ratio:.2f}", flush=True)


def run_once(command, setup=None, **kwargs) -> float:
    if setup:
        setup()
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, **kwargs)
    return time.perf_counter() - start


def timed(command, repeat, setup=None, **kwargs) -> float:
    """Median wall time of a command in seconds, after one untimed warm-up run."""
    run_once(command, setup, **kwargs)
    return median([run_once(command, setup, **kwargs) for _ in range(repeat)])


def timed_pair(ours, peer, repeat, setup=None, peer_setup=None, **kwargs) -> tuple[float, float]:
    """Median wall times of two commands doing the same job, warmed up and run in turns."""
    peer_setup = peer_setup or setup
    run_once(ours, setup, **kwargs)
    run_once(peer, peer_setup, **kwargs)
    ours_times, peer_times = [], []
    for _ in range(repeat):
        ours_times.append(run_once(ours, setup, **kwargs))
        peer_times.append(run_once(peer, peer_setup, **kwargs))
    return median(ours_times), median(peer_times)


def start_cost(command) -> float:
    """Median wall time of a command that only starts the program and ends: the part of a
    timed run that is process start-up (loading libraries), not the work."""
    return timed(command, 10)


def timed_work(ours, peer, repeat, ours_noop, peer_noop, setup=None, peer_setup=None, **kwargs):
    """timed_pair less each program's own start-up. vorlen does this work inside the running
    program, so the helper's start (it loads libcurl and its dependencies) is not part of it."""
    ours_time, peer_time = timed_pair(ours, peer, repeat, setup, peer_setup, **kwargs)
    return (ours_time - start_cost(ours_noop), peer_time - start_cost(peer_noop))


def proc_status(pid: int, key: str) -> int:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1])  # kB
    return 0


def start_server(command, env=None) -> tuple[subprocess.Popen, int]:
    """A server that prints "Started server on localhost:<port>", in its own process group."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE, start_new_session=True, env=env)
    line = process.stdout.readline().decode()
    match = re.search(r"localhost:(\d+)", line)
    if not match:
        os.killpg(process.pid, signal.SIGKILL)
        raise RuntimeError(f"{command[0]} did not start: {line!r}")
    return process, int(match.group(1))


def stop_server(process: subprocess.Popen) -> None:
    os.killpg(process.pid, signal.SIGKILL)
    process.wait()


def cpu_seconds(pid: int) -> float:
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


# --------------------------------------------------------------------------------------------

work = Path(tempfile.mkdtemp(prefix="vorlen-bench-"))
repo = harness.Repo(work / "repo").start()
repo.put_meta(harness.meta_document())
repo.put_game_mods([])
repo.put(harness.BEPINEX_PATH, harness.bepinex_archive())
env_base = {"SSL_CERT_FILE": str(repo.ca.ca_cert)}


def start_vorlen(name: str, extra_env=None) -> harness.Vorlen:
    program = harness.Vorlen(work / name, repo=repo, exe=VORLEN, env=extra_env)
    program.start()
    return program


class QuietVorlen(harness.Vorlen):
    """vorlen with its standard output and error in files, as when started from a desktop
    launcher: the harness's pipe is read line by line by a Python thread, and a reader that
    falls behind under load stalls every request that logs."""

    def start(self, wait_for_port: bool = True, timeout: float = harness.START_TIMEOUT):
        out = open(self.workdir / "stdout.txt", "wb")
        err = open(self.workdir / "stderr.txt", "wb")
        self.process = subprocess.Popen([str(self.exe), *self.args], env=self.env, cwd=self.cwd,
                                        stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                        start_new_session=True)
        out.close()
        err.close()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            text = (self.workdir / "stdout.txt").read_text(errors="replace")
            match = re.search(r"Started server on localhost:(\d+)", text)
            if match:
                self.port = int(match.group(1))
                return self
            if self.process.poll() is not None:
                break
            time.sleep(0.01)
        self.kill()
        raise RuntimeError("vorlen did not start")


def startup():
    runs = 6 if QUICK else 20
    to_line, to_state, peak, hello = [], [], [], []
    fetch_meta, fetch_game = [], []
    curl = ["curl", "-s", "-o", "/dev/null", "--cacert", str(repo.ca.ca_cert)]
    # Run 0 warms the page cache for both sides and is not counted.
    for i in range(runs + 1):
        program = harness.Vorlen(work / f"start{i}", repo=repo, exe=VORLEN)
        start = time.perf_counter()
        program.start(wait_for_metadata=False)
        line_time = time.perf_counter() - start
        program.api("state")
        state_time = time.perf_counter() - start
        high_water = proc_status(program.process.pid, "VmHWM")
        program.kill()

        start = time.perf_counter()
        process, port = start_server([str(HELLO)])
        urllib.request.urlopen(f"http://127.0.0.1:{port}/").read()
        hello_time = time.perf_counter() - start
        stop_server(process)
        meta_time = run_once(curl + [repo.url + harness.META_PATH])
        game_time = run_once(curl + [repo.url + harness.GAMES_PATH + "Desperados3.json"])
        if i == 0:
            continue
        to_line.append(line_time)
        to_state.append(state_time)
        peak.append(high_water)
        hello.append(hello_time)
        fetch_meta.append(meta_time)
        fetch_game.append(game_time)
    floor = median(hello) + median(fetch_meta) + median(fetch_game)
    row("exec to \"Started server\" line", median(to_line) * 1000, "hello server + 2 curl fetches",
        floor * 1000, "ms")
    row("exec to first /api/state answer", median(to_state) * 1000, "hello server + 2 curl fetches",
        floor * 1000, "ms", goal="<= 1.5x")
    notes.append(f"Start-up: median of {runs} runs after a warm-up; vorlen's peak resident memory "
                 f"at start {median(peak) / 1024:.1f} MB.")

    # A player who has used vorlen before, starting it where the repository host accepts the
    # connection and never answers (a firewall, a captive portal): the page must not wait.
    silent = hosts.SwitchableHost(repo, "silent")
    seed = harness.Vorlen(work / "silent-seed", repo=repo, exe=VORLEN)
    seed.start(wait_for_metadata=True)
    game = work / "silent-game"
    game.mkdir(exist_ok=True)
    (game / "Desperados III.exe").write_bytes(b"game")
    seed.post_json("add_game", str(game))
    seed.shutdown()
    to_silent_state = []
    for i in range(runs + 1):
        program = harness.Vorlen(work / f"silent{i}", repo=repo, exe=VORLEN, meta_host=silent.url)
        shutil.copytree(seed.data_dir, program.data_dir, dirs_exist_ok=True)
        (program.data_dir / "vorlen.log").unlink(missing_ok=True)
        start = time.perf_counter()
        program.start(wait_for_metadata=False)
        state = program.api("state")
        state_time = time.perf_counter() - start
        assert "Desperados3" in state.json()["games"], state
        program.kill()
        if i:
            to_silent_state.append(state_time)
    silent.stop()
    row("exec to first /api/state, silent metadata host", median(to_silent_state) * 1000,
        "hello server", median(hello) * 1000, "ms", goal="as the normal start")
    notes.append("Silent host: a set-up game and the stored metadata of an earlier run, the "
                 "metadata host accepting connections and never answering; the fetch runs on in "
                 "the background while the page is served.")


def idle():
    seconds = 10 if QUICK else 30
    program = start_vorlen("idle")
    program.api("state")
    hello, _ = start_server([str(HELLO)])
    # The floor for memory: the same libraries loaded, the same two documents fetched.
    fetch, fetch_port = start_server(
        [str(HELLO_FETCH), repo.url + harness.META_PATH,
         repo.url + harness.GAMES_PATH + "Desperados3.json"],
        env=dict(os.environ, SSL_CERT_FILE=str(repo.ca.ca_cert)))
    urllib.request.urlopen(f"http://127.0.0.1:{fetch_port}/").read()
    time.sleep(1)
    before = cpu_seconds(program.process.pid)
    hello_before = cpu_seconds(hello.pid)
    time.sleep(seconds)
    used = cpu_seconds(program.process.pid) - before
    hello_used = cpu_seconds(hello.pid) - hello_before
    pids = {"vorlen": program.process.pid, "hello": hello.pid, "fetch": fetch.pid}
    rss = {name: proc_status(pid, "VmRSS") / 1024 for name, pid in pids.items()}
    anonymous = {name: proc_status(pid, "RssAnon") / 1024 for name, pid in pids.items()}
    stop_server(hello)
    stop_server(fetch)
    program.kill()
    # A busy-polling server burns a whole core: that is the 100% this is compared with.
    row(f"idle CPU over {seconds} s", used / seconds * 100, "busy-polling loop", 100.0,
        "% of a core", goal="< 0.1%")
    notes.append(f"Idle CPU: the bare cpp-httplib server used {hello_used / seconds * 100:.3f}% "
                 f"of a core over the same time.")
    row("idle resident memory", rss["vorlen"], "bare cpp-httplib server", rss["hello"], "MB",
        goal="<= 12 MB")
    row("idle resident memory", rss["vorlen"], "cpp-httplib server with vorlen's libraries, "
        "after the same 2 HTTPS fetches", rss["fetch"], "MB")
    row("idle anonymous memory (heap, stacks, library data)", anonymous["vorlen"],
        "the same server", anonymous["fetch"], "MB")
    notes.append("Memory: resident memory counts every library page the process has touched, "
                 "shared with other processes or not; the second row's peer is a bare server "
                 "linked with the same libraries (libcurl with its GnuTLS, Kerberos, LDAP and SSH "
                 "dependencies as Debian builds it, OpenSSL, spdlog, libzip, libb2) that fetched "
                 "the same two documents over HTTPS with libcurl, the floor for this figure. The "
                 "anonymous row leaves out file-backed pages: what the process holds of its own.")


def serving():
    if not shutil.which("wrk") or not shutil.which("nginx"):
        notes.append("Serving: wrk or nginx missing; skipped.")
        return
    program = QuietVorlen(work / "serve", repo=repo, exe=VORLEN)
    program.start()
    site = work / "site"
    (site / "build").mkdir(parents=True, exist_ok=True)
    # nginx serves the very bytes vorlen answers with.
    for path, peer_path in (("/", "index.html"), ("/build/bundle.js", "build/bundle.js"),
                            ("/api/state", "state.json")):
        (site / peer_path).write_bytes(program.get(path, headers=program.auth_headers()).body)
    port = harness.closed_port()
    quiet_port = harness.closed_port()
    conf = work / "nginx.conf"
    conf.write_text(f"""
worker_processes 1;
daemon off;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log;
events {{ worker_connections 1024; }}
http {{
  client_body_temp_path {work}/nginx-body;
  proxy_temp_path {work}/nginx-proxy;
  fastcgi_temp_path {work}/nginx-fastcgi;
  uwsgi_temp_path {work}/nginx-uwsgi;
  scgi_temp_path {work}/nginx-scgi;
  types {{ text/html html; application/javascript js; application/json json; }}
  server {{ listen 127.0.0.1:{port}; root {site}; access_log {work}/nginx-access.log; }}
  server {{ listen 127.0.0.1:{quiet_port}; root {site}; access_log off; }}
}}
""")
    nginx = subprocess.Popen(["nginx", "-c", str(conf)], start_new_session=True,
                             stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            urllib.request.urlopen(f"http://127.0.0.1:{port}/state.json").read()
            break
        except OSError:
            time.sleep(0.05)
    duration = "3s" if QUICK else "10s"
    turns = 1 if QUICK else 3

    def wrk(url, seconds=duration):
        # Both servers get the secret's header, as every API client sends it.
        out = subprocess.run(["wrk", "-t2", "-c50", "-d" + seconds, "--latency",
                              "-H", f"Authorization: Bearer {program.secret()}", url],
                             capture_output=True, text=True, check=True).stdout
        rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))

        def latency(p):
            m = re.search(rf"^\s+{p}%\s+([\d.]+)(us|ms|s)", out, re.M)
            value, unit = float(m.group(1)), m.group(2)
            return value * {"us": 0.001, "ms": 1, "s": 1000}[unit]
        return rate, latency(50), latency(99)

    for path, peer_path in (("/", "/index.html"), ("/build/bundle.js", "/build/bundle.js"),
                            ("/api/state", "/state.json")):
        ours_url, peer_url = program.base + path, f"http://127.0.0.1:{port}{peer_path}"
        wrk(ours_url, "1s")
        wrk(peer_url, "1s")
        ours, peer = [], []
        for _ in range(turns):
            ours.append(wrk(ours_url))
            peer.append(wrk(peer_url))
        rate, p50, p99 = (median(column) for column in zip(*ours))
        peer_rate, peer_p50, peer_p99 = (median(column) for column in zip(*peer))
        goal = ">= 0.25x" if path == "/api/state" else ""
        row(f"{path} requests/s (50 connections)", rate, "nginx", peer_rate, "req/s",
            lower_is_better=False, goal=goal)
        if path == "/api/state":
            quiet_url = f"http://127.0.0.1:{quiet_port}{peer_path}"
            wrk(quiet_url, "1s")
            quiet_rate = median([wrk(quiet_url)[0] for _ in range(turns)])
            row(f"{path} requests/s (50 connections)", rate, "nginx without access log",
                quiet_rate, "req/s", lower_is_better=False)
        row(f"{path} p50 latency", p50, "nginx", peer_p50, "ms",
            goal="< 1 ms" if path == "/api/state" else "")
        row(f"{path} p99 latency", p99, "nginx", peer_p99, "ms",
            goal="< 5 ms" if path == "/api/state" else "")
    os.killpg(nginx.pid, signal.SIGTERM)
    nginx.wait()
    program.kill()
    notes.append(f"Serving: wrk -t2 -c50, {turns} turn(s) of {duration} per side after a 1 s "
                 "warm-up, medians. Both servers write one log line per request to a file: "
                 "vorlen its \"Request: <path>\" line to standard output and its log file (both "
                 "files here, as when started from a desktop launcher), nginx its access log "
                 "(one row shows nginx without it). nginx runs one worker process and serves the "
                 "bytes vorlen answered with.")


def make_archives():
    rng = random.Random(7)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz ") for _ in range(rng.randint(3, 9)))
             for _ in range(500)]
    small = 1000 if QUICK else 4000
    large_size = (8 if QUICK else 32) << 20
    entries = {}
    for i in range(small):
        entries[f"plugins/mod{i % 50}/file{i}.txt"] = b" ".join(
            rng.choice(words) for _ in range(rng.randint(100, 800)))
    for i in range(3):
        block = b"".join(rng.choice(words) for _ in range(4096)) + rng.randbytes(4096)
        entries[f"large/blob{i}.bin"] = (block * (large_size // len(block) + 1))[:large_size]
    archives = {}
    for method, name in ((zipfile.ZIP_DEFLATED, "deflate"), (zipfile.ZIP_BZIP2, "bzip2"),
                         (zipfile.ZIP_STORED, "stored")):
        path = work / f"big-{name}.zip"
        with zipfile.ZipFile(path, "w", compression=method) as archive:
            for entry, data in entries.items():
                archive.writestr(entry, data)
        archives[name] = path
    return archives


def extraction():
    archives = make_archives()
    runs = 3 if QUICK else 5
    out = work / "out"

    def clean():
        shutil.rmtree(out, ignore_errors=True)

    def clean_make():
        clean()
        out.mkdir(parents=True)

    for name, archive in archives.items():
        ours_cmd = [str(BENCH), "unzip", str(archive), str(out)]
        peers = [("Info-ZIP unzip", ["unzip", "-q", "-o", str(archive), "-d", str(out)], clean,
                  ["unzip", "-v"])]
        if shutil.which("bsdtar"):
            # bsdtar extracts into a folder that exists; vorlen and unzip make their own.
            peers.append(("bsdtar", ["bsdtar", "-xf", str(archive), "-C", str(out)], clean_make,
                          ["bsdtar", "--version"]))
        if name != "bzip2":
            peers.reverse()
        goals = {"deflate": "<= 1.0x bsdtar", "bzip2": "<= 1.0x Info-ZIP unzip", "stored": ""}
        for i, (peer_name, peer_cmd, peer_setup, peer_noop) in enumerate(peers):
            ours, peer = timed_work(ours_cmd, peer_cmd, runs, NOOP, peer_noop, clean, peer_setup)
            row(f"unzip {name}", ours, peer_name, peer, "s", goal=goals[name] if i == 0 else "")
        if name == "stored":
            clean()
            subprocess.run(ours_cmd, check=True)
            tree = work / "tree"
            shutil.rmtree(tree, ignore_errors=True)
            shutil.move(str(out), str(tree))
            copy = work / "copy"
            ours, cp = timed_work(ours_cmd, ["cp", "-r", str(tree), str(copy)], runs, NOOP,
                                  ["cp", "--version"], clean,
                                  lambda: shutil.rmtree(copy, ignore_errors=True))
            row("unzip stored", ours, "cp -r of the extracted tree", cp, "s", goal="<= 1.3x")
            shutil.rmtree(copy, ignore_errors=True)
            shutil.rmtree(tree, ignore_errors=True)
    clean()
    notes.append("Extraction: zips made by Python's zipfile (small text files in 50 folders and "
                 "three large blobs); each tool extracts into a folder removed before every run. "
                 "Each time is the run less its program's own start-up (median of 10 runs of "
                 "`vorlen_bench noop`, `unzip -v`, `bsdtar --version`, `cp --version`): vorlen "
                 "extracts inside the running program, and its benchmark helper alone takes "
                 f"{start_cost(NOOP) * 1000:.1f} ms to load libcurl and its dependencies. "
                 "cp -r copies the tree vorlen extracted, with copy_file_range (no copy through "
                 "user space), while an extractor reads the archive and checks every entry's "
                 "CRC-32.")


def hashing():
    size = (64 if QUICK else 256) << 20
    big = work / "big.bin"
    with open(big, "wb") as out:
        rng = random.Random(3)
        for _ in range(size >> 20):
            out.write(rng.randbytes(1 << 20))
    runs = 3 if QUICK else 5
    ours, dgst = timed_work([str(BENCH), "hash", str(big)],
                            ["openssl", "dgst", "-blake2s256", str(big)], runs, NOOP,
                            ["openssl", "version"])
    row("BLAKE2s-256 of a file", (size >> 20) / ours, "openssl dgst -blake2s256",
        (size >> 20) / dgst, "MB/s", lower_is_better=False)
    speed = subprocess.run(["openssl", "speed", "-seconds", "2", "-bytes", "8192", "-evp",
                            "blake2s256"], capture_output=True, text=True).stdout
    m = re.search(r"^blake2s256\s+([\d.]+)k", speed, re.M)
    if m:
        openssl_rate = float(m.group(1)) * 1000 / (1 << 20)
        row("BLAKE2s-256 of a file", (size >> 20) / ours, "openssl speed 8 KiB blocks",
            openssl_rate, "MB/s", lower_is_better=False, goal=">= 0.95x")
        def in_memory(*variant):
            outputs = [subprocess.run([str(BENCH), "hash-memory", str(size >> 20), *variant],
                                      capture_output=True, text=True, check=True).stdout.strip()
                       for _ in range(runs)]
            return None if "missing" in outputs else median(float(o) for o in outputs)
        memory = in_memory()
        row("BLAKE2s-256 in memory, libb2 alone", memory, "openssl speed 8 KiB blocks",
            openssl_rate, "MB/s", lower_is_better=False)
        portable = in_memory("ref")
        if portable:
            row("BLAKE2s-256 in memory, libb2's portable C variant", portable,
                "openssl speed 8 KiB blocks", openssl_rate, "MB/s", lower_is_better=False)
    notes.append("Hashing: the file is in the page cache for both sides (warm-up run); each time "
                 "is less its program's start-up, as for extraction. The "
                 "in-memory row is libb2's blake2s_update over a buffer in 64 KiB pieces, "
                 "without any file reading: the ceiling of a file hash with libb2. libb2's dispatcher "
                 "picks the most advanced SIMD variant the CPU supports; the last row calls its "
                 "portable C variant (blake2s_update_ref, exported by Debian's libb2 but not in "
                 "its header) directly, for comparison.")
    return big


def download(big: Path):
    repo.put("/big.bin", big.read_bytes())
    runs = 3 if QUICK else 5
    target = work / "downloaded.bin"
    url = repo.url + "/big.bin"
    env = dict(os.environ, SSL_CERT_FILE=str(repo.ca.ca_cert))
    ours, curl = timed_pair([str(BENCH), "download", url, str(target)],
                            ["curl", "-s", "--cacert", str(repo.ca.ca_cert), "-o", str(target),
                             url], runs, env=env)
    size = big.stat().st_size >> 20
    row("HTTPS download on loopback", size / ours, "curl -o", size / curl, "MB/s",
        lower_is_better=False, goal=">= 0.9x")
    notes.append("Download: both clients fetch from the same Python HTTPS test server, which "
                 "bounds the absolute rate.")


def end_to_end():
    runs = 3 if QUICK else 5
    game = work / "game"
    game.mkdir(exist_ok=True)
    harness.game_executable(game)
    program = harness.Vorlen(work / "e2e", repo=repo, exe=VORLEN,
                             answers=["yes"] * (2 * runs + 6))
    program.start()
    assert program.post_json("add_game", str(game)).json() is True
    cold, warm = [], []
    # Round 0 is a warm-up and is not counted.
    for i in range(runs + 1):
        shutil.rmtree(program.cache_dir, ignore_errors=True)
        start = time.perf_counter()
        program.api("toggle_modloader_installed")
        cold_time = time.perf_counter() - start
        program.api("toggle_modloader_installed")  # uninstall (answered yes)
        start = time.perf_counter()
        program.api("toggle_modloader_installed")
        warm_time = time.perf_counter() - start
        program.api("toggle_modloader_installed")
        if i > 0:
            cold.append(cold_time)
            warm.append(warm_time)
    program.kill()
    archive = work / "loader.zip"
    fetch = ["curl", "-s", "--cacert", str(repo.ca.ca_cert), "-o", str(archive),
             repo.url + harness.BEPINEX_PATH]
    extract = ["unzip", "-q", "-o", str(archive), "-d", str(work / "peer")]

    def peer_round():
        shutil.rmtree(work / "peer", ignore_errors=True)
        start = time.perf_counter()
        subprocess.run(fetch, check=True)
        fetched = time.perf_counter()
        subprocess.run(extract, check=True, stdout=subprocess.DEVNULL)
        return time.perf_counter() - start, time.perf_counter() - fetched
    peer_round()
    rounds = [peer_round() for _ in range(runs)]
    row("install mod loader via the API, cold", median(cold) * 1000, "curl + unzip",
        median(r[0] for r in rounds) * 1000, "ms")
    # With the archive in the cache there is nothing to download: the peer is unzip alone.
    row("install mod loader via the API, warm", median(warm) * 1000, "unzip of the same archive",
        median(r[1] for r in rounds) * 1000, "ms")
    notes.append("End to end: one request to the running program (download into the cache or "
                 "take it from there, extract, save the state) against separate curl and unzip "
                 "processes; a warm-up round first.")


def log_tail():
    """The log view's request on a log far larger than a real one: it is read from its end."""
    size = (16 if QUICK else 50) << 20
    game = work / "log-game"
    log = game / "BepInEx" / "LogOutput.log"
    log.parent.mkdir(parents=True, exist_ok=True)
    (game / "Desperados III.exe").write_bytes(b"game")
    sample = (ROOT / "tests" / "fixtures" / "realworld" / "bepinex_log" /
              "valheim_5.4.10_LogOutput.log").read_bytes()
    with open(log, "wb") as out:
        for _ in range(size // len(sample) + 1):
            out.write(sample)
    program = harness.Vorlen(work / "log", repo=repo, exe=VORLEN)
    program.start()
    try:
        assert program.post_json("add_game", str(game)).json() is True

        def ask():
            start = time.perf_counter()
            response = program.api("mod_loader_log?lines=500")
            took = time.perf_counter() - start
            assert response.status == 200 and len(response.json()["lines"]) == 500
            return took
        runs = 5 if QUICK else 20
        ask()
        ours = median([ask() for _ in range(runs)])
    finally:
        program.kill()
    tail = timed(["tail", "-n", "500", str(log)], runs)
    row(f"log view: last 500 lines of a {size >> 20} MB BepInEx log", ours * 1000, "tail -n 500",
        tail * 1000, "ms")
    notes.append("Log view: one GET /api/mod_loader_log?lines=500 to the running program (read "
                 "from the end of the file, parsed, answered as JSON) against a tail process; a "
                 "warm-up request first, the log in the page cache.")


def scaling():
    """Costs that must grow with the input and no faster: the metadata view, the loader status
    poll on a huge log, the plugin settings list and the memory of a long log view."""
    runs = 5 if QUICK else 20

    def request_time(program, endpoint, check=None):
        start = time.perf_counter()
        response = program.api(endpoint)
        took = time.perf_counter() - start
        assert response.status == 200, (endpoint, response.status)
        if check:
            check(response)
        return took

    def median_request(program, endpoint, repeat=runs, check=None):
        request_time(program, endpoint, check)
        return median([request_time(program, endpoint, check) for _ in range(repeat)])

    # /api/metadata at 10 to 10,000 mods (as many in the game's own list).
    times, first_times = {}, {}
    answer_texts = {}
    for count in (10, 100, 1000, 10000):
        mods = [harness.mod_record(f"mod{i:05}", f"{repo.url}/mods/mod{i}.zip", name=f"Mod {i}",
                                   description="A mod that does a thing " * 3)
                for i in range(count)]
        scaled = harness.Repo(work / f"scaled-repo{count}", ca=repo.ca).start()
        try:
            scaled.put_meta(harness.meta_document(mods=mods))
            scaled.put_game_mods(mods)
            program = harness.Vorlen(work / f"scaled{count}", repo=scaled, exe=VORLEN)
            program.start()
            try:
                # The first answer makes the view's text; later ones reuse it.
                first_times[count] = request_time(program, "metadata")
                times[count] = median_request(
                    program, "metadata",
                    check=lambda r: r.json() and len(r.json()["mods"]) == count)
                answer_texts[count] = program.api("metadata").body
            finally:
                program.kill()
        finally:
            scaled.stop()
    document = json.loads(answer_texts[10000])

    def python_json():
        start = time.perf_counter()
        json.dumps(document, separators=(",", ":"))
        return time.perf_counter() - start
    peer = median([python_json() for _ in range(runs)])
    row("/api/metadata at 10,000 mods", times[10000] * 1000,
        "Python json.dumps of the same answer", peer * 1000, "ms", goal="< 20 ms")
    row("/api/metadata at 10,000 mods, first answer (view made)", first_times[10000] * 1000,
        "Python json.dumps of the same answer", peer * 1000, "ms")
    for small, large in ((10, 100), (100, 1000), (1000, 10000)):
        row(f"/api/metadata growth, {small:,} to {large:,} mods", times[large] / times[small],
            "linear", 10.0, "x", goal="<= 1.2x" if large >= 1000 else "")
    for small, large in ((100, 1000), (1000, 10000)):
        row(f"/api/metadata first answer growth, {small:,} to {large:,} mods",
            first_times[large] / first_times[small], "linear", 10.0, "x",
            goal="<= 1.2x")
    notes.append("Metadata: the median of " + f"{runs} GET /api/metadata after a warm-up, each "
                 "mod listed in the repository's mods and the game's own list; figures "
                 + ", ".join(f"{c:,}: {t * 1000:.2f} ms" for c, t in times.items()) + ". The "
                 "first answer after the metadata arrived makes the view's text (kept until the "
                 "metadata changes): " + ", ".join(f"{c:,}: {t * 1000:.2f} ms"
                                                  for c, t in first_times.items()) + ".")

    # The loader status poll on a 100 MB log, unchanged and grown by a few lines.
    size = (32 if QUICK else 100) << 20
    game = work / "status-game"
    log = game / "BepInEx" / "LogOutput.log"
    log.parent.mkdir(parents=True, exist_ok=True)
    harness.game_executable(game)
    sample = (ROOT / "tests" / "fixtures" / "realworld" / "bepinex_log" /
              "valheim_5.4.10_LogOutput.log").read_bytes()
    with open(log, "wb") as out:
        for _ in range(size // len(sample) + 1):
            out.write(sample)
    program = harness.Vorlen(work / "status", repo=repo, exe=VORLEN)
    program.start()
    try:
        assert program.post_json("add_game", str(game)).json() is True
        unchanged = median_request(program, "mod_loader_status")
        troubleshooting = median_request(program, "troubleshooting")

        def grown():
            with open(log, "ab") as out:
                out.write(b"[Info   :   BepInEx] A line the game wrote since the last poll\n" * 3)
            return request_time(program, "mod_loader_status")
        request_time(program, "mod_loader_status")
        grown_time = median([grown() for _ in range(runs)])
    finally:
        program.kill()
    tail = timed(["tail", "-n", "3", str(log)], runs)
    row(f"mod_loader_status poll, unchanged {size >> 20} MB log", unchanged * 1000, "tail -n 3",
        tail * 1000, "ms", goal="< 5 ms")
    row(f"troubleshooting poll, unchanged {size >> 20} MB log", troubleshooting * 1000,
        "tail -n 3", tail * 1000, "ms", goal="< 5 ms")
    row(f"mod_loader_status poll, {size >> 20} MB log grown by 3 lines", grown_time * 1000,
        "tail -n 3", tail * 1000, "ms", goal="< 5 ms")
    notes.append("Loader status: GET /api/mod_loader_status (and /api/troubleshooting) as the page "
                 "polls after a launch, on a log of repeated real BepInEx output in the page "
                 "cache; \"grown\" appends three lines before each poll.")

    # plugin_configs at 1,000 and 2,000 settings files beside cat of the same files.
    fixtures = sorted((ROOT / "tests" / "fixtures" / "bepinex_cfg").glob("*.cfg"))
    texts = [f.read_bytes() for f in fixtures]
    config_times, cat_times = {}, {}
    for count in (1000, 2000):
        game = work / f"config-game{count}"
        folder = game / "BepInEx" / "config"
        folder.mkdir(parents=True, exist_ok=True)
        harness.game_executable(game)
        names = []
        for i in range(count):
            path = folder / f"plugin.number{i:05}.cfg"
            path.write_bytes(texts[i % len(texts)])
            names.append(str(path))
        program = harness.Vorlen(work / f"config{count}", repo=repo, exe=VORLEN)
        program.start()
        try:
            assert program.post_json("add_game", str(game)).json() is True
            config_times[count] = median_request(
                program, "plugin_configs", check=lambda r: len(r.json()) == count)
        finally:
            program.kill()
        cat_times[count] = timed(["cat", *names], runs) - start_cost(["cat", "/dev/null"])
    row("plugin_configs at 2,000 .cfg files", config_times[2000] * 1000,
        "cat of the same files", cat_times[2000] * 1000, "ms", goal="<= 2x")
    row("plugin_configs growth, 1,000 to 2,000 files", config_times[2000] / config_times[1000],
        "linear", 2.0, "x", goal="<= 1.1x")
    notes.append("Plugin settings: GET /api/plugin_configs (list, read, parse, answer) against one "
                 "cat process reading the same files, less cat's own start-up; the files are "
                 "copies of the real settings files in tests/fixtures/bepinex_cfg.")

    # Peak memory while answering the longest log view, from a fresh start.
    peaks, starts = [], []
    for i in range(3 if QUICK else 5):
        program = harness.Vorlen(work / f"longlog{i}", repo=repo, exe=VORLEN)
        program.start()
        try:
            assert program.post_json("add_game", str(log.parents[1])).json() is True
            starts.append(proc_status(program.process.pid, "VmHWM"))
            answer = program.api("mod_loader_log?lines=100000")
            assert answer.status == 200 and len(answer.json()["lines"]) == 100000
            peaks.append(proc_status(program.process.pid, "VmHWM"))
        finally:
            program.kill()
    row("peak memory answering mod_loader_log?lines=100000", median(peaks) / 1024,
        "the same program before the request", median(starts) / 1024, "MB", goal="< 40 MB")
    notes.append("Long log view: peak resident memory (VmHWM) of a freshly started program after "
                 "one GET /api/mod_loader_log?lines=100000 on the loader status log above.")

    # A root mod of many files into folders the game already has: each file is its own move,
    # installed and removed as one change.
    install_times, removal_times = {}, {}
    for count in ((2500, 5000) if QUICK else (10000, 20000)):
        mod_repo = harness.Repo(work / f"many-repo{count}", ca=repo.ca).start()
        try:
            mod_repo.put("/mods/Many.zip", harness.zip_bytes(
                {f"Data/d{i % 20}/f{i}.bin": "x" for i in range(count)}))
            many = [harness.mod_record("Many", mod_repo.url + "/mods/Many.zip", extract_to_root=True)]
            mod_repo.put_meta(harness.meta_document(mods=many))
            mod_repo.put_game_mods(many)
            game = work / f"many-game{count}"
            for k in range(20):
                (game / f"Data/d{k}").mkdir(parents=True)
            harness.game_executable(game)
            program = harness.Vorlen(work / f"many{count}", repo=mod_repo, exe=VORLEN)
            program.start()
            try:
                assert program.post_json("add_game", str(game)).json() is True
                for endpoint, times in (("install_mod/Many", install_times), ("remove_mod/Many", removal_times)):
                    start = time.perf_counter()
                    assert program.api(endpoint).status == 204, endpoint
                    times[count] = time.perf_counter() - start
            finally:
                program.kill()
        finally:
            mod_repo.stop()
    small, large = sorted(install_times)
    for name, times in (("install", install_times), ("removal", removal_times)):
        row(f"mod {name} growth, {small:,} to {large:,} files", times[large] / times[small],
            "linear", large / small, "x", goal="<= 2.4x")
    notes.append("Many files: a root mod whose files go into 20 folders the game already has, "
                 "installed and removed through the API; figures " + ", ".join(
                     f"{c:,} files: install {install_times[c]:.2f} s, removal {removal_times[c]:.2f} s"
                     for c in sorted(install_times)) + ".")


def machine() -> str:
    cpu = "unknown CPU"
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    mem = int(Path("/proc/meminfo").read_text().split()[1]) // 1024
    return (f"{cpu}, {os.cpu_count()} cores, {mem // 1024} GiB, {platform.system()} "
            f"{platform.release()}, {time.strftime('%Y-%m-%d')}")


def wanted(section: str) -> bool:
    return not ONLY or section in ONLY


try:
    if wanted("startup"):
        startup()
    if wanted("idle"):
        idle()
    if wanted("serving"):
        serving()
    if wanted("extraction"):
        extraction()
    if wanted("hashing") or wanted("download"):
        big = hashing()
        if wanted("download"):
            download(big)
    if wanted("end_to_end"):
        end_to_end()
    if wanted("log"):
        log_tail()
    if wanted("scaling"):
        scaling()
finally:
    repo.stop()
    shutil.rmtree(work, ignore_errors=True)

lines = [
    "| figure | vorlen | peer | peer's figure | ratio | goal |",
    "|---|---|---|---|---|---|",
]
lines += [f"| {' | '.join(r)} |" for r in rows]
text = (f"Machine: {machine()}{' (quick run)' if QUICK else ''}\n\n" + "\n".join(lines) + "\n\n"
        + "\n".join(f"- {n}" for n in notes) + "\n")
# What bounds each figure, from "## Findings" on, is written by hand and kept; the measured part
# above it is replaced.
TITLE = "# Performance\n\n"
FINDINGS = "## Findings"
page = OUTPUT.read_text() if OUTPUT.exists() else ""
kept = page[page.index(FINDINGS):] if FINDINGS in page else ""
OUTPUT.parent.mkdir(parents=True, exist_ok=True)
OUTPUT.write_text(TITLE + "## Measurements\n\n" + text + ("\n" + kept if kept else ""))
print("\n" + text)
