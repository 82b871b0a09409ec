"""What a restore answers: a plug-in counts as restored only when it is at home after the run;
every other outcome is status 1 naming the entry, with every wrapper, record, user file and
byte left as it was. Stand-in templates and host; no build is needed."""

import json
import os
import shutil
import unittest

from backend_support import Tree, make_stand_in_runtime, make_vst2, snapshot, tree_hash, write


class Outcome:
    """What a case expects of a restore: the path the manager passes to restore one plug-in,
    and either the home the plug-in must come back to (with the bytes it had) or the texts the
    refusal must name."""

    def __init__(self, path, home=None, names=(), after=None, status="bridged"):
        self.path = path
        self.home = home
        self.names = list(names)
        self.after = after  # for a refusal: what mends it, after which the plug-in comes home
        self.status = status  # the scan's status of the plug-in


class RestoreCase:
    """One row's trees: the tree whose back end runs, and every folder whose files must stay
    as they were (the tree's own folder and any other the row makes)."""

    def __init__(self, test):
        self.test = test
        self.tree = Tree(test)
        make_stand_in_runtime(self.tree)
        self.watched = [self.tree.dir]
        self.bytes = None  # the vaulted plug-in's files as they were before its wrap

    def vault(self, folder, name="Gain", tree=None):
        """Bridges a plug-in made in folder into the Vault; returns its path."""
        tree = tree or self.tree
        plugin = make_vst2(folder, name)
        self.bytes = tree_hash(plugin)
        tree.ok("wrap", plugin, "--json", "--move-to-vault")
        return plugin

    def entry(self, plugin, tree=None):
        return os.path.join((tree or self.tree).vault("vst2"), os.path.basename(plugin))

    def custom_folder(self, folder):
        os.makedirs(folder, exist_ok=True)
        write(self.tree.config, json.dumps({"customDirs": [{"path": folder, "format": "all"}]}))
        return folder

    def move_root(self, name="new root"):
        """The home folder's path changes (another account name, a home migrated whole): the
        test tree's root, home folder and all, moves under another name."""
        tree = self.tree
        moved = os.path.join(tree.dir, name)
        os.rename(tree.root, moved)
        tree.root = moved
        tree.home = os.path.join(moved, "home")
        tree.env.update(KELVARINE_ROOT=tree.root, HOME=tree.home)

    def pictures(self):
        return {folder: snapshot(folder) for folder in self.watched}


# Each row: given a fresh RestoreCase, makes a state a user's machine can be in and returns the
# Outcome a restore of it must have.
def vault_entry_deleted(case):
    gain = case.vault(case.tree.folder("vst2"))
    entry = case.entry(gain)
    shutil.rmtree(entry)
    return Outcome(gain, names=[entry], status="vault_missing")


def vault_a_dangling_link(case):
    # The Vault moved to an external drive, a link left in its place, the drive not connected.
    tree = case.tree
    gain = case.vault(tree.folder("vst2"))
    vault = os.path.join(tree.kelvarine, "Vault")
    drive = os.path.join(tree.dir, "Drive")
    os.makedirs(drive)
    shutil.move(vault, os.path.join(drive, "Vault"))
    os.symlink(os.path.join(drive, "Vault"), vault)
    os.rename(drive, drive + " (not connected)")
    return Outcome(gain, names=[case.entry(gain)], status="vault_missing",
                   after=lambda: os.rename(drive + " (not connected)", drive))


def wrapper_naming_another_installations_vault(case):
    # Two installations list one shared folder; the other bridged a plug-in there into its Vault.
    other = Tree(case.test)
    make_stand_in_runtime(other)
    shared = case.custom_folder(os.path.join(case.tree.dir, "Shared Plug-Ins"))
    write(other.config, read_text(case.tree.config))
    gain = case.vault(shared, tree=other)
    case.watched.append(other.dir)
    return Outcome(gain, names=[gain, case.entry(gain, other)])


def home_renamed_plugin_in_the_user_folder(case):
    case.vault(case.tree.folder("vst2", user=True))
    case.move_root()
    home = os.path.join(case.tree.folder("vst2", user=True), "Gain.vst")
    return Outcome(home, home=home)


def home_renamed_plugin_on_a_drive(case):
    folder = case.custom_folder(os.path.join(case.tree.dir, "Drive", "Plug-Ins"))
    gain = case.vault(folder)
    case.move_root()
    return Outcome(gain, home=gain)


def home_renamed_custom_folder_in_the_home_listed_by_its_former_path(case):
    case.vault(case.custom_folder(os.path.join(case.tree.home, "Music", "Plug-Ins")))
    case.move_root()
    home = os.path.join(case.tree.home, "Music", "Plug-Ins", "Gain.vst")
    return Outcome(home, home=home)


