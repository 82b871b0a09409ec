"""Finding plug-ins, wrappers and Vault entries on disk. The folder walk yields bundles of one
extension (and, in VST 2 folders, lone .so files), skips symbolic links, never walks into
a bundle and notes the folders it could not read."""

import errno
import os

from .bundles import has_manifest, manifest_target, read_manifest
from .constants import FORMAT_EXTENSIONS, MAX_WALK_DEPTH, MAX_WALK_ENTRIES, PLUGIN_FORMATS
from .paths import is_clean_path, is_temp_name, normalize_path, split_ext
from .vault_records import our_vault_entry


# At most this many unreadable folders are named; the count covers them all.
MAX_UNREADABLE_NAMED = 64


class WalkBudget:
    def __init__(self, unreadable=None):
        self.entries = 0
        self.unreadable = unreadable

    def note_unreadable(self, folder, error):
        """A folder that exists but could not be listed. A folder that is not there (a standard
        folder never made) or is not a folder is no finding."""
        if self.unreadable is None or error.errno in (errno.ENOENT, errno.ENOTDIR):
            return
        self.unreadable.note(folder, error.strerror or str(error))


class UnreadableFolders:
    """The folders a walk could not read: the first MAX_UNREADABLE_NAMED with the reason, and
    how many there were."""

    def __init__(self):
        self.named = []
        self.count = 0
        self._seen = set()

    def note(self, folder, reason):
        if folder in self._seen:
            return
        self._seen.add(folder)
        self.count += 1
        if len(self.named) < MAX_UNREADABLE_NAMED:
            self.named.append({"path": folder, "reason": reason})


# Folders of these kinds are walked for bundles, but a shared object inside them is part of
# that bundle, never a VST 2 plug-in of its own.
OTHER_BUNDLE_EXTENSIONS = {
    "vst", "vst3", "component", "app", "bundle", "framework", "plugin", "lv2", "clap", "aaxplugin",
}


def walk_candidates(folder, fmt, budget, depth=0, in_bundle=False):
    if depth > MAX_WALK_DEPTH:
        return
    try:
        with os.scandir(folder) as it:
            entries = sorted(it, key=lambda e: e.name.casefold())
    except OSError as e:
        budget.note_unreadable(normalize_path(folder), e)
        return
    except ValueError:
        return
    ext = FORMAT_EXTENSIONS[fmt]
    for entry in entries:
        budget.entries += 1
        if budget.entries > MAX_WALK_ENTRIES:
            return
        name = entry.name
        if is_temp_name(name):
            continue
        path = os.path.join(folder, name)
        if not is_clean_path(path):
            continue
        try:
            if entry.is_symlink():
                continue
            is_dir = entry.is_dir(follow_symlinks=False)
            is_file = entry.is_file(follow_symlinks=False)
        except OSError:
            continue
        entry_ext = split_ext(name)[1]
        if is_dir:
            if entry_ext == ext:
                yield path
            else:
                inside = in_bundle or entry_ext in OTHER_BUNDLE_EXTENSIONS
                yield from walk_candidates(path, fmt, budget, depth + 1, inside)
        elif is_file and fmt == "vst2" and entry_ext == "so" and not in_bundle:
            yield path


class Found:
    """One candidate found on disk: an original plug-in, a wrapper or a Vault entry."""

    def __init__(self, path, fmt, in_vault=False):
        self.path = path
        self.fmt = fmt
        self.in_vault = in_vault
        self.manifest = None


def find_everything(places, custom_dirs, formats=PLUGIN_FORMATS, unreadable=None):
    """(originals, wrappers, vault entries) in the standard, custom and Vault folders; the
    folders that could not be read go into unreadable (an UnreadableFolders) when given."""
    budget = WalkBudget(unreadable)
    seen = set()
    originals, wrappers, vault = [], [], []

    def visit(folder, fmt, in_vault):
        for path in walk_candidates(folder, fmt, budget):
            try:
                real = os.path.realpath(path)
            except OSError:
                continue
            if real in seen:
                continue
            seen.add(real)
            found = Found(normalize_path(path), fmt, in_vault)
            if os.path.isdir(path) and has_manifest(path):
                manifest = read_manifest(path)
                if manifest_target(manifest):
                    found.manifest = manifest
                    wrappers.append(found)
                # Bundles of our own without a target (the racks) are never listed.
                continue
            (vault if in_vault else originals).append(found)

    for fmt in PLUGIN_FORMATS:
        visit(places.vault_folder(fmt), fmt, True)
    for fmt in formats:
        for folder in places.standard_folders(fmt):
            visit(folder, fmt, False)
    for entry in custom_dirs:
        if not is_clean_path(entry["path"]) or not os.path.isabs(entry["path"]):
            continue
        wanted = entry["format"].lower()
        for fmt in PLUGIN_FORMATS:
            if wanted in ("all", fmt) and fmt in formats:
                visit(entry["path"], fmt, False)
    return originals, wrappers, vault


def wrapper_paths(places, wrapper, homes):
    """(target, original) of a found wrapper: the plug-in its manifest names and where that
    plug-in belongs. A vaulted original belongs where its Vault record says (homes, a
    RecordedHomes, maps Vault entries to their homes); without a record, beside its wrapper
    under its own file name. A target in the Vault of a former home folder of ours is the entry
    in our Vault."""
    target = normalize_path(manifest_target(wrapper.manifest))
    entry = our_vault_entry(places, target, homes)
    if entry:
        home = homes.get(entry)
        if home:
            return entry, home
        return entry, os.path.join(os.path.dirname(wrapper.path), os.path.basename(entry))
    return target, target


def wraps_entry(places, bundle, entry, homes):
    """Whether bundle is a wrapper of ours whose manifest names the Vault entry entry (in our
    Vault or, as wrapper_paths takes it, in a former home folder's)."""
    if not bundle or not os.path.isdir(bundle) or os.path.islink(bundle):
        return False
    named = manifest_target(read_manifest(bundle)) if has_manifest(bundle) else ""
    return bool(named) and our_vault_entry(places, named, homes) == normalize_path(entry)


def orphan_original_path(places, found, homes):
    """Where a Vault entry that no wrapper names belongs: its record's home, else the user's
    standard folder."""
    home = homes.get(normalize_path(found.path))
    if home:
        return home
    return os.path.join(
        places.plugin_folder(places.user_library, found.fmt), os.path.basename(found.path)
    )
