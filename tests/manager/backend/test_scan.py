"""The inventory scan over temporary trees: the report's shape, the Intel rule, bundle shapes,
wrappers and Vault copies as the plug-in they stand for, custom folders, hostile files."""

import json
import os
import shutil
import threading
import unittest

from backend_support import (
    X86_64, Tree, au_entry, built, elf_header, host_report, macho_fat, macho_thin, make_au,
    make_vst2, make_vst3, write, write_manifest, write_plist,
)

X86 = 0x01000007
ARM = 0x0100000C


class ReportShape(unittest.TestCase):
    def test_empty_tree_reports_every_key_with_the_test_tree_paths(self):
        tree = Tree(self)
        result = tree.run("scan", "--format", "all", "--json")
        self.assertEqual(result.status, 0, result.err)
        self.assertEqual(result.err, "")
        report = json.loads(result.out)
        self.assertEqual(list(report), [
            "plugins", "rackStatus", "vaultCount", "customDirs", "paths", "unreadableFolders",
            "unreadableFolderCount", "configProblem",
        ])
        self.assertEqual(
            (report["unreadableFolders"], report["unreadableFolderCount"], report["configProblem"]),
            ([], 0, ""),
        )
        self.assertEqual(report["plugins"], [])
        self.assertEqual(report["vaultCount"], 0)
        self.assertEqual(report["customDirs"], [])
        lib = os.path.join(tree.root, "Library", "Audio", "Plug-Ins")
        user = os.path.join(tree.home, "Library", "Audio", "Plug-Ins")
        self.assertEqual(report["paths"], {
            "vst2": os.path.join(lib, "VST"), "vst3": os.path.join(lib, "VST3"),
            "au": os.path.join(lib, "Components"), "vault": os.path.join(tree.kelvarine, "Vault"),
        })
        self.assertEqual(report["rackStatus"], {
            "hostAppInstalled": False, "hostAppPath": tree.installed_host,
            "rackVst2Installed": False, "rackVst2Path": os.path.join(user, "VST", "Kelvarine.vst"),
            "rackVst2FxInstalled": False,
            "rackVst2FxPath": os.path.join(user, "VST", "Kelvarine FX.vst"),
            "rackAuInstalled": False,
            "rackAuPath": os.path.join(user, "Components", "Kelvarine.component"),
        })

    def test_ids_are_unique_stable_and_items_sorted_by_name(self):
        tree = Tree(self)
        make_vst2(tree.folder("vst2"), "zeta")
        make_vst2(tree.folder("vst2", user=True), "Alpha")
        make_au(tree.folder("au"), "alpha", [au_entry("Alpha")])
        make_vst3(tree.folder("vst3"), "Mid")
        first, second = tree.scan(), tree.scan()
        self.assertEqual([i["id"] for i in first["plugins"]], [i["id"] for i in second["plugins"]])
        self.assertEqual(
            [(i["name"], i["format"]) for i in first["plugins"]],
            [("Alpha", "au"), ("Alpha", "vst2"), ("Mid", "vst3"), ("zeta", "vst2")],
        )

    def test_format_filter(self):
        tree = Tree(self)
        make_vst2(tree.folder("vst2"), "Two")
        make_vst3(tree.folder("vst3"), "Three")
        result = tree.run("scan", "--format", "vst3", "--json")
        self.assertEqual(result.status, 0, result.err)
        self.assertEqual([i["format"] for i in json.loads(result.out)["plugins"]], ["vst3"])


