"""wrap and unwrap against the real KelvarineHost and the fixture plug-ins: the wrapper's
manifest and Info.plist, Vault moves, refusals that change nothing, failures that roll back."""

import json
import os
import plistlib
import shutil
import signal
import subprocess
import sys
import time
import unittest

from backend_support import (
    CLI, HOST_APP, HOST_EXE, MANIFEST, MANIFEST_KEYS, Tree, built, elf_header, host_report,
    make_au, make_vst2, read_bytes, snapshot, tree_hash, write,
)


def load_manifest(bundle):
    with open(os.path.join(bundle, MANIFEST), encoding="utf-8") as f:
        return json.load(f)


def load_info(bundle):
    with open(os.path.join(bundle, "Contents", "Info.plist"), "rb") as f:
        return plistlib.load(f)


def leftovers(folder):
    """Our temporary names left in a folder tree."""
    found = []
    for base, dirnames, filenames in os.walk(folder):
        found += [n for n in dirnames + filenames if ".klx-" in n]
    return found


class WrapTestCase(unittest.TestCase):
    def setUp(self):
        self.tree = Tree(self)
        self.tree.make_runtime()

    def check_manifest(self, manifest, fmt, target):
        for key, kind in MANIFEST_KEYS.items():
            self.assertIsInstance(manifest.get(key), kind, key)
            if kind is int:
                self.assertNotIsInstance(manifest[key], bool, key)
        self.assertEqual(manifest["format"], fmt)
        self.assertEqual(manifest["targetPath"], target)

    def check_executable(self, bundle, fmt):
        """The wrapper's binary is where the platform's bundle loader looks for it."""
        stem = os.path.splitext(os.path.basename(bundle))[0]
        if fmt == "vst3":
            path = os.path.join(bundle, "Contents", "x86_64-linux", stem + ".so")
        else:
            name = load_info(bundle)["CFBundleExecutable"]
            path = os.path.join(bundle, "Contents", "MacOS", name)
        self.assertTrue(os.path.isfile(path), path)
        if fmt == "vst2":
            # What a Linux VST 2 host finds looking for *.so files: the same executable.
            entry = os.path.join(bundle, "Contents", "x86_64-linux", stem + ".so")
            self.assertTrue(os.path.islink(entry), entry)
            self.assertEqual(os.path.realpath(entry), os.path.realpath(path))


