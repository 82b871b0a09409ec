"""The command line: usage errors, environment errors and failures always end in one line on
standard error, and standard input is never read."""

import os
import subprocess
import sys
import unittest

from backend_support import CLI, Tree, check_failure, write


class CommandLine(unittest.TestCase):
    def test_usage_errors_are_one_line(self):
        tree = Tree(self)
        cases = [
            (), ("bogus",), ("wrap",), ("wrap", "a", "b", "--json"), ("scan", "--format"),
            ("scan", "--format", "clap", "--json"), ("scan", "--wat"), ("unwrap", "extra"),
            ("install-host", "--path", "x"), ("add-dir", "--format", "all"),
            ("remove-dir", "a", "b", "--format", "all"), ("install-rack", "--move-to-vault"),
        ]
        for args in cases:
            with self.subTest(args):
                result = tree.run(*args)
                check_failure(self, result, status=2)
                self.assertIn("usage" if args in ((), ("bogus",)) else "", result.err)

    def test_environment_errors(self):
        tree = Tree(self)
        not_a_folder = write(os.path.join(tree.dir, "Runtime file"), "x")
        runtime_file = {"KELVARINE_RUNTIME_DIR": not_a_folder}
        runtime_gone = {"KELVARINE_RUNTIME_DIR": os.path.join(tree.dir, "none")}
        not_runtime = "KELVARINE_RUNTIME_DIR is not a folder"
        cases = [
            (runtime_file, ("install-host",), not_runtime),
            (runtime_file, ("install-rack", "--json"), not_runtime),
            (runtime_gone, ("install-host",), not_runtime),
            ({"KELVARINE_ROOT": "relative/root"}, ("scan", "--format", "all", "--json"),
             "KELVARINE_ROOT must be an absolute path"),
            ({"KELVARINE_ROOT": not_a_folder}, ("add-dir", tree.dir, "--format", "all", "--json"),
             "KELVARINE_ROOT is not a folder"),
        ]
        for env, args, words in cases:
            with self.subTest(args=args, env=env):
                self.assertIn(words, tree.fails(*args, env=env))

    def test_runtime_folder_missing_beside_the_script(self):
        tree = Tree(self)
        env = {k: v for k, v in tree.env.items() if k != "KELVARINE_RUNTIME_DIR"}
        result = subprocess.run(
            [sys.executable, CLI, "install-host"], env=env, capture_output=True, text=True,
            stdin=subprocess.DEVNULL, timeout=60,
        )
        check_failure(self, result_of(result))
        self.assertIn("no Runtime folder", result.stderr)

    def test_unwrap_with_nothing_bridged(self):
        tree = Tree(self)
        self.assertEqual(tree.ok("unwrap", "--json"), {"ok": True, "restored": []})
        self.assertIn("nothing bridged", tree.fails("unwrap", "--path", tree.dir, "--json"))
        self.assertEqual(tree.ok("uninstall-rack", "--json"), {"ok": True, "removed": []})

    def test_without_json_success_is_a_plain_line(self):
        tree = Tree(self)
        result = tree.run("add-dir", tree.dir, "--format", "all")
        self.assertEqual((result.status, result.out), (0, "1 custom folder(s)\n"))
        result = tree.run("scan", "--format", "all")
        self.assertEqual(result.status, 0)
        self.assertIn("0 plug-ins, 0 in the Vault; host not installed", result.out)


class Completed:
    def __init__(self, status, out, err):
        self.status, self.out, self.err = status, out, err


def result_of(completed):
    return Completed(completed.returncode, completed.stdout, completed.stderr)


if __name__ == "__main__":
    unittest.main()
