#!/usr/bin/env python3
"""The shell wrapper the role runs kovrin-cli through (kovrin_wrapper in the role's
vars), run by sh as the role runs it, with stand-in programs: exit codes 0 to 2 pass
only with a summary line; every other ending is explained on standard error with its
own exit code, which fails the task.

    python3 -m unittest tests/ansible/run_wrapper_test.py
"""

import os
import stat
import subprocess
import tempfile
import unittest

import yaml

VARS = os.path.join(os.path.dirname(__file__), "..", "..", "ansible", "roles", "kovrin", "vars", "main.yml")
SUMMARY = '{"type":"summary","command":"scan","files":1,"infected":1}'


class RunWrapperTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(VARS, encoding="utf-8") as stream:
            cls.wrapper = yaml.safe_load(stream)["kovrin_wrapper"]

    def setUp(self):
        self.temporary = tempfile.TemporaryDirectory()
        self.root = self.temporary.name

    def tearDown(self):
        self.temporary.cleanup()

    def program(self, body):
        path = os.path.join(self.root, "program")
        with open(path, "w", encoding="utf-8") as stream:
            stream.write("#!/bin/sh\n" + body + "\n")
        os.chmod(path, stat.S_IRWXU)
        return path

    def run_wrapper(self, folder, program, make=""):
        return subprocess.run(["/bin/sh", "-c", self.wrapper, "kovrin-fleet", folder, "out.jsonl", make, program, "scan"],
                              capture_output=True, text=True, env={"HOME": self.root, "PATH": "/usr/bin:/bin"})

    def test_how_each_ending_of_the_program_is_passed_on(self):
        cases = [
            # (program, exit code, what standard error must say)
            ('echo \'{"type":"page"}\'; echo \'%s\'; exit 1' % SUMMARY, 1, None),
            ("echo '%s'; exit 2" % SUMMARY, 2, None),
            ("echo '%s'" % SUMMARY, 0, None),
            ("echo 'no such option' >&2; exit 2", 124, "ended with exit code 2 but gave no summary line: no such option"),
            ("echo '{\"type\":\"page\"}'; exit 1", 124, "gave no summary line"),
            ("kill -KILL $$", 137, "could not finish (exit code 137)"),
        ]
        for body, code, said in cases:
            with self.subTest(body=body):
                result = self.run_wrapper("~/state", self.program(body))
                self.assertEqual(result.returncode, code, result.stderr)
                state = os.path.join(self.root, "state")
                self.assertEqual(result.stdout.splitlines()[0], os.path.realpath(state))
                if said is None:
                    self.assertEqual(result.stdout.splitlines()[-1], SUMMARY)
                else:
                    self.assertIn("kovrin-fleet: ", result.stderr)
                    self.assertIn(said, result.stderr)
                self.assertEqual(stat.S_IMODE(os.stat(state).st_mode), 0o700)
                self.assertEqual(stat.S_IMODE(os.stat(os.path.join(state, "out.jsonl")).st_mode), 0o600)

    def test_a_program_that_is_not_there_or_a_folder_that_cannot_be_made(self):
        result = self.run_wrapper(self.root + "/state", self.root + "/missing")
        self.assertEqual(result.returncode, 127)
        self.assertIn("could not run (exit code 127)", result.stderr)
        blocker = os.path.join(self.root, "file")
        open(blocker, "w").close()
        result = self.run_wrapper(blocker + "/state", self.program("exit 0"))
        self.assertEqual(result.returncode, 125)
        self.assertIn("cannot make or enter the folder", result.stderr)
        result = self.run_wrapper(self.root + "/state", self.program("exit 0"), make=blocker + "/journals")
        self.assertEqual(result.returncode, 125)
        self.assertIn("cannot make the folder", result.stderr)


if __name__ == "__main__":
    unittest.main()
