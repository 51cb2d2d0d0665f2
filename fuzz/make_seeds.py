"""Seed corpora for the fuzz targets, made from the same kinds of fixtures the tests use."""
import io
import json
import sys
import tempfile
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "integration"))
import harness  # noqa: E402

out = Path(sys.argv[1])


def put(target, name, data):
    folder = out / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data.encode() if isinstance(data, str) else data)


mod = harness.mod_record("FooMod", "https://127.0.0.1:1/mods/FooMod.zip", "1.2.3",
                         files=["BepInEx/plugins/FooMod"], vorlen_version=">=0.1.0, <0.2.0",
                         source="s", homepage="h", description="d")
state = {"selected_game": "Desperados3", "games": {"Desperados3": {
    "game": harness.game_record(["FooMod"]), "install_path": "/games/D3",
    "mods": {"FooMod": {"m": mod, "version": "1.2.3", "enabled": True}},
    "bep_in_ex": {"version": "5.4.4", "enabled": True, "hash": "00" * 32}}},
    "shown_messages": ["Welcome"]}
put("records", "state.json", json.dumps(state))
put("records", "state-min.json", '{"games":{},"shown_messages":[]}')
put("records", "config.json", '{"dark_mode":"dark","show_dev_mods":true,"port":8080,"check_for_updates":false,"open_ui":"none"}')
put("records", "meta.json", json.dumps(harness.meta_document(
    "0.2.0", mods=[mod], downloads={"linux": "https://x/vorlen"},
    messages=[{"id": "m", "message": "hi", "icon": "Warning", "version": "<0.2.0", "show_always": True}])))
put("records", "game.json", json.dumps({"mods": [mod]}))

for i, text in enumerate(["0.1.0", "1.0.0-alpha.1+build.5", "1.0.0-rc.1", "10.20.30"]):
    put("version", f"v{i}", text)
for i, text in enumerate(["*", ">=0.1.0, <0.2.0", "^1.2", "~1.2.3 || =2.0.0", "1.*", "<=0.1.0-beta"]):
    put("version", f"r{i}", text)

for method, name in ((zipfile.ZIP_STORED, "stored"), (zipfile.ZIP_DEFLATED, "deflate"),
                     (zipfile.ZIP_BZIP2, "bzip2")):
    put("unzip", name + ".zip", harness.zip_bytes({"a/": None, "a/b.txt": "hello", "c.dll": b"\0\1\2"}, method))
put("unzip", "loader.zip", harness.bepinex_archive())
put("unzip", "evil.zip", harness.zip_bytes({"ok.txt": "x", "../evil.txt": "y"}))

for i, path in enumerate(["/", "/index.html", "/build%5Cbundle.js", "/api/state?x=1", "/%61pi/metadata",
                          "/api/open/configs", "/api/install_mod/FooMod", "/api/%ff%fe", "/api/"]):
    put("request", f"p{i}", path)

for i, text in enumerate(["FooMod", "..", "a/b", "C:", "BepInEx/plugins/Foo", "..\\..\\x", "/abs", "a/../b"]):
    put("paths", f"p{i}", text)

with tempfile.TemporaryDirectory() as folder:
    key = harness.SigningKey(Path(folder))
    release = Path(folder) / "release"
    release.write_bytes(b"release")
    put("minisign", "signature", key.sign_release(release, "0.2.0", "linux"))
    put("minisign", "public-key", key.public_file.read_bytes())
    put("minisign", "public-line", key.public)

realworld = Path(__file__).resolve().parent.parent / "tests" / "fixtures" / "realworld"
for folder in ("steam", "bepinex_log"):
    for sample in sorted((realworld / folder).iterdir()):
        if sample.suffix != ".md":
            put("store_files", sample.name, sample.read_bytes())
for sample in sorted((realworld.parent / "steam_user").glob("*.vdf")):
    put("store_files", "steam_user_" + sample.name, sample.read_bytes())

for sample in sorted((Path(__file__).resolve().parent.parent / "tests" / "fixtures" / "bepinex_cfg").glob("*.cfg")):
    put("plugin_config", sample.name, sample.read_bytes())

game = "/games/Desperados III"


def journal(state, scratch, steps, created=()):
    return json.dumps({"format": 1, "state": state, "tag": "t", "scratch": scratch, "created": list(created),
                       "steps": [{"from": f, "to": t, "aside": a} for f, t, a in steps]}, indent=1)


put("journal", "install.json", journal("applying", game + "/.vorlen-aside", [
    (game + "/.vorlen-staging/BepInEx/plugins/Foo", game + "/BepInEx/plugins/Foo", None),
    (game + "/.vorlen-staging/a.dll", game + "/a.dll", game + "/.vorlen-aside/1/a.dll")],
    [game + "/BepInEx", game + "/BepInEx/plugins", game + "/.vorlen-aside"]))
put("journal", "committed.json", journal("committed", "/games/Other/.vorlen-aside-2", [
    ("/games/Other/x.dll", "/games/Other/.vorlen-aside-2/0/x.dll", None)]))
put("journal", "switch.json", journal("applying", game + "/BepInEx/vorlen-disabled/.vorlen-removing", [
    (game + "/BepInEx/plugins/Foo.dll", game + "/BepInEx/vorlen-disabled/Foo/BepInEx/plugins/Foo.dll", None)],
    [game + "/BepInEx/vorlen-disabled"]))
put("journal", "hostile.json", journal("committed", "/home/u/Documents", [
    (game + "/../../home/u/a", game + "/a", None)]))
