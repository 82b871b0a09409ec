"""What a restore answers: a plug-in counts as restored only when it is at home after the run;
every other outcome is status 1 naming the entry, with every wrapper, record, user file and
byte left as it was. Stand-in templates and host; no build is needed."""

import json
import os
import shutil
import unittest

from backend_support import (
    HOST_APP, Tree, check_failure, journal, leftovers, make_stand_in_runtime, make_vst2,
    restore_sets_aside_at, snapshot, tree_hash, write, write_manifest,
)


class Outcome:
    """What a case expects of a restore: the path the manager passes to restore one plug-in,
    and either the home the plug-in must come back to (with the bytes it had) or the texts the
    refusal must name."""

    def __init__(self, path, home=None, names=(), after=None, status="bridged", then=None,
                 swept=False):
        self.path = path
        self.home = home
        self.names = list(names)
        self.after = after  # for a refusal: what mends it, after which the plug-in comes home
        self.status = status  # the scan's status of the plug-in
        self.then = then  # what happens after the pictures are taken (a run killed midway)
        # The journal holds lines any run's sweep drops: pictures are compared without it.
        self.swept = swept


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

    def key(self, folder, path):
        """path as a key of snapshot(folder), reached the way the snapshot walks (without
        links): a Kelvarine folder that is a link has its files where the link leads."""
        return os.path.relpath(os.path.realpath(path), os.path.realpath(folder))

    def pictures(self, swept=False):
        """Every file's bytes and every link of the watched folders; with swept, without the
        journal of this tree's back end."""
        journal = journal_file(self.tree)
        return {folder: without(snapshot(folder), [self.key(folder, journal)] if swept else [])
                for folder in self.watched}

    def came_home(self, outcome, pictures):
        """pictures (without the journal) with the plug-in's original bytes at its home in place
        of its wrapper, and its Vault entry and its record gone (the only entry and record of the
        Vault's VST 2 folders): all a restore may change."""
        tree = self.tree
        vault = [tree.vault("vst2"), os.path.join(tree.kelvarine, "Vault", ".records", "VST2")]
        result = {}
        for folder, picture in pictures.items():
            if folder != tree.dir:
                result[folder] = picture
                continue
            home = self.key(folder, outcome.home)
            gone = [self.key(folder, p) for p in [outcome.home] + vault]
            result[folder] = without(picture, gone + [self.key(folder, journal_file(tree))])
            result[folder].update({os.path.join(home, k) if k else home: v
                                   for k, v in self.bytes.items()})
        return result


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


# The journal's cases: every run reads the journal first and sweeps what its lines name; a
# line cut short, lines naming the user's files and a Kelvarine folder that is a link must
# cost no user file.
def journal_file(tree):
    return os.path.join(tree.kelvarine, ".journal")


