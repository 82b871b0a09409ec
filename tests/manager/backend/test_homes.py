"""Where originals go back to: the Vault record of each vaulted original, homes that cannot be
reached or are taken, our hidden leftovers swept at the start of every operation, and full
file systems. Stand-in templates and host; no build is needed."""

import hashlib
import json
import os
import shutil
import unittest

from backend_support import (
    HOST_APP, MANIFEST, X86_64, Tree, check_failure, journal, leftovers, make_stand_in_runtime,
    make_vst2, mount_small_tmpfs, read_bytes, restore_sets_aside_at, snapshot, tree_hash, write,
)


class HomesTestCase(unittest.TestCase):
    def setUp(self):
        self.tree = Tree(self)
        make_stand_in_runtime(self.tree)

    def custom_folder(self, config=True):
        folder = os.path.join(self.tree.root, "Drive", "Plug-Ins")  # in every snapshot
        os.makedirs(folder, exist_ok=True)
        if config:
            write(self.tree.config, json.dumps({"customDirs": [{"path": folder, "format": "all"}]}))
        return folder

    def vaulted(self, path):
        return os.path.join(self.tree.vault("vst2"), os.path.basename(path))

    def items(self):
        return [(i["originalPath"], i["status"]) for i in self.tree.scan()["plugins"]]


class RecordedHomes(HomesTestCase):
    def test_a_copied_wrapper_restores_to_the_recorded_home(self):
        tree = self.tree
        gain = make_vst2(tree.folder("vst2"), "Gain")
        start = snapshot(tree.root)
        tree.ok("wrap", gain, "--json", "--move-to-vault")
        copy = os.path.join(tree.folder("vst2", user=True), "Gain.vst")
        shutil.copytree(gain, copy)  # the user copied the wrapper into another folder
        self.assertEqual(self.items(), [(gain, "bridged")])
        self.assertEqual(tree.ok("unwrap", "--path", copy, "--json")["restored"], [gain])
        self.assertEqual(snapshot(tree.root), start)

    def test_missing_custom_folder_keeps_the_original_in_the_vault(self):
        tree = self.tree
        folder = self.custom_folder()
        gain = make_vst2(folder, "Gain")
        before = tree_hash(gain)
        start = snapshot(tree.root)
        tree.ok("wrap", gain, "--json", "--move-to-vault")
        drive = os.path.dirname(folder)
        os.rename(drive, drive + " (unplugged)")  # the drive is gone
        picture = snapshot(tree.root)
        for args in (("unwrap", "--json"), ("unwrap", "--path", gain, "--json")):
            with self.subTest(args):
                error = tree.fails(*args)
                self.assertIn("is not there", error)
                self.assertIn(gain, error)
                self.assertEqual(snapshot(tree.root), picture)
        self.assertEqual(tree_hash(self.vaulted(gain)), before)
        self.assertEqual(self.items(), [(gain, "bridged")])
        os.rename(drive + " (unplugged)", drive)
        tree.ok("unwrap", "--json")
        self.assertEqual(snapshot(tree.root), start)

    def test_unreadable_config_still_restores_to_the_custom_folder(self):
        for text in ("{nope", '{"customDirs": [], "volume": NaN}'):
            with self.subTest(text):
                tree = self.tree = Tree(self)
                make_stand_in_runtime(tree)
                folder = self.custom_folder()
                gain = make_vst2(folder, "Gain")
                tone = write(os.path.join(folder, "tone.so"), X86_64)
                start = snapshot(tree.root)
                tree.ok("wrap", gain, "--json", "--move-to-vault")
                tree.ok("wrap", tone, "--json", "--move-to-vault")
                config = read_bytes(tree.config)
                write(tree.config, text)
                answer = tree.ok("unwrap", "--json")
                self.assertEqual(sorted(answer["restored"]), sorted([gain, tone]))
                write(tree.config, config)
                self.assertEqual(snapshot(tree.root), start)

    def test_vault_entry_whose_home_is_taken(self):
        tree = self.tree
        gain = make_vst2(tree.folder("vst2"), "Gain")
        tone = make_vst2(tree.folder("vst2"), "Tone")
        gain_bytes = tree_hash(gain)
        tree.ok("wrap", gain, "--json", "--move-to-vault")
        tree.ok("wrap", tone, "--json", "--move-to-vault")
        shutil.rmtree(gain)
        newer = make_vst2(tree.folder("vst2"), "Gain", elf_with(b"a newer build"))
        newer_bytes = tree_hash(newer)
        self.assertIn((gain, "bridged"), self.items())
        error = tree.fails("unwrap", "--json")
        self.assertIn("restored 1, failed 1", error)
        self.assertIn(gain + " already exists", error)
        self.assertEqual(tree_hash(self.vaulted(gain)), gain_bytes)
        self.assertEqual(tree_hash(gain), newer_bytes)
        self.assertEqual(tree.scan()["vaultCount"], 1)
        error = tree.fails("wrap", gain, "--json", "--move-to-vault")
        self.assertIn("the Vault already holds", error)
        # The same plug-in at home again: the Vault's copy is not needed any more.
        shutil.rmtree(gain)
        shutil.copytree(self.vaulted(gain), gain)
        tree.ok("unwrap", "--json")
        self.assertEqual(tree_hash(gain), gain_bytes)
        self.assertEqual(tree.scan()["vaultCount"], 0)
        tree.ok("wrap", gain, "--json", "--move-to-vault")

    def test_vault_entries_without_a_record(self):
        # Entries left by earlier versions: no record, no wrapper.
        tree = self.tree
        os.makedirs(tree.vault("vst2"))
        lost = make_vst2(tree.vault("vst2"), "Lost")
        twin = make_vst2(tree.vault("vst2"), "Twin")
        other = make_vst2(tree.vault("vst2"), "Other")
        user = tree.folder("vst2", user=True)
        shutil.copytree(twin, os.path.join(user, "Twin.vst"))
        make_vst2(user, "Other", elf_with(b"someone else's"))
        lost_bytes, other_bytes = tree_hash(lost), tree_hash(other)
        error = tree.fails("unwrap", "--json")
        self.assertIn("restored 2, failed 1", error)
        self.assertIn(os.path.join(user, "Other.vst") + " already exists", error)
        self.assertEqual(tree_hash(os.path.join(user, "Lost.vst")), lost_bytes)
        self.assertEqual(os.listdir(tree.vault("vst2")), ["Other.vst"])
        self.assertEqual(tree_hash(other), other_bytes)


