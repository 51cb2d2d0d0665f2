"""Checks the release packages as a user gets them.

  python3 check_packages.py zip BUILD_DIR   runs CPack in a Windows build folder (into a temporary
                                            folder) and checks the zip: vorlen.exe importing only
                                            Windows' own DLLs, README.txt, and a licence for
                                            every library linked into it
  python3 check_packages.py deb FILE.deb    checks the Debian package's files, then runs its
                                            /usr/bin/vorlen against a repository offering a newer
                                            release: it says that the package manager updates it,
                                            and downloads nothing
  python3 check_packages.py tarball FILE    unpacks the Linux .tar.gz into a temporary home and
                                            checks that the copy takes every library but glibc's
                                            from its own folder (DT_RPATH $ORIGIN, ahead of a
                                            LD_LIBRARY_PATH such as Steam sets), that it serves
                                            its page and loads the metadata, and its README
"""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import tarfile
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


# glibc's own libraries, which the tarball takes from the system.
GLIBC = re.compile(r"^(linux-vdso\.so\.1|ld-linux-x86-64\.so\.2|libc\.so\.6|libm\.so\.6|libmvec\.so\.1|"
                   r"libpthread\.so\.0|libdl\.so\.2|librt\.so\.1|libresolv\.so\.2|libutil\.so\.1)$")


class UnpackedTarball(unittest.TestCase):
    folder: Path
    home: Path

    def decoys(self) -> dict[str, str]:
        """A library path such as Steam sets, holding broken copies of libraries vorlen needs: a
        program that looked there first would not start."""
        decoys = self.home / "steam-runtime-libs"
        decoys.mkdir(exist_ok=True)
        for name in ("libcurl.so.4", "libzip.so.4", "libstdc++.so.6", "libssl.so.3"):
            (decoys / name).write_bytes(b"not a library")
        return {"LD_LIBRARY_PATH": str(decoys)}

    def test_libraries_come_from_its_folder_and_glibc_from_the_system(self):
        dynamic = subprocess.run(["readelf", "-d", str(self.folder / "vorlen")], check=True,
                                 capture_output=True, text=True).stdout
        self.assertRegex(dynamic, r"\(RPATH\)\s+Library rpath: \[\$ORIGIN\]")
        self.assertNotIn("RUNPATH", dynamic)
        listing = subprocess.run(["ldd", str(self.folder / "vorlen")], check=True, capture_output=True,
                                 text=True, env={**os.environ, **self.decoys()}).stdout
        resolved = {}
        for line in listing.splitlines():
            name, _, target = line.strip().partition(" => ")
            path = target.split(" (")[0] if target else name.split(" (")[0]
            resolved[name.split(" (")[0]] = path
        self.assertNotIn("not found", listing)
        from_system = sorted(n for n, p in resolved.items() if not p.startswith(str(self.folder) + "/"))
        self.assertTrue(all(GLIBC.match(Path(n).name) for n in from_system), from_system)
        shipped = sorted(n for n, p in resolved.items() if p.startswith(str(self.folder) + "/"))
        for library in ("libcurl.so.4", "libzip.so.4", "libstdc++.so.6", "libsodium.so.23", "libnghttp2.so.14"):
            self.assertIn(library, shipped)
        notices = (self.folder / "THIRD-PARTY-NOTICES.txt").read_text()
        for library in shipped:
            self.assertIn(f"==== {library} (Debian package ", notices)

    def test_starts_from_the_home_folder_and_loads_the_metadata(self):
        import harness

        repo = harness.Repo(self.home / "repo").start()
        self.addCleanup(repo.stop)
        repo.put_meta(harness.meta_document())
        repo.put_game_mods([])
        program = harness.Vorlen(self.home / "run", repo=repo, exe=self.folder / "vorlen", env=self.decoys())
        self.addCleanup(program.kill)
        program.start()
        self.assertEqual(program.wait_for_metadata(), ["Metadata loaded"])
        self.assertEqual(program.get("/").status, 200)
        self.assertEqual(program.api("state").json()["os"], "linux")
        self.assertEqual(program.shutdown(), 0, program.output())

    def test_readme_says_how_to_add_it_to_steam_and_the_glibc_it_needs(self):
        readme = (self.folder / "README.txt").read_text()
        self.assertIn("Games > Add a Non-Steam Game to My Library...", readme)
        self.assertIn('WINEDLLOVERRIDES="winhttp=n,b" %command%', readme)
        needed = re.search(r"version (\d+\.\d+) or newer", readme).group(1)
        # The newest glibc symbol version any file in the folder asks for.
        newest = (0, 0)
        for file in self.folder.iterdir():
            if file.name == "vorlen" or ".so" in file.name:
                symbols = subprocess.run(["objdump", "-T", str(file)], check=True, capture_output=True,
                                         text=True).stdout
                for major, minor in re.findall(r"GLIBC_(\d+)\.(\d+)", symbols):
                    newest = max(newest, (int(major), int(minor)))
        self.assertEqual(needed, "%d.%d" % newest)


def check_tarball(archive: Path) -> None:
    name = archive.name.removesuffix(".tar.gz")
    assert re.fullmatch(r"vorlen-\d+\.\d+\.\d+-linux-x64", name), name
    with tempfile.TemporaryDirectory(prefix="vorlen-tarball-") as tmp:
        home = Path(tmp) / "home"
        (home / "Applications").mkdir(parents=True)
        with tarfile.open(archive) as package:
            names = package.getnames()
            assert all(n == name or n.startswith(name + "/") for n in names), names
            package.extractall(home / "Applications", filter="tar")
        # The player's copy: moved away from where it was unpacked, as one folder.
        folder = home / "games" / name
        folder.parent.mkdir()
        shutil.move(str(home / "Applications" / name), folder)
        UnpackedTarball.folder, UnpackedTarball.home = folder, home
        result = unittest.TextTestRunner(verbosity=2).run(
            unittest.defaultTestLoader.loadTestsFromTestCase(UnpackedTarball))
        assert result.wasSuccessful()
        print(f"{archive.name}: {len(names) - 1} files")


def main(argv: list[str]) -> int:
    checks = {"zip": check_zip, "deb": check_deb, "tarball": check_tarball}
    if len(argv) != 2 or argv[0] not in checks:
        print(__doc__, file=sys.stderr)
        return 2
    checks[argv[0]](Path(argv[1]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
