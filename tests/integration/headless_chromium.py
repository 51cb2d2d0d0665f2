"""Runs Debian's chromium headless with vorlen's arguments, for machines without a display.

vorlen starts this program as its browser. It adds the flags a display-less run needs, passes
every argument on, and ends chromium with SIGTERM once the file named by HEADLESS_STOP_WHEN
exists (the test creates it when the page has loaded) or after 120 s. Its exit status is
chromium's, or 0 after the SIGTERM it sent itself.
"""

import os
import signal
import subprocess
import sys
import time

CHROMIUM = os.environ.get("HEADLESS_CHROMIUM", "/usr/bin/chromium")


def main():
    browser = subprocess.Popen(
        [CHROMIUM, "--headless", "--disable-gpu", "--disable-background-networking", *sys.argv[1:]],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    marker = os.environ.get("HEADLESS_STOP_WHEN")
    parent = os.getppid()
    deadline = time.monotonic() + 120
    while browser.poll() is None:
        # vorlen gone (a test killed it) counts as a stop too: no chromium outlives the test.
        orphaned = os.getppid() != parent
        if (marker and os.path.exists(marker)) or orphaned or time.monotonic() > deadline:
            browser.send_signal(signal.SIGTERM)
            try:
                browser.wait(30)
            except subprocess.TimeoutExpired:
                browser.kill()
                browser.wait()
            return 0
        time.sleep(0.05)
    return browser.returncode


if __name__ == "__main__":
    sys.exit(main())
