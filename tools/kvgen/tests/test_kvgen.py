"""Tests of the generator: the checks refuse broken tag lists, emitting is stable, and the
identifiers match the C++ derivation (the same literal is checked on the C++ side)."""

import io
import os
import sys
import tempfile
import unittest
from contextlib import redirect_stderr, redirect_stdout

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))

from kvgen import __main__ as cli  # noqa: E402
from kvgen import emit_tags, guids, tags  # noqa: E402


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def write(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w", encoding="ascii") as f:
        f.write(text)
    return path


class TagListChecks(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def problems(self, text, expect_count=None):
        return tags.check(tags.load(write(self.dir.name, "tags.txt", text)), expect_count)

    def test_sound_list_with_comments(self):
        self.assertEqual(self.problems("# names\nAB\nAb\n\nBa\naa\n"), [])

    def test_byte_order_puts_upper_case_first(self):
        (problem,) = self.problems("ab\nAB\n")
        self.assertIn("tags.txt:2: 'AB' is out of order", problem)

    def test_duplicate(self):
        found = self.problems("A\nB\nB\n")
        self.assertTrue(any("'B' is listed twice (first at line 2)" in p for p in found), found)

    def test_bad_names_and_end_marker(self):
        found = self.problems("1A\nA-B\nLastTagEntry\n")
        self.assertTrue(any("'1A' is not a valid name" in p for p in found), found)
        self.assertTrue(any("'A-B' is not a valid name" in p for p in found), found)
        self.assertTrue(any("end marker" in p for p in found), found)

    def test_count(self):
        (problem,) = self.problems("A\nB\n", expect_count=3)
        self.assertIn("2 names, expected 3", problem)

    def test_cli_reports_problems_with_exit_status_1(self):
        path = write(self.dir.name, "tags.txt", "B\nA\n")
        err = io.StringIO()
        with redirect_stderr(err), redirect_stdout(io.StringIO()):
            status = cli.main(["emit", "--tags", path, "--out", self.dir.name])
        self.assertEqual(status, 1)
        self.assertIn("out of order", err.getvalue())
        self.assertFalse(os.path.exists(os.path.join(self.dir.name, "src", "tag_table.cpp")))


class Emitting(unittest.TestCase):
    def test_constants_are_positions_and_rewrite_only_on_change(self):
        with tempfile.TemporaryDirectory() as d:
            t = tags.load(write(d, "tags.txt", "ARef\nB\nonError\n"))
            out = os.path.join(d, "gen")
            self.assertEqual(len(emit_tags.emit(t, out, "tags.txt")), 2)
            header = read(os.path.join(out, "include", "kvfc1", "tag_ids.h"))
            self.assertIn("inline constexpr int kTagCount = 3;", header)
            self.assertIn("inline constexpr int onError = 2;", header)
            table = read(os.path.join(out, "src", "tag_table.cpp"))
            self.assertIn('"onError",\n    "LastTagEntry",\n};', table)
            self.assertIn('{"onError", 7},', table)
            self.assertEqual(emit_tags.emit(t, out, "tags.txt"), [])


class Identifiers(unittest.TestCase):
    def test_same_value_as_cpp(self):
        g = guids.project_guid("iid:IKVBase")
        self.assertEqual(guids.registry_form(g), "{52E26DCD-721A-5959-82CE-5F5A28B3CEB4}")
        self.assertEqual(guids.cpp_literal(g),
                         "GUID{0x52E26DCD, 0x721A, 0x5959, {0x82, 0xCE, 0x5F, 0x5A, 0x28, 0xB3, 0xCE, 0xB4}}")


if __name__ == "__main__":
    unittest.main()