class IntelRule(unittest.TestCase):
    def test_executable_headers(self):
        cases = [
            ("elf x86_64", X86_64, True),
            ("elf big-endian x86_64", elf_header(little=False), True),
            ("elf aarch64", elf_header(183), False),
            ("elf 32-bit", elf_header(62, elf_class=1), False),
            ("thin x86_64", macho_thin(X86), True),
            ("thin x86_64 big-endian", macho_thin(X86, little=False), True),
            ("thin arm64", macho_thin(ARM), False),
            ("fat x86_64", macho_fat([X86]), True),
            ("fat x86_64 and i386", macho_fat([7, X86]), True),
            ("universal", macho_fat([X86, ARM]), False),
            ("fat64 x86_64", macho_fat([X86], wide=True), True),
            ("fat64 universal", macho_fat([ARM, X86], wide=True), False),
            ("fat count 0", macho_fat([X86], count=0), False),
            ("fat count 17", macho_fat([X86] * 17, count=17), False),
            ("fat entries cut short", macho_fat([X86, X86], count=2)[:30], False),
            ("32-bit mach-o", b"\xce\xfa\xed\xfe" + bytes(28), False),
            ("script", b"#!/bin/sh\necho\n", False),
            ("short", b"\x7fELF", False),
            ("empty", b"", False),
        ]
        tree = Tree(self)
        for index, (label, binary, _) in enumerate(cases):
            make_vst2(tree.folder("vst2"), "case%02d" % index, binary)
        listed = {i["name"] for i in tree.scan()["plugins"]}
        for index, (label, _, expected) in enumerate(cases):
            with self.subTest(label):
                self.assertEqual("case%02d" % index in listed, expected)

    def test_archs_name_the_slices(self):
        tree = Tree(self)
        make_vst2(tree.folder("vst2"), "Fat", macho_fat([7, X86]))
        self.assertEqual(tree.scan()["plugins"][0]["archs"], ["i386", "x86_64"])