def record_of(tree, fmt="vst2"):
    """(path, contents) of the one record of a format's Vault folder."""
    folder = os.path.join(tree.kelvarine, "Vault", ".records", {"vst2": "VST2", "au": "AU",
                                                                "vst3": "VST3"}[fmt])
    names = os.listdir(folder)
    assert len(names) == 1, names
    path = os.path.join(folder, names[0])
    with open(path, encoding="utf-8") as f:
        return path, json.load(f)


def rewrite_record(tree, **values):
    path, record = record_of(tree)
    record.update(values)
    write(path, json.dumps(record))


def drop_record(tree):
    os.unlink(record_of(tree)[0])


# Each case: what it does to a plug-in Gain vaulted from the system's VST folder (its wrapper
# in its place, its record naming that place), given the test case; the original must stay in
# the Vault byte for byte whatever runs, and every restore must fail naming its Vault entry.
def wrapper_copy_in_the_vault_folder_without_a_record(case):
    drop_record(case.tree)
    os.rename(case.gain, os.path.join(case.tree.vault("vst2"), "Gain (copy).vst"))


def home_through_a_folder_link_to_the_vault(case):
    link = os.path.join(case.tree.folder("vst2"), "Vendor")
    os.symlink(case.tree.vault("vst2"), link)
    rewrite_record(case.tree, originalPath=os.path.join(link, "Gain.vst"))


def home_through_a_folder_link_to_the_vault_while_wrapping(case):
    home_through_a_folder_link_to_the_vault(case)
    rewrite_record(case.tree, state="wrapping")


def home_named_as_our_temporary_entry(case):
    rewrite_record(case.tree, originalPath=os.path.join(case.tree.folder("vst2"),
                                                        ".Gain.vst.klx-0123abcd"))


