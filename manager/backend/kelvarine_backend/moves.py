"""Moving, installing and removing bundles: never over something that exists, built in a hidden
sibling and renamed into place, our own leftovers removed quietly."""

import ctypes
import ctypes.util
import errno
import os
import secrets
import shutil
import tempfile

from .errors import CliError
from .paths import temp_prefix

_libc = None


def _load_libc():
    global _libc
    if _libc is None:
        try:
            _libc = ctypes.CDLL(ctypes.util.find_library("c") or None, use_errno=True)
        except OSError:
            _libc = False
    return _libc


def rename_noreplace(src, dst):
    """Renames src to dst, failing with FileExistsError when dst exists (also atomically
    against a racing creator where the system offers it)."""
    libc = _load_libc()
    bsrc, bdst = os.fsencode(src), os.fsencode(dst)
    call = None
    if libc:
        if hasattr(libc, "renameat2"):
            call = lambda: libc.renameat2(-100, bsrc, -100, bdst, 1)  # AT_FDCWD, NOREPLACE
        elif hasattr(libc, "renamex_np"):
            call = lambda: libc.renamex_np(bsrc, bdst, 0x4)  # RENAME_EXCL
    if call is not None:
        if call() == 0:
            return
        err = ctypes.get_errno()
        if err not in (errno.ENOSYS, errno.EINVAL, errno.ENOTSUP):
            raise OSError(err, os.strerror(err), dst)
    if os.path.lexists(dst):
        raise FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST), dst)
    os.rename(src, dst)


def temp_sibling(path, kind):
    return os.path.join(
        os.path.dirname(path), temp_prefix(path) + kind + "-" + secrets.token_hex(4)
    )


def stage_folder(destination):
    """A new hidden folder beside destination, in which its bundle is built."""
    return tempfile.mkdtemp(prefix=temp_prefix(destination), dir=os.path.dirname(destination))


def copy_entry(src, dst):
    if os.path.isdir(src) and not os.path.islink(src):
        shutil.copytree(src, dst, symlinks=True)
    else:
        shutil.copy2(src, dst, follow_symlinks=False)


def remove_entry(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    else:
        os.unlink(path)


def discard(path):
    """Removes our own leftover (a staging folder or a set-aside bundle), quietly."""
    try:
        if os.path.lexists(path):
            remove_entry(path)
    except OSError:
        pass


def move_noreplace(src, dst):
    """Moves a bundle or file to dst, which must not exist. Across file systems it copies to a
    sibling of dst, renames that into place, and only then removes src."""
    try:
        rename_noreplace(src, dst)
        return
    except OSError as e:
        if e.errno != errno.EXDEV:
            raise
    staged = temp_sibling(dst, "copy")
    try:
        copy_entry(src, staged)
        rename_noreplace(staged, dst)
    except BaseException:
        discard(staged)
        raise
    aside = temp_sibling(src, "moved")
    try:
        os.rename(src, aside)
    except BaseException:
        discard(dst)
        raise
    discard(aside)


def remove_bundle(path):
    """Removes a bundle of our own: set aside by a rename first, so it vanishes at once."""
    aside = temp_sibling(path, "removed")
    os.rename(path, aside)
    discard(aside)


def install_over(staged, dst):
    """Puts a staged bundle at dst. A new bundle is renamed into place; over an existing one
    every file is renamed over its old copy, so a running process keeps the file it mapped,
    and files the new bundle lacks are removed."""
    if not os.path.lexists(dst):
        rename_noreplace(staged, dst)
        return
    if os.path.islink(dst) or not os.path.isdir(dst):
        raise CliError(dst + " exists and is not a folder; nothing was changed")
    wanted = set()
    for folder, dirnames, filenames in os.walk(staged):
        rel = os.path.relpath(folder, staged)
        target_folder = os.path.normpath(os.path.join(dst, rel))
        if os.path.islink(target_folder) or (
            os.path.lexists(target_folder) and not os.path.isdir(target_folder)
        ):
            os.unlink(target_folder)
        os.makedirs(target_folder, exist_ok=True)
        wanted.add(target_folder)
        links = [d for d in dirnames if os.path.islink(os.path.join(folder, d))]
        for name in filenames + links:
            target = os.path.join(target_folder, name)
            if os.path.isdir(target) and not os.path.islink(target):
                shutil.rmtree(target)
            os.replace(os.path.join(folder, name), target)
            wanted.add(target)
        dirnames[:] = [d for d in dirnames if d not in links]
    for folder, dirnames, filenames in os.walk(dst, topdown=False):
        for name in filenames + dirnames:
            path = os.path.join(folder, name)
            if path not in wanted:
                discard(path)
    discard(staged)
