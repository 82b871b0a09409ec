"""The home of every Vault entry. Before an original moves into the Vault a record is written
(whole, atomically) naming the folder it came from, the wrapper that is to take its place and
the state of the wrap ("wrapping" until the wrapper is in place, then "vaulted"); the record is
removed once the original is back. A restore puts the original back where its record says,
whatever wrapper copies exist or which custom folders config.json lists.

Records live in Vault/.records/<VST2|AU|VST3>/, where no folder walk looks, each named after a
digest of its entry's name (of one length, whatever the entry's: 32 hex digits and ".json");
records of earlier versions, named "<entry name>.json", are read as well and replaced by the
next write.

A record also names its Vault entry by the path it had when it was written. When the home folder's
path has changed since (another account name, a home migrated whole), the paths a record names
under the former home folder are taken under the current one (the same path below the home), and
a wrapper whose manifest names the entry in the former home's Vault stands for the entry in
ours. A wrapper naming an entry in any other Kelvarine Vault is another installation's."""

import hashlib
import os
import re

from .changes import before_change
from .constants import MAX_JSON_BYTES, MAX_WALK_ENTRIES, PLUGIN_FORMATS, VAULT_SUBFOLDERS
from .files import parse_strict_json, read_regular_file, strict_json_text, write_file_atomic
from .paths import is_clean_path, is_temp_name, normalize_path, path_inside, real_path

RECORDS_FOLDER = ".records"
RECORD_SUFFIX = ".json"
_DIGEST_NAME = re.compile(r"^[0-9a-f]{32}\.json$")
WRAPPING = "wrapping"
VAULTED = "vaulted"


class VaultRecord:
    """One Vault entry's home (originalPath), its wrapper (wrapperPath) and the wrap's state."""

    def __init__(self, fmt, vault_path, home, wrapper, state, file="", former_folder=""):
        self.fmt = fmt
        self.vault_path = vault_path
        self.home = home
        self.wrapper = wrapper
        self.state = state
        self.file = file  # the file it was read from ("" for a new one)
        # The Vault folder of the former home folder in which it was written, "" when that is
        # the current one.
        self.former_folder = former_folder

    def as_json(self):
        return {
            "format": self.fmt,
            "vaultPath": self.vault_path,
            "originalPath": self.home,
            "wrapperPath": self.wrapper,
            "state": self.state,
        }


def records_folder(places, fmt):
    return os.path.join(places.vault, RECORDS_FOLDER, VAULT_SUBFOLDERS[fmt])


def records_folders(places):
    return [records_folder(places, fmt) for fmt in PLUGIN_FORMATS]


def record_name(entry_name):
    digest = hashlib.sha256(entry_name.encode("utf-8", "surrogateescape")).hexdigest()
    return digest[:32] + RECORD_SUFFIX


def record_file(places, record):
    return os.path.join(
        records_folder(places, record.fmt), record_name(os.path.basename(record.vault_path))
    )


def vault_format(places, vault_path):
    """The format of the Vault folder that holds vault_path directly, else None."""
    folder = os.path.dirname(normalize_path(vault_path))
    for fmt in PLUGIN_FORMATS:
        if folder == places.vault_folder(fmt):
            return fmt
    return None


def linked_vault_folder(places, fmt):
    """The first of the Vault's folders of format fmt (its entries' folder, the records and
    the records' folder of the format) that is a symbolic link, else "". We make them as plain
    folders: one that is a link leads to folders that are not ours (a plug-in folder, say), so
    nothing is moved into or out of it, removed from it or swept in it."""
    if fmt not in VAULT_SUBFOLDERS:
        return ""
    for path in (places.vault_folder(fmt), os.path.join(places.vault, RECORDS_FOLDER),
                 records_folder(places, fmt)):
        if os.path.islink(path):
            return path
    return ""


def write_record(places, record):
    path = record_file(places, record)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    write_file_atomic(path, (strict_json_text(record.as_json(), indent=2) + "\n").encode("utf-8"))
    if record.file and record.file != path:
        _unlink(record.file)  # an earlier version's record of the entry, now replaced
    record.file = path


def _unlink(path):
    if os.path.lexists(path):
        before_change("remove", path)
        os.unlink(path)


def remove_record(places, record):
    for path in {record_file(places, record), record.file or record_file(places, record)}:
        _unlink(path)