def home_under_a_temporary_named_folder(case):
    folder = os.path.join(case.tree.folder("vst2"), ".klx-0123abcd")
    os.makedirs(folder)
    rewrite_record(case.tree, originalPath=os.path.join(folder, "Gain.vst"))


def home_outside_the_plugin_folders(case):
    folder = os.path.join(case.tree.root, "Elsewhere")
    os.makedirs(folder)
    rewrite_record(case.tree, originalPath=os.path.join(folder, "Gain.vst"))


def home_in_the_vault_folder(case):
    rewrite_record(case.tree, originalPath=os.path.join(case.tree.kelvarine, "Vault", "Gain.vst"))


def home_in_the_records(case):
    rewrite_record(case.tree, originalPath=os.path.join(
        case.tree.kelvarine, "Vault", ".records", "Gain.vst"))


def home_in_the_kelvarine_folder_under_a_listed_custom_folder(case):
    write(case.tree.config, json.dumps({"customDirs": [{"path": case.tree.home, "format": "all"}]}))
    rewrite_record(case.tree, originalPath=os.path.join(case.tree.kelvarine, "Gain.vst"))


def home_inside_another_plugin(case):
    other = make_vst2(case.tree.folder("vst2"), "Other")
    rewrite_record(case.tree, originalPath=os.path.join(other, "Contents", "Gain.vst"))


def home_with_another_name(case):
    rewrite_record(case.tree, originalPath=os.path.join(case.tree.folder("vst2"), "Tone.vst"))


def home_claimed_by_two_vault_entries(case):
    # The same name in the AU Vault folder, its record naming the same home, which lies in a
    # folder config.json lists for every format: each home passes its own checks.
    tree = case.tree
    write(tree.config, json.dumps({"customDirs": [{"path": tree.folder("vst2"),
                                                   "format": "all"}]}))
    twin = make_vst2(tree.vault("au"), "Gain")
    path, record = record_of(tree)
    record.update(format="au", vaultPath=twin)
    write(os.path.join(os.path.dirname(os.path.dirname(path)), "AU", os.path.basename(path)),
          json.dumps(record))
    shutil.rmtree(case.gain)  # its home is free: either could take it


UNTRUSTED_HOMES = [
    wrapper_copy_in_the_vault_folder_without_a_record,
    home_through_a_folder_link_to_the_vault,
    home_through_a_folder_link_to_the_vault_while_wrapping,
    home_named_as_our_temporary_entry,
    home_under_a_temporary_named_folder,
    home_outside_the_plugin_folders,
    home_in_the_vault_folder,
    home_in_the_records,
    home_in_the_kelvarine_folder_under_a_listed_custom_folder,
    home_inside_another_plugin,
    home_with_another_name,
    home_claimed_by_two_vault_entries,
]


class UntrustedHomes(HomesTestCase):
    def test_a_home_that_fails_its_checks_keeps_the_original_in_the_vault(self):
        for change in UNTRUSTED_HOMES:
            with self.subTest(change.__name__):
                self.tree = tree = Tree(self)
                make_stand_in_runtime(tree)
                self.gain = make_vst2(tree.folder("vst2"), "Gain")
                tree.ok("wrap", self.gain, "--json", "--move-to-vault")
                entry = self.vaulted(self.gain)
                before = tree_hash(entry)
                change(self)
                planted = leftovers(tree.root)
                tree.ok("install-host")  # settles what it finds first
                self.assertEqual(tree_hash(entry), before)
                for args in (("unwrap", "--json"), ("unwrap", "--path", entry, "--json")):
                    error = tree.fails(*args)
                    self.assertIn(entry, error)
                    self.assertNotIn("restored 1,", error)
                    self.assertEqual(tree_hash(entry), before, args)
                self.assertEqual(leftovers(tree.root), planted)

    def test_what_could_not_come_back_does_not_go_in(self):
        tree = self.tree
        for folder, name in ((tree.kelvarine, "Gain"), (tree.folder("vst2"), ".Gain.klx-0123abcd")):
            with self.subTest(name):
                plugin = make_vst2(folder, name)
                picture = snapshot(tree.root)
                error = tree.fails("wrap", plugin, "--json", "--move-to-vault")
                self.assertIn(plugin + " cannot go into the Vault", error)
                self.assertEqual(snapshot(tree.root), picture)

    def test_vault_entry_in_the_way_of_a_plugin_names_itself(self):
        tree = self.tree
        os.makedirs(tree.vault("vst2"))
        old = make_vst2(tree.vault("vst2"), "Other")  # an earlier version's, without a record
        other = make_vst2(tree.folder("vst2", user=True), "Other", elf_with(b"a newer build"))
        newer = tree_hash(other)
        for args in (("unwrap", "--json"), ("wrap", other, "--json", "--move-to-vault")):
            with self.subTest(args):
                error = tree.fails(*args)
                self.assertIn(old, error)
                self.assertEqual(tree_hash(other), newer)
        # The way out: the user takes the old entry out of the Vault.
        os.rename(old, os.path.join(tree.dir, "Other.vst"))
        tree.ok("wrap", other, "--json", "--move-to-vault")
        tree.ok("unwrap", "--json")
        self.assertEqual(tree_hash(other), newer)


