"""Measures vorlen beside the tools a user would otherwise use, in one run on one machine.

Usage: python3 bench/run.py BUILD_DIR OUTPUT.md [--quick]

Every row is a median over repeated runs of vorlen's figure and its peer's, and their ratio
(vorlen / peer: below 1 is better for times, above 1 for rates). The machine is shared and noisy;
the ratios, measured side by side, are what to read.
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

BUILD = Path(sys.argv[1]).resolve()
OUTPUT = Path(sys.argv[2]).resolve()
QUICK = "--quick" in sys.argv
VORLEN = BUILD / "src" / "vorlen"
BENCH = BUILD / "bench" / "vorlen_bench"
HELLO = BUILD / "bench" / "hello_server"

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


def timed(command, repeat, setup=None, **kwargs) -> float:
    """Median wall time of a command in seconds."""
    times = []
    for _ in range(repeat):
        if setup:
            setup()
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, **kwargs)
        times.append(time.perf_counter() - start)
    return median(times)


def proc_status(pid: int, key: str) -> int:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1])  # kB
    return 0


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


def startup():
    runs = 6 if QUICK else 20
    to_line, to_state, peak = [], [], []
    for i in range(runs):
        program = harness.Vorlen(work / f"start{i}", repo=repo, exe=VORLEN)
        start = time.perf_counter()
        program.start()
        to_line.append(time.perf_counter() - start)
        program.api("state")
        to_state.append(time.perf_counter() - start)
        peak.append(proc_status(program.process.pid, "VmHWM"))
        program.kill()
    hello = []
    for _ in range(runs):
        start = time.perf_counter()
        process = subprocess.Popen([str(HELLO)], stdout=subprocess.PIPE, start_new_session=True)
        line = process.stdout.readline().decode()
        port = int(re.search(r"localhost:(\d+)", line).group(1))
        urllib.request.urlopen(f"http://127.0.0.1:{port}/").read()
        hello.append(time.perf_counter() - start)
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
    curl = ["curl", "-s", "-o", "/dev/null", "--cacert", str(repo.ca.ca_cert)]
    fetch_meta = timed(curl + [repo.url + harness.META_PATH], runs)
    fetch_game = timed(curl + [repo.url + harness.GAMES_PATH + "Desperados3.json"], runs)
    floor = median(hello) + fetch_meta + fetch_game
    row("exec to \"Started server\" line", median(to_line) * 1000, "hello server + 2 curl fetches",
        floor * 1000, "ms")
    row("exec to first /api/state answer", median(to_state) * 1000, "hello server + 2 curl fetches",
        floor * 1000, "ms", goal="<= 1.5x")
    notes.append(f"Start-up: median of {runs} runs; vorlen's peak resident memory at start "
                 f"{median(peak) / 1024:.1f} MB.")


def idle():
    seconds = 10 if QUICK else 30
    program = start_vorlen("idle")
    program.api("state")
    time.sleep(1)
    hello = subprocess.Popen([str(HELLO)], stdout=subprocess.PIPE, start_new_session=True)
    hello.stdout.readline()
    before = cpu_seconds(program.process.pid)
    hello_before = cpu_seconds(hello.pid)
    time.sleep(seconds)
    used = cpu_seconds(program.process.pid) - before
    hello_used = cpu_seconds(hello.pid) - hello_before
    rss = proc_status(program.process.pid, "VmRSS") / 1024
    hello_rss = proc_status(hello.pid, "VmRSS") / 1024
    os.killpg(hello.pid, signal.SIGKILL)
    hello.wait()
    program.kill()
    # A busy-polling server burns a whole core: that is the 100% this is compared with.
    row(f"idle CPU over {seconds} s", used / seconds * 100, "busy-polling loop", 100.0,
        "% of a core", goal="< 0.1%")
    notes.append(f"Idle CPU: the bare cpp-httplib server used {hello_used / seconds * 100:.3f}% "
                 f"of a core over the same time.")
    row("idle resident memory", rss, "bare cpp-httplib server", hello_rss, "MB", goal="<= 12 MB")


def serving():
    if not shutil.which("wrk") or not shutil.which("nginx"):
        notes.append("Serving: wrk or nginx missing; skipped.")
        return
    program = start_vorlen("serve")
    state_body = program.api("state").body
    site = work / "site"
    (site / "build").mkdir(parents=True, exist_ok=True)
    web = ROOT / "web"
    shutil.copy(web / "index.html", site / "index.html")
    for name in ("bundle.js", "bundle.css"):
        shutil.copy(web / "build" / name, site / "build" / name)
    (site / "state.json").write_bytes(state_body)
    port = harness.closed_port()
    conf = work / "nginx.conf"
    conf.write_text(f"""