class Vst2(WrapTestCase):
    def test_wrap_beside_the_original_and_restore(self):
        tree = self.tree
        original = tree.place_fixture("KLGainVst2.vst", "vst2")
        before = tree_hash(original)
        answer = tree.ok("wrap", original, "--json")
        wrapper = os.path.join(tree.folder("vst2"), "KLGainVst2 (KLX).vst")
        self.assertEqual(answer, {"ok": True, "format": "vst2", "originalPath": original,
                                  "wrapperPath": wrapper, "vaultPath": ""})
        self.assertEqual(tree_hash(original), before)
        manifest = load_manifest(wrapper)
        self.check_manifest(manifest, "vst2", original)
        identity = host_report("--scan-vst2", original)
        self.assertEqual(manifest["hostAppPath"], "")  # no host installed yet: the standard search
        self.assertEqual(manifest["pluginName"], identity["effectName"])
        self.assertEqual(manifest["vendor"], identity["vendor"])
        for key, field in (("uniqueId", "uniqueId"), ("vst2Version", "version"),
                           ("numPrograms", "numPrograms"), ("numParams", "numParams"),
                           ("numInputs", "numInputs"), ("numOutputs", "numOutputs"),
                           ("flags", "flags"), ("initialDelay", "initialDelay"),
                           ("category", "category")):
            self.assertEqual(manifest[key], identity[field], key)
        self.check_executable(wrapper, "vst2")
        self.assertEqual(load_info(wrapper)["CFBundleName"], "KLGainVst2 (KLX)")

        item = tree.scan()["plugins"][0]
        self.assertEqual(
            (item["status"], item["originalPath"], item["wrapperPath"], item["vaultPath"]),
            ("bridged", original, wrapper, ""),
        )
        self.assertEqual(item["name"], identity["effectName"])

        self.assertIn("already bridged", tree.fails("wrap", original, "--json"))
        tree.ok("unwrap", "--path", original, "--json")
        self.assertFalse(os.path.exists(wrapper))
        self.assertEqual(tree_hash(original), before)
        self.assertEqual(tree.scan()["plugins"][0]["status"], "ready")
        self.assertEqual(leftovers(tree.root), [])

    def test_wrap_into_the_vault_and_restore_byte_for_byte(self):
        tree = self.tree
        tree.ok("install-host")
        original = tree.place_fixture("KLGainVst2.vst", "vst2")
        before = tree_hash(original)
        item_id = tree.scan()["plugins"][0]["id"]
        answer = tree.ok("wrap", original, "--json", "--move-to-vault")
        vault_copy = os.path.join(tree.vault("vst2"), "KLGainVst2.vst")
        self.assertEqual((answer["wrapperPath"], answer["vaultPath"]), (original, vault_copy))
        self.assertEqual(tree_hash(vault_copy), before)
        manifest = load_manifest(original)
        self.check_manifest(manifest, "vst2", vault_copy)
        self.assertEqual(manifest["hostAppPath"], os.path.join(tree.installed_host, HOST_EXE))
        self.check_executable(original, "vst2")

        report = tree.scan()
        self.assertEqual(report["vaultCount"], 1)
        item = tree.item(report, original)
        self.assertEqual(
            tuple(item[k] for k in ("id", "status", "wrapperPath", "vaultPath", "bundlePath")),
            (item_id, "bridged", original, vault_copy, vault_copy),
        )

        tree.ok("unwrap", "--path", original, "--json")
        self.assertEqual(tree_hash(original), before)
        self.assertFalse(os.path.exists(vault_copy))
        report = tree.scan()
        self.assertEqual((report["vaultCount"], report["plugins"][0]["status"]), (0, "ready"))
        self.assertEqual(leftovers(tree.root), [])

    def test_lone_shared_object(self):
        tree = self.tree
        binary = built("fixtures", "KLGainVst2.vst", "Contents", "MacOS", "KLGainVst2")
        original = os.path.join(tree.folder("vst2"), "gain.so")
        shutil.copy2(binary, original)
        answer = tree.ok("wrap", original, "--json", "--move-to-vault")
        wrapper = os.path.join(tree.folder("vst2"), "gain.vst")
        self.assertEqual((answer["wrapperPath"], answer["vaultPath"]),
                         (wrapper, os.path.join(tree.vault("vst2"), "gain.so")))
        self.assertFalse(os.path.exists(original))
        self.assertEqual(tree.item(tree.scan(), original)["wrapperPath"], wrapper)
        # Restoring finds the place taken and leaves everything as it is.
        write(original, "a new file")
        picture = snapshot(tree.root)
        self.assertIn("already exists", tree.fails("unwrap", "--path", original, "--json"))
        self.assertEqual(snapshot(tree.root), picture)
        os.unlink(original)
        tree.ok("unwrap", "--path", original, "--json")
        self.assertEqual(read_bytes(original), read_bytes(binary))
        self.assertFalse(os.path.exists(wrapper))