def record_path(tree, fmt, name):
    """Where the record of the Vault entry name of a format lies (named after a digest of the
    entry's name)."""
    digest = hashlib.sha256(name.encode("utf-8")).hexdigest()[:32]
    return os.path.join(tree.kelvarine, "Vault", ".records",
                        {"vst2": "VST2", "au": "AU", "vst3": "VST3"}[fmt], digest + ".json")


def relative(tree, path):
    """path as a key of snapshot(tree.root) (reached the way the snapshot walks, without
    links)."""
    return os.path.relpath(os.path.realpath(path), os.path.realpath(tree.root))


def without_journal(picture):
    return {k: v for k, v in picture.items() if os.path.basename(k) != ".journal"}


def came_home(case, picture):
    """picture with Gain's original at its home in place of its wrapper, and its Vault entry
    and its record gone: all a restore of Gain may change."""
    tree = case.tree
    gone = [relative(tree, p) for p in (case.gain, case.entry, case.record)]
    result = {k: v for k, v in without_journal(picture).items()
              if not any(k == g or k.startswith(g + os.sep) for g in gone)}
    home = relative(tree, case.gain)
    result.update({os.path.join(home, k) if k else home: v for k, v in case.original.items()})
    return result


class VaultedGain(HomesTestCase):
    """A fresh tree whose plug-in Gain was bridged into the Vault from the system's VST
    folder (its wrapper in its place, its record naming that place)."""

    def vault_gain(self):
        self.tree = tree = Tree(self)
        make_stand_in_runtime(tree)
        self.gain = make_vst2(tree.folder("vst2"), "Gain")
        self.original = tree_hash(self.gain)
        tree.ok("wrap", self.gain, "--json", "--move-to-vault")
        self.entry = self.vaulted(self.gain)
        self.record = record_path(tree, "vst2", "Gain.vst")
        self.assertTrue(os.path.isfile(self.record))


# Each case: a damaged record that claims the home of Gain, given the test case; returns the
# Vault entry the record stands for when a restore of everything finds that entry (which
# must then be refused, naming it), else None.
def another_entrys_record_naming_its_home(case):
    tone = make_vst2(case.tree.folder("vst2"), "Tone")
    case.tree.ok("wrap", tone, "--json", "--move-to-vault")
    path = record_path(case.tree, "vst2", "Tone.vst")
    with open(path, encoding="utf-8") as f:
        record = json.load(f)
    record["originalPath"] = case.gain
    write(path, json.dumps(record))
    return case.vaulted(tone)


def a_twin_record_whose_home_is_no_folder_of_its_format(case):
    # The same name in the AU Vault folder, its record naming Gain's home (no AU folder).
    twin = make_vst2(case.tree.vault("au"), "Gain")
    with open(case.record, encoding="utf-8") as f:
        record = json.load(f)
    record.update(format="au", vaultPath=twin)
    write(record_path(case.tree, "au", "Gain.vst"), json.dumps(record))
    return None


def a_stopped_wrap_and_another_entrys_record_naming_its_home(case):
    damaged = another_entrys_record_naming_its_home(case)
    # Gain's wrap stopped after its original went into the Vault, before its wrapper was in
    # place: the next run puts the original back.
    with open(case.record, encoding="utf-8") as f:
        record = json.load(f)
    record["state"] = "wrapping"
    write(case.record, json.dumps(record))
    shutil.rmtree(case.gain)
    return damaged


