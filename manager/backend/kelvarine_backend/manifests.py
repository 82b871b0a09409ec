"""A wrapper's bridge manifest: every key the wrappers read, filled from KelvarineHost's report
of the plug-in (numbers range-checked, texts made valid UTF-8)."""

import re

from .audio_units import au_version_text, split_au_name
from .bundles import bundle_vendor, bundle_version
from .constants import MAX_CLASSES
from .errors import CliError
from .paths import clean_text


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


IDENTITIES = {"vst3": identity_vst3, "vst2": identity_vst2, "au": identity_au}


def wrapper_manifest(fmt, target, host_executable, report, stem, info):
    """The manifest of a wrapper for the plug-in at target, from the host's report of it."""
    manifest = base_manifest()
    manifest["format"] = fmt
    manifest["targetPath"] = target
    manifest["hostAppPath"] = host_executable
    manifest.update(IDENTITIES[fmt](report, stem, info))
    return manifest
