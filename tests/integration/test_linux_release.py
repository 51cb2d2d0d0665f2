"""The Linux release that runs from a folder of its own: an update that needs libraries this folder
lacks sends the player to its download page, one that does not replaces only the executable, and
the CA bundle is found where other distributions keep it."""

import hashlib
import os
import shutil
import subprocess
import unittest
from pathlib import Path

import fixtures_mods as fx
from harness import WINDOWS, VorlenTestCase, meta_document, vorlen_exe, wait_for_file

RELEASE_PATH = "/releases/vorlen-linux"
PAGE = "/releases/tag/v0.2.0"
LIBRARIES = ["libcurl.so.4", "libzip.so.4"]


def digests(folder: Path) -> dict[str, str]:
    return {p.name: hashlib.sha256(p.read_bytes()).hexdigest() for p in sorted(folder.iterdir())}


@unittest.skipIf(WINDOWS, "the Windows release is one static executable: no release lists libraries for it")
class ReleaseLibraries(VorlenTestCase):
    def setUp(self):
        super().setUp()
        self.record = self.tmp / "restarted.txt"
        self.repo.put_signed(RELEASE_PATH, b'#!/bin/sh\nprintf \'%s\\n\' "$0" "$@" > "$RESTART_RECORD"\n')
        # A folder as the tarball unpacks: the executable with its libraries beside it.
        self.install = self.tmp / "vorlen-0.1.0-linux-x64"
        self.install.mkdir()
        self.exe = self.install / "vorlen"
        shutil.copy2(vorlen_exe(), self.exe)
        for name in LIBRARIES:
            (self.install / name).write_bytes(b"library " + name.encode())

    def offer(self, libraries: str) -> None:
        self.repo.put_meta(meta_document(version="0.2.0", downloads={
            "linux": self.repo.url + RELEASE_PATH, "linux-libraries": libraries,
            "linux-page": self.repo.url + PAGE}))

    def test_a_release_that_needs_other_libraries_opens_its_download_page(self):
        self.offer("libcurl.so.4  libzip.so.4 libnew.so.1\n../vorlen")
        record = self.tmp / "xdg-open.jsonl"
        before = digests(self.install)
        program = self.vorlen(exe=self.exe, answers=["yes"],
                              env={**fx.stand_in_file_manager(self.tmp / "bin", record)})
        [box] = program.messages()
        self.assertEqual((box["title"], box["buttons"], box["default"], box["answer"]),
                         ("Update available", "yesno", "no", "yes"))
        self.assertEqual(box["text"], "A new version of vorlen is available:\n\nInstalled version: 0.1.0\n"
                                      "Latest version:    0.2.0\n\nIt needs libraries that are not beside this "
                                      "vorlen (libnew.so.1, ../vorlen), so it cannot replace the executable "
                                      "alone. Do you want to open its download page?")
        self.assertEqual(fx.recorded_calls(record, 1), [[self.repo.url + PAGE]])
        self.assertEqual(self.repo.requested(RELEASE_PATH), 0)
        self.assertEqual(digests(self.install), before)
        self.assertEqual(program.shutdown(), 0, program.output())

    def test_a_release_whose_libraries_are_here_replaces_only_the_executable(self):
        self.offer(" ".join(LIBRARIES))
        libraries = {name: digest for name, digest in digests(self.install).items() if name != "vorlen"}
        program = self.vorlen(exe=self.exe, answers=["yes"], start=False,
                              env={"RESTART_RECORD": str(self.record)})
        self.assertEqual(program.run(), 0, program.output())
        self.assertIn("Do you want to update?", program.messages()[0]["text"])
        wait_for_file(self.record)
        self.assertEqual(self.exe.read_bytes()[:9], b"#!/bin/sh")
        after = digests(self.install)
        self.assertEqual({n: d for n, d in after.items() if n not in ("vorlen", "vorlen_old")}, libraries)
        self.assertEqual(sorted(after), sorted([*LIBRARIES, "vorlen", "vorlen_old"]))


def can_mount_privately() -> bool:
    try:
        return subprocess.run(["unshare", "-rm", "true"], capture_output=True, timeout=30).returncode == 0
    except (OSError, subprocess.SubprocessError):
        return False


@unittest.skipIf(WINDOWS, "the Windows build trusts the system's certificate store")
class CaBundle(VorlenTestCase):
    @unittest.skipUnless(can_mount_privately(), "needs a private mount namespace (unshare -rm)")
    def test_bundle_found_where_opensuse_keeps_it(self):
        # In a mount namespace of its own, /etc/ssl holds only openSUSE's bundle (with the test
        # CA): the path libcurl was built with is gone, and no SSL_CERT_FILE names another.
        script = ('mount -t tmpfs vorlen-test /etc/ssl && cp "$CA" /etc/ssl/ca-bundle.pem && exec "$@"')
        program = self.vorlen(exe=vorlen_exe().resolve(), env={"SSL_CERT_FILE": None, "CA": str(self.repo.ca.ca_cert)},
                              wrapper=["unshare", "-rm", "sh", "-c", script, "sh"], wait_for_metadata=False)
        self.assertEqual(program.wait_for_metadata(), ["Metadata loaded"])
        self.assertIsNotNone(program.api("metadata").json())
        self.assertEqual(program.shutdown(), 0, program.output())


if __name__ == "__main__":
    unittest.main()
