"""config.json: its customDirs, read leniently for the scan, changed under a lock and replaced
whole. It is read as strict JSON, as the racks read it (a file they could not read is
malformed here too), and written as strict JSON."""

import os

from .constants import MAX_CONFIG_WRITE_BYTES, MAX_CUSTOM_DIRS, MAX_JSON_BYTES
from .errors import CliError
from .files import parse_strict_json, read_regular_file, strict_json_text, write_file_atomic
from .locks import config_lock
from .moves import discard
from .paths import clean_text, parse_temp_name


def read_config(places):
    """(object, error): object None when the file is missing; error set when it is malformed."""
    if not os.path.lexists(places.config):
        return None, ""
    data = read_regular_file(places.config, MAX_JSON_BYTES)
    if data is None:
        return None, "config.json cannot be read as a file of at most 4 MiB: " + places.config
    value, strict = parse_strict_json(data)
    if not strict:
        return None, (
            "config.json is not valid JSON (strict JSON in UTF-8: no NaN, Infinity or lone "
            "surrogate escapes): " + places.config
        )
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


def custom_dirs_warning(config):
    """What the reader of config.json is told when it lists more custom folders than are read
    ("" when it does not)."""
    dirs = config.get("customDirs") if isinstance(config, dict) else None
    if isinstance(dirs, list) and len(dirs) > MAX_CUSTOM_DIRS:
        return "config.json lists %d custom folders; only the first %d were read" % (
            len(dirs), MAX_CUSTOM_DIRS)
    return ""


def change_custom_dirs(places, change):
    """Runs change(list of entries) -> bool (whether anything changed) under the lock."""
    with config_lock(places):
        sweep_config_leftovers(places)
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
            data = (strict_json_text(config, indent=2) + "\n").encode("utf-8")
            if len(data) > MAX_CONFIG_WRITE_BYTES:
                raise CliError(
                    "config.json would grow past the 1 MiB the plug-in racks read (nothing was "
                    "changed)"
                )
            write_file_atomic(places.config, data)
        return custom_dirs_of(config)


def sweep_config_leftovers(places):
    """Removes the partial copies of config.json that a killed run left (under the config
    lock, which every writer of config.json holds); never in a Kelvarine folder that is a
    link, which leads to a folder that may hold anything."""
    if os.path.islink(places.kelvarine):
        return
    try:
        names = os.listdir(places.kelvarine)
    except OSError:
        return
    for name in names:
        parsed = parse_temp_name(name)
        if parsed and parsed == (os.path.basename(places.config), ""):
            discard(os.path.join(places.kelvarine, name))


def current_custom_dirs(places):
    config, _ = read_config(places)
    return custom_dirs_of(config)
