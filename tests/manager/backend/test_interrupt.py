"""Runs stopped before each of their file changes: for every operation of a table, the back end
lists its changes (its own change hook), then a fresh tree is stopped by SIGKILL, or sent
SIGTERM, right before each of them. After a re-run or a restore of everything, every original
must be byte for byte at its home folder and no hidden leftover may stay; a SIGTERM must be
answered with what really happened. Stand-in templates and a stand-in host keep each run
short; no build is needed."""

import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import unittest

from backend_support import (
    CLI, MANIFEST, X86_64, Scratch, Tree, au_entry, check_failure, empty_folders, leftovers,
    make_au, make_stand_in_runtime, make_vst2, make_vst3, mount_small_tmpfs, snapshot, write,
)

WORKERS = 3
ROLLED_BACK = "interrupted; the operation was rolled back"


class Case:
    """A tree made ready for one run: the command under test and the homes of its originals."""

    def __init__(self, command, homes, start):
        self.command = command
        self.homes = homes
        self.start = start  # the whole tree before anything was bridged


def custom_folder(tree):
    folder = os.path.join(tree.root, "Custom Drive", "Plug-Ins")  # in every snapshot
    os.makedirs(folder, exist_ok=True)
    write(tree.config, json.dumps({"customDirs": [{"path": folder, "format": "all"}]}))
    return folder


def system_library_on_its_own_file_system(tree):
    mount_small_tmpfs(tree.test, os.path.join(tree.root, "Library"), "4m")


def place_gain(tree, user=False):
    return make_vst2(tree.folder("vst2", user), "Gain", identifier="com.kelvarine-tests.gain")


def place_synth(tree):
    return make_au(tree.folder("au"), "Synth", [au_entry("Tests: Synth", "aumu")])


def place_tone(tree):
    return write(os.path.join(custom_folder(tree), "tone.so"), X86_64)


def place_fx(tree):
    return make_vst3(tree.folder("vst3", user=True), "Fx")


def prepared(tree, command, placed, bridged=()):
    """Snapshots the tree with its originals in place, then bridges those of bridged with
    (args...) each."""
    start = snapshot(tree.root)
    for path, extra in bridged:
        tree.ok("wrap", path, "--json", *extra)
    return Case(command, placed, start)


def wrap_beside(tree):
    gain = place_gain(tree)
    return prepared(tree, ("wrap", gain, "--json"), [gain])


def wrap_into_the_vault(tree):
    gain = place_gain(tree)
    return prepared(tree, ("wrap", gain, "--json", "--move-to-vault"), [gain])


def wrap_shared_object_into_the_vault(tree):
    tone = place_tone(tree)
    return prepared(tree, ("wrap", tone, "--json", "--move-to-vault"), [tone])


def wrap_across_file_systems(tree):
    system_library_on_its_own_file_system(tree)
    synth = place_synth(tree)
    return prepared(tree, ("wrap", synth, "--json", "--move-to-vault"), [synth])


def restore_one(tree):
    synth = place_synth(tree)
    return prepared(tree, ("unwrap", "--path", synth, "--json"), [synth],
                    [(synth, ("--move-to-vault",))])


def restore_all(tree):
    gain, tone, fx = place_gain(tree), place_tone(tree), place_fx(tree)
    vault = ("--move-to-vault",)
    return prepared(tree, ("unwrap", "--json"), [gain, tone, fx],
                    [(gain, vault), (tone, vault), (fx, ())])


def restore_all_across_file_systems(tree):
    system_library_on_its_own_file_system(tree)
    gain, synth = place_gain(tree), place_synth(tree)
    vault = ("--move-to-vault",)
    return prepared(tree, ("unwrap", "--json"), [gain, synth], [(gain, vault), (synth, vault)])


def restore_one_of_a_255_byte_name_across_file_systems(tree):
    system_library_on_its_own_file_system(tree)
    long = make_vst2(tree.folder("vst2"), "L" * (255 - len(".vst")))
    return prepared(tree, ("unwrap", "--path", long, "--json"), [long],
                    [(long, ("--move-to-vault",))])


PLUGIN_SCENARIOS = [
    ("wrap beside", wrap_beside),
    ("wrap into the Vault", wrap_into_the_vault),
    ("wrap a lone .so of a custom folder into the Vault", wrap_shared_object_into_the_vault),
    ("wrap into the Vault across file systems", wrap_across_file_systems),
    ("restore one", restore_one),
    ("restore all", restore_all),
    ("restore all across file systems", restore_all_across_file_systems),
    ("restore one of a 255-byte name across file systems",
     restore_one_of_a_255_byte_name_across_file_systems),
]


def install_racks(tree):
    return Case(("install-rack", "--json"), [], snapshot(tree.root))


