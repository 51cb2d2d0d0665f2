"""scripts/sign-release.sh with key pairs made at test time: what it signs verifies with minisign."""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "sign-release.sh"


def make_keys(folder: Path, name: str) -> str:
    subprocess.run(["minisign", "-G", "-W", "-p", str(folder / f"{name}.pub"),
                    "-s", str(folder / f"{name}.key")], check=True, capture_output=True,
                   stdin=subprocess.DEVNULL)
    return (folder / f"{name}.pub").read_text().splitlines()[1]


class SignRelease(unittest.TestCase):
    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="vorlen-sign-"))
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.public = make_keys(self.tmp, "ours")
        self.other = make_keys(self.tmp, "theirs")
        self.release = self.tmp / "vorlen-linux"
        self.release.write_bytes(b"\x7fELF release")

    def sign(self, *args, env=None):
        environment = {k: v for k, v in os.environ.items()
                       if k not in ("VORLEN_SIGNING_KEY", "VORLEN_UPDATE_PUBLIC_KEY")}
        environment.update(env or {})
        return subprocess.run(["bash", str(SCRIPT), *args], capture_output=True, text=True,
                              env=environment, stdin=subprocess.DEVNULL, timeout=60)

    def verifies(self, public: str) -> bool:
        return subprocess.run(["minisign", "-V", "-q", "-P", public, "-m", str(self.release)],
                              capture_output=True).returncode == 0

    def test_signs_for_the_version_and_os_with_the_key_from_the_argument_or_the_environment(self):
        key = str(self.tmp / "ours.key")
        for name, args, env, comment in [
                ("argument", ["-s", key], {}, "vorlen 0.2.0 linux"),
                ("environment", [], {"VORLEN_SIGNING_KEY": key}, "vorlen 1.0.0-rc.1 windows")]:
            with self.subTest(name):
                signature = Path(str(self.release) + ".minisig")
                signature.unlink(missing_ok=True)
                done = self.sign(*args, str(self.release), *comment.split()[1:], env=env)
                self.assertEqual(done.returncode, 0, done.stderr)
                lines = signature.read_text().splitlines()
                self.assertEqual(lines[2], "trusted comment: " + comment)
                self.assertTrue(self.verifies(self.public))
                self.assertFalse(self.verifies(self.other))

    def test_refuses_what_no_vorlen_would_take(self):
        key = str(self.tmp / "ours.key")
        # The options before the file, the arguments after it.
        cases = [
            ([], ["0.2.0"], "usage: "),
            ([], ["0.2.0", "linux", "extra"], "usage: "),
            ([], ["v0.2.0", "linux"], "'v0.2.0' is not a version such as 0.2.0"),
            ([], ["0.2", "linux"], "'0.2' is not a version such as 0.2.0"),
            ([], ["0.2.0 linux", "linux"], "'0.2.0 linux' is not a version such as 0.2.0"),
            ([], ["0.2.0", "Linux"], "the OS must be windows or linux, not 'Linux'"),
            ([], ["0.2.0", "macos"], "the OS must be windows or linux, not 'macos'"),
            # No comment of one's own: vorlen would refuse it.
            (["-t", "vorlen 0.2.0 linux"], ["0.2.0", "linux"], "usage: "),
        ]
        for options, rest, error in cases:
            with self.subTest(options=options, rest=rest):
                done = self.sign("-s", key, *options, str(self.release), *rest)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(error, done.stderr)
                self.assertFalse(Path(str(self.release) + ".minisig").exists())

    def test_checks_the_new_signature_against_the_build_key(self):
        key = str(self.tmp / "ours.key")
        done = self.sign("-s", key, str(self.release), "0.2.0", "linux",
                         env={"VORLEN_UPDATE_PUBLIC_KEY": self.public})
        self.assertEqual(done.returncode, 0, done.stderr)
        done = self.sign("-s", key, str(self.release), "0.2.0", "linux",
                         env={"VORLEN_UPDATE_PUBLIC_KEY": self.other})
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("does not verify with the public key given", done.stderr)

    def test_refuses_a_secret_key_inside_the_repository_and_bad_arguments(self):
        inside = ROOT / "build" / f"sign-test-{os.getpid()}.key"
        inside.parent.mkdir(exist_ok=True)
        inside.write_bytes((self.tmp / "ours.key").read_bytes())
        self.addCleanup(inside.unlink)
        done = self.sign("-s", str(inside), str(self.release), "0.2.0", "linux")
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("the secret key must be kept outside the repository", done.stderr)
        self.assertFalse(Path(str(self.release) + ".minisig").exists())

        self.assertEqual(self.sign().returncode, 2)
        missing = self.sign("-s", str(self.tmp / "ours.key"), str(self.tmp / "missing"), "0.2.0", "linux")
        self.assertIn("is not a file", missing.stderr)


if __name__ == "__main__":
    unittest.main()
