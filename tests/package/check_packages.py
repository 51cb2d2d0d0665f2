"""Checks the release packages as a user gets them.

  python3 check_packages.py zip BUILD_DIR   runs CPack in a Windows build folder (into a temporary
                                            folder) and checks the zip: vorlen.exe importing only
                                            Windows' own DLLs, README.txt, and a licence for
                                            every library linked into it
  python3 check_packages.py deb FILE.deb    checks the Debian package's files, then runs its
                                            /usr/bin/vorlen against a repository offering a newer
                                            release: it says that the package manager updates it,
                                            and downloads nothing
"""

from __future__ import annotations

import re
import subprocess
import sys
import tempfile
import unittest
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "integration"))
sys.path.insert(0, str(HERE.parent / "windows"))

NOTICE_NAMES = ["curl", "libzip", "bzip2", "zlib", "libb2", "libsodium", "cpp-httplib", "nlohmann/json", "{fmt}",
                "spdlog", "GCC runtime", "mingw-w64 runtime", "Svelte", "normalize.css"]


def check_zip(build_dir: Path) -> None:
    import check_imports

    version = re.search(r'CPACK_PACKAGE_VERSION "([^"]+)"',
                        (build_dir / "CPackConfig.cmake").read_text()).group(1)
    with tempfile.TemporaryDirectory(prefix="vorlen-zip-") as out:
        subprocess.run(["cpack", "-G", "ZIP", "--config", str(build_dir / "CPackConfig.cmake"),
                        "-B", out], check=True, stdout=subprocess.DEVNULL)
        name = f"vorlen-{version}-windows-x64"
        archive = Path(out) / f"{name}.zip"
        with zipfile.ZipFile(archive) as package:
            entries = sorted(package.namelist())
            assert entries == [f"{name}/README.txt", f"{name}/THIRD-PARTY-NOTICES.txt",
                               f"{name}/vorlen.exe"], entries
            notices = package.read(f"{name}/THIRD-PARTY-NOTICES.txt").decode()
            headings = re.findall(r"^==== (.+) ====$", notices, re.M)
            for library in NOTICE_NAMES:
                assert any(h.startswith(library) for h in headings), (library, headings)
            package.extract(f"{name}/vorlen.exe", out)
        exe = Path(out) / name / "vorlen.exe"
        assert check_imports.main([str(exe)]) == 0
    print(f"{archive.name}: {', '.join(e.split('/')[-1] for e in entries)}; "
          f"{len(headings)} licences")


class PackagedProgram(unittest.TestCase):
    binary: Path

    def test_offers_no_self_update(self):
        import harness

        tmp = Path(tempfile.mkdtemp(prefix="vorlen-deb-"))
        repo = harness.Repo(tmp / "repo").start()
        self.addCleanup(repo.stop)
        repo.put_meta(harness.meta_document(version="0.2.0", downloads={"linux": repo.url + "/release"}))
        repo.put_game_mods([])
        program = harness.Vorlen(tmp / "run", repo=repo, exe=self.binary, answers=["yes"])
        self.addCleanup(program.kill)
        program.start()
        [box] = program.messages()
        self.assertEqual((box["title"], box["buttons"], box["icon"]), ("Update available", "ok", "info"))
        self.assertTrue(box["text"].endswith(
            "This vorlen was installed by your package manager, which also updates it."), box)
        self.assertEqual(repo.requested("/release"), 0)
        self.assertEqual(program.shutdown(), 0)


def check_deb(package: Path) -> None:
    listing = subprocess.run(["dpkg-deb", "-c", str(package)], check=True, capture_output=True,
                             text=True).stdout
    files = {line.split()[-1] for line in listing.splitlines()}
    for expected in ("./usr/bin/vorlen", "./usr/share/applications/vorlen.desktop",
                     "./usr/share/icons/hicolor/scalable/apps/vorlen.svg",
                     "./usr/share/icons/hicolor/64x64/apps/vorlen.png"):
        assert expected in files, (expected, sorted(files))
    with tempfile.TemporaryDirectory(prefix="vorlen-deb-root-") as root:
        subprocess.run(["dpkg-deb", "-x", str(package), root], check=True)
        desktop = (Path(root) / "usr/share/applications/vorlen.desktop").read_text()
        assert "\nExec=vorlen\n" in desktop and "\nIcon=vorlen\n" in desktop, desktop
        PackagedProgram.binary = Path(root) / "usr/bin/vorlen"
        result = unittest.TextTestRunner(verbosity=2).run(
            unittest.defaultTestLoader.loadTestsFromTestCase(PackagedProgram))
        assert result.wasSuccessful()
    print(f"{package.name}: {len(files)} entries, no self-update")


def main(argv: list[str]) -> int:
    if len(argv) != 2 or argv[0] not in ("zip", "deb"):
        print(__doc__, file=sys.stderr)
        return 2
    (check_zip if argv[0] == "zip" else check_deb)(Path(argv[1]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
