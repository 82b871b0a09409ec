"""Reading and writing files. Files are read as regular files only, bounded, never blocking
on a FIFO or device; what we write is written whole."""

import json
import os
import plistlib
import re
import stat
import tempfile

from .changes import before_change
from .constants import MAX_JSON_BYTES, MAX_PLIST_BYTES, MAX_WALK_DEPTH, MAX_WALK_ENTRIES
from .paths import clean_text, temp_prefix


def _read_regular(path, limit, whole):
    """The bytes of a regular file (None when missing, not regular or unreadable): all of them
    when whole (None past limit), else its first limit bytes."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    except OSError:
        return None
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode):
            return None
        if not whole:
            return os.read(fd, limit)
        if info.st_size > limit:
            return None
        chunks = []
        total = 0
        while True:
            chunk = os.read(fd, min(1 << 20, limit + 1 - total))
            if not chunk:
                break
            chunks.append(chunk)
            total += len(chunk)
            if total > limit:
                return None
        return b"".join(chunks)
    except OSError:
        return None
    finally:
        os.close(fd)


def read_regular_file(path, limit):
    """The file's bytes, or None when it is missing, not a regular file or larger than limit."""
    return _read_regular(path, limit, True)


def read_file_head(path, count):
    """The first count bytes of a regular file of any size, or None."""
    return _read_regular(path, count, False)


def load_plist(path):
    data = read_regular_file(path, MAX_PLIST_BYTES)
    if data is None:
        return None
    try:
        value = plistlib.loads(data)
    except Exception:  # the parser raises many kinds of errors for malformed input
        return None
    return value if isinstance(value, dict) else None


def parse_json_bytes(data):
    try:
        return json.loads(data.decode("utf-8"))
    except (ValueError, UnicodeDecodeError, RecursionError):
        return None


def _reject_constant(name):
    raise ValueError("not JSON: " + name)


def _strict_text(value, depth=0):
    """Whether every text in value (keys included) is valid Unicode (no lone surrogate)."""
    if depth > 512:
        return False
    if isinstance(value, str):
        try:
            value.encode("utf-8")
        except UnicodeEncodeError:
            return False
        return True
    if isinstance(value, list):
        return all(_strict_text(v, depth + 1) for v in value)
    if isinstance(value, dict):
        return all(_strict_text(k, depth + 1) and _strict_text(v, depth + 1)
                   for k, v in value.items())
    return True


def parse_strict_json(data):
    """(value, True) for strict JSON in UTF-8, as every JSON reader takes it: no NaN or
    Infinity, no lone surrogate escape; (None, False) otherwise."""
    try:
        value = json.loads(data.decode("utf-8"), parse_constant=_reject_constant)
    except (ValueError, UnicodeDecodeError, RecursionError):
        return None, False
    if not _strict_text(value):
        return None, False
    return value, True


def strict_json_text(value, indent=None):
    """value as JSON text every reader takes (raises ValueError on NaN or Infinity)."""
    return json.dumps(value, indent=indent, ensure_ascii=False, allow_nan=False)


def load_json(path):
    data = read_regular_file(path, MAX_JSON_BYTES)
    return None if data is None else parse_json_bytes(data)


_COMMENT_RE = re.compile(r'("(?:\\.|[^"\\])*")|//[^\n]*|/\*.*?\*/', re.S)
_TRAILING_COMMA_RE = re.compile(r'("(?:\\.|[^"\\])*")|,(\s*[}\]])')


def load_relaxed_json(path):
    """JSON that may carry comments and trailing commas (module information files do)."""
    data = read_regular_file(path, MAX_JSON_BYTES)
    if data is None:
        return None
    value = parse_json_bytes(data)
    if value is not None:
        return value
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        return None
    text = _COMMENT_RE.sub(lambda m: m.group(1) or "", text)
    text = _TRAILING_COMMA_RE.sub(lambda m: m.group(1) or m.group(2), text)
    try:
        return json.loads(text)
    except (ValueError, RecursionError):
        return None


def write_file_atomic(path, data):
    folder = os.path.dirname(path)
    before_change("create", temp_prefix(path))
    fd, tmp = tempfile.mkstemp(prefix=temp_prefix(path), dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(tmp, 0o644)
        before_change("rename", path)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise
    try:
        dfd = os.open(folder, os.O_RDONLY)
        try:
            os.fsync(dfd)
        finally:
            os.close(dfd)
    except OSError:
        pass


def plist_safe(value):
    """A copy of a JSON or property-list value that the property-list writer accepts."""
    if isinstance(value, dict):
        return {str(k): plist_safe(v) for k, v in value.items() if v is not None}
    if isinstance(value, list):
        return [plist_safe(v) for v in value if v is not None]
    if isinstance(value, str):
        return clean_text(value)
    if isinstance(value, int) and not isinstance(value, bool):
        return value if -(1 << 63) <= value < (1 << 64) else 0
    return value


def write_plist_file(path, value):
    """Writes value as an XML property list (made acceptable to the writer first)."""
    before_change("write", path)
    with open(path, "wb") as f:
        plistlib.dump(plist_safe(value), f)


def write_json_file(path, value):
    """Writes value as indented UTF-8 JSON ending in a newline."""
    data = (strict_json_text(value, indent=2) + "\n").encode("utf-8")
    before_change("write", path)
    with open(path, "wb") as f:
        f.write(data)


def _same_file(a, b):
    try:
        with open(a, "rb") as fa, open(b, "rb") as fb:
            while True:
                chunk_a = fa.read(1 << 20)
                if chunk_a != fb.read(1 << 20):
                    return False
                if not chunk_a:
                    return True
    except OSError:
        return False


def same_tree(a, b):
    """Whether two entries hold the same: files with the same bytes, links with the same
    target, folders with the same names (a tree too large to compare counts as different)."""
    budget = [MAX_WALK_ENTRIES]

    def same(x, y, depth):
        budget[0] -= 1
        if budget[0] < 0 or depth > MAX_WALK_DEPTH:
            return False
        try:
            sx, sy = os.lstat(x), os.lstat(y)
            if stat.S_ISLNK(sx.st_mode) or stat.S_ISLNK(sy.st_mode):
                return (stat.S_ISLNK(sx.st_mode) and stat.S_ISLNK(sy.st_mode)
                        and os.readlink(x) == os.readlink(y))
            if stat.S_ISDIR(sx.st_mode) and stat.S_ISDIR(sy.st_mode):
                names = sorted(os.listdir(x))
                if names != sorted(os.listdir(y)):
                    return False
                return all(same(os.path.join(x, n), os.path.join(y, n), depth + 1)
                           for n in names)
            if stat.S_ISREG(sx.st_mode) and stat.S_ISREG(sy.st_mode):
                return sx.st_size == sy.st_size and _same_file(x, y)
        except OSError:
            return False
        return False

    return same(a, b, 0)