class BundleShapes(unittest.TestCase):
    def test_where_candidates_are_found(self):
        tree = Tree(self)
        vst = tree.folder("vst2")
        make_vst2(vst, "Plain")
        write(os.path.join(vst, "lone.so"), X86_64)  # Linux ships VST 2 plug-ins as files
        write(os.path.join(vst, "notes.vst"), X86_64)  # a file named like a bundle
        make_vst2(os.path.join(vst, "Vendor", "Sub"), "Nested")
        inner = make_vst2(vst, "Outer")
        make_vst2(os.path.join(inner, "Contents"), "Inside")  # bundles are not walked into
        upper = make_vst2(vst, "Caps")
        os.rename(upper, os.path.join(vst, "Caps.VST"))
        linked = make_vst2(os.path.join(tree.dir, "elsewhere"), "Linked")
        os.symlink(linked, os.path.join(vst, "Linked.vst"))
        write(os.path.join(tree.folder("au"), "stray.so"), X86_64)  # only VST folders hold files
        names = sorted(i["name"] for i in tree.scan()["plugins"])
        self.assertEqual(names, ["Caps", "Nested", "Outer", "Plain", "lone"])

    def test_vst2_identity(self):
        tree = Tree(self)
        make_vst2(tree.folder("vst2"), "Synth", identifier="com.acme.synth")
        make_vst2(tree.folder("vst2"), "Bare", identifier="nodots")
        items = {i["name"]: i for i in tree.scan()["plugins"]}
        self.assertEqual(items["Synth"]["vendor"], "acme")
        self.assertEqual(items["Bare"]["vendor"], "VST2 Plug-In")
        self.assertEqual(items["Synth"]["status"], "ready")
        self.assertEqual(items["Synth"]["format"], "vst2")
        self.assertEqual(items["Synth"]["archs"], ["x86_64"])

    def test_vst3_linux_bundles_and_module_information(self):
        tree = Tree(self)
        vst3 = tree.folder("vst3")
        make_vst3(vst3, "Info", moduleinfo="""{
            // written by the module-information tool
            "Name": "Info Synth", "Version": "2.1.0",
            "Factory Info": {"Vendor": "Acme", "URL": "", "E-Mail": "",},
            "Classes": [],
        }""")
        make_vst3(vst3, "Universal", arm=True)
        make_vst3(vst3, "ArmOnly", binary=elf_header(183))
        os.makedirs(os.path.join(vst3, "Empty.vst3", "Contents"))
        items = tree.scan()["plugins"]
        self.assertEqual([(i["name"], i["vendor"], i["version"]) for i in items],
                         [("Info Synth", "Acme", "2.1.0")])

    def test_audio_units(self):
        tree = Tree(self)
        au = tree.folder("au")
        make_au(au, "Big", [au_entry("Acme: Big Synth", "aumu", "Bigs", "Acme")])
        make_au(au, "Plain", [au_entry("Plain Delay", 1635083896, "Dlay", "Acme")])
        make_au(au, "Named", [au_entry("Named", "kAudioUnitType_MusicEffect", "Nmdx", "Acme")])
        make_au(au, "Broken",
                [au_entry("Broken", "aufx", "abc", "Acme"), au_entry("No Factory", factory="")])
        make_au(au, "OldSynth", None)  # no component list: resource-only
        make_au(au, "OldDelay", [])
        make_vst2(tree.folder("vst2"), "OldSynth")
        items = {i["originalPath"].rsplit("/", 1)[1]: i for i in tree.scan()["plugins"]}
        self.assertNotIn("Broken.component", items)
        big = items["Big.component"]
        self.assertEqual((big["name"], big["vendor"], big["auType"], big["status"]),
                         ("Big Synth", "Acme", "aumu", "ready"))
        self.assertEqual((items["Plain.component"]["vendor"], items["Plain.component"]["auType"]),
                         ("Audio Unit", "aufx"))
        self.assertEqual(items["Named.component"]["auType"], "aumf")
        self.assertEqual(items["OldSynth.component"]["status"], "legacy_au")
        self.assertTrue(items["OldSynth.component"]["hasVst2Counterpart"])
        self.assertEqual(items["OldDelay.component"]["status"], "legacy_au")
        self.assertFalse(items["OldDelay.component"]["hasVst2Counterpart"])
        self.assertFalse(big["hasVst2Counterpart"])

    def test_hostile_files_do_not_stop_the_scan(self):
        tree = Tree(self)
        vst = tree.folder("vst2")
        fifo = make_vst2(vst, "Fifo")
        os.unlink(os.path.join(fifo, "Contents", "Info.plist"))
        os.mkfifo(os.path.join(fifo, "Contents", "Info.plist"))  # would block a plain open
        folder = make_vst2(vst, "FolderPlist")
        os.unlink(os.path.join(folder, "Contents", "Info.plist"))
        os.makedirs(os.path.join(folder, "Contents", "Info.plist"))
        garbage = make_vst2(vst, "Garbage")
        write(os.path.join(garbage, "Contents", "Info.plist"), b"\x00bplist00\xff" * 100)
        escape = make_vst2(vst, "Escape")
        write_plist(os.path.join(escape, "Contents", "Info.plist"),
                    {"CFBundleExecutable": "../../../x"})
        fifo_exe = make_vst2(vst, "FifoExe")
        exe = os.path.join(fifo_exe, "Contents", "MacOS", "FifoExe")
        os.unlink(exe)
        os.mkfifo(exe)
        bad_name = os.path.join(os.fsencode(tree.folder("vst2")), b"Bad\xff")
        make_vst2(os.fsdecode(bad_name), "Under")
        result = tree.run("scan", "--format", "all", "--json")
        self.assertEqual(result.status, 0, result.err)
        names = sorted(i["name"] for i in json.loads(result.out)["plugins"])
        # Unreadable property lists read as absent (the executable is then the one named after
        # the bundle), and so does a name that would leave Contents/MacOS; an executable
        # that is not a regular file is never opened; a folder whose name is not UTF-8 is
        # skipped.
        self.assertEqual(names, ["Escape", "Fifo", "FolderPlist", "Garbage"])

    def test_files_vanishing_during_scans(self):
        tree = Tree(self)
        vst = tree.folder("vst2")
        au = tree.folder("au")
        stop = threading.Event()

        def churn():
            n = 0
            while not stop.is_set():
                paths = [make_vst2(vst, "Churn%d" % (n % 7)),
                         make_au(au, "Churn%d" % (n % 5), [au_entry("C")])]
                for path in paths:
                    shutil.rmtree(path, ignore_errors=True)
                n += 1

        worker = threading.Thread(target=churn)
        worker.start()
        try:
            for _ in range(8):
                tree.scan()
        finally:
            stop.set()
            worker.join()


