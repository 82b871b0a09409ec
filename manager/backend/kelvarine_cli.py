#!/usr/bin/env python3
"""Kelvarine's back end: the file operations the manager asks for.

Commands (the manager runs each with its own arguments and reads the exit status, one line
of standard error on failure and, for the scan, the report on standard output):

    scan --format all --json           inventory report (one JSON object)
    install-host                       KelvarineHost into the user's Application Support
    wrap PATH --json [--move-to-vault] bridge one Intel plug-in into a KLX wrapper
    unwrap --path PATH --json          restore one bridged plug-in
    unwrap --json                      restore every bridged plug-in
    install-rack --json                install Kelvarine.vst, Kelvarine FX.vst, Kelvarine.component
    uninstall-rack --json              remove them
    add-dir PATH --format F --json     add a custom plug-in folder
    remove-dir PATH --format F --json  remove one

Environment:
    KELVARINE_RUNTIME_DIR  the Runtime folder with KelvarineHost.app and the bundle templates
                           (default: "Runtime" beside this script)
    KELVARINE_ROOT         test root: /Library becomes $KELVARINE_ROOT/Library and the home
                           folder $KELVARINE_ROOT/home
    KELVARINE_SCAN_TIMEOUT seconds one KelvarineHost identity scan may take (default 120)

Plug-ins are inspected statically (Info.plist, manifests, module information, executable
headers); only "wrap" starts KelvarineHost to read a plug-in's identity. Nothing here reads
standard input. Python 3 standard library only.
"""

import ctypes
import ctypes.util
import errno
import fcntl
import json
import os
import plistlib
import re
import secrets
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time

# ---------------------------------------------------------------------------------------------
# Fixed names and bounds

HOST_APP = "KelvarineHost.app"
HOST_EXECUTABLE = "Contents/MacOS/KelvarineHost"
TEMPLATES = {
    "vst3": "KelvarineVst3Wrapper.vst3",
    "vst2": "KelvarineVst2Wrapper.vst",
    "au": "KelvarineAUWrapper.component",
}
RACK_VST2_TEMPLATE = "KelvarineRackVst2.vst"
RACK_AU_TEMPLATE = "KelvarineRackAU.component"
RACK_VST2_NAMES = ("Kelvarine.vst", "Kelvarine FX.vst")
RACK_AU_NAME = "Kelvarine.component"
MANIFEST = "Contents/Resources/bridge_manifest.json"
AU_WRAPPER_FACTORY = "BridgeAUFactory"
WRAPPER_SUFFIX = " (KLX)"
FORMAT_EXTENSIONS = {"vst2": "vst", "vst3": "vst3", "au": "component"}
VAULT_SUBFOLDERS = {"vst2": "VST2", "au": "AU", "vst3": "VST3"}
CUSTOM_FORMATS = ("all", "vst2", "au", "vst3")

MAX_PLIST_BYTES = 4 << 20
MAX_JSON_BYTES = 4 << 20
MAX_REPORT_BYTES = 16 << 20
HEADER_BYTES = 4096
MAX_WALK_DEPTH = 24
MAX_WALK_ENTRIES = 200000
MAX_CUSTOM_DIRS = 1000
MAX_COMPONENTS = 256
MAX_CLASSES = 1024
LOCK_WAIT_SECONDS = 60.0
DEFAULT_SCAN_TIMEOUT = 120.0

# Names of our own temporary folders and files: a dot, the entry's name, ".klx-" and a token.
TEMP_MARK = ".klx-"

CPU_X86_64 = 0x01000007
CPU_ARM64 = 0x0100000C
CPU_NAMES = {
    7: "i386",
    CPU_X86_64: "x86_64",
    12: "arm",
    CPU_ARM64: "arm64",
    0x0200000C: "arm64_32",
    18: "ppc",
    0x01000012: "ppc64",
}
AU_TYPE_NAMES = {
    "kAudioUnitType_Effect": "aufx",
    "kAudioUnitType_MusicDevice": "aumu",
    "kAudioUnitType_MusicEffect": "aumf",
    "kAudioUnitType_Generator": "augn",
    "kAudioUnitType_MIDIProcessor": "aumi",
    "kAudioUnitType_Mixer": "aumx",
    "kAudioUnitType_Panner": "aupn",
    "kAudioUnitType_FormatConverter": "aufc",
    "kAudioUnitType_Output": "auou",
    "kAudioUnitType_OfflineEffect": "auol",
}


class CliError(Exception):
    """A failure reported to the manager as one line on standard error."""

    def __init__(self, message, status=1):
        super().__init__(message)
        self.status = status


class Interrupted(BaseException):
    """A termination signal arrived; operations in progress roll back."""


def one_line(text):
    text = " ".join(str(text).split())
    return text if text else "failed"


def fault_point(step):
    # Test hook: makes an operation fail at a named step so that its rollback can be checked.
    if os.environ.get("KELVARINE_FAULT", "") == step:
        raise CliError("injected failure at step " + step)


# ---------------------------------------------------------------------------------------------
# Text and path hygiene: everything printed is valid UTF-8.


def clean_text(value):
    if not isinstance(value, str):
        return ""
    return value.encode("utf-8", "replace").decode("utf-8")


def is_clean_path(path):
    """A path that can be printed as UTF-8 and handed to the system (no NUL)."""
    if not isinstance(path, str) or "\0" in path:
        return False
    try:
        path.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


def normalize_path(path):
    return os.path.normpath(os.path.abspath(path))


def real_path(path):
    try:
        return os.path.realpath(path)
    except (OSError, ValueError):
        return path


def split_ext(name):
    stem, ext = os.path.splitext(name)
    return stem, ext[1:].lower() if ext else ""


def is_temp_name(name):
    return name.startswith(".") and TEMP_MARK in name


def path_inside(path, folder):
    path = normalize_path(path)
    folder = normalize_path(folder)
    return path != folder and path.startswith(folder.rstrip(os.sep) + os.sep)


# ---------------------------------------------------------------------------------------------
# Reading files: regular files only, bounded, never blocking on a FIFO or device.


def read_regular_file(path, limit):
    """The file's bytes, or None when it is missing, not a regular file or larger than limit."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    except OSError:
        return None
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode) or info.st_size > limit:
            return None
        chunks = []
        total = 0
        while True:
            chunk = os.read(fd, min(1 << 20, limit + 1 - total))
            if not chunk:
                break
            chunks.append(chunk)
            total += len(chunk)
            if total > limit:
                return None
        return b"".join(chunks)
    except OSError:
        return None
    finally:
        os.close(fd)


def load_plist(path):
    data = read_regular_file(path, MAX_PLIST_BYTES)
    if data is None:
        return None
    try:
        value = plistlib.loads(data)
    except Exception:  # the parser raises many kinds of errors for malformed input
        return None
    return value if isinstance(value, dict) else None


def parse_json_bytes(data):
    try:
        return json.loads(data.decode("utf-8"))
    except (ValueError, UnicodeDecodeError, RecursionError):
        return None


def load_json(path):
    data = read_regular_file(path, MAX_JSON_BYTES)
    return None if data is None else parse_json_bytes(data)


_COMMENT_RE = re.compile(r'("(?:\\.|[^"\\])*")|//[^\n]*|/\*.*?\*/', re.S)
_TRAILING_COMMA_RE = re.compile(r'("(?:\\.|[^"\\])*")|,(\s*[}\]])')


def load_relaxed_json(path):
    """JSON that may carry comments and trailing commas (module information files do)."""
    data = read_regular_file(path, MAX_JSON_BYTES)
    if data is None:
        return None
    value = parse_json_bytes(data)
    if value is not None:
        return value
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        return None
    text = _COMMENT_RE.sub(lambda m: m.group(1) or "", text)
    text = _TRAILING_COMMA_RE.sub(lambda m: m.group(1) or m.group(2), text)
    try:
        return json.loads(text)
    except (ValueError, RecursionError):
        return None


# ---------------------------------------------------------------------------------------------
# Executable headers: the Intel rule. Mach-O: an x86_64 slice and no arm64 slice. Linux: an
# ELF64 object for x86_64.


def inspect_binary(path):
    """(intel_only, archs) for the executable at path; (False, []) when it cannot be read."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    except OSError:
        return False, []
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return False, []
        head = os.read(fd, HEADER_BYTES)
    except OSError:
        return False, []
    finally:
        os.close(fd)
    return inspect_header(head)