def _home_path(places, value, former_home=""):
    if not is_clean_path(value) or not os.path.isabs(value):
        return ""
    path = normalize_path(value)
    if former_home and path_inside(path, former_home):
        path = os.path.join(places.home, os.path.relpath(path, former_home))
    return "" if places.in_vault(path) or path == places.vault else path


def _former_home(places, fmt, named):
    """The home folder under which the Vault entry a record names (by its path then) was, when
    that was another than the current one, else ""."""
    if not is_clean_path(named) or not os.path.isabs(named):
        return ""
    folder = os.path.dirname(normalize_path(named))
    ours = places.vault_folder(fmt)
    below = os.sep + os.path.relpath(ours, places.home)
    if folder == ours or not path_inside(ours, places.home) or not folder.endswith(below):
        return ""
    former = folder[: -len(below)] or os.sep
    return "" if former == places.home else former


def _read_record(places, fmt, folder, name):
    """The record in file name of folder, or None when it is not one: strict JSON naming its
    format, an entry directly in the format's Vault folder (the record's name is the digest of
    the entry's name, or an earlier version's "<entry name>.json"), a home and a state."""
    path = os.path.join(folder, name)
    data = read_regular_file(path, MAX_JSON_BYTES)
    value, strict = parse_strict_json(data) if data is not None else (None, False)
    if not strict or not isinstance(value, dict) or value.get("format") != fmt:
        return None
    named = value.get("vaultPath")
    entry = os.path.basename(named) if is_clean_path(named) else ""
    if not entry or record_name(entry) != name:
        if _DIGEST_NAME.match(name):
            return None  # a record that names another entry than its own name says
        entry = name[: -len(RECORD_SUFFIX)]  # an earlier version's record
    if not entry or entry in (".", "..") or "/" in entry:
        return None
    former = _former_home(places, fmt, named)
    home = _home_path(places, value.get("originalPath"), former)
    wrapper = value.get("wrapperPath", "")
    wrapper = _home_path(places, wrapper, former) if wrapper else ""
    state = value.get("state")
    if not home or state not in (WRAPPING, VAULTED):
        return None
    vault_path = os.path.join(places.vault_folder(fmt), entry)
    former_folder = os.path.dirname(normalize_path(named)) if former else ""
    return VaultRecord(fmt, vault_path, home, wrapper, state, path, former_folder)


def load_records(places):
    """{Vault entry path: VaultRecord} of every readable record (unreadable ones count as
    absent: their entries fall back to what their wrappers say)."""
    records = {}
    for fmt in PLUGIN_FORMATS:
        folder = records_folder(places, fmt)
        try:
            names = sorted(os.listdir(folder))[:MAX_WALK_ENTRIES]
        except OSError:
            continue
        for name in names:
            if is_temp_name(name) or not name.endswith(RECORD_SUFFIX):
                continue
            record = _read_record(places, fmt, folder, name)
            if record is None:
                continue
            if record.vault_path in records and record.file != record_file(places, record):
                continue  # the entry's current record is read already
            records[record.vault_path] = record
    return records


class RecordedHomes(dict):
    """{Vault entry path: home path} from the records, with the Vault folders of the former
    home folders the records were written under ({folder: format})."""

    def __init__(self, records):
        super().__init__((path, record.home) for path, record in records.items())
        self.former = {r.former_folder: r.fmt for r in records.values() if r.former_folder}


def record_homes(places):
    return RecordedHomes(load_records(places))


def our_vault_entry(places, target, homes):
    """The entry of our Vault that a wrapper's target names, else "": a path in our Vault
    folders, a path in the Vault of a former home folder of ours (homes is a RecordedHomes) that
    is not another file there, or our Vault reached through links."""
    target = normalize_path(target)
    if places.in_vault(target):
        return target
    folder, name = os.path.split(target)
    fmt = getattr(homes, "former", {}).get(folder)
    if fmt:
        entry = os.path.join(places.vault_folder(fmt), name)
        if not os.path.lexists(target) or real_path(target) == real_path(entry):
            return entry
        return ""
    real = real_path(folder)
    for fmt in PLUGIN_FORMATS:
        ours = places.vault_folder(fmt)
        if os.path.isdir(ours) and real == real_path(ours):
            return os.path.join(ours, name)
    return ""


def in_a_vault(path):
    """Whether path lies directly in a format's folder of a Kelvarine Vault (ours or not)."""
    parts = normalize_path(path).split(os.sep)
    return (len(parts) >= 5 and parts[-2] in VAULT_SUBFOLDERS.values() and parts[-3] == "Vault"
            and parts[-4] == "Kelvarine")