DAMAGED_CLAIMS = [
    another_entrys_record_naming_its_home,
    a_twin_record_whose_home_is_no_folder_of_its_format,
    a_stopped_wrap_and_another_entrys_record_naming_its_home,
]


class DamagedClaims(VaultedGain):
    def test_a_home_claimed_by_a_damaged_record_goes_to_the_intact_entry(self):
        for change in DAMAGED_CLAIMS:
            for args in (("unwrap", "--json"), ("unwrap", "--path", "GAIN", "--json")):
                with self.subTest(change.__name__, args=args[:2]):
                    self.vault_gain()
                    args = tuple(self.gain if a == "GAIN" else a for a in args)
                    damaged = change(self)
                    picture = snapshot(self.tree.root)
                    result = self.tree.run(*args)
                    if damaged and args[1] == "--json":
                        check_failure(self, result, 1)
                        self.assertIn("restored 1, failed 1", result.err)
                        self.assertIn(damaged, result.err)
                    else:
                        self.assertEqual(result.status, 0, result.err)
                        self.assertIn(self.gain, json.loads(result.out)["restored"])
                    self.assertEqual(tree_hash(self.gain), self.original)
                    self.assertEqual(without_journal(snapshot(self.tree.root)),
                                     came_home(self, picture))


# Each case: a folder of the Vault (a format's entries, the records, a format's records) made a
# link to a folder that is not ours, given the test case; returns that folder.
def vault_folder_linked_to_the_system_plugin_folder(case):
    os.makedirs(os.path.dirname(case.tree.vault("vst2")), exist_ok=True)
    os.symlink(case.system, case.tree.vault("vst2"))
    return case.system


def records_linked_to_a_user_folder(case):
    records = os.path.join(case.tree.kelvarine, "Vault", ".records")
    os.makedirs(os.path.dirname(records), exist_ok=True)
    os.symlink(case.documents, records)
    return case.documents


def format_records_linked_to_a_user_folder(case):
    records = os.path.join(case.tree.kelvarine, "Vault", ".records")
    os.makedirs(records, exist_ok=True)
    os.symlink(case.documents, os.path.join(records, "VST2"))
    return case.documents


LINKED_VAULT_FOLDERS = [
    vault_folder_linked_to_the_system_plugin_folder,
    records_linked_to_a_user_folder,
    format_records_linked_to_a_user_folder,
]


class LinkedVaultFolders(HomesTestCase):
    def test_nothing_moves_into_or_out_of_a_linked_vault_folder(self):
        for change in LINKED_VAULT_FOLDERS:
            with self.subTest(change.__name__):
                self.tree = tree = Tree(self)
                make_stand_in_runtime(tree)
                self.system = tree.folder("vst2")
                make_vst2(self.system, "Gain")
                self.documents = os.path.join(tree.dir, "Documents")
                write(os.path.join(self.documents, ".notes.txt.klx-abcdefgh"), "mine")
                write(os.path.join(self.documents, "0123456789abcdef0123456789abcdef.json"), "{}")
                tone = make_vst2(tree.folder("vst2", user=True), "Tone")
                linked = change(self)
                picture = snapshot(tree.root)
                others = snapshot(linked)
                tree.ok("install-host")
                for args in (("unwrap", "--json"), ("unwrap", "--path", self.vaulted(tone)),
                             ("wrap", tone, "--json", "--move-to-vault")):
                    result = tree.run(*args)
                    self.assertNotIn('"restored": ["', result.out, args)
                self.assertEqual(snapshot(linked), others)
                self.assertEqual({k: v for k, v in snapshot(tree.root).items()
                                  if "KelvarineHost" not in k}, picture)


