"""open_url through the API: only a mod's source or homepage from the loaded metadata opens, in
the default browser (a stand-in xdg-open that records its arguments); anything else is refused."""

import unittest

import fixtures_mods as fx
import harness

LISTED = "https://example.org/camera?tab=readme#top"
GAME_MOD_PAGE = "http://example.org/saves"


class OpenUrl(harness.VorlenTestCase):
    def setUp(self):
        super().setUp()
        base = self.repo.url
        self.repo.put_meta(harness.meta_document(mods=[
            harness.mod_record("BetterCamera", base + "/mods/c.dll", source=LISTED, homepage=LISTED),
            harness.mod_record("Odd", base + "/mods/o.dll", source="ftp://example.org/odd",
                               homepage="file:///etc/passwd"),
        ]))
        self.repo.put_game_mods([harness.mod_record("SaveAnywhere", base + "/mods/s.dll",
                                                    homepage=GAME_MOD_PAGE)])
        self.record = self.tmp / "opener.jsonl"
        self.env = fx.stand_in_file_manager(self.tmp / "bin", self.record)

    def open(self, program, body):
        response = program.post_json("open_url", body)
        self.assertEqual(response.status, 200, program.output())
        return response.json()

    def test_listed_addresses_open_in_the_default_browser(self):
        program = self.vorlen(env=self.env)
        self.add_game(program)
        self.assertEqual(self.open(program, LISTED), True)
        self.assertEqual(self.open(program, GAME_MOD_PAGE), True)
        # The opener runs without being waited for: the two may finish in either order.
        self.assertEqual(sorted(fx.recorded_calls(self.record, 2)), sorted([[LISTED], [GAME_MOD_PAGE]]))
        self.assertEqual(program.messages(), [])

    def test_anything_else_is_refused_and_nothing_opens(self):
        program = self.vorlen(env=self.env)
        self.add_game(program)
        cases = [
            ("https://example.org/other", "Not an address from the mod list: 'https://example.org/other'"),
            (LISTED.upper(), f"Not an address from the mod list: '{LISTED.upper()}'"),
            (LISTED + " ", f"Not a web address: '{LISTED} '"),
            ("ftp://example.org/odd", "Not a web address: 'ftp://example.org/odd'"),
            ("file:///etc/passwd", "Not a web address: 'file:///etc/passwd'"),
            ("javascript:alert(1)", "Not a web address: 'javascript:alert(1)'"),
            ("https:example.org", "Not a web address: 'https:example.org'"),
            ("--help", "Not a web address: '--help'"),
            ("", "Not a web address: ''"),
        ]
        for url, error in cases:
            with self.subTest(url=url):
                self.assertEqual(self.open(program, url), {"error": error})
        for body in ({"url": LISTED}, [LISTED], 1):
            with self.subTest(body=body):
                self.assertIn("Failed to parse request body", self.open(program, body)["error"])
        self.assertEqual(fx.recorded_calls(self.record, 1, timeout=1), [])
        self.assertEqual(program.messages(), [])

    def test_without_metadata_nothing_is_listed(self):
        program = self.vorlen(env=self.env, repo=None,
                              meta_host=f"https://127.0.0.1:{harness.closed_port()}")
        self.assertEqual(self.open(program, LISTED),
                         {"error": f"Not an address from the mod list: '{LISTED}'"})
        self.assertEqual(fx.recorded_calls(self.record, 1, timeout=1), [])


if __name__ == "__main__":
    unittest.main()
