"""The inventory scan: every Intel-only plug-in of the standard, custom and Vault folders with
its status (ready, bridged, legacy_au, or vault_missing for a bridged plug-in whose Vault entry
is not there, which cannot be restored until it is), the host and rack install state, the
custom folders and the standard paths, as the report the manager reads, with what kept the scan
from being whole: the folders it could not read and the problem with config.json."""

import os
import re

from .audio_units import au_version_text, fourcc_text, split_au_name, valid_au_components
from .bundles import bundle_info, bundle_vendor, bundle_version, inspect_plugin, is_rack_bundle
from .config import custom_dirs_of, custom_dirs_warning, read_config
from .constants import FORMAT_EXTENSIONS, PLUGIN_FORMATS
from .discovery import UnreadableFolders, find_everything, orphan_original_path, wrapper_paths
from .errors import one_line
from .files import load_relaxed_json
from .installation import installed_host
from .paths import clean_text, is_clean_path, normalize_path, path_stem, real_path
from .vault_records import record_homes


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
    stem = path_stem(path)
    info = bundle_info(path)
    intel, archs = inspect_plugin(path, fmt, info)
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


def build_inventory(places, formats=PLUGIN_FORMATS):
    config, config_error = read_config(places)
    custom = custom_dirs_of(config)
    unreadable = UnreadableFolders()
    originals, wrappers, vault = find_everything(places, custom, formats, unreadable)
    homes = record_homes(places)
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
        target, original = wrapper_paths(places, w, homes)
        if original in consumed:
            continue  # a second wrapper for the same plug-in: restored together with it
        consumed.update((original, target, real_path(target)))
        fmt = wrapper_format(w)
        if fmt not in formats or not is_clean_path(target):
            continue
        archs = []
        if os.path.exists(target):
            archs = inspect_plugin(target, fmt, bundle_info(target))[1]
        in_vault = places.in_vault(target)
        status = "vault_missing" if in_vault and not os.path.lexists(target) else "bridged"
        name = text_field(w.manifest, "pluginName") or path_stem(original)
        au_code = number_field(w.manifest, "auType") if fmt == "au" else 0
        add(
            plugin_item(
                fmt + ":" + original, name, text_field(w.manifest, "vendor"),
                text_field(w.manifest, "version"), fmt, status, archs, original, target,
                w.path, target if in_vault else "",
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
        original = orphan_original_path(places, v, homes)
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
            vst2_names.add(path_stem(item["originalPath"]).casefold())
    for item in items:
        if item["status"] == "legacy_au":
            stem = path_stem(item["originalPath"]).casefold()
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
        # What the scan could not see: folders it could not list (at most
        # MAX_UNREADABLE_NAMED named, all counted) and why config.json's custom folders were
        # skipped ("" when they were not).
        "unreadableFolders": unreadable.named,
        "unreadableFolderCount": unreadable.count,
        "configProblem": config_problem(config, config_error),
    }
    return report, config_error


def config_problem(config, config_error):
    """What the config reader says about config.json: that the custom folders were skipped
    when it could not read them at all, else its warning ("" when it has none)."""
    if config_error and config is None:
        return one_line("custom folders skipped: " + config_error)
    return config_error or custom_dirs_warning(config)


def rack_status(places):
    installed, host = installed_host(places)
    status = {"hostAppInstalled": installed, "hostAppPath": host}
    for key, user, system in places.rack_places():
        found = user if is_rack_bundle(user) else (system if is_rack_bundle(system) else "")
        status[key + "Installed"] = bool(found)
        status[key + "Path"] = found or user
    return status