class LongNames(HomesTestCase):
    def test_names_of_230_to_255_bytes_go_in_and_come_out(self):
        tree = self.tree
        folder = tree.folder("vst2")
        start = snapshot(tree.root)
        for size in range(230, 256):
            with self.subTest(size=size):
                stem = "\u00e9" + "n" * (size - 2 - len(".vst"))  # one two-byte character
                plugin = make_vst2(folder, stem)
                self.assertEqual(len(os.fsencode(os.path.basename(plugin))), size)
                before = tree_hash(plugin)
                tree.ok("wrap", plugin, "--json", "--move-to-vault")
                self.assertEqual(tree_hash(self.vaulted(plugin)), before)
                self.assertEqual(tree.ok("unwrap", "--path", plugin, "--json")["restored"],
                                 [plugin])
                self.assertEqual(tree_hash(plugin), before)
                # Vaulted by an earlier version, which wrote no record.
                tree.ok("wrap", plugin, "--json", "--move-to-vault")
                drop_record(tree)
                tree.ok("unwrap", "--json")
                self.assertEqual(tree_hash(plugin), before)
                # Beside the original, a wrapper's name is six bytes longer.
                if size + len(" (KLX)") > 255:
                    picture = snapshot(tree.root)
                    self.assertIn("longer than", tree.fails("wrap", plugin, "--json"))
                    self.assertEqual(snapshot(tree.root), picture)
                else:
                    tree.ok("wrap", plugin, "--json")
                    tree.ok("unwrap", "--json")
                self.assertEqual(leftovers(tree.root), [])
                shutil.rmtree(plugin)
        self.assertEqual(snapshot(tree.root), start)

    def test_a_lone_shared_object_whose_wrapper_name_would_be_too_long(self):
        tree = self.tree
        folder = tree.folder("vst2")
        fits = write(os.path.join(folder, "s" * (254 - len(".so")) + ".so"), X86_64)
        too_long = write(os.path.join(folder, "t" * (255 - len(".so")) + ".so"), X86_64)
        start = snapshot(tree.root)
        self.assertIn("longer than", tree.fails("wrap", too_long, "--json", "--move-to-vault"))
        self.assertEqual(snapshot(tree.root), start)
        tree.ok("wrap", fits, "--json", "--move-to-vault")
        self.assertEqual(tree.ok("unwrap", "--json")["restored"], [fits])
        self.assertEqual(snapshot(tree.root), start)

    def test_a_record_of_the_earlier_version_is_read_and_replaced(self):
        tree = self.tree
        gain = make_vst2(tree.folder("vst2"), "Gain")
        tree.ok("wrap", gain, "--json", "--move-to-vault")
        path, _ = record_of(tree)
        earlier = os.path.join(os.path.dirname(path), "Gain.vst.json")
        os.rename(path, earlier)
        shutil.copytree(gain, os.path.join(tree.folder("vst2", True), "Gain.vst"))
        self.assertEqual(self.items(), [(gain, "bridged")])
        self.assertEqual(tree.ok("unwrap", "--json")["restored"], [gain])
        self.assertFalse(os.path.exists(earlier))
        self.assertEqual(leftovers(tree.root), [])