worker_processes 1;
daemon off;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  client_body_temp_path {work}/nginx-body;
  proxy_temp_path {work}/nginx-proxy;
  fastcgi_temp_path {work}/nginx-fastcgi;
  uwsgi_temp_path {work}/nginx-uwsgi;
  scgi_temp_path {work}/nginx-scgi;
  types {{ text/html html; application/javascript js; application/json json; }}
  server {{ listen 127.0.0.1:{port}; root {site}; }}
}}
""")
    nginx = subprocess.Popen(["nginx", "-c", str(conf)], start_new_session=True,
                             stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    duration = "3s" if QUICK else "10s"

    def wrk(url):
        out = subprocess.run(["wrk", "-t2", "-c50", "-d" + duration, "--latency", url],
                             capture_output=True, text=True, check=True).stdout
        rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))

        def latency(p):
            m = re.search(rf"^\s+{p}%\s+([\d.]+)(us|ms|s)", out, re.M)
            value, unit = float(m.group(1)), m.group(2)
            return value * {"us": 0.001, "ms": 1, "s": 1000}[unit]
        return rate, latency(50), latency(99)

    for path, peer_path in (("/", "/index.html"), ("/build/bundle.js", "/build/bundle.js"),
                            ("/api/state", "/state.json")):
        rate, p50, p99 = wrk(program.base + path)
        peer_rate, peer_p50, peer_p99 = wrk(f"http://127.0.0.1:{port}{peer_path}")
        goal = ">= 0.25x" if path == "/api/state" else ""
        row(f"{path} requests/s (50 connections)", rate, "nginx", peer_rate, "req/s",
            lower_is_better=False, goal=goal)
        row(f"{path} p50 latency", p50, "nginx", peer_p50, "ms",
            goal="< 1 ms" if path == "/api/state" else "")
        row(f"{path} p99 latency", p99, "nginx", peer_p99, "ms",
            goal="< 5 ms" if path == "/api/state" else "")
    os.killpg(nginx.pid, signal.SIGTERM)
    nginx.wait()
    program.kill()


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

    for name, archive in archives.items():
        ours = timed([str(BENCH), "unzip", str(archive), str(out)], runs, clean)
        info = timed(["unzip", "-q", "-o", str(archive), "-d", str(out)], runs, clean)
        if shutil.which("bsdtar"):
            def clean_make():
                clean()
                out.mkdir(parents=True)
            tar = timed(["bsdtar", "-xf", str(archive), "-C", str(out)], runs, clean_make)
        else:
            tar = float("nan")
        goal = {"deflate": "<= 1.0x bsdtar", "bzip2": "<= 1.0x Info-ZIP unzip", "stored": ""}[name]
        if name == "bzip2":
            row(f"unzip {name}", ours, "Info-ZIP unzip", info, "s", goal=goal)
            row(f"unzip {name}", ours, "bsdtar", tar, "s")
        else:
            row(f"unzip {name}", ours, "bsdtar", tar, "s", goal=goal)
            row(f"unzip {name}", ours, "Info-ZIP unzip", info, "s")
        if name == "stored":
            clean()
            subprocess.run([str(BENCH), "unzip", str(archive), str(out)], check=True)
            tree = work / "tree"
            shutil.rmtree(tree, ignore_errors=True)
            shutil.move(str(out), str(tree))
            copy = work / "copy"
            cp = timed(["cp", "-r", str(tree), str(copy)], runs,
                       lambda: shutil.rmtree(copy, ignore_errors=True))
            row("unzip stored", ours, "cp -r of the extracted tree", cp, "s", goal="<= 1.3x")
    clean()


def hashing():
    size = (64 if QUICK else 256) << 20
    big = work / "big.bin"
    with open(big, "wb") as out:
        rng = random.Random(3)
        for _ in range(size >> 20):
            out.write(rng.randbytes(1 << 20))
    runs = 3 if QUICK else 5
    subprocess.run(["cat", str(big)], stdout=subprocess.DEVNULL)  # warm the page cache
    ours = timed([str(BENCH), "hash", str(big)], runs)
    dgst = timed(["openssl", "dgst", "-blake2s256", str(big)], runs)
    row("BLAKE2s-256 of a file", (size >> 20) / ours, "openssl dgst -blake2s256",
        (size >> 20) / dgst, "MB/s", lower_is_better=False)
    speed = subprocess.run(["openssl", "speed", "-seconds", "2", "-bytes", "8192", "-evp",
                            "blake2s256"], capture_output=True, text=True).stdout
    m = re.search(r"^blake2s256\s+([\d.]+)k", speed, re.M)
    if m:
        row("BLAKE2s-256 of a file", (size >> 20) / ours, "openssl speed 8 KiB blocks",
            float(m.group(1)) * 1000 / (1 << 20), "MB/s", lower_is_better=False, goal=">= 0.95x")
    return big


def download(big: Path):
    repo.put("/big.bin", big.read_bytes())
    runs = 3 if QUICK else 5
    target = work / "downloaded.bin"
    url = repo.url + "/big.bin"
    env = dict(os.environ, SSL_CERT_FILE=str(repo.ca.ca_cert))
    ours = timed([str(BENCH), "download", url, str(target)], runs, env=env)
    curl = timed(["curl", "-s", "--cacert", str(repo.ca.ca_cert), "-o", str(target), url], runs)
    size = big.stat().st_size >> 20
    row("HTTPS download on loopback", size / ours, "curl -o", size / curl, "MB/s",
        lower_is_better=False, goal=">= 0.9x")
    notes.append("Download: both clients fetch from the same Python HTTPS test server, which "
                 "bounds the absolute rate.")


def end_to_end():
    runs = 3 if QUICK else 5
    game = work / "game"
    game.mkdir(exist_ok=True)
    program = harness.Vorlen(work / "e2e", repo=repo, exe=VORLEN, answers=["yes"] * (2 * runs + 4))
    program.start()
    assert program.post_json("add_game", str(game)).json() is True
    cold, warm = [], []
    for i in range(runs):
        shutil.rmtree(program.cache_dir, ignore_errors=True)
        start = time.perf_counter()
        program.api("toggle_modloader_installed")
        cold.append(time.perf_counter() - start)
        program.api("toggle_modloader_installed")  # uninstall (answered yes)
        start = time.perf_counter()
        program.api("toggle_modloader_installed")
        warm.append(time.perf_counter() - start)
        program.api("toggle_modloader_installed")
    program.kill()
    archive = work / "loader.zip"

    def peer():
        shutil.rmtree(work / "peer", ignore_errors=True)
        subprocess.run(["curl", "-s", "--cacert", str(repo.ca.ca_cert), "-o", str(archive),
                        repo.url + harness.BEPINEX_PATH], check=True)
        subprocess.run(["unzip", "-q", "-o", str(archive), "-d", str(work / "peer")], check=True)
    peer_times = []
    for _ in range(runs):
        start = time.perf_counter()
        peer()
        peer_times.append(time.perf_counter() - start)
    row("install mod loader via the API, cold", median(cold) * 1000, "curl + unzip",
        median(peer_times) * 1000, "ms")
    row("install mod loader via the API, warm", median(warm) * 1000, "curl + unzip",
        median(peer_times) * 1000, "ms")


def machine() -> str:
    cpu = "unknown CPU"
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    mem = int(Path("/proc/meminfo").read_text().split()[1]) // 1024
    return (f"{cpu}, {os.cpu_count()} cores, {mem // 1024} GiB, {platform.system()} "
            f"{platform.release()}, {time.strftime('%Y-%m-%d')}")


try:
    startup()
    idle()
    serving()
    extraction()
    big = hashing()
    download(big)
    end_to_end()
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
OUTPUT.parent.mkdir(parents=True, exist_ok=True)
OUTPUT.write_text(text)
print("\n" + text)
