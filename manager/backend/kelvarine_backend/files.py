"""Reading and writing files. Files are read as regular files only, bounded, never blocking
on a FIFO or device; what we write is written whole."""

import json
import os
import plistlib
import re
import stat
import tempfile

from .constants import MAX_JSON_BYTES, MAX_PLIST_BYTES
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
    fd, tmp = tempfile.mkstemp(prefix=temp_prefix(path), dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(tmp, 0o644)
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
    with open(path, "wb") as f:
        plistlib.dump(plist_safe(value), f)


def write_json_file(path, value):
    """Writes value as indented UTF-8 JSON ending in a newline."""
    with open(path, "w", encoding="utf-8") as f:
        json.dump(value, f, indent=2, ensure_ascii=False)
        f.write("\n")