class Leftovers(HomesTestCase):
    def test_every_operation_sweeps_our_leftovers_and_only_ours(self):
        tree = self.tree
        vendor = os.path.join(tree.folder("vst2"), "Vendor")
        records = os.path.join(tree.kelvarine, "Vault", ".records", "VST2")
        components = tree.folder("au", True)
        # (the leftover, a file in it, the journal's line for it or None in our own folders)
        ours = [
            (os.path.join(vendor, ".klx-a1b2c3d4"), "Contents/Info.plist",
             (os.path.join(vendor, "Gain (KLX).vst"), "")),
            (os.path.join(components, ".klx-removed-0123abcd"), "Contents/MacOS/x",
             (os.path.join(components, "Kelvarine.component"), "removed")),
            (os.path.join(tree.vault("vst2"), ".klx-copy-89abcdef"), "Contents/x", None),
            (os.path.join(tree.vault("vst2"), ".Gain.vst.klx-copy-89abcdef"), "Contents/x", None),
            (os.path.join(tree.kelvarine, ".KelvarineHost.app.klx-zzzz_123"), "x", None),
            (os.path.join(records, ".Gain.vst.json.klx-abcdefgh"), "", None),
        ]
        others = [
            os.path.join(vendor, ".Gain.vst.klx-mine"),
            os.path.join(vendor, "Notes.klx-a1b2c3d4"),
            # Named like ours, in folders that are not ours, but never written by a run of ours.
            os.path.join(vendor, "Presets", ".bank.fxb.klx-moved-89abcdef"),
            os.path.join(vendor, ".Gain (KLX).vst.klx-a1b2c3d4"),
            os.path.join(vendor, ".klx-0badc0de"),
            # Listed in a journal, but not named as ours, or not beside what it stands for.
            os.path.join(vendor, "Notes.txt"),
            os.path.join(vendor, "Presets", ".klx-moved-0badc0de"),
            # Listed in a journal, named as ours, but reached through a folder link.
            os.path.join(vendor, "Linked", ".klx-removed-0badc0de"),
            os.path.join(tree.kelvarine, ".config.json.klx-12345678"),
        ]
        documents = os.path.join(tree.dir, "Documents")
        os.makedirs(documents)
        os.makedirs(vendor)
        os.symlink(documents, os.path.join(vendor, "Linked"))
        listed_others = [
            (others[5], os.path.join(vendor, "Notes"), ""),
            (others[6], os.path.join(vendor, "Gain.vst"), "moved"),
            (others[7], os.path.join(vendor, "Linked", "Gain.vst"), "removed"),
        ]
        commands = [("install-host",), ("install-rack", "--json"), ("uninstall-rack", "--json"),
                    ("unwrap", "--json"), ("wrap", make_vst2(vendor, "Gain"), "--json")]
        for args in commands:
            with self.subTest(args):
                for top, inside, _ in ours:
                    write(os.path.join(top, inside) if inside else top, "x")
                journal(tree, *[(top, line[0], line[1]) for top, _, line in ours if line])
                journal(tree, *listed_others)
                for path in others:
                    write(path, "x")
                tree.ok(*args)
                for top, _, _ in ours:
                    self.assertFalse(os.path.lexists(top), top)
                for path in others:
                    self.assertTrue(os.path.exists(path), path)
        # config.json's own leftovers go under its lock, with the next change of it.
        tree.ok("add-dir", tree.dir, "--format", "all", "--json")
        self.assertFalse(os.path.exists(others[-1]))

    def test_installations_sharing_a_custom_folder_keep_each_others_staging(self):
        first, second = self.tree, Tree(self)
        make_stand_in_runtime(second)
        shared = os.path.join(first.dir, "Shared Plug-Ins")
        os.makedirs(shared)
        for tree in (first, second):
            write(tree.config, json.dumps({"customDirs": [{"path": shared, "format": "all"}]}))
        gain = make_vst2(shared, "Gain")
        tone = write(os.path.join(shared, "tone.so"), X86_64)
        # The second installation's wrap, killed with its wrapper staged in the shared folder.
        log = os.path.join(second.dir, "changes.log")
        second.ok("wrap", gain, "--json", env={"KELVARINE_TEST_CHANGES": log})
        second.ok("unwrap", "--json")
        with open(log, encoding="utf-8") as f:
            changes = [line.split(" ", 2) for line in f.read().splitlines()]
        into_place = next(int(n) for n, kind, path in changes
                          if kind == "rename" and path.endswith("Gain (KLX).vst"))
        killed = second.run("wrap", gain, "--json",
                            env={"KELVARINE_TEST_STOP_AT": "%d:KILL" % into_place})
        self.assertEqual(killed.status, -9, killed.err)
        staged = leftovers(shared)
        self.assertEqual(len(staged), 1, staged)
        picture = snapshot(staged[0])
        for args in (("install-host",), ("wrap", tone, "--json"), ("unwrap", "--json")):
            first.ok(*args)
            self.assertEqual(leftovers(shared), staged, args)
        self.assertEqual(snapshot(staged[0]), picture)
        second.ok("install-host")
        self.assertEqual(leftovers(shared), [])

    def test_a_wrapper_set_aside_in_a_folder_config_json_no_longer_lists(self):
        # A restore of a plug-in of a custom folder since dropped from config.json (its record
        # and its wrapper name the place), killed with the wrapper set aside.
        tree = self.tree
        folder = self.custom_folder()
        gain = make_vst2(folder, "Gain")
        original = tree_hash(gain)
        start = snapshot(tree.root)
        tree.ok("wrap", gain, "--json", "--move-to-vault")
        write(tree.config, json.dumps({"customDirs": []}))
        set_aside = restore_sets_aside_at(tree, gain)
        tree.ok("wrap", gain, "--json", "--move-to-vault")
        killed = tree.run("unwrap", "--path", gain, "--json",
                          env={"KELVARINE_TEST_STOP_AT": "%d:KILL" % (set_aside + 1)})
        self.assertEqual(killed.status, -9, killed.err)
        self.assertEqual(len(leftovers(folder)), 1)
        self.assertEqual(tree.ok("unwrap", "--json")["restored"], [gain])
        self.assertEqual(tree_hash(gain), original)
        write(tree.config, json.dumps({"customDirs": [{"path": folder, "format": "all"}]}))
        self.assertEqual(snapshot(tree.root), start)

    def test_a_set_aside_wrapper_goes_back_or_away(self):
        tree = self.tree
        folder = tree.folder("vst2")
        gain = make_vst2(folder, "Gain")
        tone = make_vst2(folder, "Tone")
        for path in (gain, tone):
            tree.ok("wrap", path, "--json", "--move-to-vault")
        manifest = read_bytes(os.path.join(gain, MANIFEST))
        # A restore of Gain stopped before its original moved; one of Tone after.
        asides = [(os.path.join(folder, ".klx-restoring-00000000"), gain, "restoring"),
                  (os.path.join(folder, ".klx-restoring-11111111"), tone, "restoring")]
        journal(tree, *asides)
        for aside, wrapper, _ in asides:
            os.rename(wrapper, aside)
        os.rename(self.vaulted(tone), tone)
        self.assertEqual(self.items(), [(gain, "bridged"), (tone, "ready")])
        tree.ok("install-host")
        self.assertEqual(leftovers(tree.root), [])
        self.assertEqual(self.items(), [(gain, "bridged"), (tone, "ready")])
        self.assertEqual(read_bytes(os.path.join(gain, MANIFEST)), manifest)
        records = os.path.join(tree.kelvarine, "Vault", ".records", "VST2")
        names = os.listdir(records)
        self.assertEqual(len(names), 1)
        with open(os.path.join(records, names[0]), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["vaultPath"], self.vaulted(gain))
        self.assertFalse(os.path.exists(os.path.join(tree.kelvarine, ".journal")))


