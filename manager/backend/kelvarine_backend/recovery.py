"""What a killed run leaves behind, settled at the start of every operation, under the
operation lock and before its own checks:

- our hidden leftovers (staging folders, partial copies, bundles set aside for removal, files
  being written) are removed: none of them is the only copy of anything; in our own folders
  by their names (never in a Kelvarine folder that is a link), elsewhere only those the
  journal lists, and of those only the ones in a folder an operation writes to;
- a Vault entry's record whose wrap stopped before its wrapper took the original's place is
  undone (the original goes back home); one whose wrapper is in place is marked done;
- a Vault entry that a stopped move left in two whole copies (at home and in the Vault) keeps
  the one at home;
- a wrapper set aside by a restore that stopped goes back in place while its plug-in is still
  in the Vault, and is removed once its plug-in is back home.

Nothing is done for a record whose home fails the checks of homes.py."""

import os
from contextlib import contextmanager

from .bundles import manifest_target, read_manifest, wraps
from .config import custom_dirs_of, read_config
from .constants import MAX_WALK_ENTRIES, PLUGIN_FORMATS
from .files import same_tree
from .homes import claimed_homes, home_problem, home_roots, original_at, same_file
from .interruption import shielded
from .journal import kept, read_journal
from .locks import operation_lock
from .moves import discard, move_noreplace, remove_bundle, rename_noreplace
from .paths import parse_temp_name, path_inside, real_path, short_temp_kind
from .vault_records import (
    VAULTED, WRAPPING, linked_vault_folder, load_records, records_folder, remove_record,
    write_record,
)


@contextmanager
def operation(places):
    """The operation lock, held for the whole operation, with a killed run's leftovers settled
    first; yields the homes to which settling put an original back."""
    with operation_lock(places):
        with kept(places, lambda: journal_filter(places)):
            with shielded():
                restored = settle(places)
            yield restored


def settle(places):
    records = load_records(places)
    config, _ = read_config(places)
    custom_dirs = custom_dirs_of(config)
    set_aside = sweep(places, journal_filter(places, custom_dirs, records))
    restored = []
    claimed = claimed_homes(places, custom_dirs, (
        (r.vault_path, r.home, record_wrappers(r)) for r in records.values()
    ))
    for record in records.values():
        try:
            settle_record(places, record, custom_dirs, claimed, restored)
        except OSError:
            pass  # left as it is; the scan shows it and a later run tries again
    for entry in set_aside:
        try:
            settle_set_aside(entry.path, entry.stands_for)
        except OSError:
            pass
    return restored


def own_folders(places):
    """The folders only we write to: the Kelvarine folder, the records and the Vault folders
    (those of a format whose Vault folders include a link are not ours, nor any of them when
    the Kelvarine folder is a link: it leads to a folder that may hold anything)."""
    if os.path.islink(places.kelvarine):
        return []
    return [places.kelvarine] + [
        folder
        for fmt in PLUGIN_FORMATS if not linked_vault_folder(places, fmt)
        for folder in (records_folder(places, fmt), places.vault_folder(fmt))
    ]


def record_wrappers(record):
    """The record's home and wrapper where a wrapper naming its Vault entry is."""
    return [p for p in (record.home, record.wrapper) if p and wraps(p, record.vault_path)]


def journal_filter(places, custom_dirs=None, records=None):
    """The test of a journal entry the sweep takes: one in a folder an operation writes to, by
    real path: the standard plug-in folders and the custom folders config.json lists (with
    their subfolders), and our own folders themselves; or a wrapper that a restore set aside
    beside a home or wrapper a Vault record names (a custom folder since dropped from
    config.json), naming that record's Vault entry. The journal may have been edited: a name
    anywhere else is never removed or renamed, whatever its form."""
    if custom_dirs is None:
        custom_dirs = custom_dirs_of(read_config(places)[0])
    if records is None:
        records = load_records(places)
    trees = {real_path(root) for fmt in PLUGIN_FORMATS
             for root in home_roots(places, fmt, custom_dirs)}
    own = {real_path(folder) for folder in own_folders(places)}
    named = {}  # a place a record names, by real path: its Vault entry
    for record in records.values():
        for path in (record.home, record.wrapper):
            if path:
                folder = real_path(os.path.dirname(path))
                named[os.path.join(folder, os.path.basename(path))] = record.vault_path

    def accepted(entry):
        folder = os.path.dirname(entry.path)
        if folder in own or any(folder == t or path_inside(folder, t) for t in trees):
            return True
        vault = named.get(entry.stands_for)
        return entry.kind == "restoring" and vault is not None and wraps(entry.path, vault)

    return accepted


def sweep(places, accepted):
    """Removes our leftovers: first every temporary name in our own folders, then the names
    the journal lists elsewhere (and only those accepted takes). Returns the journal's
    wrappers that a restore set aside, which settle_set_aside decides on."""
    config_name = os.path.basename(places.config)
    for folder in own_folders(places):
        try:
            with os.scandir(folder) as it:
                names = sorted(e.name for e in it)[:MAX_WALK_ENTRIES]
        except (OSError, ValueError):
            continue
        for name in names:
            if short_temp_kind(name) is not None:
                discard(os.path.join(folder, name))
                continue
            parsed = parse_temp_name(name)
            # config.json's own are the config lock's.
            if parsed and not (parsed == (config_name, "") and folder == places.kelvarine):
                discard(os.path.join(folder, name))
    set_aside = []
    for entry in read_journal(places, accepted):
        if not os.path.lexists(entry.path):
            continue
        if entry.kind == "restoring":
            set_aside.append(entry)
        else:
            discard(entry.path)
    return set_aside


def settle_record(places, record, custom_dirs, claimed, restored):
    vault, home = record.vault_path, record.home
    if linked_vault_folder(places, record.fmt):
        return  # a restore reports it
    if not os.path.lexists(vault):
        # Its original is back at home, or nothing of it is left (its Vault folder is there, and
        # neither its home nor its wrapper): the record is done with. Otherwise the entry is
        # missing (a Vault on a drive that is not connected, an entry taken out by hand while
        # its wrapper stands): the record stays for when it is back.
        gone = os.path.isdir(os.path.dirname(vault)) and not any(
            path and os.path.lexists(path) for path in (home, record.wrapper)
        )
        if gone or original_at(home):
            remove_record(places, record)
        return
    wrappers = record_wrappers(record)
    if home_problem(places, vault, home, custom_dirs, wrappers, claimed):
        return  # nothing is done for a home that fails; a restore reports it
    home_is_wrapper = wraps(home, vault)
    if os.path.lexists(home) and not home_is_wrapper:
        if not same_file(home, vault) and same_tree(home, vault):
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