def inspect_header(head):
    if len(head) >= 20 and head[:4] == b"\x7fELF":
        if head[5] not in (1, 2):
            return False, []
        machine = struct.unpack("<H" if head[5] == 1 else ">H", head[18:20])[0]
        if head[4] == 2 and machine == 62:
            return True, ["x86_64"]
        return False, ["elf-%d" % machine]
    if len(head) < 8:
        return False, []
    first = struct.unpack("<I", head[:4])[0]
    if first in (0xBEBAFECA, 0xCAFEBABE, 0xBFBAFECA, 0xCAFEBABF):
        endian = ">" if first in (0xBEBAFECA, 0xBFBAFECA) else "<"
        entry_size = 32 if first in (0xBFBAFECA, 0xCAFEBABF) else 20
        count = struct.unpack(endian + "I", head[4:8])[0]
        if count < 1 or count > 16 or len(head) < 8 + entry_size * count:
            return False, []
        cpus = [
            struct.unpack(endian + "I", head[8 + i * entry_size : 12 + i * entry_size])[0]
            for i in range(count)
        ]
        archs = [CPU_NAMES.get(c, "cpu-0x%x" % c) for c in cpus]
        return CPU_X86_64 in cpus and CPU_ARM64 not in cpus, archs
    if first in (0xFEEDFACF, 0xCFFAEDFE):
        endian = "<" if first == 0xFEEDFACF else ">"
        cpu = struct.unpack(endian + "I", head[4:8])[0]
        return cpu == CPU_X86_64, [CPU_NAMES.get(cpu, "cpu-0x%x" % cpu)]
    return False, []


# ---------------------------------------------------------------------------------------------
# Four-character codes (numbers, four-character text or the named type constants).


def parse_fourcc(value):
    if isinstance(value, bool):
        return 0
    if isinstance(value, int):
        return value & 0xFFFFFFFF
    if isinstance(value, float):
        try:
            return int(value) & 0xFFFFFFFF
        except (OverflowError, ValueError):
            return 0
    if isinstance(value, str):
        if value in AU_TYPE_NAMES:
            value = AU_TYPE_NAMES[value]
        try:
            raw = value.encode("mac_roman")
        except UnicodeEncodeError:
            raw = b""
        if len(raw) < 4:
            raw = value.encode("utf-8", "replace")
        if len(raw) >= 4:
            return struct.unpack(">I", raw[:4])[0]
    return 0


def fourcc_text(code):
    raw = struct.pack(">I", code & 0xFFFFFFFF)
    raw = raw.split(b"\0", 1)[0]
    return raw.decode("utf-8", "replace")


def au_version_text(number):
    if not isinstance(number, int) or isinstance(number, bool) or number <= 0:
        return ""
    return "%d.%d.%d" % ((number >> 16) & 0xFFFF, (number >> 8) & 0xFF, number & 0xFF)


def valid_au_components(info):
    """The Info.plist's AudioComponents entries that name three codes and a factory."""
    components = info.get("AudioComponents") if isinstance(info, dict) else None
    if not isinstance(components, list):
        return []
    valid = []
    for entry in components[:MAX_COMPONENTS]:
        if not isinstance(entry, dict):
            continue
        codes = [parse_fourcc(entry.get(k)) for k in ("type", "subtype", "manufacturer")]
        factory = entry.get("factoryFunction")
        if all(codes) and isinstance(factory, str) and factory:
            valid.append((entry, codes))
    return valid


def split_au_name(text):
    if ": " in text:
        vendor, name = text.split(": ", 1)
    else:
        vendor, name = "", text
    return name, vendor or "Audio Unit"


# ---------------------------------------------------------------------------------------------
# Where things are


class Places:
    """The standard folders, pointed into a test tree when KELVARINE_ROOT is set."""

    def __init__(self, environ):
        root = environ.get("KELVARINE_ROOT", "")
        if root:
            if not os.path.isabs(root):
                raise CliError("KELVARINE_ROOT must be an absolute path: " + root)
            if not os.path.isdir(root):
                raise CliError("KELVARINE_ROOT is not a folder: " + root)
            system = normalize_path(root)
            home = os.path.join(system, "home")
        else:
            system = "/"
            home = os.path.expanduser("~")
            if not home or home == "~" or not os.path.isabs(home):
                raise CliError("cannot find the home folder (HOME is not set)")
            home = normalize_path(home)
        self.system_library = os.path.join(system, "Library")
        self.user_library = os.path.join(home, "Library")
        self.app_support = os.path.join(self.user_library, "Application Support")
        self.kelvarine = os.path.join(self.app_support, "Kelvarine")
        self.config = os.path.join(self.kelvarine, "config.json")
        self.vault = os.path.join(self.kelvarine, "Vault")
        self.host_user = os.path.join(self.kelvarine, HOST_APP)
        self.host_system = os.path.join(
            self.system_library, "Application Support", "Kelvarine", HOST_APP
        )
        self._environ = environ

    def plugin_folder(self, library, fmt):
        leaf = {"vst2": "VST", "vst3": "VST3", "au": "Components"}[fmt]
        return os.path.join(library, "Audio", "Plug-Ins", leaf)

    def standard_folders(self, fmt):
        return [
            self.plugin_folder(self.system_library, fmt),
            self.plugin_folder(self.user_library, fmt),
        ]

    def vault_folder(self, fmt):
        return os.path.join(self.vault, VAULT_SUBFOLDERS[fmt])

    def vault_folders(self):
        return [self.vault_folder(f) for f in ("vst2", "au", "vst3")]

    def in_vault(self, path):
        return any(path_inside(path, v) for v in self.vault_folders())

    def rack_places(self):
        """(key, user path, system path) of each rack bundle."""
        result = []
        for key, name, fmt in (
            ("rackVst2", RACK_VST2_NAMES[0], "vst2"),
            ("rackVst2Fx", RACK_VST2_NAMES[1], "vst2"),
            ("rackAu", RACK_AU_NAME, "au"),
        ):
            result.append(
                (
                    key,
                    os.path.join(self.plugin_folder(self.user_library, fmt), name),
                    os.path.join(self.plugin_folder(self.system_library, fmt), name),
                )
            )
        return result

    def runtime(self):
        value = self._environ.get("KELVARINE_RUNTIME_DIR", "")
        if value:
            if not os.path.isdir(value):
                raise CliError("KELVARINE_RUNTIME_DIR is not a folder: " + value)
            return normalize_path(value)
        beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), "Runtime")
        if os.path.isdir(beside):
            return beside
        raise CliError(
            "no Runtime folder: set KELVARINE_RUNTIME_DIR or run the script from the manager bundle"
        )


# ---------------------------------------------------------------------------------------------
# Bundles


def manifest_path(bundle):
    return os.path.join(bundle, MANIFEST)


def has_manifest(bundle):
    return os.path.lexists(manifest_path(bundle))


def read_manifest(bundle):
    value = load_json(manifest_path(bundle))
    return value if isinstance(value, dict) else None


def manifest_target(manifest):
    """The plug-in a wrapper's manifest names; empty when it names none usable."""
    target = manifest.get("targetPath") if isinstance(manifest, dict) else None
    if not is_clean_path(target) or not os.path.isabs(target):
        return ""
    return target


def macos_executable(bundle, info):
    """Contents/MacOS/<CFBundleExecutable>, else the first file of Contents/MacOS."""
    macos = os.path.join(bundle, "Contents", "MacOS")
    name = info.get("CFBundleExecutable") if isinstance(info, dict) else None
    if isinstance(name, str) and name and "/" not in name and name not in (".", ".."):
        candidate = os.path.join(macos, name)
        if os.path.isfile(candidate):
            return candidate
    try:
        names = os.listdir(macos)
    except OSError:
        return None
    for entry in names:
        candidate = os.path.join(macos, entry)
        if os.path.exists(candidate) and not os.path.isdir(candidate):
            return candidate
    return None


