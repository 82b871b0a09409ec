"""add-dir and remove-dir: the custom plug-in folders kept in config.json, each for all formats
or one."""

import os

from .config import change_custom_dirs, custom_dirs_warning
from .constants import FORMAT_CHOICES, MAX_CUSTOM_DIRS
from .errors import CliError
from .paths import is_clean_path, normalize_path


def check_format(fmt):
    if fmt is None:
        raise CliError("--format is missing (all, vst2, au or vst3)")
    lowered = fmt.lower()
    if lowered not in FORMAT_CHOICES:
        raise CliError("unknown folder format " + fmt + " (all, vst2, au or vst3)")
    return lowered


def same_entry(entry, path, fmt):
    if not isinstance(entry, dict) or not is_clean_path(entry.get("path")) or not entry["path"]:
        return False
    stored = entry.get("format")
    stored = stored.lower() if isinstance(stored, str) else "all"
    return normalize_path(entry["path"]) == path and stored == fmt


def folder_and_format(command, path, fmt):
    fmt = check_format(fmt)
    if not path:
        raise CliError(command + " needs a folder")
    return normalize_path(path), fmt


def cmd_add_dir(places, path, fmt):
    """Adds the entry; "added" is False when the list had it already (nothing changed)."""
    folder, fmt = folder_and_format("add-dir", path, fmt)
    if not os.path.isdir(folder):
        raise CliError("not a folder: " + folder)
    added = []

    def change(dirs):
        if any(same_entry(e, folder, fmt) for e in dirs):
            return False
        if len(dirs) >= MAX_CUSTOM_DIRS:
            warning = custom_dirs_warning({"customDirs": dirs})
            raise CliError("the custom folder list is full (%d folders)%s" % (
                MAX_CUSTOM_DIRS, "; " + warning if warning else ""))
        dirs.append({"path": folder, "format": fmt})
        added.append(True)
        return True

    dirs = change_custom_dirs(places, change)
    return {"ok": True, "added": bool(added), "customDirs": dirs}


def cmd_remove_dir(places, path, fmt):
    folder, fmt = folder_and_format("remove-dir", path, fmt)

    def change(dirs):
        kept = [e for e in dirs if not same_entry(e, folder, fmt)]
        if len(kept) == len(dirs):
            raise CliError("the custom folder list has no " + fmt + " entry for " + folder)
        dirs[:] = kept
        return True

    return {"ok": True, "customDirs": change_custom_dirs(places, change)}
