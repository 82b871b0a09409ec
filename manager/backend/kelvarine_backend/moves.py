"""Moving, installing and removing bundles: never over something that exists, built in a hidden
sibling and renamed into place, our own leftovers removed quietly. Each change passes through
before_change first."""

import ctypes
import ctypes.util
import errno
import os
import shutil

from .changes import before_change
from .errors import CliError
from .interruption import interruptible
from .journal import note
from .paths import normalize_path, short_temp_name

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
    before_change("rename", dst)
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
    """A new temporary name beside path, standing for it, written into the journal first."""
    aside = os.path.join(os.path.dirname(path), short_temp_name(kind))
    note(aside, path, kind)
    return aside


def stage_folder(destination):
    """A new hidden folder beside destination, in which its bundle is built."""
    for _ in range(100):
        stage = temp_sibling(destination, "")
        before_change("create", stage)
        try:
            os.mkdir(stage, 0o700)
            return stage
        except FileExistsError:
            continue
    raise FileExistsError(errno.EEXIST, "no free temporary name", destination)


def make_folders(folder, made):
    """Makes folder and its missing parents, adding each folder it made to made (outermost
    first), so that an undo removes exactly those (remove_made_folders)."""
    missing = []
    here = normalize_path(folder)
    while not os.path.lexists(here):
        missing.append(here)
        parent = os.path.dirname(here)
        if parent == here:
            break
        here = parent
    for path in reversed(missing):
        try:
            os.mkdir(path)
        except FileExistsError:
            continue  # made meanwhile by another: not ours (makedirs tells what it is)
        made.append(path)
    os.makedirs(folder, exist_ok=True)


def remove_made_folders(made):
    """Removes the folders make_folders made, deepest first, each only while it is empty (a
    folder that holds anything stays)."""
    for path in reversed(made):
        try:
            if os.path.isdir(path) and not os.path.islink(path) and not os.listdir(path):
                before_change("remove", path)
                os.rmdir(path)
        except OSError:
            pass
    del made[:]


def _copy_file(src, dst):
    before_change("copy", dst)
    shutil.copy2(src, dst, follow_symlinks=False)
    return dst


def copy_tree(src, dst, into_existing=False):
    """Copies a folder tree (links kept as links) file by file."""
    shutil.copytree(src, dst, symlinks=True, copy_function=_copy_file, dirs_exist_ok=into_existing)


def copy_entry(src, dst):
    if os.path.isdir(src) and not os.path.islink(src):
        copy_tree(src, dst)
    else:
        _copy_file(src, dst)


def remove_entry(path):
    """Removes a file, a link or a folder tree, deepest entries first. A tree's removal is one
    change to before_change, with a second point once it has begun (every state in between is
    the same: a tree of ours partly removed)."""
    before_change("remove", path)
    if not os.path.isdir(path) or os.path.islink(path):
        os.unlink(path)
        return
    begun = False
    for folder, dirnames, filenames in os.walk(path, topdown=False):
        for name in filenames + dirnames:
            entry = os.path.join(folder, name)
            if os.path.isdir(entry) and not os.path.islink(entry):
                os.rmdir(entry)
            else:
                os.unlink(entry)
            if not begun:
                begun = True
                before_change("remove-rest", path)
    os.rmdir(path)


def discard(path):
    """Removes our own leftover (a staging folder or a set-aside bundle), quietly."""
    try:
        if os.path.lexists(path):
            remove_entry(path)
    except OSError:
        pass


def set_aside(path, kind):
    """Renames path to a new hidden sibling; returns the sibling's path."""
    aside = temp_sibling(path, kind)
    before_change("rename", aside)
    os.rename(path, aside)
    return aside


def move_noreplace(src, dst):
    """Moves a bundle or file to dst, which must not exist. Across file systems it copies to a
    sibling of dst (a signal may end the copy, which is then removed), renames that into
    place, and only then removes src: whenever this stops, one whole copy is at src or dst and
    the rest is hidden leftovers."""
    try:
        rename_noreplace(src, dst)
        return
    except OSError as e:
        if e.errno != errno.EXDEV:
            raise
    staged = temp_sibling(dst, "copy")
    try:
        with interruptible():
            copy_entry(src, staged)
        rename_noreplace(staged, dst)
    except BaseException:
        discard(staged)
        raise
    try:
        aside = set_aside(src, "moved")
    except BaseException:
        discard(dst)
        raise
    discard(aside)


def remove_bundle(path):
    """Removes a bundle of our own: set aside by a rename first, so it vanishes at once."""
    discard(set_aside(path, "removed"))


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
            remove_entry(target_folder)
        os.makedirs(target_folder, exist_ok=True)
        wanted.add(target_folder)
        links = [d for d in dirnames if os.path.islink(os.path.join(folder, d))]
        for name in filenames + links:
            target = os.path.join(target_folder, name)
            if os.path.isdir(target) and not os.path.islink(target):
                remove_entry(target)
            before_change("rename", target)
            os.replace(os.path.join(folder, name), target)
            wanted.add(target)
        dirnames[:] = [d for d in dirnames if d not in links]
    for folder, dirnames, filenames in os.walk(dst, topdown=False):
        for name in filenames + dirnames:
            path = os.path.join(folder, name)
            if path not in wanted:
                discard(path)
    discard(staged)
