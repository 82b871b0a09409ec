"""Shared pieces of the back-end tests: temporary trees, synthetic plug-ins, the built host and
fixtures, and checks every command's output must pass."""

import hashlib
import json
import os
import plistlib
import pwd
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
CLI = os.environ.get("KELVARINE_CLI") or os.path.join(
    SOURCE_DIR, "manager", "backend", "kelvarine_cli.py"
)
BUILD_DIR = os.environ.get("KELVARINE_BUILD_DIR", "")

HOST_APP = "KelvarineHost.app"
HOST_EXE = "Contents/MacOS/KelvarineHost"
WRAPPER_TEMPLATES = {
    "vst3": "KelvarineVst3Wrapper.vst3",
    "vst2": "KelvarineVst2Wrapper.vst",
    "au": "KelvarineAUWrapper.component",
}
RACK_TEMPLATES = ("KelvarineRackVst2.vst", "KelvarineRackAU.component")
MANIFEST = "Contents/Resources/bridge_manifest.json"

# Every key a wrapper reads from its manifest, with the JSON type the back end writes.
MANIFEST_KEYS = {
    "format": str, "targetPath": str, "hostAppPath": str, "pluginName": str, "vendor": str,
    "version": str, "url": str, "email": str, "classes": list, "uniqueId": int,
    "vst2Version": int, "numPrograms": int, "numParams": int, "numInputs": int,
    "numOutputs": int, "flags": int, "initialDelay": int, "category": int, "auType": int,
    "auSubtype": int, "auManufacturer": int, "auVersion": int, "auFactoryFunction": str,
    "auDescription": str,
}


def built(*parts):
    """A path in the build tree. Without a build tree (a run by hand) the test is skipped; in
    a build tree a missing artefact is a failure."""
    if not BUILD_DIR:
        raise unittest.SkipTest("KELVARINE_BUILD_DIR is not set")
    path = os.path.join(BUILD_DIR, *parts)
    if not os.path.exists(path):
        raise AssertionError("the build has no " + path)
    return path


def built_bundle(name):
    """A template the build made, or None when it does not build it yet."""
    if not BUILD_DIR:
        return None
    path = os.path.join(BUILD_DIR, "bundles", name)
    return path if os.path.isdir(path) else None


# ---------------------------------------------------------------------------------------------
# Executable headers


def elf_header(machine=62, elf_class=2, little=True):
    head = bytearray(64)
    head[:4] = b"\x7fELF"
    head[4] = elf_class
    head[5] = 1 if little else 2
    head[6] = 1
    struct.pack_into("<H" if little else ">H", head, 18, machine)
    return bytes(head)


def macho_thin(cpu, little=True):
    if little:
        return struct.pack("<II", 0xFEEDFACF, cpu) + bytes(24)
    return struct.pack(">II", 0xFEEDFACF, cpu) + bytes(24)


def macho_fat(cpus, wide=False, count=None):
    magic = 0xCAFEBABF if wide else 0xCAFEBABE
    size = 32 if wide else 20
    data = struct.pack(">II", magic, len(cpus) if count is None else count)
    for cpu in cpus:
        data += struct.pack(">I", cpu) + bytes(size - 4)
    return data


X86_64 = elf_header()


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))
    return path


def load_plist_file(path):
    with open(path, "rb") as f:
        return plistlib.load(f)


def write_plist(path, value):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        plistlib.dump(value, f)
    return path


def make_vst2(folder, name, binary=X86_64, identifier=None):
    bundle = os.path.join(folder, name + ".vst")
    write(os.path.join(bundle, "Contents", "MacOS", name), binary)
    info = {"CFBundleExecutable": name}
    if identifier:
        info["CFBundleIdentifier"] = identifier
    write_plist(os.path.join(bundle, "Contents", "Info.plist"), info)
    return bundle


def make_vst3(folder, name, binary=X86_64, moduleinfo=None, arm=False):
    bundle = os.path.join(folder, name + ".vst3")
    write(os.path.join(bundle, "Contents", "x86_64-linux", name + ".so"), binary)
    if arm:
        write(os.path.join(bundle, "Contents", "aarch64-linux", name + ".so"), elf_header(183))
    if moduleinfo is not None:
        write(os.path.join(bundle, "Contents", "Resources", "moduleinfo.json"), moduleinfo)
    return bundle


