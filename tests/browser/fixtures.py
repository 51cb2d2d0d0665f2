"""Writes a metadata repository for the browser tests, using the integration harness's helpers.

python3 fixtures.py ROOT BASE_URL SPEC_JSON

SPEC_JSON: {"version": "0.1.0", "recommended": [ids], "mods": [mod], "game_mods": [mod]} where a
mod is a record of the metadata plus "file": "dll" or "zip" and optionally "size" (bytes of
incompressible data added to its DLL); its download URL is made here and its file written beside
the metadata (zips by Python's zipfile), as is the mod loader stand-in.
"""

import json
import random
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "integration"))
import harness  # noqa: E402


def put(root: Path, path: str, data: bytes | str) -> None:
    target = root / path.lstrip("/")
    target.parent.mkdir(parents=True, exist_ok=True)
    target.write_bytes(data.encode() if isinstance(data, str) else data)


def mod_files(root: Path, base: str, mods: list[dict]) -> list[dict]:
    records = []
    for spec in mods:
        record = dict(spec)
        kind = record.pop("file", "dll")
        size = record.pop("size", 0)
        mod_id, version = record["id"], record["version"]
        path = f"/mods/{mod_id}-{version}.{kind}"
        payload = f"{mod_id} {version}".encode() + random.Random(mod_id).randbytes(size)
        if kind == "zip":
            put(root, path, harness.zip_bytes({f"{mod_id}.dll": payload, "README.txt": mod_id}))
        else:
            put(root, path, payload)
        record["download"] = base + path
        records.append(record)
    return records


def main(root: str, base: str, spec_text: str) -> None:
    spec = json.loads(spec_text)
    folder = Path(root)
    put(folder, harness.BEPINEX_PATH, harness.bepinex_archive())
    put(folder, harness.META_PATH, json.dumps(harness.meta_document(
        version=spec.get("version", "0.1.0"),
        games=[harness.game_record(recommended=spec.get("recommended", []))],
        mods=mod_files(folder, base, spec.get("mods", [])))))
    put(folder, harness.GAMES_PATH + harness.GAME_ID + ".json",
        json.dumps({"mods": mod_files(folder, base, spec.get("game_mods", []))}))


if __name__ == "__main__":
    main(*sys.argv[1:4])
