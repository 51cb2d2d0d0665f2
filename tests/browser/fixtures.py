"""Writes a metadata repository for the browser tests, using the integration harness's helpers.

python3 fixtures.py ROOT BASE_URL SPEC_JSON

SPEC_JSON: {"version": "0.1.0", "recommended": [ids], "mods": [mod], "game_mods": [mod]} where a
mod is a record of the metadata plus "file": "dll" or "zip"; its download URL is made here and
its file written beside the metadata (zips by Python's zipfile), as is the mod loader stand-in.
"""

import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "integration"))
import harness  # noqa: E402


def mod_files(repo: harness.Repo, base: str, mods: list[dict]) -> list[dict]:
    records = []
    for spec in mods:
        record = dict(spec)
        kind = record.pop("file", "dll")
        mod_id, version = record["id"], record["version"]
        path = f"/mods/{mod_id}-{version}.{kind}"
        payload = f"{mod_id} {version}".encode()
        if kind == "zip":
            repo.put(path, harness.zip_bytes({f"{mod_id}.dll": payload, "README.txt": mod_id}))
        else:
            repo.put(path, payload)
        record["download"] = base + path
        records.append(record)
    return records


def main(root: str, base: str, spec_text: str) -> None:
    spec = json.loads(spec_text)
    repo = harness.Repo(Path(root), ca=object())  # only its file helpers are used here
    repo.put(harness.BEPINEX_PATH, harness.bepinex_archive())
    repo.put_meta(harness.meta_document(
        version=spec.get("version", "0.1.0"),
        games=[harness.game_record(recommended=spec.get("recommended", []))],
        mods=mod_files(repo, base, spec.get("mods", []))))
    repo.put_game_mods(mod_files(repo, base, spec.get("game_mods", [])))


if __name__ == "__main__":
    main(*sys.argv[1:4])