def make_au(folder, name, components, binary=X86_64):
    bundle = os.path.join(folder, name + ".component")
    write(os.path.join(bundle, "Contents", "MacOS", name), binary)
    info = {"CFBundleExecutable": name}
    if components is not None:
        info["AudioComponents"] = components
    write_plist(os.path.join(bundle, "Contents", "Info.plist"), info)
    return bundle


def au_entry(name, type_="aufx", subtype="Abcd", manufacturer="Xyzw", factory="Factory"):
    entry = {"type": type_, "subtype": subtype, "manufacturer": manufacturer, "name": name}
    if factory:
        entry["factoryFunction"] = factory
    return entry


def write_manifest(bundle, **values):
    write(os.path.join(bundle, MANIFEST), json.dumps(values))


# ---------------------------------------------------------------------------------------------
# Snapshots: what a failed operation must leave exactly as it was


LOCK_FILES = (".operation.lock", ".config.json.lock")


def snapshot(root):
    """Every file and link under root with its content hash (empty folders and the back end's
    lock files are ignored)."""
    result = {}
    for folder, dirnames, filenames in os.walk(root):
        for name in filenames + [d for d in dirnames if os.path.islink(os.path.join(folder, d))]:
            if name in LOCK_FILES:
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            if os.path.islink(path):
                result[rel] = "link:" + os.readlink(path)
            else:
                with open(path, "rb") as f:
                    result[rel] = hashlib.sha256(f.read()).hexdigest()
    return result


def empty_folders(root):
    """Every empty folder under root (which snapshot does not see)."""
    return sorted(os.path.relpath(folder, root) for folder, dirnames, filenames in os.walk(root)
                  if not dirnames and not filenames)


def tree_hash(path):
    return snapshot(path) if os.path.isdir(path) else {"": snapshot_file(path)}


