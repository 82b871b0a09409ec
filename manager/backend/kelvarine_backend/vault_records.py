"""The home of every Vault entry. Before an original moves into the Vault a record is written
(whole, atomically) naming the folder it came from, the wrapper that is to take its place and
the state of the wrap ("wrapping" until the wrapper is in place, then "vaulted"); the record is
removed once the original is back. A restore puts the original back where its record says,
whatever wrapper copies exist or which custom folders config.json lists.

Records live in Vault/.records/<VST2|AU|VST3>/<entry name>.json, where no folder walk looks."""

import os

from .changes import before_change
from .constants import MAX_JSON_BYTES, MAX_WALK_ENTRIES, PLUGIN_FORMATS, VAULT_SUBFOLDERS
from .files import parse_strict_json, read_regular_file, strict_json_text, write_file_atomic
from .paths import is_clean_path, normalize_path, parse_temp_name

RECORDS_FOLDER = ".records"
RECORD_SUFFIX = ".json"
WRAPPING = "wrapping"
VAULTED = "vaulted"


class VaultRecord:
    """One Vault entry's home (originalPath), its wrapper (wrapperPath) and the wrap's state."""

    def __init__(self, fmt, vault_path, home, wrapper, state):
        self.fmt = fmt
        self.vault_path = vault_path
        self.home = home
        self.wrapper = wrapper
        self.state = state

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


def record_file(places, record):
    return os.path.join(
        records_folder(places, record.fmt), os.path.basename(record.vault_path) + RECORD_SUFFIX
    )


def vault_format(places, vault_path):
    """The format of the Vault folder that holds vault_path directly, else None."""
    folder = os.path.dirname(normalize_path(vault_path))
    for fmt in PLUGIN_FORMATS:
        if folder == places.vault_folder(fmt):
            return fmt
    return None


def write_record(places, record):
    path = record_file(places, record)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    write_file_atomic(path, (strict_json_text(record.as_json(), indent=2) + "\n").encode("utf-8"))


def remove_record(places, record):
    path = record_file(places, record)
    if os.path.lexists(path):
        before_change("remove", path)
        os.unlink(path)


def _home_path(places, value):
    if not is_clean_path(value) or not os.path.isabs(value):
        return ""
    path = normalize_path(value)
    return "" if places.in_vault(path) or path == places.vault else path


def _read_record(places, fmt, path, vault_path):
    data = read_regular_file(path, MAX_JSON_BYTES)
    value, strict = parse_strict_json(data) if data is not None else (None, False)
    if not strict or not isinstance(value, dict) or value.get("format") != fmt:
        return None
    home = _home_path(places, value.get("originalPath"))
    wrapper = value.get("wrapperPath", "")
    wrapper = _home_path(places, wrapper) if wrapper else ""
    state = value.get("state")
    if not home or state not in (WRAPPING, VAULTED):
        return None
    return VaultRecord(fmt, vault_path, home, wrapper, state)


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
            if parse_temp_name(name) or not name.endswith(RECORD_SUFFIX):
                continue
            entry = name[: -len(RECORD_SUFFIX)]
            if not entry or entry in (".", ".."):
                continue
            vault_path = os.path.join(places.vault_folder(fmt), entry)
            record = _read_record(places, fmt, os.path.join(folder, name), vault_path)
            if record:
                records[vault_path] = record
    return records


def record_homes(places):
    """{Vault entry path: home path} from the records."""
    return {path: record.home for path, record in load_records(places).items()}