def a_journal_with_a_partial_last_line_then_a_killed_restore(case):
    tree = case.tree
    gain = case.vault(tree.folder("vst2"))
    # The restore's changes, to stop it right after it set the wrapper aside.
    set_aside = restore_sets_aside_at(tree, gain)
    tree.ok("wrap", gain, "--json", "--move-to-vault")
    folder = os.path.realpath(tree.folder("vst2"))
    line = json.dumps({"path": os.path.join(folder, ".klx-removed-0123abcd"),
                       "for": os.path.join(folder, "Tone.vst"), "kind": "removed"})
    with open(journal_file(tree), "ab") as f:
        f.write(line[:len(line) // 2].encode("utf-8"))  # the power went during an append

    def killed_restore():
        result = tree.run("unwrap", "--path", gain, "--json",
                          env={"KELVARINE_TEST_STOP_AT": "%d:KILL" % (set_aside + 1)})
        case.test.assertEqual(result.status, -9, result.err)
        case.test.assertEqual(len(leftovers(folder)), 1, "the wrapper is set aside")

    return Outcome(gain, home=gain, then=killed_restore, swept=True)


def a_journal_naming_files_outside_the_operations_folders(case):
    tree = case.tree
    gain = case.vault(tree.folder("vst2"))
    home = os.path.realpath(tree.home)
    documents = os.path.join(home, "Documents")
    audio = os.path.realpath(os.path.join(tree.root, "Library", "Audio"))  # above the folders
    removed = write(os.path.join(home, ".klx-removed-0badc0de"), "the user's")
    copy = write(os.path.join(audio, ".klx-copy-0badc0de"), "the user's")
    staging = os.path.dirname(write(os.path.join(documents, ".klx-0badc0de", "notes.txt"), "x"))
    aside = os.path.join(documents, ".klx-restoring-0badc0de")  # like a wrapper set aside
    write_manifest(aside, targetPath=case.entry(gain))
    journal(tree, (removed, os.path.join(home, "Notes"), "removed"),
            (copy, os.path.join(audio, "Gain.vst"), "copy"),
            (staging, os.path.join(documents, "Gain (KLX).vst"), ""),
            (aside, os.path.join(documents, "Gain.vst"), "restoring"))
    return Outcome(gain, home=gain, swept=True)


def a_linked_kelvarine_folder(case):
    tree = case.tree
    gain = case.vault(tree.folder("vst2"))
    documents = os.path.join(tree.home, "Documents")
    for name in (".notes.txt.klx-abcdefgh", ".klx-a1b2c3d4", ".klx-copy-89abcdef"):
        write(os.path.join(documents, name), "the user's")
    # The user moved the Kelvarine folder's contents in among theirs and left a link.
    for name in os.listdir(tree.kelvarine):
        os.rename(os.path.join(tree.kelvarine, name), os.path.join(documents, name))
    os.rmdir(tree.kelvarine)
    os.symlink(documents, tree.kelvarine)
    real = os.path.realpath(documents)
    journal(tree, (os.path.join(real, ".klx-copy-89abcdef"), os.path.join(real, HOST_APP), "copy"))
    return Outcome(gain, home=gain, swept=True)


RESTORE_OUTCOMES = [
    vault_entry_deleted,
    vault_a_dangling_link,
    wrapper_naming_another_installations_vault,
    home_renamed_plugin_in_the_user_folder,
    home_renamed_plugin_on_a_drive,
    home_renamed_custom_folder_in_the_home_listed_by_its_former_path,
    home_renamed_custom_folder_in_the_home_unlisted_and_its_wrapper_moved,
    home_renamed_plugin_from_a_folder_that_went_with_the_former_root,
    a_journal_with_a_partial_last_line_then_a_killed_restore,
    a_journal_naming_files_outside_the_operations_folders,
    a_linked_kelvarine_folder,
]


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def without(picture, keys):
    """A snapshot's entries that are none of the given keys nor lie under one."""
    return {k: v for k, v in picture.items()
            if not any(k == p or k.startswith(p + os.sep) for p in keys)}


class RestoreOutcomes(unittest.TestCase):
    def check_home(self, case, outcome, command, pictures):
        tree = case.tree
        answer = tree.ok(*command)
        self.assertEqual(answer["restored"], [outcome.home], command)
        self.assertEqual(tree_hash(outcome.home), case.bytes, command)
        self.assertFalse(os.listdir(tree.vault("vst2")), command)
        records = os.path.join(tree.kelvarine, "Vault", ".records", "VST2")
        self.assertFalse(os.path.isdir(records) and os.listdir(records), command)
        # Nothing else changed: only the plug-in's home, its Vault entry and record, and the
        # journal differ.
        self.assertEqual(case.pictures(swept=True), case.came_home(outcome, pictures), command)

    def check_refused(self, case, outcome, command, pictures):
        result = case.tree.run(*command)
        self.assertEqual(result.status, 1, (command, result.err))
        check_failure(self, result)
        self.assertEqual(json.loads(result.out), {"ok": False, "error": result.err.strip()})
        for name in outcome.names:
            self.assertIn(name, result.err, command)
        self.assertNotIn("restored 1,", result.err, command)
        self.assertEqual(case.pictures(outcome.swept), pictures, command)

    def test_a_restore_brings_the_plugin_home_or_refuses_naming_it(self):
        for row in RESTORE_OUTCOMES:
            for mode in ("one", "all"):
                with self.subTest(row.__name__, mode=mode):
                    case = RestoreCase(self)
                    outcome = row(case)
                    command = (("unwrap", "--path", outcome.path, "--json") if mode == "one"
                               else ("unwrap", "--json"))
                    pictures = case.pictures(outcome.swept)
                    # The scan lists it with the status that offers what the restore does (and
                    # changes nothing).
                    items = [i for i in case.tree.scan()["plugins"]
                             if outcome.path in (i["originalPath"], i["wrapperPath"])]
                    self.assertEqual([i["status"] for i in items], [outcome.status])
                    if outcome.home:
                        self.assertEqual(items[0]["originalPath"], outcome.home)
                    if outcome.then:
                        outcome.then()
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
