"""The integration harness's HTTPS repository, with some files served slowly (for the progress bar).

python3 slow_repo.py ROOT RATE PATH...

Serves ROOT as `harness.py serve` does, but each PATH at about RATE bytes per second, read from
ROOT when it is asked for. Prints the same {"url", "ca"} line.
"""

import json
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "integration"))
import harness  # noqa: E402
from hosts import paced  # noqa: E402


def main(root: str, rate: str, *paths: str) -> None:
    folder = Path(root)
    repo = harness.Repo(folder).start()
    for path in paths:
        repo.route(path, lambda handler, path=path: paced((folder / path.lstrip("/")).read_bytes(),
                                                          int(rate))(handler))
    print(json.dumps({"url": repo.url, "ca": str(repo.ca.ca_cert)}), flush=True)
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main(*sys.argv[1:])