def home_renamed_custom_folder_in_the_home_unlisted_and_its_wrapper_moved(case):
    # Under the current home its folder is no plug-in folder: config.json lists it by its
    # former path, and its wrapper has been moved to another folder.
    folder = case.custom_folder(os.path.join(case.tree.home, "Music", "Plug-Ins"))
    gain = case.vault(folder)
    case.move_root()
    home = os.path.join(case.tree.home, "Music", "Plug-Ins", "Gain.vst")
    os.makedirs(os.path.join(case.tree.home, "Music", "Older"))
    os.rename(home, os.path.join(case.tree.home, "Music", "Older", "Gain.vst"))
    return Outcome(home, names=[case.entry(gain)])


def home_renamed_plugin_from_a_folder_that_went_with_the_former_root(case):
    # Its recorded home lies outside the former home folder, in a folder that is gone: no
    # plug-in folder of this installation.
    gain = case.vault(case.tree.folder("vst2"))
    case.move_root()
    wrapper = os.path.join(case.tree.folder("vst2"), "Gain.vst")
    return Outcome(wrapper, names=[case.entry(gain)])


RESTORE_OUTCOMES = [
    vault_entry_deleted,
    vault_a_dangling_link,
    wrapper_naming_another_installations_vault,
    home_renamed_plugin_in_the_user_folder,
    home_renamed_plugin_on_a_drive,
    home_renamed_custom_folder_in_the_home_listed_by_its_former_path,
    home_renamed_custom_folder_in_the_home_unlisted_and_its_wrapper_moved,
    home_renamed_plugin_from_a_folder_that_went_with_the_former_root,
]


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def outside(picture, root, paths):
    """A snapshot's entries that lie outside the given paths."""
    prefixes = [os.path.relpath(p, root) for p in paths]
    return {k: v for k, v in picture.items()
            if not any(k == p or k.startswith(p + os.sep) for p in prefixes)}


class RestoreOutcomes(unittest.TestCase):
    def check_home(self, case, outcome, command, pictures):
        tree = case.tree
        answer = tree.ok(*command)
        self.assertEqual(answer["restored"], [outcome.home], command)
        self.assertEqual(tree_hash(outcome.home), case.bytes, command)
        self.assertFalse(os.listdir(tree.vault("vst2")), command)
        records = os.path.join(tree.kelvarine, "Vault", ".records", "VST2")
        self.assertFalse(os.path.isdir(records) and os.listdir(records), command)
        # Nothing else changed: only the plug-in's home, the Vault and the installation's own
        # folder (the journal) differ.
        for folder, before in pictures.items():
            changed = [outcome.home, tree.kelvarine] if folder == tree.dir else []
            self.assertEqual(outside(snapshot(folder), folder, changed),
                             outside(before, folder, changed), command)

    def check_refused(self, case, outcome, command, pictures):
        result = case.tree.run(*command)
        self.assertEqual(result.status, 1, (command, result.err))
        self.assertEqual(json.loads(result.out), {"ok": False, "error": result.err.strip()})
        for name in outcome.names:
            self.assertIn(name, result.err, command)
        self.assertNotIn("restored 1,", result.err, command)
        self.assertEqual(case.pictures(), pictures, command)

    def test_a_restore_brings_the_plugin_home_or_refuses_naming_it(self):
        for row in RESTORE_OUTCOMES:
            for mode in ("one", "all"):
                with self.subTest(row.__name__, mode=mode):
                    case = RestoreCase(self)
                    outcome = row(case)
                    command = (("unwrap", "--path", outcome.path, "--json") if mode == "one"
                               else ("unwrap", "--json"))
                    pictures = case.pictures()
                    # The scan lists it with the status that offers what the restore does (and
                    # changes nothing).
                    items = [i for i in case.tree.scan()["plugins"]
                             if outcome.path in (i["originalPath"], i["wrapperPath"])]
                    self.assertEqual([i["status"] for i in items], [outcome.status])
                    if outcome.home:
                        self.assertEqual(items[0]["originalPath"], outcome.home)
                    if outcome.home:
                        self.check_home(case, outcome, command, pictures)
                        continue
                    self.check_refused(case, outcome, command, pictures)
                    # A second run, of the other kind, changes nothing either.
                    other = (("unwrap", "--json") if mode == "one"
                             else ("unwrap", "--path", outcome.path, "--json"))
                    self.check_refused(case, outcome, other, pictures)
                    if outcome.after:
                        outcome.after()
                        answer = case.tree.ok(*command)
                        self.assertEqual(len(answer["restored"]), 1, command)
                        self.assertEqual(tree_hash(answer["restored"][0]), case.bytes)


if __name__ == "__main__":
    unittest.main()
