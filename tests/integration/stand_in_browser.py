"""A stand-in for a browser (or for xdg-open) that records how it was started.

Settings come from the environment, which vorlen passes on to the programs it starts:
  STAND_IN_RECORD     file that gets one JSON line per run: the arguments, whether the
                      --user-data-dir folder existed (and its mode), and the status of the --app page;
                      for a page given as a file:// address (the --app one, or the first argument as
                      xdg-open gets it), what a browser does with it: the file's mode, the address
                      it forwards to, the answer there (status and cookie) and the page's status
  STAND_IN_WAIT_FOR   a marker file; the stand-in runs until it appears (at most 120 s)
  STAND_IN_EXIT_CODE  the exit status (default 0)
"""

import html
import json
import os
import re
import sys
import time
import urllib.error
import urllib.parse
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


class KeepRedirects(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None  # the 303 itself is what the record shows


def follow_file(url):
    """Opens a file:// page as a browser would: reads it, follows its refresh to the program,
    takes the cookie of the sign-in answer and loads the page it sends the browser to."""
    path = urllib.request.url2pathname(urllib.parse.urlparse(url).path)
    seen = {"file_mode": os.stat(path).st_mode & 0o777}
    match = re.search(r'http-equiv="refresh" content="0;url=([^"]+)"', open(path).read())
    if not match:
        return seen
    seen["forward"] = html.unescape(match.group(1))
    try:
        answer = urllib.request.build_opener(KeepRedirects).open(seen["forward"], timeout=10)
        seen["sign_in_status"] = answer.status
    except urllib.error.HTTPError as redirect:
        seen["sign_in_status"] = redirect.code
        seen["set_cookie"] = redirect.headers.get("Set-Cookie")
        location = urllib.parse.urljoin(seen["forward"], redirect.headers.get("Location", ""))
        cookie = (seen["set_cookie"] or "").split(";")[0]
        request = urllib.request.Request(location, headers={"Cookie": cookie})
        seen["page_status"] = page_status(request)
        state = urllib.request.Request(urllib.parse.urljoin(location, "/api/state"), headers={"Cookie": cookie})
        seen["state_status"] = page_status(state)
    return seen


def main():
    args = sys.argv[1:]
    profile = option(args, "--user-data-dir")
    app = option(args, "--app")
    page = app or (args[0] if args and args[0].startswith("file:") else None)
    record = {
        "argv": args,
        "profile_existed": bool(profile) and os.path.isdir(profile),
        "profile_mode": (os.stat(profile).st_mode & 0o777) if profile and os.path.isdir(profile) else None,
        "page_status": page_status(app) if app and not app.startswith("file:") else None,
    }
    if page and page.startswith("file:"):
        record.update(follow_file(page))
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
