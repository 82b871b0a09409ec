"""What a killed run leaves behind, settled at the start of every operation, under the
operation lock and before its own checks:

- our hidden leftovers (staging folders, partial copies, bundles set aside for removal, files
  being written) are removed: none of them is the only copy of anything;
- a Vault entry's record whose wrap stopped before its wrapper took the original's place is
  undone (the original goes back home); one whose wrapper is in place is marked done;
- a Vault entry that a stopped move left in two whole copies (at home and in the Vault) keeps
  the one at home;
- a wrapper set aside by a restore that stopped goes back in place while its plug-in is still
  in the Vault, and is removed once its plug-in is back home."""

import os
from contextlib import contextmanager

from .bundles import manifest_target, read_manifest, wraps
from .config import custom_dirs_of, read_config
from .constants import MAX_WALK_DEPTH, MAX_WALK_ENTRIES, PLUGIN_FORMATS
from .discovery import OTHER_BUNDLE_EXTENSIONS
from .files import same_tree
from .interruption import shielded
from .locks import operation_lock
from .moves import discard, move_noreplace, remove_bundle, rename_noreplace
from .paths import is_clean_path, parse_temp_name, split_ext
from .vault_records import (
    VAULTED, WRAPPING, load_records, records_folders, remove_record, write_record,
)


@contextmanager
def operation(places):
    """The operation lock, held for the whole operation, with a killed run's leftovers settled
    first; yields the homes to which settling put an original back."""
    with operation_lock(places):
        with shielded():
            restored = settle(places)
        yield restored


def settle(places):
    records = load_records(places)
    config, _ = read_config(places)
    set_aside = sweep(places, custom_dirs_of(config), records)
    restored = []
    for record in records.values():
        try:
            settle_record(places, record, restored)
        except OSError:
            pass  # left as it is; the scan shows it and a later run tries again
    for aside, wrapper in set_aside:
        try:
            settle_set_aside(aside, wrapper)
        except OSError:
            pass
    return restored


class _Budget:
    def __init__(self):
        self.entries = 0


# Folders with these extensions are bundles: we never leave anything inside one.
BUNDLES = OTHER_BUNDLE_EXTENSIONS


def _collect(folder, deep, budget, found, depth=0):
    try:
        with os.scandir(folder) as it:
            entries = sorted(it, key=lambda e: e.name)
    except (OSError, ValueError):
        return
    for entry in entries:
        budget.entries += 1
        if budget.entries > MAX_WALK_ENTRIES:
            return
        path = os.path.join(folder, entry.name)
        parsed = parse_temp_name(entry.name)
        if parsed:
            found[path] = parsed
            continue
        if not deep or depth >= MAX_WALK_DEPTH or split_ext(entry.name)[1] in BUNDLES:
            continue
        try:
            if entry.is_dir(follow_symlinks=False):
                _collect(path, deep, budget, found, depth + 1)
        except OSError:
            continue


def sweep(places, custom_dirs, records):
    """Removes our leftovers from every folder we write to; returns the wrappers a restore set
    aside, as (hidden path, wrapper path), which settle_set_aside decides on."""
    deep = []
    for fmt in PLUGIN_FORMATS:
        deep += places.standard_folders(fmt)
        deep.append(places.vault_folder(fmt))
    for entry in custom_dirs:
        if is_clean_path(entry["path"]) and os.path.isabs(entry["path"]):
            deep.append(entry["path"])
    flat = [places.kelvarine] + records_folders(places)
    for record in records.values():
        flat += [os.path.dirname(p) for p in (record.home, record.wrapper) if p]
    found = {}
    budget = _Budget()
    for folder in deep:
        _collect(folder, True, budget, found)
    for folder in flat:
        _collect(folder, False, budget, found)
    config_name = os.path.basename(places.config)
    set_aside = []
    for path in sorted(found):
        name, kind = found[path]
        if kind == "restoring":
            set_aside.append((path, os.path.join(os.path.dirname(path), name)))
        elif not (name == config_name and os.path.dirname(path) == places.kelvarine):
            discard(path)  # config.json's own are the config lock's
    return set_aside


def settle_record(places, record, restored):
    vault, home = record.vault_path, record.home
    if not os.path.lexists(vault):
        remove_record(places, record)  # nothing of it is in the Vault any more
        return
    home_is_wrapper = wraps(home, vault)
    if os.path.lexists(home) and not home_is_wrapper:
        if same_tree(home, vault):
            # A move between the two stopped after the copy was whole: the copy at home stays.
            remove_bundle(vault)
            if record.wrapper != home and wraps(record.wrapper, vault):
                remove_bundle(record.wrapper)
            remove_record(places, record)
            restored.append(home)
        elif record.state == WRAPPING:
            record.state = VAULTED  # its home is taken: nothing left to undo
            write_record(places, record)
        return
    if record.state != WRAPPING:
        return
    if home_is_wrapper or wraps(record.wrapper, vault):
        record.state = VAULTED  # the wrap had finished
        write_record(places, record)
        return
    # The wrap stopped after the original went into the Vault and before its wrapper took its
    # place: the original goes back.
    if os.path.lexists(home) or not places.can_reach(home):
        return
    os.makedirs(os.path.dirname(home), exist_ok=True)
    move_noreplace(vault, home)
    remove_record(places, record)
    restored.append(home)


def settle_set_aside(aside, wrapper):
    target = manifest_target(read_manifest(aside)) if os.path.isdir(aside) else ""
    if target and os.path.lexists(target) and not os.path.lexists(wrapper):
        rename_noreplace(aside, wrapper)  # its restore did not happen
    else:
        discard(aside)
