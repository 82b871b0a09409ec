"""config.json: its customDirs, read leniently for the scan, changed under a lock and replaced
whole."""

import json
import os

from .constants import MAX_CUSTOM_DIRS, MAX_JSON_BYTES
from .errors import CliError
from .files import parse_json_bytes, read_regular_file, write_file_atomic
from .locks import config_lock
from .paths import clean_text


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


def current_custom_dirs(places):
    config, _ = read_config(places)
    return custom_dirs_of(config)