class ExecutableRule(unittest.TestCase):
    """The scan judges a bundle by the executable KelvarineHost loads, so that a plug-in listed
    as ready is one the host can open."""

    def test_vst2_bundles_are_listed_exactly_when_the_host_loads_them(self):
        tree = Tree(self)
        vst = tree.folder("vst2")
        fixture = built("fixtures", "KLGainVst2.vst")  # no Info.plist
        binary = os.path.join("Contents", "MacOS", "KLGainVst2")

        def copy(name, info=None, rename_to=None):
            bundle = os.path.join(vst, name + ".vst")
            shutil.copytree(fixture, bundle, symlinks=True)
            if rename_to:
                os.rename(os.path.join(bundle, binary),
                          os.path.join(bundle, "Contents", "MacOS", rename_to))
            if info is not None:
                write_plist(os.path.join(bundle, "Contents", "Info.plist"), info)
            return bundle

        cases = {
            # name: (bundle, listed and loadable)
            "no Info.plist, executable named after the bundle":
                (copy("KLGainVst2"), True),
            "no Info.plist, executable named otherwise":
                (copy("Renamed"), False),
            "Info.plist names the executable":
                (copy("Named", {"CFBundleExecutable": "KLGainVst2"}), True),
            "Info.plist names a missing file beside one named after the bundle":
                (copy("Missing", {"CFBundleExecutable": "Other"}, rename_to="Missing"), False),
            "a name that would leave Contents/MacOS stands for the bundle's name":
                (copy("Escaping", {"CFBundleExecutable": "../x"}, rename_to="Escaping"), True),
        }
        listed = {i["originalPath"] for i in tree.scan()["plugins"]}
        for case, (bundle, loadable) in cases.items():
            with self.subTest(case):
                report = host_report("--scan-vst2", bundle)
                self.assertEqual(report["ok"], loadable, report)
                self.assertEqual(bundle in listed, loadable)
                if not loadable:
                    self.assertIn("executable couldn\u2019t be located", report["error"])

    def test_audio_unit_bundles_follow_the_same_rule(self):
        tree = Tree(self)
        au = tree.folder("au")
        named = make_au(au, "Named", [au_entry("Acme: Named")])
        stray = make_au(au, "Stray", [au_entry("Acme: Stray")])
        os.rename(os.path.join(stray, "Contents", "MacOS", "Stray"),
                  os.path.join(stray, "Contents", "MacOS", "Other"))
        paths = [i["originalPath"] for i in tree.scan()["plugins"]]
        self.assertEqual(paths, [named])


class WhatTheScanCouldNotSee(unittest.TestCase):
    """The scan still succeeds, and its report and standard error name what it could not see."""

    def test_a_folder_that_cannot_be_read_is_reported(self):
        tree = Tree(self)
        vst = tree.folder("vst2")
        make_vst2(vst, "Seen")
        locked = os.path.join(vst, "Locked")
        make_vst2(locked, "Hidden")
        os.chmod(locked, 0)
        self.addCleanup(os.chmod, locked, 0o755)
        result = tree.run_unprivileged("scan", "--format", "all", "--json")
        self.assertEqual(result.status, 0, result.err)
        report = json.loads(result.out)
        self.assertEqual([i["name"] for i in report["plugins"]], ["Seen"])
        self.assertEqual(report["unreadableFolders"],
                         [{"path": locked, "reason": "Permission denied"}])
        self.assertEqual(report["unreadableFolderCount"], 1)
        self.assertEqual(report["configProblem"], "")
        self.assertEqual(
            result.err, "folder skipped, it cannot be read: %s (Permission denied)\n" % locked
        )

    def test_missing_folders_are_no_finding_and_many_are_counted(self):
        tree = Tree(self)
        vst = tree.folder("vst2")
        for n in range(70):
            os.chmod(os.path.dirname(make_vst2(os.path.join(vst, "L%02d" % n), "P")), 0)
        self.addCleanup(
            lambda: [os.chmod(os.path.join(vst, "L%02d" % n), 0o755) for n in range(70)]
        )
        entry = {"path": os.path.join(tree.dir, "not there"), "format": "all"}
        write(tree.config, json.dumps({"customDirs": [entry]}))
        result = tree.run_unprivileged("scan", "--format", "all", "--json")
        report = json.loads(result.out)
        self.assertEqual(report["unreadableFolderCount"], 70)
        self.assertEqual(len(report["unreadableFolders"]), 64)
        self.assertEqual(report["unreadableFolders"][0]["path"], os.path.join(vst, "L00"))
        self.assertTrue(result.err.endswith("\n6 more folders cannot be read\n"), result.err)

    def test_a_malformed_config_is_reported(self):
        tree = Tree(self)
        write(tree.config, "{nope")
        result = tree.run("scan", "--format", "all", "--json")
        self.assertEqual(result.status, 0, result.err)
        problem = json.loads(result.out)["configProblem"]
        self.assertTrue(problem.startswith("custom folders skipped: config.json is not valid JSON"),
                        problem)
        self.assertEqual(result.err, problem + "\n")
        self.assertEqual(tree.scan()["unreadableFolders"], [])