def plugin_executable(path, fmt, info):
    """(executable, universal) of a plug-in; universal marks a Linux VST 3 with an arm slice."""
    if os.path.isfile(path):
        return path, False
    if fmt == "vst3":
        stem = split_ext(os.path.basename(path))[0]
        linux = os.path.join(path, "Contents", "x86_64-linux", stem + ".so")
        if os.path.isfile(linux):
            arm = os.path.join(path, "Contents", "aarch64-linux", stem + ".so")
            return linux, os.path.exists(arm)
    return macos_executable(path, info), False


def bundle_info(path):
    if os.path.isdir(path):
        return load_plist(os.path.join(path, "Contents", "Info.plist")) or {}
    return {}


def bundle_vendor(info, fallback):
    identifier = info.get("CFBundleIdentifier")
    if isinstance(identifier, str):
        parts = identifier.split(".")
        if len(parts) >= 2:
            return parts[1]
    return fallback


def bundle_version(info):
    for key in ("CFBundleShortVersionString", "CFBundleVersion"):
        value = info.get(key)
        if isinstance(value, str) and value:
            return value
    return ""


# ---------------------------------------------------------------------------------------------
# Folder walk: bundles of one extension (and, in VST 2 folders, lone .so files), symbolic links
# skipped, bundles never walked into.


class WalkBudget:
    def __init__(self):
        self.entries = 0


# Folders of these kinds are walked for bundles, but a shared object inside them is part of
# that bundle, never a VST 2 plug-in of its own.
OTHER_BUNDLE_EXTENSIONS = {
    "vst", "vst3", "component", "app", "bundle", "framework", "plugin", "lv2", "clap", "aaxplugin",
}


def walk_candidates(folder, fmt, budget, depth=0, in_bundle=False):
    if depth > MAX_WALK_DEPTH:
        return
    try:
        with os.scandir(folder) as it:
            entries = sorted(it, key=lambda e: e.name.casefold())
    except (OSError, ValueError):
        return
    ext = FORMAT_EXTENSIONS[fmt]
    for entry in entries:
        budget.entries += 1
        if budget.entries > MAX_WALK_ENTRIES:
            return
        name = entry.name
        if is_temp_name(name):
            continue
        path = os.path.join(folder, name)
        if not is_clean_path(path):
            continue
        try:
            if entry.is_symlink():
                continue
            is_dir = entry.is_dir(follow_symlinks=False)
            is_file = entry.is_file(follow_symlinks=False)
        except OSError:
            continue
        entry_ext = split_ext(name)[1]
        if is_dir:
            if entry_ext == ext:
                yield path
            else:
                inside = in_bundle or entry_ext in OTHER_BUNDLE_EXTENSIONS
                yield from walk_candidates(path, fmt, budget, depth + 1, inside)
        elif is_file and fmt == "vst2" and entry_ext == "so" and not in_bundle:
            yield path


class Found:
    """One candidate found on disk: an original plug-in, a wrapper or a Vault entry."""

    def __init__(self, path, fmt, in_vault=False):
        self.path = path
        self.fmt = fmt
        self.in_vault = in_vault
        self.manifest = None


def find_everything(places, custom_dirs, formats=("vst2", "au", "vst3")):
    """(originals, wrappers, vault entries) in the standard, custom and Vault folders."""
    budget = WalkBudget()
    seen = set()
    originals, wrappers, vault = [], [], []

    def visit(folder, fmt, in_vault):
        for path in walk_candidates(folder, fmt, budget):
            try:
                real = os.path.realpath(path)
            except OSError:
                continue
            if real in seen:
                continue
            seen.add(real)
            found = Found(normalize_path(path), fmt, in_vault)
            if os.path.isdir(path) and has_manifest(path):
                manifest = read_manifest(path)
                if manifest_target(manifest):
                    found.manifest = manifest
                    wrappers.append(found)
                # Bundles of our own without a target (the racks) are never listed.
                continue
            (vault if in_vault else originals).append(found)

    for fmt in ("vst2", "au", "vst3"):
        visit(places.vault_folder(fmt), fmt, True)
    for fmt in formats:
        for folder in places.standard_folders(fmt):
            visit(folder, fmt, False)
    for entry in custom_dirs:
        if not is_clean_path(entry["path"]) or not os.path.isabs(entry["path"]):
            continue
        wanted = entry["format"].lower()
        for fmt in ("vst2", "au", "vst3"):
            if wanted in ("all", fmt) and fmt in formats:
                visit(entry["path"], fmt, False)
    return originals, wrappers, vault


def wrapper_original_path(places, wrapper_path, target):
    """Where the plug-in a wrapper stands for belongs: a vaulted original goes back beside
    its wrapper under its own file name."""
    if places.in_vault(target):
        return os.path.join(os.path.dirname(wrapper_path), os.path.basename(target))
    return normalize_path(target)


def orphan_original_path(places, found):
    """A Vault entry without a wrapper goes back to the user's standard folder."""
    return os.path.join(
        places.plugin_folder(places.user_library, found.fmt), os.path.basename(found.path)
    )


# ---------------------------------------------------------------------------------------------
# config.json: customDirs, changed under a lock and replaced atomically


def read_config(places):
    """(object, error): object None when the file is missing; error set when it is malformed."""
    if not os.path.lexists(places.config):
        return None, ""
    data = read_regular_file(places.config, MAX_JSON_BYTES)
    if data is None:
        return None, "config.json cannot be read as a file of at most 4 MiB: " + places.config
    value = parse_json_bytes(data)
    if not isinstance(value, dict):
        return None, "config.json is not a JSON object: " + places.config
    dirs = value.get("customDirs", [])
    if not isinstance(dirs, list):
        return None, "config.json has a customDirs value that is not a list: " + places.config
    return value, ""


def custom_dirs_of(config):
    result = []
    if not isinstance(config, dict):
        return result
    dirs = config.get("customDirs")
    if not isinstance(dirs, list):
        return result
    for entry in dirs[:MAX_CUSTOM_DIRS]:
        if not isinstance(entry, dict):
            continue
        path = entry.get("path")
        if not isinstance(path, str) or not path:
            continue
        fmt = entry.get("format")
        fmt = clean_text(fmt) if isinstance(fmt, str) else "all"
        result.append({"path": clean_text(path), "format": fmt})
    return result


class FileLock:
    """An exclusive flock on a lock file, waited for at most LOCK_WAIT_SECONDS."""

    def __init__(self, path, what):
        self.path = path
        self.what = what
        self.fd = -1

    def __enter__(self):
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        self.fd = os.open(self.path, os.O_RDWR | os.O_CREAT | getattr(os, "O_CLOEXEC", 0), 0o644)
        deadline = time.monotonic() + LOCK_WAIT_SECONDS
        while True:
            try:
                fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return self
            except OSError as e:
                if e.errno not in (errno.EWOULDBLOCK, errno.EAGAIN, errno.EACCES):
                    raise
            if time.monotonic() > deadline:
                os.close(self.fd)
                self.fd = -1
                raise CliError("another Kelvarine operation holds " + self.what + "; try again")
            time.sleep(0.02)

    def __exit__(self, *exc):
        if self.fd >= 0:
            os.close(self.fd)  # closing releases the lock
            self.fd = -1
        return False


def config_lock(places):
    return FileLock(os.path.join(places.kelvarine, ".config.json.lock"), "config.json")


def operation_lock(places):
    return FileLock(os.path.join(places.kelvarine, ".operation.lock"), "the plug-in folders")


def write_file_atomic(path, data):
    folder = os.path.dirname(path)
    fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(path) + TEMP_MARK, dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise
    try:
        dfd = os.open(folder, os.O_RDONLY)
        try:
            os.fsync(dfd)
        finally:
            os.close(dfd)
    except OSError:
        pass


def change_custom_dirs(places, change):
    """Runs change(list of entries) -> bool (whether anything changed) under the lock."""
    with config_lock(places):
        config, error = read_config(places)
        if error:
            raise CliError(error + "; fix or remove it (nothing was changed)")
        if config is None:
            config = {}
        dirs = config.get("customDirs", [])
        if not isinstance(dirs, list):
            dirs = []
        if change(dirs):
            config["customDirs"] = dirs
            text = json.dumps(config, indent=2, ensure_ascii=False) + "\n"
            write_file_atomic(places.config, text.encode("utf-8"))
        return custom_dirs_of(config)


# ---------------------------------------------------------------------------------------------
# Moving and removing bundles: never over something that exists


