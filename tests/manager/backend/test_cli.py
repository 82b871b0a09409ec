"""The command line: usage errors, environment errors and failures always end in one line on
standard error, and standard input is never read."""

import json
import os
import shutil
import subprocess
import sys
import unittest

from backend_support import CLI, Tree, check_failure, snapshot, write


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
        result = run_script(CLI, env, ("install-host",))
        check_failure(self, result_of(result))
        self.assertIn("no Runtime folder", result.stderr)

    def test_script_without_its_package(self):
        tree = Tree(self)
        cases = [
            ("no package", [], "no kelvarine_backend package"),
            ("package without its modules", ["__init__.py"], "cannot be loaded"),
        ]
        for label, package_files, words in cases:
            script = copy_script(tree, label, package_files)
            for args in (("install-host",), ("scan", "--format", "all", "--json")):
                with self.subTest(label, args=args):
                    result = run_script(script, tree.env, args)
                    check_failure(self, result_of(result))
                    self.assertIn(words, result.stderr)
                    if "--json" in args:
                        answer = json.loads(result.stdout)
                        self.assertEqual(answer, {"ok": False, "error": result.stderr.strip()})
                    else:
                        self.assertEqual(result.stdout, "")

    def test_script_writes_nothing_beside_itself(self):
        # Byte code is never written into the back end's folder (an installed manager bundle).
        tree = Tree(self)
        package = os.path.join(os.path.dirname(CLI), "kelvarine_backend")
        script = copy_script(tree, "backend", [])
        shutil.copytree(
            package, os.path.join(os.path.dirname(script), "kelvarine_backend"),
            ignore=shutil.ignore_patterns("__pycache__"),
        )
        before = snapshot(os.path.dirname(script))
        env = {k: v for k, v in tree.env.items() if k != "PYTHONDONTWRITEBYTECODE"}
        result = run_script(script, env, ("scan", "--format", "all", "--json"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(json.loads(result.stdout)["plugins"], [])
        self.assertEqual(snapshot(os.path.dirname(script)), before)

    def test_paths_that_are_not_utf8_are_refused(self):
        tree = Tree(self)
        folder = os.path.join(tree.dir, "Plug-Ins \udcff")  # the byte 0xFF in the name
        plugin = os.path.join(folder, "Gain.vst")
        os.makedirs(os.fsencode(os.path.join(plugin, "Contents")))
        cases = [
            ("add-dir", folder, "--format", "all", "--json"),
            ("remove-dir", folder, "--format", "all", "--json"),
            ("wrap", plugin, "--json", "--move-to-vault"),
            ("unwrap", "--path", plugin, "--json"),
        ]
        for args in cases:
            with self.subTest(args[0]):
                picture = snapshot(os.fsencode(tree.dir))
                error = tree.fails(*args)
                self.assertIn("is not valid UTF-8 text", error)
                self.assertNotIn("internal error", error)
                self.assertEqual(snapshot(os.fsencode(tree.dir)), picture)
        self.assertFalse(os.path.exists(tree.config))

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


def copy_script(tree, folder_name, package_files):
    """A copy of the script in a folder of its own, with the named (empty) package files."""
    folder = os.path.join(tree.dir, folder_name)
    os.makedirs(folder)
    for name in package_files:
        write(os.path.join(folder, "kelvarine_backend", name), "")
    return shutil.copy(CLI, folder)


def run_script(script, env, args):
    return subprocess.run(
        [sys.executable, script] + list(args), env=env, capture_output=True, text=True,
        stdin=subprocess.DEVNULL, timeout=60,
    )


def result_of(completed):
    return Completed(completed.returncode, completed.stdout, completed.stderr)


if __name__ == "__main__":
    unittest.main()