def snapshot_file(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


# ---------------------------------------------------------------------------------------------
# Checks of the scan report: the rules the manager's decoder applies


def check_report(test, report):
    test.assertIsInstance(report, dict)
    kinds = (("plugins", list), ("rackStatus", dict), ("customDirs", list), ("paths", dict))
    for key, kind in kinds:
        test.assertIsInstance(report.get(key), kind, key)
    test.assertIs(type(report.get("vaultCount")), int)
    ids = set()
    for item in report["plugins"]:
        for key in ("id", "name", "vendor", "version", "format", "originalPath", "bundlePath",
                    "wrapperPath", "vaultPath", "auType"):
            test.assertIsInstance(item.get(key), str, key)
        test.assertIn(item["status"], ("ready", "bridged", "legacy_au", "vault_missing"))
        test.assertIsInstance(item.get("archs"), list)
        test.assertTrue(all(isinstance(a, str) for a in item["archs"]))
        test.assertIsInstance(item.get("hasVst2Counterpart"), bool)
        test.assertNotIn(item["id"], ids, "ids are unique")
        ids.add(item["id"])
    rack = report["rackStatus"]
    for key in ("hostApp", "rackVst2", "rackVst2Fx", "rackAu"):
        test.assertIsInstance(rack.get(key + "Installed"), bool)
        test.assertIsInstance(rack.get(key + "Path"), str)
    for entry in report["customDirs"]:
        test.assertIsInstance(entry.get("path"), str)
        test.assertIsInstance(entry.get("format"), str)
    for key in ("vst2", "vst3", "au", "vault"):
        test.assertIsInstance(report["paths"].get(key), str)


class Result:
    def __init__(self, status, out, err):
        self.status = status
        self.out = out
        self.err = err


def parent_folders(path):
    """path and every folder above it, up to the root."""
    folders = [path]
    while os.path.dirname(folders[-1]) != folders[-1]:
        folders.append(os.path.dirname(folders[-1]))
    return folders


class Tree:
    """A temporary root: KELVARINE_ROOT/Library stands for /Library, KELVARINE_ROOT/home for the
    home folder, and a Runtime folder beside it."""

    def __init__(self, test):
        self.test = test
        self.dir = tempfile.mkdtemp(prefix="kl backend ")  # a space in every path
        test.addCleanup(shutil.rmtree, self.dir, True)
        self.root = os.path.join(self.dir, "root")
        self.home = os.path.join(self.root, "home")
        self.runtime = os.path.join(self.dir, "Runtime")
        os.makedirs(self.home)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("KELVARINE_")}
        self.env.update(
            KELVARINE_ROOT=self.root, HOME=self.home, KELVARINE_RUNTIME_DIR=self.runtime,
            PYTHONDONTWRITEBYTECODE="1",
        )

    # Places
    def folder(self, fmt, user=False):
        leaf = {"vst2": "VST", "vst3": "VST3", "au": "Components"}[fmt]
        library = os.path.join(self.home if user else self.root, "Library")
        path = os.path.join(library, "Audio", "Plug-Ins", leaf)
        os.makedirs(path, exist_ok=True)
        return path

    @property
    def kelvarine(self):
        return os.path.join(self.home, "Library", "Application Support", "Kelvarine")

    @property
    def config(self):
        return os.path.join(self.kelvarine, "config.json")

    def vault(self, fmt):
        leaf = {"vst2": "VST2", "au": "AU", "vst3": "VST3"}[fmt]
        return os.path.join(self.kelvarine, "Vault", leaf)

    @property
    def installed_host(self):
        return os.path.join(self.kelvarine, HOST_APP)

    # Runtime folder: the real host, real templates where the build has them, stand-ins for the
    # others.
    def make_runtime(self):
        os.makedirs(self.runtime, exist_ok=True)
        shutil.copytree(
            built("bundles", HOST_APP), os.path.join(self.runtime, HOST_APP), symlinks=True
        )
        for name in list(WRAPPER_TEMPLATES.values()) + list(RACK_TEMPLATES):
            real = built_bundle(name)
            if real:
                shutil.copytree(real, os.path.join(self.runtime, name), symlinks=True)
            else:
                make_stand_in_template(self.runtime, name)
        return self.runtime

    def place_fixture(self, name, fmt, user=False, as_name=None):
        source = built("fixtures", name)
        destination = os.path.join(self.folder(fmt, user), as_name or name)
        shutil.copytree(source, destination, symlinks=True)
        return destination

    # Running the back end
    def run(self, *args, env=None, timeout=300, user=None, cli=CLI):
        """Runs the back end (cli, the build's script unless given) in the tree; user is a
        (uid, gid) to run it as, with the interpreter the manager runs (the tests' own may sit
        in root's home)."""
        environment = dict(self.env)
        python = "/usr/bin/python3" if user else sys.executable
        ids = {"user": user[0], "group": user[1], "extra_groups": []} if user else {}
        if env:
            environment.update(env)
        read_end, write_end = os.pipe()  # standard input stays open and empty: never read
        try:
            child = subprocess.run(
                [python, cli] + list(args), stdin=read_end, capture_output=True,
                env=environment, timeout=timeout, cwd=self.dir, **ids,
            )
        finally:
            os.close(read_end)
            os.close(write_end)
        return Result(child.returncode, child.stdout.decode("utf-8"), child.stderr.decode("utf-8"))

    def run_unprivileged(self, *args):
        """Runs the back end as a user whom file modes bind (root reads every folder): as
        nobody when the tests run as root, the tree then open to others and the back end run
        from a copy in it (the checkout may lie in a folder only root can enter). Skips the
        test where the machine has no such user or root cannot become it."""
        if os.geteuid() != 0:
            return self.run(*args)
        try:
            nobody = pwd.getpwnam("nobody")
        except KeyError:
            raise unittest.SkipTest("this machine has no user nobody to run the back end as")
        above = parent_folders(os.path.dirname(self.dir))
        closed = [folder for folder in above if not os.stat(folder).st_mode & 0o001]
        if closed:
            raise unittest.SkipTest(
                "nobody cannot enter %s, above the temporary folder" % closed[0]
            )
        copy = os.path.join(self.dir, "back end")
        os.makedirs(copy)
        shutil.copy(CLI, copy)
        shutil.copytree(
            os.path.join(os.path.dirname(CLI), "kelvarine_backend"),
            os.path.join(copy, "kelvarine_backend"),
            ignore=shutil.ignore_patterns("__pycache__"),
        )
        for folder, dirnames, filenames in os.walk(self.dir):
            for name in dirnames:
                path = os.path.join(folder, name)
                if os.stat(path).st_mode & 0o777:
                    os.chmod(path, 0o755)
            if folder.startswith(copy):
                for name in filenames:
                    os.chmod(os.path.join(folder, name), 0o644)
        os.chmod(self.dir, 0o755)
        try:
            return self.run(
                *args, user=(nobody.pw_uid, nobody.pw_gid),
                cli=os.path.join(copy, os.path.basename(CLI)),
            )
        except PermissionError as error:
            raise unittest.SkipTest("root cannot run the back end as nobody here: %s" % error)

    def ok(self, *args, env=None):
        result = self.run(*args, env=env)
        self.test.assertEqual(result.status, 0, result.err)
        if "--json" in args and args[0] != "scan":
            answer = json.loads(result.out)
            self.test.assertIs(answer.get("ok"), True)
            return answer
        return result

    def fails(self, *args, env=None, status=None):
        """Runs a command that must fail; returns its one line of standard error."""
        result = self.run(*args, env=env)
        check_failure(self.test, result, status)
        if "--json" in args:
            answer = json.loads(result.out)
            self.test.assertEqual(answer, {"ok": False, "error": result.err.strip()})
        return result.err.strip()

    def scan(self, *extra, env=None):
        result = self.run("scan", "--format", "all", "--json", *extra, env=env)
        self.test.assertEqual(result.status, 0, result.err)
        report = json.loads(result.out)  # the whole output is one JSON value
        check_report(self.test, report)
        return report

    def item(self, report, path):
        matches = [i for i in report["plugins"] if i["originalPath"] == path]
        self.test.assertEqual(len(matches), 1, [i["originalPath"] for i in report["plugins"]])
        return matches[0]