class Vst3AndAudioUnit(WrapTestCase):
    def test_vst3_classes_are_kept(self):
        tree = self.tree
        original = tree.place_fixture("KLGainFx.vst3", "vst3")
        tree.ok("wrap", original, "--json")
        wrapper = os.path.join(tree.folder("vst3"), "KLGainFx (KLX).vst3")
        manifest = load_manifest(wrapper)
        self.check_manifest(manifest, "vst3", original)
        identity = host_report("--scan-vst3", original)
        self.assertEqual([c["cid"] for c in manifest["classes"]],
                         [c["cid"] for c in identity["classes"]])
        for kept, reported in zip(manifest["classes"], identity["classes"]):
            for key in ("name", "category", "subCategories", "vendor", "version", "sdkVersion",
                        "cardinality", "classFlags"):
                self.assertEqual(kept[key], reported[key], key)
        self.assertEqual(manifest["vendor"], identity["vendor"])
        self.check_executable(wrapper, "vst3")
        self.assertEqual(os.listdir(os.path.join(wrapper, "Contents", "x86_64-linux")),
                         ["KLGainFx (KLX).so"])
        resources = os.path.join(wrapper, "Contents", "Resources")
        self.assertFalse(os.path.exists(os.path.join(resources, "moduleinfo.json")))

    def test_audio_unit_codes_are_numbers_and_components_point_at_the_wrapper(self):
        tree = self.tree
        original = tree.place_fixture("KLAUFixtureEffect.component", "au")
        original_info = load_info(original)
        tree.ok("wrap", original, "--json", "--move-to-vault")
        manifest = load_manifest(original)
        vault_copy = os.path.join(tree.vault("au"), "KLAUFixtureEffect.component")
        self.check_manifest(manifest, "au", vault_copy)
        components = host_report("--scan-au", vault_copy)["components"]
        identity = components[0]
        self.assertEqual(
            tuple(manifest[k] for k in ("auType", "auSubtype", "auManufacturer", "auVersion")),
            (identity["type"], identity["subtype"], identity["manufacturer"], identity["version"]),
        )
        self.assertEqual(manifest["auFactoryFunction"], identity["factoryFunction"])
        template = load_info(os.path.join(tree.runtime, "KelvarineAUWrapper.component"))
        factory = template["AudioComponents"][0]["factoryFunction"]
        # One entry per component the host could open (the fixture also has unusable ones),
        # each with the original's own description and the wrapper's factory.
        info = load_info(original)
        self.assertEqual(len(info["AudioComponents"]), len(components))
        for ours, component in zip(info["AudioComponents"], components):
            self.assertEqual(ours["factoryFunction"], factory)
            self.assertEqual(ours["name"], component["name"])
            theirs = [e for e in original_info["AudioComponents"]
                      if isinstance(e, dict) and e.get("name") == ours["name"]]
            self.assertEqual(len(theirs), 1)
            for key in ("type", "subtype", "manufacturer"):
                self.assertEqual(ours[key], theirs[0][key])
        self.check_executable(original, "au")
        item = tree.item(tree.scan(), original)
        self.assertEqual((item["status"], item["auType"]), ("bridged", "aufx"))


