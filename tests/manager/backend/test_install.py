"""install-host, install-rack and uninstall-rack: files installed over running copies are renamed
over them, foreign bundles are never touched, and the scan sees every change."""

import json
import os
import shutil
import unittest

from backend_support import (
    BUILD_DIR, HOST_APP, HOST_EXE, MANIFEST, RACK_TEMPLATES, WRAPPER_TEMPLATES, Tree, built,
    load_plist_file, read_bytes, snapshot, write, write_manifest,
)

RACK_NAMES = (
    ("vst2", "Kelvarine.vst"), ("vst2", "Kelvarine FX.vst"), ("au", "Kelvarine.component")
)


class Host(unittest.TestCase):
    def test_install_then_reinstall_over_a_running_copy(self):
        tree = Tree(self)
        tree.make_runtime()
        self.assertEqual(tree.run("install-host").out,
                         "KelvarineHost installed at " + tree.installed_host + "\n")
        exe = os.path.join(tree.installed_host, HOST_EXE)
        self.assertEqual(read_bytes(exe), read_bytes(built("bundles", HOST_APP, HOST_EXE)))
        self.assertTrue(os.access(exe, os.X_OK))
        status = tree.scan()["rackStatus"]
        self.assertEqual((status["hostAppInstalled"], status["hostAppPath"]),
                         (True, tree.installed_host))

        # A process still holds the old executable; a file the new runtime lacks is removed.
        running = open(exe, "rb")
        self.addCleanup(running.close)
        old_inode = os.fstat(running.fileno()).st_ino
        stale = write(os.path.join(tree.installed_host, "Contents", "Resources", "old.txt"), "old")
        runtime_exe = os.path.join(tree.runtime, HOST_APP, HOST_EXE)
        with open(runtime_exe, "ab") as f:
            f.write(b"new build")
        tree.ok("install-host")
        self.assertNotEqual(os.stat(exe).st_ino, old_inode)
        self.assertEqual(read_bytes(exe), read_bytes(runtime_exe))
        running.seek(0)
        self.assertEqual(running.read(), read_bytes(built("bundles", HOST_APP, HOST_EXE)))
        self.assertFalse(os.path.exists(stale))
        self.assertEqual(snapshot(tree.installed_host),
                         snapshot(os.path.join(tree.runtime, HOST_APP)))
        self.assertEqual([n for n in os.listdir(tree.kelvarine) if ".klx-" in n], [])

    def test_refusals(self):
        tree = Tree(self)
        os.makedirs(os.path.join(tree.runtime, HOST_APP))
        self.assertIn("has no KelvarineHost.app", tree.fails("install-host"))
        shutil.rmtree(tree.runtime)
        tree.make_runtime()
        write(tree.installed_host, "a file in the way")
        self.assertIn("is not a folder", tree.fails("install-host"))
        self.assertEqual(read_bytes(tree.installed_host), b"a file in the way")


class Racks(unittest.TestCase):
    def rack_paths(self, tree):
        return [os.path.join(tree.folder(fmt, user=True), name) for fmt, name in RACK_NAMES]

    def test_install_scan_reinstall_uninstall(self):
        tree = Tree(self)
        tree.make_runtime()
        answer = tree.ok("install-rack", "--json")
        paths = self.rack_paths(tree)
        self.assertEqual(answer, {"ok": True, "hostAppPath": tree.installed_host,
                                  "rackVst2Path": paths[0], "rackVst2FxPath": paths[1],
                                  "rackAuPath": paths[2]})
        host_exe = os.path.join(tree.installed_host, HOST_EXE)
        for path in paths:
            with self.subTest(path):
                with open(os.path.join(path, MANIFEST)) as f:
                    manifest = json.load(f)
                self.assertEqual(manifest.get("hostAppPath"), host_exe)
                self.assertFalse(manifest.get("targetPath"))
                info = load_plist_file(os.path.join(path, "Contents", "Info.plist"))
                executable = os.path.join(path, "Contents", "MacOS", info["CFBundleExecutable"])
                self.assertTrue(os.path.isfile(executable))
        report = tree.scan()
        self.assertEqual(report["plugins"], [])  # racks are never listed as plug-ins
        status = report["rackStatus"]
        self.assertEqual(status, {
            "hostAppInstalled": True, "hostAppPath": tree.installed_host,
            "rackVst2Installed": True, "rackVst2Path": paths[0],
            "rackVst2FxInstalled": True, "rackVst2FxPath": paths[1],
            "rackAuInstalled": True, "rackAuPath": paths[2],
        })
        picture = snapshot(tree.home)
        tree.ok("install-rack", "--json")  # again: the same files
        self.assertEqual(snapshot(tree.home), picture)

        answer = tree.ok("uninstall-rack", "--json")
        self.assertEqual(sorted(answer["removed"]), sorted(paths))
        for path in paths:
            self.assertFalse(os.path.exists(path))
        status = tree.scan()["rackStatus"]
        flags = ("rackVst2Installed", "rackVst2FxInstalled", "rackAuInstalled", "hostAppInstalled")
        self.assertEqual([status[k] for k in flags], [False, False, False, True])

    def test_foreign_bundles_are_left_alone(self):
        tree = Tree(self)
        tree.make_runtime()
        paths = self.rack_paths(tree)
        foreign = write(os.path.join(paths[1], "Contents", "MacOS", "Other"), "someone else's")
        picture = snapshot(tree.root)
        self.assertIn("is not a Kelvarine rack", tree.fails("install-rack", "--json"))
        self.assertEqual(snapshot(tree.root), picture)
        self.assertFalse(tree.scan()["rackStatus"]["rackVst2FxInstalled"])
        # Uninstalling removes ours and reports the foreign one, which stays.
        write_manifest(paths[0], hostAppPath="")
        wrapper = paths[2]
        write_manifest(wrapper, targetPath="/some/plugin.component")  # a wrapper, not a rack
        self.assertIn("is not a Kelvarine rack", tree.fails("uninstall-rack", "--json"))
        self.assertFalse(os.path.exists(paths[0]))
        self.assertEqual(read_bytes(foreign), b"someone else's")
        self.assertTrue(os.path.exists(os.path.join(wrapper, MANIFEST)))

    def test_missing_rack_templates(self):
        tree = Tree(self)
        tree.make_runtime()
        shutil.rmtree(os.path.join(tree.runtime, "KelvarineRackAU.component"))
        error = tree.fails("install-rack", "--json")
        self.assertIn("lacks KelvarineRackAU.component", error)
        self.assertFalse(os.path.exists(tree.installed_host))
        for path in self.rack_paths(tree):
            self.assertFalse(os.path.exists(path))


class BuiltRuntime(unittest.TestCase):
    def test_the_build_assembles_the_runtime_folder(self):
        runtime = built("bundles", "Runtime")
        self.assertEqual(snapshot(os.path.join(runtime, HOST_APP)),
                         snapshot(built("bundles", HOST_APP)))
        for name in list(WRAPPER_TEMPLATES.values()) + list(RACK_TEMPLATES):
            if os.path.isdir(os.path.join(BUILD_DIR, "bundles", name)):
                self.assertEqual(snapshot(os.path.join(runtime, name)),
                                 snapshot(os.path.join(BUILD_DIR, "bundles", name)))
            else:
                self.assertFalse(os.path.exists(os.path.join(runtime, name)))


if __name__ == "__main__":
    unittest.main()
