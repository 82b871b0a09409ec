"""Text and path hygiene: everything printed is valid UTF-8, every path handed to the system
is one it can take; the names of our own temporary entries."""

import os
import re
import secrets

from .constants import TEMP_MARK


def clean_text(value):
    if not isinstance(value, str):
        return ""
    return value.encode("utf-8", "replace").decode("utf-8")


def is_clean_path(path):
    """A path that can be printed as UTF-8 and handed to the system (no NUL)."""
    if not isinstance(path, str) or "\0" in path:
        return False
    try:
        path.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


def normalize_path(path):
    return os.path.normpath(os.path.abspath(path))


def real_path(path):
    try:
        return os.path.realpath(path)
    except (OSError, ValueError):
        return path


def split_ext(name):
    stem, ext = os.path.splitext(name)
    return stem, ext[1:].lower() if ext else ""


def path_stem(path):
    """The entry's name without its extension."""
    return split_ext(os.path.basename(path))[0]


def is_temp_name(name):
    return name.startswith(".") and TEMP_MARK in name


# The names our temporary entries get: ".klx-" then eight hex digits (staging folders) or a
# kind and eight hex digits (entries set aside or being copied), of one length whatever the
# name of the entry they stand for (which the journal keeps).
_SHORT_TEMP_NAME = re.compile(r"^\.klx-(?:(?P<kind>copy|moved|removed|restoring)-)?[0-9a-f]{8}$")
# Files written whole (records, config.json) are written first as ".NAME.klx-" and eight
# characters of a temporary-name generator beside themselves, in our own folders; earlier
# versions named every temporary entry so (".NAME.klx-KIND-" and eight hex digits).
_NAMED_TEMP_NAME = re.compile(
    r"^\.(?P<name>.+)\.klx-(?:(?P<kind>copy|moved|removed|restoring)-[0-9a-f]{8}|[a-z0-9_]{8})$",
    re.S,
)


def short_temp_name(kind):
    """A new temporary name of the given kind ("" for a staging folder)."""
    return TEMP_MARK + (kind + "-" if kind else "") + secrets.token_hex(4)


def short_temp_kind(name):
    """The kind of one of our fixed-length temporary names ("" for a staging folder), else
    None."""
    match = _SHORT_TEMP_NAME.match(name)
    if not match:
        return None
    return match.group("kind") or ""


def parse_temp_name(name):
    """(name of the entry it stands for, kind) of a temporary entry named after its entry, else
    None; the kind is "" for files being written (and earlier versions' staging folders)."""
    match = _NAMED_TEMP_NAME.match(name)
    if not match:
        return None
    return match.group("name"), match.group("kind") or ""


def temp_prefix(path):
    """The start of the name of a file of ours being written beside path."""
    return "." + os.path.basename(path) + TEMP_MARK


def path_inside(path, folder):
    path = normalize_path(path)
    folder = normalize_path(folder)
    return path != folder and path.startswith(folder.rstrip(os.sep) + os.sep)


def is_executable_file(path):
    return os.path.isfile(path) and os.access(path, os.X_OK)
