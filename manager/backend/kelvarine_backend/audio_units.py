"""Audio Unit component descriptions: four-character codes (numbers, four-character text or the
named type constants), versions, the AudioComponents entries of an Info.plist and the
"Vendor: Name" of a component's name."""

import struct

from .constants import MAX_COMPONENTS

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