_libc = None


def _load_libc():
    global _libc
    if _libc is None:
        try:
            _libc = ctypes.CDLL(ctypes.util.find_library("c") or None, use_errno=True)
        except OSError:
            _libc = False
    return _libc


def rename_noreplace(src, dst):
    """Renames src to dst, failing with FileExistsError when dst exists (also atomically
    against a racing creator where the system offers it)."""
    libc = _load_libc()
    bsrc, bdst = os.fsencode(src), os.fsencode(dst)
    call = None
    if libc:
        if hasattr(libc, "renameat2"):
            call = lambda: libc.renameat2(-100, bsrc, -100, bdst, 1)  # AT_FDCWD, NOREPLACE
        elif hasattr(libc, "renamex_np"):
            call = lambda: libc.renamex_np(bsrc, bdst, 0x4)  # RENAME_EXCL
    if call is not None:
        if call() == 0:
            return
        err = ctypes.get_errno()
        if err not in (errno.ENOSYS, errno.EINVAL, errno.ENOTSUP):
            raise OSError(err, os.strerror(err), dst)
    if os.path.lexists(dst):
        raise FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST), dst)
    os.rename(src, dst)


def temp_sibling(path, kind):
    return os.path.join(
        os.path.dirname(path),
        "." + os.path.basename(path) + TEMP_MARK + kind + "-" + secrets.token_hex(4),
    )


def copy_entry(src, dst):
    if os.path.isdir(src) and not os.path.islink(src):
        shutil.copytree(src, dst, symlinks=True)
    else:
        shutil.copy2(src, dst, follow_symlinks=False)