def reinstall_racks_from_a_new_runtime(tree):
    tree.ok("install-rack", "--json")
    for name in ("KelvarineHost.app", "KelvarineRackVst2.vst", "KelvarineRackAU.component"):
        macos = os.path.join(tree.runtime, name, "Contents", "MacOS")
        for f in os.listdir(macos):
            with open(os.path.join(macos, f), "ab") as out:
                out.write(b" new build")
    write(os.path.join(tree.runtime, "KelvarineRackAU.component", "Contents", "Resources",
                       "added.txt"), "a file the new build has")
    return Case(("install-rack", "--json"), [], snapshot(tree.root))


INSTALL_SCENARIOS = [
    ("install the racks", install_racks),
    ("install the racks over installed ones", reinstall_racks_from_a_new_runtime),
]


def without_records(picture):
    """A snapshot without the Vault records and the journal of temporary names (which a run
    may bring up to date)."""
    return {k: v for k, v in picture.items()
            if "/.records/" not in k and not k.endswith("/Kelvarine/.journal")}


def installed_picture(tree):
    """The installed host and racks, without the manifests (which name the tree's paths)."""
    picture = {}
    kelvarine = os.path.join(tree.kelvarine, "KelvarineHost.app")
    for bundle in [kelvarine] + [
        os.path.join(tree.folder("vst2", True), "Kelvarine.vst"),
        os.path.join(tree.folder("vst2", True), "Kelvarine FX.vst"),
        os.path.join(tree.folder("au", True), "Kelvarine.component"),
    ]:
        files = snapshot(bundle) if os.path.isdir(bundle) else {}
        files.pop(MANIFEST, None)
        picture[os.path.basename(bundle)] = files
    return picture


def put_back(prepared_tree, root):
    """Makes root hold exactly what prepared_tree holds (mount points stay, emptied)."""

    def empty(folder):
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            if os.path.ismount(path):
                empty(path)
            elif os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.unlink(path)

    empty(root)
    shutil.copytree(prepared_tree, root, symlinks=True, dirs_exist_ok=True)