class Refusals(WrapTestCase):
    def refuse(self, path, words, *extra):
        picture = snapshot(self.tree.root)
        error = self.tree.fails("wrap", path, "--json", *extra)
        self.assertIn(words, error)
        self.assertEqual(snapshot(self.tree.root), picture)
        self.assertEqual(leftovers(self.tree.root), [])
        return error

    def test_plugins_that_cannot_be_bridged(self):
        tree = self.tree
        vst = tree.folder("vst2")
        cases = [
            (tree.place_fixture("KLShellVst2.vst", "vst2"), "shell plug-in"),
            (tree.place_fixture("KLBadMagicVst2.vst", "vst2"), "KelvarineHost cannot read"),
            (tree.place_fixture("KLNoModule.vst3", "vst3"), "not an Intel-only"),
            (tree.place_fixture("KLEmptyFactory.vst3", "vst3"), "no audio processor class"),
            (make_vst2(vst, "Arm", elf_header(183)), "not an Intel-only"),
            (os.path.dirname(write(os.path.join(vst, "Linux.vst", "Linux.so"), elf_header())),
             "is a folder of Linux VST 2 plug-in files (Linux.so), not a plug-in bundle"),
            (make_au(tree.folder("au"), "Old", None), "legacy resource-only"),
            (os.path.join(vst, "Missing.vst"), "no plug-in at"),
            (write(os.path.join(vst, "readme.txt"), "x"), "not a VST 3, VST 2 or Audio Unit"),
        ]
        os.symlink(cases[0][0], os.path.join(vst, "Link.vst"))
        cases.append((os.path.join(vst, "Link.vst"), "symbolic link"))
        for path, words in cases:
            with self.subTest(os.path.basename(path)):
                self.refuse(path, words, "--move-to-vault")

    def test_never_over_an_existing_bundle_or_vault_entry(self):
        tree = self.tree
        original = tree.place_fixture("KLGainVst2.vst", "vst2")
        other = tree.place_fixture("KLToneVst2.vst", "vst2")
        os.makedirs(tree.vault("vst2"))
        shutil.copytree(original, os.path.join(tree.vault("vst2"), "KLGainVst2.vst"))
        self.refuse(original, "the Vault already holds", "--move-to-vault")
        os.makedirs(os.path.join(tree.folder("vst2"), "KLToneVst2 (KLX).vst"))
        self.refuse(other, "already exists")
        tree.ok("wrap", original, "--json")
        wrapper = os.path.join(tree.folder("vst2"), "KLGainVst2 (KLX).vst")
        self.refuse(wrapper, "is a Kelvarine bundle")
        self.refuse(os.path.join(tree.vault("vst2"), "KLGainVst2.vst"), "kept in the Vault")

    def test_missing_runtime_pieces(self):
        tree = self.tree
        original = tree.place_fixture("KLGainVst2.vst", "vst2")
        shutil.rmtree(os.path.join(tree.runtime, "KelvarineVst2Wrapper.vst"))
        self.refuse(original, "no KelvarineVst2Wrapper.vst template", "--move-to-vault")
        shutil.rmtree(tree.runtime)
        self.refuse(original, "KELVARINE_RUNTIME_DIR is not a folder")


class Rollback(WrapTestCase):
    def test_failure_halfway_leaves_the_original_in_place(self):
        tree = self.tree
        original = tree.place_fixture("KLGainVst2.vst", "vst2")
        os.makedirs(tree.vault("vst2"))
        picture = snapshot(tree.root)
        for step in ("wrap-built", "wrap-vaulted"):
            with self.subTest(step):
                error = tree.fails("wrap", original, "--json", "--move-to-vault",
                                   env={"KELVARINE_FAULT": step})
                self.assertIn(step, error)
                self.assertEqual(snapshot(tree.root), picture)
                self.assertEqual(leftovers(tree.root), [])
        self.assertEqual(tree.scan()["plugins"][0]["status"], "ready")

    def test_failed_restore_keeps_wrapper_and_vault_copy(self):
        tree = self.tree
        original = tree.place_fixture("KLGainVst2.vst", "vst2")
        tree.ok("wrap", original, "--json", "--move-to-vault")
        picture = snapshot(tree.root)
        fault = {"KELVARINE_FAULT": "unwrap-set-aside"}
        tree.fails("unwrap", "--path", original, "--json", env=fault)
        self.assertEqual(snapshot(tree.root), picture)
        tree.fails("unwrap", "--json", env=fault)
        self.assertEqual(snapshot(tree.root), picture)
        self.assertEqual(leftovers(tree.root), [])

    def test_restore_everything(self):
        tree = self.tree
        gain = tree.place_fixture("KLGainVst2.vst", "vst2")
        tone = tree.place_fixture("KLToneVst2.vst", "vst2", user=True)
        fx = tree.place_fixture("KLGainFx.vst3", "vst3")
        au = tree.place_fixture("KLAUFixtureSynth.component", "au")
        picture = snapshot(tree.root)
        tree.ok("wrap", gain, "--json", "--move-to-vault")
        tree.ok("wrap", tone, "--json", "--move-to-vault")
        tree.ok("wrap", fx, "--json")
        tree.ok("wrap", au, "--json", "--move-to-vault")
        self.assertEqual({i["status"] for i in tree.scan()["plugins"]}, {"bridged"})
        answer = tree.ok("unwrap", "--json")
        self.assertEqual(sorted(answer["restored"]), sorted([gain, tone, fx, au]))
        self.assertEqual(snapshot(tree.root), picture)
        self.assertEqual({i["status"] for i in tree.scan()["plugins"]}, {"ready"})

    def test_vault_copy_without_wrapper_goes_back_to_the_user_folder(self):
        tree = self.tree
        os.makedirs(tree.vault("vst2"))
        lost = shutil.copytree(built("fixtures", "KLGainVst2.vst"),
                               os.path.join(tree.vault("vst2"), "KLGainVst2.vst"))
        before = tree_hash(lost)
        item = tree.scan()["plugins"][0]
        self.assertEqual((item["status"], item["wrapperPath"]), ("bridged", ""))
        tree.ok("unwrap", "--path", item["originalPath"], "--json")
        restored = os.path.join(tree.folder("vst2", user=True), "KLGainVst2.vst")
        self.assertEqual(tree_hash(restored), before)


