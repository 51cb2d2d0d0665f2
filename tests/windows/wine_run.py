"""Runs one Windows program under wine in a prefix of its own and returns its exit status.

  python3 wine_run.py [--display] PROGRAM [ARGS...]

--display runs it on a virtual X display of its own (xvfb-run), for tests that show real windows.
The prefix is a hard-linked copy of the booted template (see tests/integration/wine.py), ended
with `wineserver -k` and removed afterwards, whatever happened.
"""

from __future__ import annotations

import os
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "integration"))
import wine  # noqa: E402


def main(argv: list[str]) -> int:
    display = argv[:1] == ["--display"]
    if display:
        argv = argv[1:]
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    folder = Path(tempfile.mkdtemp(prefix="vorlen-wine-"))
    prefix = wine.Prefix(folder / "prefix")
    env = dict(os.environ, **prefix.env())
    env["TMP"] = env["TEMP"] = wine.to_windows(folder)
    command = [wine.wine64(), *argv]
    if display:
        command = ["xvfb-run", "-a", "-s", "-screen 0 1280x800x24", *command]
    else:
        env.pop("DISPLAY", None)
    process = subprocess.Popen(command, env=env, cwd=folder, stdin=subprocess.DEVNULL,
                               start_new_session=True)
    try:
        return process.wait()
    finally:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        prefix.remove()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