class WrappersAndVault(unittest.TestCase):
    def test_wrapper_beside_its_original_is_one_bridged_item(self):
        tree = Tree(self)
        vst = tree.folder("vst2")
        original = make_vst2(vst, "Synth")
        wrapper = os.path.join(vst, "Synth (KLX).vst")
        write(os.path.join(wrapper, "Contents", "MacOS", "KelvarineVst2Wrapper"), X86_64)
        write_manifest(wrapper, format="vst2", targetPath=original, pluginName="Big Synth",
                       vendor="Acme", version="1.2")
        report = tree.scan()
        self.assertEqual(len(report["plugins"]), 1)
        item = report["plugins"][0]
        self.assertEqual(
            (item["status"], item["name"], item["vendor"], item["version"], item["originalPath"],
             item["wrapperPath"], item["vaultPath"], item["id"]),
            ("bridged", "Big Synth", "Acme", "1.2", original, wrapper, "", "vst2:" + original),
        )

    def test_vaulted_plugin_is_one_item_at_its_original_place(self):
        tree = Tree(self)
        vault_copy = make_au(tree.vault("au"), "Delay", [au_entry("Acme: Delay")])
        wrapper = os.path.join(tree.folder("au"), "Delay.component")
        write(os.path.join(wrapper, "Contents", "MacOS", "KelvarineAUWrapper"), X86_64)
        write_manifest(wrapper, format="au", targetPath=vault_copy, pluginName="Delay",
                       auType=1635083896)
        report = tree.scan()
        self.assertEqual(report["vaultCount"], 1)
        self.assertEqual(len(report["plugins"]), 1)
        item = report["plugins"][0]
        self.assertEqual(
            (item["status"], item["originalPath"], item["wrapperPath"], item["vaultPath"],
             item["bundlePath"], item["auType"]),
            ("bridged", wrapper, wrapper, vault_copy, vault_copy, "aufx"),
        )

    def test_vault_copy_without_wrapper_and_rack_bundles(self):
        tree = Tree(self)
        orphan = make_vst2(tree.vault("vst2"), "Lost")
        rack = os.path.join(tree.folder("vst2", user=True), "Kelvarine.vst")
        write(os.path.join(rack, "Contents", "MacOS", "KelvarineRackVst2"), X86_64)
        write_manifest(rack, hostAppPath="/somewhere")
        broken = make_vst2(tree.folder("vst2"), "Unreadable")
        write(os.path.join(broken, "Contents", "Resources", "bridge_manifest.json"), "{not json")
        report = tree.scan()
        self.assertEqual(len(report["plugins"]), 1)
        item = report["plugins"][0]
        self.assertEqual(
            (item["status"], item["vaultPath"], item["wrapperPath"], item["originalPath"]),
            ("bridged", orphan, "", os.path.join(tree.folder("vst2", user=True), "Lost.vst")),
        )
        self.assertTrue(report["rackStatus"]["rackVst2Installed"])
        self.assertEqual(report["rackStatus"]["rackVst2Path"], rack)

    def test_manifests_naming_no_usable_plugin(self):
        tree = Tree(self)
        for name, target in (("Nul", "/a\u0000b"), ("Relative", "Synth.vst"), ("Number", 5)):
            wrapper = os.path.join(tree.folder("vst2"), name + ".vst")
            write(os.path.join(wrapper, "Contents", "MacOS", name), X86_64)
            write_manifest(wrapper, format="vst2", targetPath=target)
        self.assertEqual(tree.scan()["plugins"], [])
        self.assertEqual(tree.ok("unwrap", "--json"), {"ok": True, "restored": []})

    def test_wrapper_whose_plugin_is_gone_is_still_listed(self):
        tree = Tree(self)
        wrapper = os.path.join(tree.folder("vst3"), "Gone (KLX).vst3")
        gone = os.path.join(tree.folder("vst3"), "Gone.vst3")
        write_manifest(wrapper, format="vst3", targetPath=gone)
        item = tree.scan()["plugins"][0]
        self.assertEqual((item["status"], item["name"], item["archs"]), ("bridged", "Gone", []))