def remove_entry(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    else:
        os.unlink(path)


def discard(path):
    """Removes our own leftover (a staging folder or a set-aside bundle), quietly."""
    try:
        if os.path.lexists(path):
            remove_entry(path)
    except OSError:
        pass


def move_noreplace(src, dst):
    """Moves a bundle or file to dst, which must not exist. Across file systems it copies to a
    sibling of dst, renames that into place, and only then removes src."""
    try:
        rename_noreplace(src, dst)
        return
    except OSError as e:
        if e.errno != errno.EXDEV:
            raise
    staged = temp_sibling(dst, "copy")
    try:
        copy_entry(src, staged)
        rename_noreplace(staged, dst)
    except BaseException:
        discard(staged)
        raise
    aside = temp_sibling(src, "moved")
    try:
        os.rename(src, aside)
    except BaseException:
        discard(dst)
        raise
    discard(aside)


def remove_bundle(path):
    """Removes a bundle of our own: set aside by a rename first, so it vanishes at once."""
    aside = temp_sibling(path, "removed")
    os.rename(path, aside)
    discard(aside)


def install_over(staged, dst):
    """Puts a staged bundle at dst. A new bundle is renamed into place; over an existing one
    every file is renamed over its old copy, so a running process keeps the file it mapped,
    and files the new bundle lacks are removed."""
    if not os.path.lexists(dst):
        rename_noreplace(staged, dst)
        return
    if os.path.islink(dst) or not os.path.isdir(dst):
        raise CliError(dst + " exists and is not a folder; nothing was changed")
    wanted = set()
    for folder, dirnames, filenames in os.walk(staged):
        rel = os.path.relpath(folder, staged)
        target_folder = os.path.normpath(os.path.join(dst, rel))
        if os.path.islink(target_folder) or (
            os.path.lexists(target_folder) and not os.path.isdir(target_folder)
        ):
            os.unlink(target_folder)
        os.makedirs(target_folder, exist_ok=True)
        wanted.add(target_folder)
        links = [d for d in dirnames if os.path.islink(os.path.join(folder, d))]
        for name in filenames + links:
            target = os.path.join(target_folder, name)
            if os.path.isdir(target) and not os.path.islink(target):
                shutil.rmtree(target)
            os.replace(os.path.join(folder, name), target)
            wanted.add(target)
        dirnames[:] = [d for d in dirnames if d not in links]
    for folder, dirnames, filenames in os.walk(dst, topdown=False):
        for name in filenames + dirnames:
            path = os.path.join(folder, name)
            if path not in wanted:
                discard(path)
    discard(staged)


# ---------------------------------------------------------------------------------------------
# The inventory scan


def plugin_item(
    fid, name, vendor, version, fmt, status, archs, original, bundle, wrapper, vault, au_type
):
    return {
        "id": fid,
        "name": clean_text(name),
        "vendor": clean_text(vendor),
        "version": clean_text(version),
        "format": fmt,
        "status": status,
        "archs": archs,
        "originalPath": original,
        "bundlePath": bundle,
        "wrapperPath": wrapper,
        "vaultPath": vault,
        "auType": au_type,
        "hasVst2Counterpart": False,
    }


def describe_original(found):
    """(name, vendor, version, au_type, legacy, intel, archs) of an Intel plug-in candidate."""
    path, fmt = found.path, found.fmt
    stem = split_ext(os.path.basename(path))[0]
    info = bundle_info(path)
    executable, universal = plugin_executable(path, fmt, info)
    intel, archs = inspect_binary(executable) if executable else (False, [])
    if universal:
        intel = False
    name, vendor, version, au_type, legacy = stem, "", bundle_version(info), "", False
    if fmt == "vst2":
        vendor = bundle_vendor(info, "VST2 Plug-In")
    elif fmt == "au":
        components = valid_au_components(info)
        if components:
            entry, codes = components[0]
            text = entry.get("name") if isinstance(entry.get("name"), str) else stem
            name, vendor = split_au_name(text)
            au_type = fourcc_text(codes[0])
            if not version:
                version = au_version_text(entry.get("version"))
        elif isinstance(info.get("AudioComponents"), list) and info["AudioComponents"]:
            intel = False  # component entries, none usable: nothing a wrapper could present
        else:
            legacy = True  # no component list: an old resource-only Audio Unit
            vendor = bundle_vendor(info, "Audio Unit")
    else:
        vendor = bundle_vendor(info, "VST3 Plug-In")
        module = load_relaxed_json(os.path.join(path, "Contents", "Resources", "moduleinfo.json"))
        if isinstance(module, dict):
            if isinstance(module.get("Name"), str) and module["Name"]:
                name = module["Name"]
            if isinstance(module.get("Version"), str) and module["Version"]:
                version = module["Version"]
            factory = module.get("Factory Info")
            factory_vendor = factory.get("Vendor") if isinstance(factory, dict) else None
            if isinstance(factory_vendor, str) and factory_vendor:
                vendor = factory_vendor
    return name, vendor, version, au_type, legacy, intel, archs


def number_field(manifest, key):
    value = manifest.get(key)
    if isinstance(value, bool):
        return int(value)
    if isinstance(value, (int, float)):
        return int(value)
    if isinstance(value, str):
        match = re.match(r"\s*[-+]?\d+", value)
        return int(match.group(0)) if match else 0
    return 0


def text_field(manifest, key):
    value = manifest.get(key)
    return value if isinstance(value, str) else ""


def wrapper_format(found):
    fmt = text_field(found.manifest, "format")
    return fmt if fmt in FORMAT_EXTENSIONS else found.fmt


def build_inventory(places, formats=("vst2", "au", "vst3")):
    config, config_error = read_config(places)
    custom = custom_dirs_of(config)
    originals, wrappers, vault = find_everything(places, custom, formats)
    items = []
    used_ids = set()
    consumed = set()

    def add(item, alt_path):
        if item["id"] in used_ids:
            item["id"] = item["format"] + ":" + alt_path
        if item["id"] in used_ids:
            return
        used_ids.add(item["id"])
        items.append(item)

    for w in sorted(wrappers, key=lambda f: f.path):
        target = normalize_path(manifest_target(w.manifest))
        original = wrapper_original_path(places, w.path, target)
        if original in consumed:
            continue  # a second wrapper for the same plug-in: restored together with it
        consumed.update((original, target, real_path(target)))
        fmt = wrapper_format(w)
        if fmt not in formats or not is_clean_path(target):
            continue
        archs = []
        if os.path.exists(target):
            executable = plugin_executable(target, fmt, bundle_info(target))[0]
            archs = inspect_binary(executable)[1] if executable else []
        name = text_field(w.manifest, "pluginName") or split_ext(os.path.basename(original))[0]
        au_code = number_field(w.manifest, "auType") if fmt == "au" else 0
        add(
            plugin_item(
                fmt + ":" + original, name, text_field(w.manifest, "vendor"),
                text_field(w.manifest, "version"), fmt, "bridged", archs, original, target,
                w.path, target if places.in_vault(target) else "",
                fourcc_text(au_code) if au_code else "",
            ),
            w.path,
        )
    for o in originals:
        key = normalize_path(o.path)
        if key in consumed or real_path(key) in consumed:
            continue
        try:
            name, vendor, version, au_type, legacy, intel, archs = describe_original(o)
        except OSError:
            continue  # vanished while being read
        if not intel:
            continue
        add(
            plugin_item(
                o.fmt + ":" + key, name, vendor, version, o.fmt,
                "legacy_au" if legacy else "ready", archs, key, key, "", "", au_type,
            ),
            key,
        )
    for v in vault:
        key = normalize_path(v.path)
        if key in consumed or real_path(key) in consumed or v.fmt not in formats:
            continue
        try:
            name, vendor, version, au_type, _, _, archs = describe_original(v)
        except OSError:
            continue
        original = orphan_original_path(places, v)
        add(
            plugin_item(
                v.fmt + ":" + original, name, vendor, version, v.fmt, "bridged", archs,
                original, key, "", key, au_type,
            ),
            key,
        )
    vst2_names = set()
    for item in items:
        if item["format"] == "vst2":
            vst2_names.add(item["name"].casefold())
            vst2_names.add(split_ext(os.path.basename(item["originalPath"]))[0].casefold())
    for item in items:
        if item["status"] == "legacy_au":
            stem = split_ext(os.path.basename(item["originalPath"]))[0].casefold()
            item["hasVst2Counterpart"] = (
                item["name"].casefold() in vst2_names or stem in vst2_names
            )
    items.sort(key=lambda i: (i["name"].casefold(), i["format"], i["originalPath"]))
    report = {
        "plugins": items,
        "rackStatus": rack_status(places),
        "vaultCount": len(vault),
        "customDirs": custom,
        "paths": {
            "vst2": places.standard_folders("vst2")[0],
            "vst3": places.standard_folders("vst3")[0],
            "au": places.standard_folders("au")[0],
            "vault": places.vault,
        },
    }
    return report, config_error


def is_executable_file(path):
    return os.path.isfile(path) and os.access(path, os.X_OK)


def installed_host(places):
    """(installed, bundle path): the user's copy first, then the system's."""
    for bundle in (places.host_user, places.host_system):
        if is_executable_file(os.path.join(bundle, HOST_EXECUTABLE)):
            return True, bundle
    return False, places.host_user


def is_rack_bundle(path):
    if not os.path.isdir(path) or os.path.islink(path) or not has_manifest(path):
        return False
    manifest = read_manifest(path)
    return manifest is not None and not manifest_target(manifest)


def rack_status(places):
    installed, host = installed_host(places)
    status = {"hostAppInstalled": installed, "hostAppPath": host}
    for key, user, system in places.rack_places():
        found = user if is_rack_bundle(user) else (system if is_rack_bundle(system) else "")
        status[key + "Installed"] = bool(found)
        status[key + "Path"] = found or user
    return status


# ---------------------------------------------------------------------------------------------
# Identity from KelvarineHost's scan modes


def scan_timeout():
    value = os.environ.get("KELVARINE_SCAN_TIMEOUT", "")
    if not value:
        return DEFAULT_SCAN_TIMEOUT
    try:
        seconds = float(value)
    except ValueError:
        raise CliError("KELVARINE_SCAN_TIMEOUT is not a number of seconds: " + value)
    if not seconds > 0:
        raise CliError("KELVARINE_SCAN_TIMEOUT must be above 0: " + value)
    return seconds


def host_for_scan(places, runtime):
    candidates = [os.path.join(runtime, HOST_APP, HOST_EXECUTABLE)]
    candidates += [os.path.join(b, HOST_EXECUTABLE) for b in (places.host_user, places.host_system)]
    for path in candidates:
        if is_executable_file(path):
            return path
    raise CliError("KelvarineHost is neither in the Runtime folder (" + runtime + ") nor installed")


def last_report(text):
    """The JSON object that ends the output (a plug-in may have printed before it)."""
    value = None
    try:
        value = json.loads(text)
    except (ValueError, RecursionError):
        decoder = json.JSONDecoder()
        for match in reversed([m.start() for m in re.finditer(r"(?m)^\{", text)]):
            try:
                candidate, end = decoder.raw_decode(text, match)
            except (ValueError, RecursionError):
                continue
            if not text[end:].strip():
                value = candidate
                break
    return value if isinstance(value, dict) else None


def run_host_scan(host, fmt, path):
    flag = {"vst3": "--scan-vst3", "vst2": "--scan-vst2", "au": "--scan-au"}[fmt]
    timeout = scan_timeout()
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        try:
            child = subprocess.Popen(
                [host, flag, path], stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                start_new_session=True, close_fds=True,
            )
        except OSError as e:
            raise CliError("cannot start KelvarineHost (" + host + "): " + e.strerror)
        try:
            status = child.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            status = None
        finally:
            # The scan's own process group goes, whatever the plug-in started.
            try:
                os.killpg(child.pid, signal.SIGKILL)
            except OSError:
                pass
            child.wait()
        if status is None:
            raise CliError(
                "KelvarineHost did not finish reading %s within %g s" % (path, timeout)
            )
        out.seek(0)
        text = out.read(MAX_REPORT_BYTES).decode("utf-8", "replace")
        err.seek(0)
        err_text = err.read(64 << 10).decode("utf-8", "replace").strip()
    report = last_report(text)
    if report is None:
        detail = err_text.splitlines()[-1] if err_text else "exit status %d" % status
        raise CliError("KelvarineHost gave no report for %s (%s)" % (path, detail))
    if report.get("ok") is not True:
        reason = report.get("error")
        raise CliError(
            "KelvarineHost cannot read %s: %s"
            % (path, reason if isinstance(reason, str) and reason else "no reason given")
        )
    if report.get("format") != fmt:
        raise CliError("KelvarineHost reported another format for " + path)
    return report


# ---------------------------------------------------------------------------------------------
# Wrapper bundles


def report_int(report, key, default=0, bits=32, signed=True):
    value = report.get(key, default)
    if isinstance(value, bool) or not isinstance(value, int):
        return default
    if signed:
        low, high = -(1 << (bits - 1)), (1 << (bits - 1)) - 1
    else:
        low, high = 0, (1 << bits) - 1
    return value if low <= value <= high else default


def report_text(report, key):
    value = report.get(key)
    return clean_text(value) if isinstance(value, str) else ""


def base_manifest():
    """Every key the wrappers read, with the readers' defaults."""
    return {
        "format": "", "targetPath": "", "hostAppPath": "", "pluginName": "", "vendor": "",
        "version": "", "url": "", "email": "", "classes": [], "uniqueId": 0, "vst2Version": 0,
        "numPrograms": 0, "numParams": 0, "numInputs": 2, "numOutputs": 2, "flags": 0,
        "initialDelay": 0, "category": 0, "auType": 0, "auSubtype": 0, "auManufacturer": 0,
        "auVersion": 0, "auFactoryFunction": "", "auDescription": "",
    }


HEX32 = re.compile(r"^[0-9A-Fa-f]{32}$")


def identity_vst3(report, stem, info):
    classes = []
    reported = report.get("classes")
    for c in reported[:MAX_CLASSES] if isinstance(reported, list) else []:
        cid = c.get("cid") if isinstance(c, dict) else None
        if not isinstance(cid, str) or not HEX32.match(cid):
            continue
        classes.append({
            "cid": cid.upper(),
            "name": report_text(c, "name"),
            "category": report_text(c, "category"),
            "subCategories": report_text(c, "subCategories"),
            "vendor": report_text(c, "vendor"),
            "version": report_text(c, "version"),
            "sdkVersion": report_text(c, "sdkVersion"),
            "cardinality": report_int(c, "cardinality", 0x7FFFFFFF),
            "classFlags": report_int(c, "classFlags", 0, signed=False),
        })
    audio = [c for c in classes if c["category"] == "Audio Module Class"]
    if not audio:
        raise CliError("the VST 3 module has no audio processor class to bridge")
    fields = {
        "pluginName": audio[0]["name"] or stem,
        "vendor": report_text(report, "vendor") or audio[0]["vendor"],
        "version": audio[0]["version"] or bundle_version(info),
        "url": report_text(report, "url"),
        "email": report_text(report, "email"),
        "classes": classes,
    }
    return fields


def identity_vst2(report, stem, info):
    shells = report.get("shellPlugins")
    if report_int(report, "category") == 10 or (isinstance(shells, list) and shells):
        count = len(shells) if isinstance(shells, list) else 0
        raise CliError(
            "a shell plug-in (%d plug-ins in one file) cannot be bridged by one wrapper" % count
        )
    version_number = report_int(report, "version")
    return {
        "pluginName": report_text(report, "effectName") or report_text(report, "product") or stem,
        "vendor": report_text(report, "vendor") or bundle_vendor(info, ""),
        "version": bundle_version(info) or (str(version_number) if version_number else ""),
        "uniqueId": report_int(report, "uniqueId"),
        "vst2Version": version_number,
        "numPrograms": report_int(report, "numPrograms"),
        "numParams": report_int(report, "numParams"),
        "numInputs": report_int(report, "numInputs", 2),
        "numOutputs": report_int(report, "numOutputs", 2),
        "flags": report_int(report, "flags"),
        "initialDelay": report_int(report, "initialDelay"),
        "category": report_int(report, "category"),
    }


def identity_au(report, stem, info):
    components = report.get("components")
    if not isinstance(components, list) or not components or not isinstance(components[0], dict):
        raise CliError("the Audio Unit has no component to bridge")
    first = components[0]
    codes = [report_int(first, k, 0, signed=False) for k in ("type", "subtype", "manufacturer")]
    if not all(codes):
        raise CliError("the Audio Unit's first component has no complete description")
    name, vendor = split_au_name(report_text(first, "name") or stem)
    version_number = report_int(first, "version", 0, signed=False)
    return {
        "pluginName": name,
        "vendor": vendor,
        "version": bundle_version(info) or au_version_text(version_number),
        "auType": codes[0],
        "auSubtype": codes[1],
        "auManufacturer": codes[2],
        "auVersion": version_number,
        "auFactoryFunction": report_text(first, "factoryFunction"),
        "auDescription": report_text(first, "description"),
    }


def template_executable_name(template, info):
    exe = macos_executable(template, info)
    return os.path.basename(exe) if exe else ""


def plist_safe(value):
    """A copy of a JSON or property-list value that the property-list writer accepts."""
    if isinstance(value, dict):
        return {str(k): plist_safe(v) for k, v in value.items() if v is not None}
    if isinstance(value, list):
        return [plist_safe(v) for v in value if v is not None]
    if isinstance(value, str):
        return clean_text(value)
    if isinstance(value, int) and not isinstance(value, bool):
        return value if -(1 << 63) <= value < (1 << 64) else 0
    return value


def slug(text):
    return re.sub(r"[^A-Za-z0-9]+", "-", text).strip("-") or "plugin"


def write_wrapper(stage, template, fmt, stem, manifest, original_info, au_entries):
    """Fills the staging folder with the template's files, our manifest and Info.plist."""
    shutil.copytree(template, stage, symlinks=True, dirs_exist_ok=True)
    template_stem = split_ext(os.path.basename(template))[0]
    contents = os.path.join(stage, "Contents")
    # A Linux VST 3 module is found by the bundle's name.
    try:
        platforms = [d for d in os.listdir(contents) if d.endswith("-linux")]
    except OSError:
        platforms = []
    for platform_dir in platforms:
        old = os.path.join(contents, platform_dir, template_stem + ".so")
        if os.path.lexists(old) and template_stem != stem:
            os.rename(old, os.path.join(contents, platform_dir, stem + ".so"))
    resources = os.path.join(contents, "Resources")
    os.makedirs(resources, exist_ok=True)
    # The template's own module information would describe the template, not this plug-in.
    discard(os.path.join(resources, "moduleinfo.json"))
    info_path = os.path.join(contents, "Info.plist")
    info = load_plist(info_path) or {}
    executable = template_executable_name(stage, info)
    if fmt != "vst3" and not executable:
        raise CliError("the wrapper template " + template + " has no executable")
    if executable:
        info["CFBundleExecutable"] = executable
    info["CFBundleName"] = stem
    identifier = original_info.get("CFBundleIdentifier")
    if isinstance(identifier, str) and identifier:
        info["CFBundleIdentifier"] = identifier + ".klx"
    else:
        info["CFBundleIdentifier"] = "org.kelvarine.klx." + slug(stem)
    for key in ("CFBundleShortVersionString", "CFBundleVersion"):
        value = original_info.get(key)
        if isinstance(value, str) and value:
            info[key] = value
    if fmt == "au":
        factory = AU_WRAPPER_FACTORY
        template_components = info.get("AudioComponents")
        if isinstance(template_components, list) and template_components:
            first = template_components[0]
            if isinstance(first, dict) and isinstance(first.get("factoryFunction"), str):
                factory = first["factoryFunction"] or factory
        entries = []
        for entry in au_entries:
            copy = plist_safe(entry)
            copy["factoryFunction"] = factory
            entries.append(copy)
        info["AudioComponents"] = entries
    with open(info_path, "wb") as f:
        plistlib.dump(plist_safe(info), f)
    with open(os.path.join(stage, MANIFEST), "w", encoding="utf-8") as f:
        json.dump(manifest, f, indent=2, ensure_ascii=False)
        f.write("\n")


def classify_plugin(path):
    """The format of the plug-in at path, from its extension (a lone .so is VST 2)."""
    ext = split_ext(os.path.basename(path))[1]
    if os.path.isdir(path):
        for fmt, wanted in FORMAT_EXTENSIONS.items():
            if ext == wanted:
                return fmt
    elif os.path.isfile(path) and ext == "so":
        return "vst2"
    raise CliError("not a VST 3, VST 2 or Audio Unit plug-in: " + path)


def wrappers_for(places, original, wrappers):
    result = []
    for w in wrappers:
        target = normalize_path(manifest_target(w.manifest))
        if wrapper_original_path(places, w.path, target) == original:
            result.append(w)
    return result


def current_custom_dirs(places):
    config, _ = read_config(places)
    return custom_dirs_of(config)


def cmd_wrap(places, path, move_to_vault):
    if not path:
        raise CliError("wrap needs the plug-in's path")
    original = normalize_path(path)
    if os.path.islink(original):
        raise CliError("the plug-in path is a symbolic link: " + original)
    if not os.path.lexists(original):
        raise CliError("no plug-in at " + original)
    fmt = classify_plugin(original)
    if os.path.isdir(original) and has_manifest(original):
        raise CliError(original + " is a Kelvarine bundle, not an Intel plug-in")
    if places.in_vault(original):
        raise CliError(original + " is kept in the Vault; restore it first")
    info = bundle_info(original)
    executable, universal = plugin_executable(original, fmt, info)
    intel, _ = inspect_binary(executable) if executable else (False, [])
    if not intel or universal:
        raise CliError(original + " is not an Intel-only (x86_64) plug-in")
    au_entries = []
    if fmt == "au":
        au_entries = [entry for entry, _ in valid_au_components(info)]
        if not au_entries:
            raise CliError(original + " is a legacy resource-only Audio Unit and cannot be bridged")
    _, wrappers, _ = find_everything(places, current_custom_dirs(places))
    existing = wrappers_for(places, original, wrappers)
    if existing:
        raise CliError(original + " is already bridged by " + existing[0].path)
    runtime = places.runtime()
    template = os.path.join(runtime, TEMPLATES[fmt])
    if not os.path.isdir(template):
        raise CliError(
            "the Runtime folder has no " + TEMPLATES[fmt] + " template (" + runtime + ")"
        )
    host = host_for_scan(places, runtime)

    folder = os.path.dirname(original)
    name = os.path.basename(original)
    stem, ext = split_ext(name)
    is_bundle = os.path.isdir(original)
    vault_path = ""
    if move_to_vault:
        vault_path = os.path.join(places.vault_folder(fmt), name)
        if os.path.lexists(vault_path):
            raise CliError("the Vault already holds " + vault_path + "; nothing was changed")
        wrapper_path = original if is_bundle else os.path.join(folder, stem + ".vst")
        if not is_bundle and os.path.lexists(wrapper_path):
            raise CliError(wrapper_path + " already exists; nothing was changed")
        target = vault_path
    else:
        wrapper_ext = FORMAT_EXTENSIONS[fmt]
        wrapper_path = os.path.join(folder, stem + WRAPPER_SUFFIX + "." + wrapper_ext)
        if os.path.lexists(wrapper_path):
            raise CliError(wrapper_path + " already exists; nothing was changed")
        target = original

    report = run_host_scan(host, fmt, original)
    manifest = base_manifest()
    manifest["format"] = fmt
    manifest["targetPath"] = target
    host_installed, host_bundle = installed_host(places)
    if host_installed:
        manifest["hostAppPath"] = os.path.join(host_bundle, HOST_EXECUTABLE)
    builder = {"vst3": identity_vst3, "vst2": identity_vst2, "au": identity_au}[fmt]
    manifest.update(builder(report, stem, info))
    wrapper_stem = split_ext(os.path.basename(wrapper_path))[0]

    with operation_lock(places):
        prefix = "." + os.path.basename(wrapper_path) + TEMP_MARK
        stage = tempfile.mkdtemp(prefix=prefix, dir=folder)
        moved = False
        try:
            write_wrapper(stage, template, fmt, wrapper_stem, manifest, info, au_entries)
            fault_point("wrap-built")
            if move_to_vault:
                os.makedirs(os.path.dirname(vault_path), exist_ok=True)
                move_noreplace(original, vault_path)
                moved = True
                fault_point("wrap-vaulted")
            rename_noreplace(stage, wrapper_path)
        except BaseException as failure:
            discard(stage)
            if moved:
                try:
                    move_noreplace(vault_path, original)
                except OSError as e:
                    raise CliError(
                        "%s; the original could not be put back (%s) and is kept at %s"
                        % (describe_failure(failure), e.strerror, vault_path)
                    )
            raise
    return {
        "ok": True,
        "format": fmt,
        "originalPath": original,
        "wrapperPath": wrapper_path,
        "vaultPath": vault_path,
    }


def describe_failure(failure):
    if isinstance(failure, CliError):
        return str(failure)
    if isinstance(failure, OSError):
        return "%s: %s" % (failure.filename or "", failure.strerror or failure)
    if isinstance(failure, Interrupted):
        return "interrupted"
    return "%s: %s" % (type(failure).__name__, failure)


# ---------------------------------------------------------------------------------------------
# Restoring


class Bridged:
    """One bridged plug-in: its wrappers and, when vaulted, its Vault copy."""

    def __init__(self, original):
        self.original = original
        self.wrappers = []
        self.vault_path = ""


def bridged_plugins(places):
    originals, wrappers, vault = find_everything(places, current_custom_dirs(places))
    found = {}
    for w in wrappers:
        target = normalize_path(manifest_target(w.manifest))
        original = wrapper_original_path(places, w.path, target)
        record = found.setdefault(original, Bridged(original))
        record.wrappers.append(w.path)
        if places.in_vault(target):
            record.vault_path = target
    vaulted = {r.vault_path for r in found.values() if r.vault_path}
    for v in vault:
        path = normalize_path(v.path)
        if path in vaulted:
            continue
        original = orphan_original_path(places, v)
        record = Bridged(original)
        record.vault_path = path
        found[original if original not in found else path] = record
    return list(found.values())


def restore(record):
    """Puts the original back and removes the wrappers; on failure everything stays."""
    for wrapper in record.wrappers:
        manifest = read_manifest(wrapper)
        if not manifest_target(manifest):
            raise CliError(wrapper + " has no manifest naming a plug-in; it was left in place")
    if not record.vault_path or not os.path.lexists(record.vault_path):
        for wrapper in record.wrappers:
            remove_bundle(wrapper)
        return
    set_aside = []
    try:
        for wrapper in record.wrappers:
            aside = temp_sibling(wrapper, "restoring")
            os.rename(wrapper, aside)
            set_aside.append((wrapper, aside))
        if os.path.lexists(record.original):
            raise CliError(
                record.original + " already exists; the original stays in the Vault at "
                + record.vault_path
            )
        fault_point("unwrap-set-aside")
        os.makedirs(os.path.dirname(record.original), exist_ok=True)
        move_noreplace(record.vault_path, record.original)
    except BaseException:
        for wrapper, aside in reversed(set_aside):
            try:
                os.rename(aside, wrapper)
            except OSError:
                pass
        raise
    for _, aside in set_aside:
        discard(aside)


def cmd_unwrap(places, path):
    with operation_lock(places):
        records = bridged_plugins(places)
        if path is not None:
            wanted = normalize_path(path)
            chosen = [
                r for r in records
                if wanted in (r.original, r.vault_path) or wanted in r.wrappers
            ]
            if not chosen:
                raise CliError("nothing bridged for " + wanted)
            restore(chosen[0])
            return {"ok": True, "restored": [chosen[0].original]}
        restored, failures = [], []
        for record in sorted(records, key=lambda r: r.original):
            try:
                restore(record)
                restored.append(record.original)
            except (CliError, OSError) as e:
                failures.append(describe_failure(e))
        if failures:
            raise CliError(
                "restored %d, failed %d: %s" % (len(restored), len(failures), failures[0])
            )
        return {"ok": True, "restored": restored}


# ---------------------------------------------------------------------------------------------
# Host runtime and racks


def stage_copy(template, destination):
    folder = os.path.dirname(destination)
    os.makedirs(folder, exist_ok=True)
    stage = tempfile.mkdtemp(prefix="." + os.path.basename(destination) + TEMP_MARK, dir=folder)
    shutil.copytree(template, stage, symlinks=True, dirs_exist_ok=True)
    return stage


def install_host(places, runtime):
    source = os.path.join(runtime, HOST_APP)
    if not is_executable_file(os.path.join(source, HOST_EXECUTABLE)):
        raise CliError("the Runtime folder has no " + HOST_APP + " (" + runtime + ")")
    stage = stage_copy(source, places.host_user)
    try:
        install_over(stage, places.host_user)
    finally:
        discard(stage)
    return places.host_user


def cmd_install_host(places):
    runtime = places.runtime()
    with operation_lock(places):
        bundle = install_host(places, runtime)
    return {"ok": True, "hostAppPath": bundle}


def prepare_rack(stage, host_executable, template_stem):
    manifest = read_manifest(stage)
    if manifest is None:
        raise CliError("the rack template " + template_stem + " has no bridge manifest")
    manifest.pop("targetPath", None)
    manifest["hostAppPath"] = host_executable
    with open(manifest_path(stage), "w", encoding="utf-8") as f:
        json.dump(manifest, f, indent=2, ensure_ascii=False)
        f.write("\n")
    # Installed under another name, the bundle must still name its executable.
    info_path = os.path.join(stage, "Contents", "Info.plist")
    info = load_plist(info_path)
    if info is None:
        info = {}
    if not isinstance(info.get("CFBundleExecutable"), str) or not info["CFBundleExecutable"]:
        executable = template_executable_name(stage, info)
        if not executable:
            raise CliError("the rack template " + template_stem + " has no executable")
        info["CFBundleExecutable"] = executable
        with open(info_path, "wb") as f:
            plistlib.dump(plist_safe(info), f)


def cmd_install_rack(places):
    runtime = places.runtime()
    plan = []
    for key, user, _ in places.rack_places():
        template = RACK_AU_TEMPLATE if key == "rackAu" else RACK_VST2_TEMPLATE
        plan.append((os.path.join(runtime, template), user))
    missing = sorted({os.path.basename(t) for t, _ in plan if not os.path.isdir(t)})
    if missing:
        raise CliError("the Runtime folder lacks " + ", ".join(missing) + " (" + runtime + ")")
    for _, destination in plan:
        if os.path.lexists(destination) and not is_rack_bundle(destination):
            raise CliError(destination + " exists and is not a Kelvarine rack; nothing was changed")
    with operation_lock(places):
        host_bundle = install_host(places, runtime)
        host_executable = os.path.join(host_bundle, HOST_EXECUTABLE)
        for template, destination in plan:
            stage = stage_copy(template, destination)
            try:
                prepare_rack(stage, host_executable, os.path.basename(template))
                install_over(stage, destination)
            finally:
                discard(stage)
    result = {"ok": True, "hostAppPath": host_bundle}
    for (key, _, _), (_, destination) in zip(places.rack_places(), plan):
        result[key + "Path"] = destination
    return result


def cmd_uninstall_rack(places):
    removed, refused = [], []
    with operation_lock(places):
        for _, user, system in places.rack_places():
            for path in (user, system):
                if not os.path.lexists(path):
                    continue
                if not is_rack_bundle(path):
                    refused.append(path)
                    continue
                try:
                    remove_bundle(path)
                    removed.append(path)
                except OSError as e:
                    raise CliError("cannot remove %s: %s" % (path, e.strerror))
    if refused:
        raise CliError(refused[0] + " is not a Kelvarine rack; it was left in place")
    return {"ok": True, "removed": removed}


# ---------------------------------------------------------------------------------------------
# Custom folders


def check_format(fmt):
    if fmt is None:
        raise CliError("--format is missing (all, vst2, au or vst3)")
    lowered = fmt.lower()
    if lowered not in CUSTOM_FORMATS:
        raise CliError("unknown folder format " + fmt + " (all, vst2, au or vst3)")
    return lowered


def same_entry(entry, path, fmt):
    if not isinstance(entry, dict) or not is_clean_path(entry.get("path")) or not entry["path"]:
        return False
    stored = entry.get("format")
    stored = stored.lower() if isinstance(stored, str) else "all"
    return normalize_path(entry["path"]) == path and stored == fmt


def cmd_add_dir(places, path, fmt):
    fmt = check_format(fmt)
    if not path:
        raise CliError("add-dir needs a folder")
    folder = normalize_path(path)
    if not os.path.isdir(folder):
        raise CliError("not a folder: " + folder)

    def change(dirs):
        if any(same_entry(e, folder, fmt) for e in dirs):
            return False
        if len(dirs) >= MAX_CUSTOM_DIRS:
            raise CliError("the custom folder list is full (%d folders)" % MAX_CUSTOM_DIRS)
        dirs.append({"path": folder, "format": fmt})
        return True

    return {"ok": True, "customDirs": change_custom_dirs(places, change)}


def cmd_remove_dir(places, path, fmt):
    fmt = check_format(fmt)
    if not path:
        raise CliError("remove-dir needs a folder")
    folder = normalize_path(path)

    def change(dirs):
        kept = [e for e in dirs if not same_entry(e, folder, fmt)]
        if len(kept) == len(dirs):
            raise CliError("the custom folder list has no " + fmt + " entry for " + folder)
        dirs[:] = kept
        return True

    return {"ok": True, "customDirs": change_custom_dirs(places, change)}


# ---------------------------------------------------------------------------------------------
# Command line

USAGE = (
    "usage: kelvarine_cli.py scan --format all --json | install-host | "
    "wrap PATH --json [--move-to-vault] | unwrap [--path PATH] --json | install-rack --json | "
    "uninstall-rack --json | add-dir PATH --format F --json | remove-dir PATH --format F --json"
)


class Arguments:
    def __init__(self, argv):
        self.command = None
        self.positional = []
        self.json = False
        self.move_to_vault = False
        self.format = None
        self.path = None
        i = 0
        while i < len(argv):
            arg = argv[i]
            if arg in ("--format", "--path"):
                if i + 1 >= len(argv):
                    raise CliError(arg + " needs a value; " + USAGE, 2)
                setattr(self, arg[2:], argv[i + 1])
                i += 2
                continue
            if arg == "--json":
                self.json = True
            elif arg == "--move-to-vault":
                self.move_to_vault = True
            elif arg.startswith("--") and len(arg) > 2:
                raise CliError("unknown option " + arg + "; " + USAGE, 2)
            elif self.command is None:
                self.command = arg
            else:
                self.positional.append(arg)
            i += 1
        if self.command is None:
            raise CliError("no command; " + USAGE, 2)

    def expect(self, positional=0, allowed=()):
        if len(self.positional) != positional:
            raise CliError("wrong arguments for " + self.command + "; " + USAGE, 2)
        for option in ("format", "path", "move_to_vault"):
            if getattr(self, option) not in (None, False) and option not in allowed:
                raise CliError(
                    "--" + option.replace("_", "-") + " does not apply to " + self.command, 2
                )


def emit(data):
    sys.stdout.buffer.write(data.encode("utf-8", "replace"))
    sys.stdout.buffer.flush()


def human_scan(report):
    lines = []
    for item in report["plugins"]:
        lines.append(
            "%-9s %-4s %s (%s) %s" % (
                item["status"], item["format"], item["name"], item["vendor"] or "-",
                item["originalPath"],
            )
        )
    lines.append(
        "%d plug-ins, %d in the Vault; host %s"
        % (
            len(report["plugins"]), report["vaultCount"],
            "installed" if report["rackStatus"]["hostAppInstalled"] else "not installed",
        )
    )
    return "\n".join(lines) + "\n"


def run(argv, environ):
    args = Arguments(argv)
    command = args.command
    if command == "scan":
        args.expect(0, ("format",))
        wanted = (args.format or "all").lower()
        if wanted not in ("all", "vst2", "au", "vst3"):
            raise CliError("unknown scan format " + args.format + " (all, vst2, au or vst3)", 2)
        places = Places(environ)
        formats = ("vst2", "au", "vst3") if wanted == "all" else (wanted,)
        report, config_error = build_inventory(places, formats)
        if config_error:
            sys.stderr.write(one_line("custom folders skipped: " + config_error) + "\n")
        if args.json:
            emit(json.dumps(report, ensure_ascii=False, indent=2) + "\n")
        else:
            emit(human_scan(report))
        return 0
    places = Places(environ)
    if command == "install-host":
        args.expect()
        result = cmd_install_host(places)
        text = "KelvarineHost installed at " + result["hostAppPath"]
    elif command == "wrap":
        args.expect(1, ("move_to_vault",))
        result = cmd_wrap(places, args.positional[0], args.move_to_vault)
        text = "Bridged %s into %s" % (result["originalPath"], result["wrapperPath"])
    elif command == "unwrap":
        args.expect(0, ("path",))
        result = cmd_unwrap(places, args.path)
        text = "Restored %d plug-in(s)" % len(result["restored"])
    elif command == "install-rack":
        args.expect()
        result = cmd_install_rack(places)
        text = "Installed the Kelvarine racks and KelvarineHost"
    elif command == "uninstall-rack":
        args.expect()
        result = cmd_uninstall_rack(places)
        text = "Removed %d rack bundle(s)" % len(result["removed"])
    elif command in ("add-dir", "remove-dir"):
        args.expect(1, ("format",))
        action = cmd_add_dir if command == "add-dir" else cmd_remove_dir
        result = action(places, args.positional[0], args.format)
        text = "%d custom folder(s)" % len(result["customDirs"])
    else:
        raise CliError("unknown command " + command + "; " + USAGE, 2)
    emit(json.dumps(result, ensure_ascii=False) + "\n" if args.json else text + "\n")
    return 0


def on_signal(signum, frame):
    raise Interrupted()


def main():
    for signum in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(signum, on_signal)
    json_wanted = "--json" in sys.argv[1:]
    try:
        return run(sys.argv[1:], os.environ)
    except CliError as e:
        message, status = one_line(e), e.status
    except Interrupted:
        message, status = "interrupted; the operation was rolled back", 130
    except OSError as e:
        where = (" " + os.fsdecode(e.filename)) if e.filename else ""
        message, status = one_line("file error%s: %s" % (where, e.strerror or e)), 1
    except Exception as e:  # a fault of ours still ends in one line, never a traceback
        message, status = one_line("internal error: %s: %s" % (type(e).__name__, e)), 1
    try:
        if json_wanted:
            emit(json.dumps({"ok": False, "error": message}, ensure_ascii=False) + "\n")
    except OSError:
        pass
    try:
        sys.stderr.write(message + "\n")
        sys.stderr.flush()
    except OSError:
        pass
    return status


if __name__ == "__main__":
    sys.exit(main())
