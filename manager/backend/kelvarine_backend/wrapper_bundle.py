"""A wrapper bundle built from its Runtime template: the template's files (a Linux VST 3 module
renamed after the wrapper), our bridge manifest and an Info.plist with the plug-in's
identity."""

import os
import re
import shutil

from .bundles import template_executable_name
from .constants import AU_WRAPPER_FACTORY, MANIFEST
from .errors import CliError
from .files import load_plist, plist_safe, write_json_file, write_plist_file
from .moves import discard
from .paths import path_stem


def slug(text):
    return re.sub(r"[^A-Za-z0-9]+", "-", text).strip("-") or "plugin"


def link_linux_vst2_entry(contents, stem, executable):
    """Contents/x86_64-linux/<stem>.so, the file a Linux VST 2 host loads (it looks for *.so
    files): a relative link to Contents/MacOS/<executable>, made when the template has none."""
    entry = os.path.join(contents, "x86_64-linux", stem + ".so")
    if os.path.lexists(entry):
        return
    os.makedirs(os.path.dirname(entry), exist_ok=True)
    os.symlink(os.path.join("..", "MacOS", executable), entry)


def write_wrapper(stage, template, fmt, stem, manifest, original_info, au_entries):
    """Fills the staging folder with the template's files, our manifest and Info.plist."""
    shutil.copytree(template, stage, symlinks=True, dirs_exist_ok=True)
    template_stem = path_stem(template)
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
    if fmt == "vst2":
        link_linux_vst2_entry(contents, stem, executable)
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
    write_plist_file(info_path, info)
    write_json_file(os.path.join(stage, MANIFEST), manifest)