class StopPoints(unittest.TestCase):
    """Each scenario: one run that lists its changes, then one run per change stopped there."""

    def changes_of(self, scenario):
        scratch = Scratch(self)
        try:
            tree = Tree(scratch)
            make_stand_in_runtime(tree)
            case = scenario(tree)
            log = os.path.join(tree.dir, "changes.log")
            tree.ok(*case.command, env={"KELVARINE_TEST_CHANGES": log})
            with open(log, encoding="utf-8") as f:
                changes = f.read().splitlines()
            return changes, installed_picture(tree)
        finally:
            scratch.close()

    def table(self, scenarios, signal_name, check):
        for label, scenario in scenarios:
            with self.subTest(label):
                changes, reference = self.changes_of(scenario)
                self.assertGreater(len(changes), 0)
                points = list(enumerate(changes, 1))
                shares = [points[i::WORKERS] for i in range(WORKERS)]
                with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
                    failures = sum(pool.map(
                        lambda share: self.stop_at_each(scenario, signal_name, share, check,
                                                        reference),
                        shares), [])
                self.assertEqual(failures, [], "%d of %d points" % (len(failures), len(points)))

    def stop_at_each(self, scenario, signal_name, share, check, reference):
        """Runs the points of one share, each in the tree the scenario made (prepared once and
        put back from a copy before each point: it keeps its absolute paths)."""
        failures = []
        if not share:
            return failures
        scratch = Scratch(self)
        try:
            tree = Tree(scratch)
            make_stand_in_runtime(tree)
            case = scenario(tree)
            before = snapshot(tree.root)
            case.empty_folders = empty_folders(tree.root)
            prepared_tree = os.path.join(tree.dir, "prepared")
            shutil.copytree(tree.root, prepared_tree, symlinks=True)
            for number, change in share:
                try:
                    put_back(prepared_tree, tree.root)
                    result = tree.run(*case.command, env={
                        "KELVARINE_TEST_STOP_AT": "%d:%s" % (number, signal_name)})
                    check(tree, case, before, result, reference)
                except (AssertionError, OSError, subprocess.SubprocessError) as e:
                    failures.append("%s before change %s: %s"
                                    % (signal_name, change, str(e)[:2000]))
        finally:
            scratch.close()
        return failures

    # What a stopped run of each kind must allow

    def check_homes_listed(self, tree, case):
        listed = {i["originalPath"]: i for i in tree.scan()["plugins"]}
        self.assertEqual(set(listed), set(case.homes), "the scan lists each plug-in at its home")
        return listed

    def check_everything_back(self, tree, case):
        tree.ok("unwrap", "--json")
        self.assertEqual(leftovers(tree.root), [])
        self.assertEqual(snapshot(tree.root), case.start, "every original at its home")

    def check_plugins_after_kill(self, tree, case, before, result, reference):
        self.assertEqual(result.status, -9, result.err)
        listed = self.check_homes_listed(tree, case)
        command = case.command
        if command[0] == "wrap":
            # A wrap stopped before its wrapper was in place runs again (the scan shows its
            # original at home, or in the Vault without a wrapper); once it is, the wrap is done.
            item = listed[command[1]]
            if item["status"] == "ready" or not item["wrapperPath"]:
                tree.ok(*command)
            else:
                picture = without_records(snapshot(tree.root))
                tree.fails(*command)
                self.assertEqual(without_records(snapshot(tree.root)), picture)
        elif command[:2] == ("unwrap", "--path"):
            if listed[command[2]]["status"] == "bridged":
                tree.ok(*command)
        self.check_everything_back(tree, case)

    def check_plugins_after_term(self, tree, case, before, result, reference):
        self.assertIn(result.status, (0, 130), result.err)
        self.assertEqual(leftovers(tree.root), [], "cleaned up before it ended")
        if result.status == 130:
            check_failure(self, result, 130)
            error = result.err.strip()
            if error == ROLLED_BACK:
                self.assertEqual(snapshot(tree.root), before, "rolled back")
                self.assertEqual(set(empty_folders(tree.root)) - set(case.empty_folders), set(),
                                 "no folder it made is left")
                return  # as it was before the run, whose restoring is tested elsewhere
            else:
                self.assertEqual(case.command, ("unwrap", "--json"), error)
                self.assertRegex(error, r"^interrupted; restored [1-9]\d* before the interruption")
                count = int(error.split()[2])
                listed = self.check_homes_listed(tree, case)
                ready = [i for i in listed.values() if i["status"] == "ready"]
                self.assertEqual(len(ready), count, error)
        else:
            listed = self.check_homes_listed(tree, case)
            command = case.command
            if command[0] == "wrap":
                done, homes = "bridged", [command[1]]
            elif command[1] == "--path":
                done, homes = "ready", [command[2]]
            else:
                done, homes = "ready", case.homes
            for home in homes:
                self.assertEqual(listed[home]["status"], done, home)
        self.check_everything_back(tree, case)

    def check_install(self, tree, case, before, result, reference):
        if result.status == 130:
            check_failure(self, result, 130)
            self.assertEqual(leftovers(tree.root), [], "cleaned up before it ended")
            if result.err.strip() == ROLLED_BACK:
                self.assertEqual(snapshot(tree.root), before, "rolled back")
                self.assertEqual(set(empty_folders(tree.root)) - set(case.empty_folders), set(),
                                 "no folder it made is left")
        elif result.status != 0:
            self.assertEqual(result.status, -9, result.err)
        tree.ok(*case.command)
        self.assertEqual(leftovers(tree.root), [])
        self.assertEqual(installed_picture(tree), reference)

    def test_kill_before_each_file_change(self):
        self.table(PLUGIN_SCENARIOS, "KILL", self.check_plugins_after_kill)

    def test_sigterm_before_each_file_change(self):
        self.table(PLUGIN_SCENARIOS, "TERM", self.check_plugins_after_term)

    def test_installation_killed_before_each_file_change(self):
        self.table(INSTALL_SCENARIOS, "KILL", self.check_install)

    def test_installation_sent_sigterm_before_each_file_change(self):
        self.table(INSTALL_SCENARIOS[:1], "TERM", self.check_install)


class AtOnce(unittest.TestCase):
    def test_wrap_and_wrap_into_the_vault_at_once(self):
        tree = Tree(self)
        make_stand_in_runtime(tree, delay=0.3)  # both runs are under way before either ends
        for trial in range(4):
            with self.subTest(trial=trial):
                gain = place_gain(tree)
                start = snapshot(tree.root)
                children = [
                    subprocess.Popen(
                        [sys.executable, CLI, "wrap", gain, "--json"] + extra, env=tree.env,
                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    )
                    for extra in ([], ["--move-to-vault"])
                ]
                statuses = [child.wait(timeout=120) for child in children]
                errors = [child.stderr.read().decode() for child in children]
                for child in children:
                    child.stdout.close()
                    child.stderr.close()
                self.assertEqual(sorted(statuses), [0, 1], errors)
                report = tree.scan()
                self.assertEqual([(i["originalPath"], i["status"]) for i in report["plugins"]],
                                 [(gain, "bridged")])
                wrappers = [p for p in (gain, os.path.join(tree.folder("vst2"), "Gain (KLX).vst"))
                            if os.path.exists(os.path.join(p, MANIFEST))]
                self.assertEqual(len(wrappers), 1, "one wrapper, never a wrapper of a wrapper")
                tree.ok("unwrap", "--json")
                self.assertEqual(snapshot(tree.root), start)
                shutil.rmtree(gain)


if __name__ == "__main__":
    unittest.main()
