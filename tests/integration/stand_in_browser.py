"""A stand-in for a browser (or for xdg-open) that records how it was started.

Settings come from the environment, which vorlen passes on to the programs it starts:
  STAND_IN_RECORD     file that gets one JSON line per run: the arguments, whether the
                      --user-data-dir folder existed (and its mode), and the status of the --app page
  STAND_IN_WAIT_FOR   a marker file; the stand-in runs until it appears (at most 120 s)
  STAND_IN_EXIT_CODE  the exit status (default 0)
"""

import json
import os
import sys
import time
import urllib.request


def option(args, name):
    prefix = name + "="
    for arg in args:
        if arg.startswith(prefix):
            return arg[len(prefix):]
    return None


def page_status(url):
    try:
        with urllib.request.urlopen(url, timeout=10) as answer:
            return answer.status
    except Exception as error:  # recorded, the test decides
        return repr(error)


def main():
    args = sys.argv[1:]
    profile = option(args, "--user-data-dir")
    app = option(args, "--app")
    record = {
        "argv": args,
        "profile_existed": bool(profile) and os.path.isdir(profile),
        "profile_mode": (os.stat(profile).st_mode & 0o777) if profile and os.path.isdir(profile) else None,
        "page_status": page_status(app) if app else None,
    }
    with open(os.environ["STAND_IN_RECORD"], "a") as out:
        out.write(json.dumps(record) + "\n")

    marker = os.environ.get("STAND_IN_WAIT_FOR")
    parent = os.getppid()
    deadline = time.monotonic() + 120
    while marker and not os.path.exists(marker) and time.monotonic() < deadline:
        if os.getppid() != parent:  # vorlen is gone: nobody waits for us any more
            break
        time.sleep(0.05)
    return int(os.environ.get("STAND_IN_EXIT_CODE", "0"))


if __name__ == "__main__":
    sys.exit(main())
