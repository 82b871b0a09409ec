"""The journal of the temporary names an operation makes in folders that are not ours (staging
folders, bundles set aside, copies across file systems): each is written down, with the
entry it stands for and its kind, before the name is made, so that the next operation removes
exactly what a killed run of this installation left, and nothing that merely looks like it.
It lives in the Kelvarine folder, is written only under the operation lock, one entry a line
(each started on a fresh line, whatever a cut-short append left), and is removed once none of
its names is left. Being a file anyone can edit, it is trusted only where an operation writes
(recovery.py says where). Called on the main thread only."""

import errno
import os
import stat
from contextlib import contextmanager

from .changes import before_change
from .constants import MAX_JSON_BYTES, MAX_WALK_ENTRIES
from .files import parse_strict_json, read_regular_file, strict_json_text, write_file_atomic
from .paths import is_clean_path, normalize_path, real_path, short_temp_kind

JOURNAL_NAME = ".journal"


class JournalEntry:
    """One temporary name: its path, the entry it stands for (beside it) and its kind."""

    def __init__(self, path, stands_for, kind):
        self.path = path
        self.stands_for = stands_for
        self.kind = kind

    def line(self):
        value = {"path": self.path, "for": self.stands_for, "kind": self.kind}
        return strict_json_text(value) + "\n"


class _Open:
    path = None  # the journal of the operation under way


def journal_path(places):
    return os.path.join(places.kelvarine, JOURNAL_NAME)


@contextmanager
def kept(places, accepted):
    """The journal of one operation (held under its lock): the names made meanwhile are written
    into it, and at its end it keeps only those still on disk that accepted() (a test of an
    entry, made anew then) takes."""
    _Open.path = journal_path(places)
    try:
        yield
    finally:
        _Open.path = None
        try:
            tidy(places, accepted())
        except OSError:
            pass  # the next operation finds the names still listed


def note(path, stands_for, kind):
    """Writes a temporary name down before it is made (a run killed before the write has not
    made it yet; the journal is never read before the operation lock is taken)."""
    if _Open.path is None:
        raise RuntimeError("a temporary name made outside an operation: " + path)
    # Written down in its folder's real place, where alone the sweep removes it.
    folder = real_path(os.path.dirname(normalize_path(path)))
    entry = JournalEntry(os.path.join(folder, os.path.basename(path)),
                         os.path.join(folder, os.path.basename(stands_for)), kind)
    data = entry.line().encode("utf-8")
    flags = os.O_RDWR | os.O_APPEND | os.O_CREAT | os.O_NOFOLLOW | getattr(os, "O_CLOEXEC", 0)
    fd = os.open(_Open.path, flags | os.O_NONBLOCK, 0o644)
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode):
            raise OSError(errno.EINVAL, "not a regular file", _Open.path)
        # An append cut short (the power went, the disk was full) left a partial last line:
        # this entry starts on a fresh line rather than being joined to it.
        if info.st_size and os.pread(fd, 1, info.st_size - 1) != b"\n":
            data = b"\n" + data
        while data:
            data = data[os.write(fd, data):]
    finally:
        os.close(fd)


def _entry(value):
    """A journal line as written by note, or None: a name of ours, beside the entry it stands
    for, whose kind its name repeats, in a folder reached without a link."""
    if not isinstance(value, dict):
        return None
    path, stands_for, kind = value.get("path"), value.get("for"), value.get("kind")
    for text in (path, stands_for):
        if not is_clean_path(text) or not os.path.isabs(text) or normalize_path(text) != text:
            return None
    if kind != short_temp_kind(os.path.basename(path)):
        return None
    if os.path.dirname(path) != os.path.dirname(stands_for) or path == stands_for:
        return None
    if real_path(os.path.dirname(path)) != os.path.dirname(path):
        return None  # reached through a link: not where a run of ours made it
    return JournalEntry(path, stands_for, kind)


def read_journal(places, accepted):
    """The journal's entries that accepted (a test of an entry) takes: it may have been edited,
    so a name outside the folders an operation writes to is not taken. An unreadable line is
    skipped; a file past its bound reads as empty and is replaced at the end of the
    operation."""
    data = read_regular_file(journal_path(places), MAX_JSON_BYTES)
    if not data:
        return []
    entries = []
    seen = set()
    for raw in data.split(b"\n")[:MAX_WALK_ENTRIES]:
        value, strict = parse_strict_json(raw) if raw.strip() else (None, False)
        entry = _entry(value) if strict else None
        if entry and entry.path not in seen and accepted(entry):
            seen.add(entry.path)
            entries.append(entry)
    return entries


def tidy(places, accepted):
    """Keeps in the journal only the names still on disk that accepted takes; removes it when
    none is left."""
    path = journal_path(places)
    if not os.path.lexists(path):
        return
    entries = read_journal(places, accepted)
    left = [e for e in entries if os.path.lexists(e.path)]
    if not left:
        before_change("remove", path)
        os.unlink(path)
    elif len(left) != len(entries):
        write_file_atomic(path, "".join(e.line() for e in left).encode("utf-8"))
