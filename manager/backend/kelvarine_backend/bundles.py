"""Bundles as they are on disk: Info.plist, the executable and what it runs on, identity
fallbacks, and our bridge manifest (a wrapper's names the plug-in it stands for, a rack's
names none)."""

import os

from .constants import MANIFEST
from .executables import inspect_binary
from .files import load_json, load_plist
from .paths import is_clean_path, normalize_path, path_stem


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


def wraps(bundle, target):
    """Whether bundle is a wrapper of ours whose manifest names the plug-in at target."""
    if not bundle or not os.path.isdir(bundle) or os.path.islink(bundle):
        return False
    named = manifest_target(read_manifest(bundle)) if has_manifest(bundle) else ""
    return bool(named) and normalize_path(named) == normalize_path(target)


def usable_executable_name(info):
    """CFBundleExecutable when it names a file inside Contents/MacOS, else None."""
    name = info.get("CFBundleExecutable") if isinstance(info, dict) else None
    if isinstance(name, str) and name and "/" not in name and name not in (".", ".."):
        return name
    return None


def bundle_executable(bundle, info):
    """Where KelvarineHost loads a bundle's executable from, whether or not a file is there:
    Contents/MacOS/<CFBundleExecutable>, else Contents/MacOS/<bundle name without extension>.
    The scan judges a plug-in by this file alone, so that it lists only what the host can load."""
    name = usable_executable_name(info) or path_stem(bundle)
    return os.path.join(bundle, "Contents", "MacOS", name)


def macos_executable(bundle, info):
    """A template of ours: Contents/MacOS/<CFBundleExecutable>, else the first file of
    Contents/MacOS (a template may be installed under another name)."""
    macos = os.path.join(bundle, "Contents", "MacOS")
    name = usable_executable_name(info)
    if name:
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
    """(executable, universal) of a plug-in; universal marks a Linux VST 3 with an arm slice.
    A lone file is its own executable; a VST 2 or Audio Unit bundle's is the one the host
    loads (bundle_executable)."""
    if os.path.isfile(path):
        return path, False
    if fmt == "vst3":
        stem = path_stem(path)
        linux = os.path.join(path, "Contents", "x86_64-linux", stem + ".so")
        if os.path.isfile(linux):
            arm = os.path.join(path, "Contents", "aarch64-linux", stem + ".so")
            return linux, os.path.exists(arm)
        return macos_executable(path, info), False
    return bundle_executable(path, info), False


def inspect_plugin(path, fmt, info):
    """(intel_only, archs) of a plug-in's executable; a universal one is not Intel-only."""
    executable, universal = plugin_executable(path, fmt, info)
    intel, archs = inspect_binary(executable) if executable else (False, [])
    return intel and not universal, archs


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


def is_rack_bundle(path):
    if not os.path.isdir(path) or os.path.islink(path) or not has_manifest(path):
        return False
    manifest = read_manifest(path)
    return manifest is not None and not manifest_target(manifest)


def template_executable_name(template, info):
    exe = macos_executable(template, info)
    return os.path.basename(exe) if exe else ""