class CustomFolders(unittest.TestCase):
    def test_custom_folders_by_format(self):
        tree = Tree(self)
        folders = {}
        for tag in ("all", "vst2", "AU", "vst3", "midi"):
            folder = os.path.join(tree.dir, "custom " + tag)
            make_vst2(folder, "V2 " + tag)
            make_au(folder, "AU " + tag, [au_entry("AU " + tag)])
            make_vst3(folder, "V3 " + tag)
            folders[tag] = folder
        entries = [{"path": folders[t], "format": t} for t in ("all", "vst2", "AU", "vst3", "midi")]
        entries += [{"path": folders["all"]}, {"path": ""}, "junk", {"path": 5},
                    {"path": "relative", "format": "all"}, {"path": "/a\u0000b", "format": "all"}]
        write(tree.config, json.dumps({"customDirs": entries, "other": 1}))
        report = tree.scan()
        names = sorted(i["name"] for i in report["plugins"])
        self.assertEqual(names, sorted([
            "V2 all", "AU all", "V3 all", "V2 vst2", "AU AU", "V3 vst3",
        ]))
        self.assertEqual(report["customDirs"], [
            {"path": folders["all"], "format": "all"}, {"path": folders["vst2"], "format": "vst2"},
            {"path": folders["AU"], "format": "AU"}, {"path": folders["vst3"], "format": "vst3"},
            {"path": folders["midi"], "format": "midi"}, {"path": folders["all"], "format": "all"},
            {"path": "relative", "format": "all"}, {"path": "/a\u0000b", "format": "all"},
        ])

    def test_a_custom_folder_over_a_standard_one_lists_each_plugin_once(self):
        tree = Tree(self)
        make_vst2(tree.folder("vst2"), "Once")
        entry = {"path": tree.folder("vst2"), "format": "all"}
        write(tree.config, json.dumps({"customDirs": [entry]}))
        self.assertEqual([i["name"] for i in tree.scan()["plugins"]], ["Once"])

    def test_malformed_config_does_not_fail_the_scan(self):
        for text in ("{nope", "[1, 2]", '{"customDirs": 3}'):
            with self.subTest(text):
                tree = Tree(self)
                make_vst2(tree.folder("vst2"), "Still")
                write(tree.config, text)
                result = tree.run("scan", "--format", "all", "--json")
                self.assertEqual(result.status, 0)
                report = json.loads(result.out)
                self.assertEqual(report["customDirs"], [])
                self.assertEqual([i["name"] for i in report["plugins"]], ["Still"])
                self.assertIn("config.json", result.err)
                with open(tree.config) as f:
                    self.assertEqual(f.read(), text)


if __name__ == "__main__":
    unittest.main()
