"""Where originals go back to: the Vault record of each vaulted original, homes that cannot be
reached or are taken, our hidden leftovers swept at the start of every operation, and full
file systems. Stand-in templates and host; no build is needed."""

import json
import os
import shutil
import unittest

from backend_support import (
    HOST_APP, MANIFEST, X86_64, Tree, leftovers, make_stand_in_runtime, make_vst2,
    mount_small_tmpfs, read_bytes, snapshot, tree_hash, write,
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


class Leftovers(HomesTestCase):
    def test_every_operation_sweeps_our_leftovers_and_only_ours(self):
        tree = self.tree
        vendor = os.path.join(tree.folder("vst2"), "Vendor")
        records = os.path.join(tree.kelvarine, "Vault", ".records", "VST2")
        ours = [  # (the leftover, a file in it)
            (os.path.join(vendor, ".Gain (KLX).vst.klx-a1b2c3d4"), "Contents/Info.plist"),
            (os.path.join(tree.folder("au", True), ".Kelvarine.component.klx-removed-0123abcd"),
             "Contents/MacOS/x"),
            (os.path.join(tree.vault("vst2"), ".Gain.vst.klx-copy-89abcdef"), "Contents/x"),
            (os.path.join(tree.kelvarine, ".KelvarineHost.app.klx-zzzz_123"), "x"),
            (os.path.join(records, ".Gain.vst.json.klx-abcdefgh"), ""),
        ]
        others = [
            os.path.join(vendor, ".Gain.vst.klx-mine"),
            os.path.join(vendor, "Notes.klx-a1b2c3d4"),
            os.path.join(tree.kelvarine, ".config.json.klx-12345678"),
        ]
        commands = [("install-host",), ("install-rack", "--json"), ("uninstall-rack", "--json"),
                    ("unwrap", "--json"), ("wrap", make_vst2(vendor, "Gain"), "--json")]
        for args in commands:
            with self.subTest(args):
                for top, inside in ours:
                    write(os.path.join(top, inside) if inside else top, "x")
                for path in others:
                    write(path, "x")
                tree.ok(*args)
                for top, _ in ours:
                    self.assertFalse(os.path.lexists(top), top)
                for path in others:
                    self.assertTrue(os.path.exists(path), path)
        # config.json's own leftovers go under its lock, with the next change of it.
        tree.ok("add-dir", tree.dir, "--format", "all", "--json")
        self.assertFalse(os.path.exists(others[-1]))

    def test_a_set_aside_wrapper_goes_back_or_away(self):
        tree = self.tree
        gain = make_vst2(tree.folder("vst2"), "Gain")
        tone = make_vst2(tree.folder("vst2"), "Tone")
        for path in (gain, tone):
            tree.ok("wrap", path, "--json", "--move-to-vault")
        manifest = read_bytes(os.path.join(gain, MANIFEST))
        # A restore of Gain stopped before its original moved; one of Tone after.
        os.rename(gain, os.path.join(tree.folder("vst2"), ".Gain.vst.klx-restoring-00000000"))
        os.rename(tone, os.path.join(tree.folder("vst2"), ".Tone.vst.klx-restoring-11111111"))
        os.rename(self.vaulted(tone), tone)
        self.assertEqual(self.items(), [(gain, "bridged"), (tone, "ready")])
        tree.ok("install-host")
        self.assertEqual(leftovers(tree.root), [])
        self.assertEqual(self.items(), [(gain, "bridged"), (tone, "ready")])
        self.assertEqual(read_bytes(os.path.join(gain, MANIFEST)), manifest)
        records = os.path.join(tree.kelvarine, "Vault", ".records", "VST2")
        self.assertEqual(os.listdir(records), ["Gain.vst.json"])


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