def check_failure(test, result, status=None):
    test.assertNotEqual(result.status, 0)
    if status is not None:
        test.assertEqual(result.status, status)
    test.assertNotIn("Traceback", result.err)
    test.assertTrue(result.err.endswith("\n"), repr(result.err))
    test.assertEqual(len(result.err.splitlines()), 1, repr(result.err))
    test.assertTrue(result.err.strip(), "never blank")


def make_stand_in_template(runtime, name):
    """A template of the right shape for bundles the build does not make yet."""
    bundle = os.path.join(runtime, name)
    stem, ext = os.path.splitext(name)
    if ext == ".vst3":
        write(os.path.join(bundle, "Contents", "x86_64-linux", stem + ".so"), X86_64)
        write(os.path.join(bundle, "Contents", "Resources", "moduleinfo.json"), '{"Name": "x"}')
        return bundle
    write(os.path.join(bundle, "Contents", "MacOS", stem), X86_64)
    if stem == "KelvarineAUWrapper":
        write_plist(os.path.join(bundle, "Contents", "Info.plist"), {
            "CFBundleExecutable": stem,
            "AudioComponents": [
                au_entry("Kelvarine: Wrapper", "aufx", "KLwr", "Kelv", "BridgeAUFactory")
            ],
        })
    elif stem == "KelvarineRackAU":
        write_plist(os.path.join(bundle, "Contents", "Info.plist"), {
            "CFBundleExecutable": stem,
            "AudioComponents": [
                au_entry("Kelvarine: Rack", "aumu", "KLrk", "Kelv", "BridgeRackAUFactory"),
                au_entry("Kelvarine: Rack FX", "aufx", "KLrf", "Kelv", "BridgeRackAUFactory"),
            ],
        })
        write_manifest(bundle, hostAppPath="")
    elif stem == "KelvarineRackVst2":
        # No Info.plist: installed under another name it must still find its executable.
        write_manifest(bundle, hostAppPath="")
    else:
        write_plist(os.path.join(bundle, "Contents", "Info.plist"), {"CFBundleExecutable": stem})
    return bundle


# Reports of the stand-in KelvarineHost, one per scan mode: enough for a wrapper's manifest.
STAND_IN_REPORTS = {
    "scan-vst2": {
        "ok": True, "format": "vst2", "effectName": "Stand-in", "vendor": "Kelvarine Tests",
        "product": "Stand-in", "uniqueId": 1262834481, "version": 1, "numPrograms": 1,
        "numParams": 2, "numInputs": 2, "numOutputs": 2, "flags": 1, "initialDelay": 0,
        "category": 1,
    },
    "scan-vst3": {
        "ok": True, "format": "vst3", "vendor": "Kelvarine Tests", "classes": [{
            "cid": "4B4C58545354414E44494E3030303031", "name": "Stand-in",
            "category": "Audio Module Class", "subCategories": "Fx", "vendor": "Kelvarine Tests",
            "version": "1.0.0", "sdkVersion": "VST 3.7", "cardinality": 2147483647,
            "classFlags": 1,
        }],
    },
    "scan-au": {
        "ok": True, "format": "au", "components": [{
            "type": 0x61756D75, "subtype": 0x53796E31, "manufacturer": 0x4B6C5473,
            "name": "Tests: Synth", "version": 65536, "factoryFunction": "Factory",
            "description": "",
        }],
    },
}