class FullFileSystem(HomesTestCase):
    def big_file(self, bundle):
        write(os.path.join(bundle, "Contents", "Resources", "big.bin"), os.urandom(256 << 10))

    def check_refused(self, args, picture):
        error = self.tree.fails(*args)
        self.assertIn("No space left on device", error)
        self.assertNotIn("[", error)  # never a list of failures
        self.assertEqual(leftovers(self.tree.root), [])
        self.assertEqual(snapshot(self.tree.root), picture)
        return error

    def test_install_host_on_a_full_disk(self):
        self.big_file(os.path.join(self.tree.runtime, HOST_APP))
        mount_small_tmpfs(self, self.tree.kelvarine, "128k")
        self.check_refused(("install-host",), snapshot(self.tree.root))
        self.check_refused(("install-rack", "--json"), snapshot(self.tree.root))

    def test_install_rack_on_a_full_disk(self):
        self.big_file(os.path.join(self.tree.runtime, "KelvarineRackVst2.vst"))
        mount_small_tmpfs(self, self.tree.folder("vst2", user=True), "128k")
        self.tree.ok("install-host")
        error = self.check_refused(("install-rack", "--json"), snapshot(self.tree.root))
        self.assertIn("Kelvarine.vst", error)

    def test_wrap_into_a_full_vault(self):
        tree = self.tree
        gain = make_vst2(tree.folder("vst2"), "Gain")
        self.big_file(gain)
        mount_small_tmpfs(self, os.path.join(tree.kelvarine, "Vault"), "128k")
        picture = snapshot(tree.root)
        self.check_refused(("wrap", gain, "--json", "--move-to-vault"), picture)
        self.assertEqual(self.items(), [(gain, "ready")])


def elf_with(tail):
    return X86_64 + tail


if __name__ == "__main__":
    unittest.main()
