"""A stand-in for the game under BepInEx: started (by the stand-in Steam) as
`stand_in_game.py GAME_FOLDER LOG`, it writes the lines of the real BepInEx log LOG into
GAME_FOLDER/BepInEx/LogOutput.log the way BepInEx does (the file created afresh, written in
pieces while the game runs), or, with LOG "-", writes nothing, as a game whose mod loader was not
injected."""

import sys
import time
from pathlib import Path


def main(folder: str, source: str) -> int:
    if source == "-":
        return 0
    lines = Path(source).read_bytes().splitlines(keepends=True)
    target = Path(folder) / "BepInEx" / "LogOutput.log"
    target.parent.mkdir(parents=True, exist_ok=True)
    half = len(lines) // 2
    with open(target, "wb") as log:
        log.writelines(lines[:half])
        log.flush()
        time.sleep(0.3)
        log.writelines(lines[half:])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