def make_stand_in_runtime(tree, delay=0.0):
    """A Runtime folder of stand-ins that needs no build: every template of the right shape
    and a KelvarineHost script that answers its scan modes at once (or after delay seconds)
    with a fixed report."""
    os.makedirs(tree.runtime, exist_ok=True)
    for name in list(WRAPPER_TEMPLATES.values()) + list(RACK_TEMPLATES):
        make_stand_in_template(tree.runtime, name)
    exe = os.path.join(tree.runtime, HOST_APP, HOST_EXE)
    answers = "".join(
        "--%s) printf '%%s\\n' '%s' ;;\n" % (mode, json.dumps(report))
        for mode, report in STAND_IN_REPORTS.items()
    )
    write(exe, '#!/bin/sh\n%scase "$1" in\n%s*) exit 2 ;;\nesac\n'
          % ("sleep %g\n" % delay if delay else "", answers))
    os.chmod(exe, 0o755)
    return tree.runtime


def journal(tree, *entries):
    """Writes (path, entry it stands for, kind) lines into the journal of the tree's back end,
    as a run of it does before it makes each temporary name."""
    os.makedirs(tree.kelvarine, exist_ok=True)
    with open(os.path.join(tree.kelvarine, ".journal"), "a", encoding="utf-8") as f:
        for path, stands_for, kind in entries:
            f.write(json.dumps({"path": path, "for": stands_for, "kind": kind}) + "\n")


def restore_sets_aside_at(tree, path):
    """Restores path once, counting its changes, and answers the number of the change that set
    its wrapper aside: a later restore stopped right after it leaves the wrapper set aside."""
    log = os.path.join(tree.dir, "changes.log")
    tree.ok("unwrap", "--path", path, "--json", env={"KELVARINE_TEST_CHANGES": log})
    with open(log, encoding="utf-8") as f:
        changes = [line.split(" ", 2) for line in f.read().splitlines()]
    return next(int(n) for n, kind, changed in changes
                if kind == "rename" and ".klx-restoring-" in os.path.basename(changed))


def leftovers(folder):
    """Our temporary names (".klx-..." and ".NAME.klx-...") anywhere in a folder tree."""
    found = []
    for base, dirnames, filenames in os.walk(folder):
        found += [os.path.join(base, n) for n in dirnames + filenames if ".klx-" in n]
    return found


def mount_small_tmpfs(test, folder, size):
    """Mounts a tmpfs of the given size (e.g. "64k") at folder, unmounted at the test's end; the
    test is skipped where mounting is not permitted."""
    os.makedirs(folder, exist_ok=True)
    mounted = subprocess.run(
        ["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", folder],
        capture_output=True, stdin=subprocess.DEVNULL,
    )
    if mounted.returncode != 0:
        raise unittest.SkipTest("cannot mount a tmpfs here: " + mounted.stderr.decode().strip())
    test.addCleanup(
        subprocess.run, ["umount", "-l", folder], capture_output=True, stdin=subprocess.DEVNULL
    )
    return folder


class Scratch:
    """What a Tree needs of a test, for work done in a thread of its own: the test's
    assertions, and cleanups of its own run by close()."""

    def __init__(self, test):
        self._test = test
        self._cleanups = []

    def addCleanup(self, function, *args, **kwargs):
        self._cleanups.append((function, args, kwargs))

    def __getattr__(self, name):
        return getattr(self._test, name)

    def close(self):
        while self._cleanups:
            function, args, kwargs = self._cleanups.pop()
            try:
                function(*args, **kwargs)
            except Exception:
                pass


def host_report(flag, path):
    """KelvarineHost's own report for a bundle, to compare the wrapper's identity with."""
    child = subprocess.run(
        [built("bundles", HOST_APP, HOST_EXE), flag, path], capture_output=True, timeout=120,
        stdin=subprocess.DEVNULL,
    )
    return json.loads(child.stdout.decode("utf-8"))
