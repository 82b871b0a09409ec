"""add-dir and remove-dir: config.json changed under a lock and replaced whole, never emptied
when it is malformed, and concurrent changes all kept."""

import json
import os
import subprocess
import sys
import unittest

from backend_support import CLI, Tree, read_bytes, write


def read_config(tree):
    with open(tree.config, encoding="utf-8") as f:
        return json.load(f)


class AddAndRemove(unittest.TestCase):
    def test_add_then_remove_keeps_order_and_other_keys(self):
        tree = Tree(self)
        folders = [os.path.join(tree.dir, "custom %d" % i) for i in range(3)]
        for folder in folders:
            os.makedirs(folder)
        write(tree.config, json.dumps({"customDirs": [], "theme": {"dark": True}}))
        answer = tree.ok("add-dir", folders[0], "--format", "all", "--json")
        self.assertEqual(answer["customDirs"], [{"path": folders[0], "format": "all"}])
        self.assertIs(answer["added"], True)
        tree.ok("add-dir", folders[1] + "/", "--format", "VST2", "--json")
        tree.ok("add-dir", folders[2], "--format", "vst3", "--json")
        # Already there: kept once, and the answer says nothing was added.
        again = tree.ok("add-dir", folders[0], "--format", "all", "--json")
        self.assertIs(again["added"], False)
        self.assertIs(tree.ok("add-dir", folders[1], "--format", "vst2", "--json")["added"], False)
        # Another tag: a second entry.
        self.assertIs(tree.ok("add-dir", folders[0], "--format", "au", "--json")["added"], True)
        config = read_config(tree)
        self.assertEqual(config["theme"], {"dark": True})
        self.assertEqual(config["customDirs"], [
            {"path": folders[0], "format": "all"}, {"path": folders[1], "format": "vst2"},
            {"path": folders[2], "format": "vst3"}, {"path": folders[0], "format": "au"},
        ])
        self.assertEqual(tree.scan()["customDirs"], config["customDirs"])
        tree.ok("remove-dir", folders[0], "--format", "all", "--json")
        os.rmdir(folders[1])  # a folder that is gone can still be removed from the list
        tree.ok("remove-dir", folders[1], "--format", "vst2", "--json")
        self.assertEqual(read_config(tree)["customDirs"], [
            {"path": folders[2], "format": "vst3"}, {"path": folders[0], "format": "au"},
        ])
        self.assertEqual(
            [n for n in os.listdir(tree.kelvarine)
             if n not in ("config.json", ".config.json.lock")],
            [],
        )

    def test_first_add_creates_the_file(self):
        tree = Tree(self)
        tree.ok("add-dir", tree.dir, "--format", "au", "--json")
        self.assertEqual(read_config(tree), {"customDirs": [{"path": tree.dir, "format": "au"}]})

    def test_refusals(self):
        tree = Tree(self)
        write(tree.config, json.dumps({"customDirs": [{"path": tree.dir, "format": "vst2"}]}))
        before = read_bytes(tree.config)
        cases = [
            (("add-dir", os.path.join(tree.dir, "missing"), "--format", "all", "--json"),
             "not a folder"),
            (("add-dir", tree.config, "--format", "all", "--json"), "not a folder"),
            (("add-dir", tree.dir, "--format", "vst4", "--json"), "unknown folder format"),
            (("add-dir", tree.dir, "--json"), "--format"),
            (("remove-dir", tree.dir, "--format", "au", "--json"), "no au entry"),
            (("remove-dir", os.path.join(tree.dir, "other"), "--format", "vst2", "--json"),
             "no vst2 entry"),
        ]
        for args, words in cases:
            with self.subTest(args):
                self.assertIn(words, tree.fails(*args))
                self.assertEqual(read_bytes(tree.config), before)

    def test_malformed_config_is_reported_and_never_rewritten(self):
        for text in ("{nope", "[]", '{"customDirs": {"path": "/x"}}', ""):
            with self.subTest(text):
                tree = Tree(self)
                write(tree.config, text)
                error = tree.fails("add-dir", tree.dir, "--format", "all", "--json")
                self.assertIn("config.json", error)
                self.assertIn("nothing was changed", error)
                tree.fails("remove-dir", tree.dir, "--format", "all", "--json")
                with open(tree.config) as f:
                    self.assertEqual(f.read(), text)

    def test_config_the_racks_cannot_read_is_malformed(self):
        # The racks read config.json as strict JSON: a file they cannot read is never shown
        # as holding custom folders, nor written again.
        cases = [
            '{"customDirs": [{"path": "%s", "format": "all"}], "volume": NaN}',
            '{"customDirs": [{"path": "%s", "format": "all"}], "gain": -Infinity}',
            '{"customDirs": [{"path": "%s\\udc80", "format": "all"}]}',
        ]
        for case in cases:
            with self.subTest(case):
                tree = Tree(self)
                text = case % tree.dir
                write(tree.config, text)
                result = tree.run("scan", "--format", "all", "--json")
                self.assertEqual(result.status, 0, result.err)
                self.assertEqual(json.loads(result.out)["customDirs"], [])
                self.assertIn("custom folders skipped: config.json is not valid JSON", result.err)
                error = tree.fails("add-dir", tree.dir, "--format", "au", "--json")
                self.assertIn("nothing was changed", error)
                with open(tree.config) as f:
                    self.assertEqual(f.read(), text)

    def test_list_stays_within_what_the_racks_read(self):
        # The racks read at most 256 custom folders from at most 1 MiB of config.json: the
        # back end refuses to grow the list past either, and changes nothing then.
        tree = Tree(self)
        dirs = [{"path": os.path.join(tree.dir, "f%03d" % i), "format": "all"} for i in range(256)]
        write(tree.config, json.dumps({"customDirs": dirs}))
        before = read_bytes(tree.config)
        self.assertIn("full (256 folders)",
                      tree.fails("add-dir", tree.dir, "--format", "all", "--json"))
        self.assertEqual(read_bytes(tree.config), before)

        tree = Tree(self)
        write(tree.config, json.dumps({"customDirs": [], "notes": "x" * ((1 << 20) - 40)}))
        before = read_bytes(tree.config)
        error = tree.fails("add-dir", tree.dir, "--format", "all", "--json")
        self.assertIn("1 MiB", error)
        self.assertEqual(read_bytes(tree.config), before)

    def test_a_hand_edited_list_past_256_folders_says_what_was_read(self):
        tree = Tree(self)
        dirs = [{"path": os.path.join(tree.dir, "f%03d" % i), "format": "all"} for i in range(300)]
        write(tree.config, json.dumps({"customDirs": dirs}))
        said = "config.json lists 300 custom folders; only the first 256 were read"
        result = tree.run("scan", "--format", "all", "--json")
        self.assertEqual(result.status, 0, result.err)
        self.assertEqual(json.loads(result.out)["customDirs"], dirs[:256])
        self.assertEqual(json.loads(result.out)["configProblem"], said)  # the manager shows it
        self.assertIn(said, result.err)
        self.assertIn(said, tree.fails("add-dir", tree.dir, "--format", "all", "--json"))
        # At 256 the scan says nothing.
        write(tree.config, json.dumps({"customDirs": dirs[:256]}))
        self.assertEqual(tree.run("scan", "--format", "all", "--json").err, "")

    def test_config_that_is_not_a_file(self):
        tree = Tree(self)
        os.makedirs(tree.config)
        self.assertIn("config.json", tree.fails("add-dir", tree.dir, "--format", "all", "--json"))
        self.assertTrue(os.path.isdir(tree.config))

    def test_concurrent_adds_lose_nothing(self):
        tree = Tree(self)
        folders = []
        for i in range(12):
            folders.append(os.path.join(tree.dir, "folder %02d" % i))
            os.makedirs(folders[-1])
        run_at_once(self, tree, [("add-dir", f, "--format", "all", "--json") for f in folders])
        stored = sorted(e["path"] for e in read_config(tree)["customDirs"])
        self.assertEqual(stored, folders)
        # And removing them concurrently leaves an empty list, never a broken file.
        run_at_once(self, tree, [("remove-dir", f, "--format", "all", "--json") for f in folders])
        self.assertEqual(read_config(tree)["customDirs"], [])


def run_at_once(test, tree, command_lines):
    """Starts every command line before waiting for any; each must succeed."""
    children = [
        subprocess.Popen(
            [sys.executable, CLI] + list(args), env=tree.env, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        )
        for args in command_lines
    ]
    for child in children:
        _, err = child.communicate(timeout=120)
        test.assertEqual(child.returncode, 0, err)


if __name__ == "__main__":
    unittest.main()