class HostFaults(WrapTestCase):
    """Faults of the host's identity scan that the real host cannot be made to show."""

    def fake_host(self, script):
        exe = os.path.join(self.tree.runtime, HOST_APP, HOST_EXE)
        real = exe + ".real"
        os.rename(exe, real)
        write(exe, "#!/bin/sh\n" + script.replace("REAL", '"' + real + '"'))
        os.chmod(exe, 0o755)
        return exe

    def test_plugin_output_before_the_report(self):
        self.fake_host('echo "plug-in says hello"\necho "{ not json"\nexec REAL "$@"\n')
        original = self.tree.place_fixture("KLGainVst2.vst", "vst2")
        self.tree.ok("wrap", original, "--json")

    def test_no_report(self):
        self.fake_host("echo 'scan crashed' >&2\nexit 0\n")
        original = self.tree.place_fixture("KLGainVst2.vst", "vst2")
        picture = snapshot(self.tree.root)
        error = self.tree.fails("wrap", original, "--json", "--move-to-vault")
        self.assertIn("gave no report", error)
        self.assertEqual(snapshot(self.tree.root), picture)

    def test_scan_time_out_ends_the_whole_process_group(self):
        marker = os.path.join(self.tree.dir, "grandchild.pid")
        self.fake_host('sleep 300 &\necho $! > "%s"\nwait\n' % marker)
        original = self.tree.place_fixture("KLGainVst2.vst", "vst2")
        picture = snapshot(self.tree.root)
        started = time.monotonic()
        error = self.tree.fails("wrap", original, "--json", "--move-to-vault",
                                env={"KELVARINE_SCAN_TIMEOUT": "1"})
        self.assertIn("within 1 s", error)
        self.assertLess(time.monotonic() - started, 60)
        self.assertEqual(snapshot(self.tree.root), picture)
        with open(marker) as f:
            pid = int(f.read())
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and process_alive(pid):
            time.sleep(0.05)
        self.assertFalse(process_alive(pid))

    def test_terminated_during_the_scan(self):
        ready = os.path.join(self.tree.dir, "scanning")
        self.fake_host('touch "%s"\nexec sleep 300\n' % ready)
        original = self.tree.place_fixture("KLGainVst2.vst", "vst2")
        picture = snapshot(self.tree.root)
        child = subprocess.Popen(
            [sys.executable, CLI, "wrap", original, "--json", "--move-to-vault"], env=self.tree.env,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        )
        try:
            deadline = time.monotonic() + 60
            while not os.path.exists(ready) and time.monotonic() < deadline:
                time.sleep(0.02)
            child.send_signal(signal.SIGTERM)
            out, err = child.communicate(timeout=60)
        finally:
            if child.poll() is None:
                child.kill()
        self.assertEqual(child.returncode, 130)
        self.assertEqual(err.decode().splitlines(), ["interrupted; the operation was rolled back"])
        self.assertEqual(snapshot(self.tree.root), picture)


def process_alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ", 1)[1][0] != "Z"
    except OSError:
        return False


if __name__ == "__main__":
    unittest.main()
