"""unwrap: puts bridged plug-ins back from the Vault (or where they stayed) and removes their
wrappers. A vaulted original goes back to the home its Vault record names; without a record,
beside its wrapper, and a Vault entry without either to the user's standard folder."""

import os

from .bundles import manifest_target, read_manifest
from .config import custom_dirs_of, read_config
from .discovery import find_everything, orphan_original_path, wrapper_paths, wraps_entry
from .errors import CliError, Interrupted, describe_failure, fault_point
from .files import same_tree
from .homes import claimed_homes, home_problem, original_at, same_file
from .interruption import check, shielded
from .moves import (
    discard, make_folders, move_noreplace, remove_bundle, remove_made_folders, rename_noreplace,
    set_aside,
)
from .paths import normalize_path
from .recovery import operation, record_wrappers
from .vault_records import (
    VAULTED, RecordedHomes, VaultRecord, in_a_vault, linked_vault_folder, load_records,
    remove_record, vault_format, write_record,
)


MAX_FAILURES_SHOWN = 5


class Bridged:
    """One bridged plug-in: its home, its wrappers and, when vaulted, its Vault entry and
    record. original is None when the home cannot be known; homes lists every home its
    wrappers name when it has no record."""

    def __init__(self, original):
        self.original = original
        self.wrappers = []
        self.vault_path = ""
        self.record = None
        self.homes = []
        self.foreign = ""  # the entry of another installation's Vault its wrappers name


def bridged_plugins(places):
    """(bridged plug-ins, custom folders of config.json, claimed homes)."""
    config, config_error = read_config(places)
    custom_dirs = custom_dirs_of(config)
    originals, wrappers, vault = find_everything(places, custom_dirs)
    records = load_records(places)
    homes = RecordedHomes(records)
    found = {}  # by home, or by Vault entry for a vaulted plug-in
    for w in wrappers:
        target, original = wrapper_paths(places, w, homes)
        if places.in_vault(target):
            entry = found.setdefault(target, Bridged(original))
            entry.vault_path = target
            entry.record = records.get(target)
            if original not in entry.homes:
                entry.homes.append(original)
        else:
            entry = found.setdefault(original, Bridged(original))
            if in_a_vault(target):
                entry.foreign = target
        entry.wrappers.append(w.path)
    for v in vault:
        path = normalize_path(v.path)
        if path in found:
            continue
        record = records.get(path)
        if record is None and config_error:
            # Unknown: a wrapper in a custom folder of the unreadable config.json may name it.
            original = None
        else:
            original = orphan_original_path(places, v, homes)
        entry = Bridged(original)
        entry.vault_path = path
        entry.record = record
        found[path] = entry
    # A record's own wrapper counts even where no walk finds it (a custom folder missing from
    # config.json).
    for entry in found.values():
        record = entry.record
        if record:
            for path in (record.home, record.wrapper):
                if (path and path not in entry.wrappers
                        and wraps_entry(places, path, entry.vault_path, homes)):
                    entry.wrappers.append(path)
    # Every home a record names or a record-less entry's wrappers name, to find homes that two
    # Vault entries claim.
    claims = []
    for path, record in records.items():
        entry = found.get(path)
        claims.append((path, record.home, entry.wrappers if entry else record_wrappers(record)))
    for e in found.values():
        if e.vault_path and e.record is None:
            claims += [(e.vault_path, home, e.wrappers) for home in (e.homes or [e.original])
                       if home]
    claimed = claimed_homes(places, custom_dirs, claims)
    return list(found.values()), custom_dirs, claimed


def unreachable(entry):
    return CliError(
        "the folder of %s is not there (a drive that is not connected?); the original stays in "
        "the Vault at %s" % (entry.original, entry.vault_path)
    )


def missing_entry(places, entry):
    if os.path.isdir(places.vault):
        why = "a drive that is not connected, or taken out by hand?"
    else:
        why = "the Vault folder %s is not there: a drive that is not connected?" % places.vault
    return CliError(
        "the Vault entry %s is not there (%s); nothing was restored, its wrapper and record were "
        "left as they are" % (entry.vault_path, why)
    )


def refused_home(entry, problem):
    return CliError(
        "the Vault entry %s cannot go back: %s; it stays in the Vault (move it out by hand to "
        "use it)" % (entry.vault_path, problem)
    )


def restore(places, entry, custom_dirs, claimed):
    """Puts the original back and removes the wrappers; on failure, or on an interruption
    before the original is back, everything stays as it was."""
    check()
    for wrapper in entry.wrappers:
        manifest = read_manifest(wrapper)
        if not manifest_target(manifest):
            raise CliError(wrapper + " has no manifest naming a plug-in; it was left in place")
    if entry.foreign:
        raise CliError(
            "%s stands for %s, an original in another Kelvarine Vault than this installation's "
            "(another user's?); only that installation can restore it, so the wrapper was left "
            "in place"
            % (", ".join(entry.wrappers), entry.foreign)
        )
    vault = entry.vault_path
    linked = linked_vault_folder(places, vault_format(places, vault)) if vault else ""
    if linked:
        raise CliError(
            "%s is a symbolic link, not the Vault folder Kelvarine made, so nothing is taken out "
            "of it (%s was left in place)" % (linked, vault)
        )
    if not vault:
        # The plug-in stayed where it was: only its wrappers go, once it is known to be there.
        if not os.path.lexists(entry.original):
            raise CliError(
                "%s, the plug-in that %s stands for, is not there (a drive that is not "
                "connected?); the wrapper was left in place"
                % (entry.original, ", ".join(entry.wrappers))
            )
        for wrapper in entry.wrappers:
            remove_bundle(wrapper)
        return
    if not os.path.lexists(vault):
        if entry.original is None or not original_at(entry.original):
            raise missing_entry(places, entry)
        # The original is at home already (put back by hand): its wrappers and record go.
        for wrapper in entry.wrappers:
            remove_bundle(wrapper)
        if entry.record:
            remove_record(places, entry.record)
        return
    home = entry.original
    if home is None:
        raise CliError(
            "config.json cannot be read, so where %s came from is not known; it stays in the "
            "Vault" % vault
        )
    if entry.record is None and len(entry.homes) > 1:
        raise refused_home(
            entry, "wrappers in several folders name it (%s)" % ", ".join(sorted(entry.homes))
        )
    problem = home_problem(places, vault, home, custom_dirs, entry.wrappers, claimed)
    if problem:
        raise refused_home(entry, problem)
    if not places.can_reach(home):
        raise unreachable(entry)
    if os.path.lexists(home) and home not in entry.wrappers:
        if same_file(home, vault):
            raise refused_home(
                entry, "its home %s is the Vault entry itself (or cannot be told apart from it)"
                % home
            )
        if not same_tree(home, vault):
            raise CliError(home + " already exists; the original stays in the Vault at " + vault)
        # The same plug-in is at home already: the Vault's copy and the wrappers go.
        for wrapper in entry.wrappers:
            remove_bundle(wrapper)
        remove_bundle(vault)
        if entry.record:
            remove_record(places, entry.record)
        return
    if entry.record is None:
        # Its home is written down before anything moves, so that a stopped run can finish.
        wrapper = home if home in entry.wrappers else (entry.wrappers or [""])[0]
        fmt = vault_format(places, vault)
        if fmt is None:
            raise CliError(vault + " is not directly in a Vault folder; it was left in place")
        entry.record = VaultRecord(fmt, vault, home, wrapper, VAULTED)
        write_record(places, entry.record)
    asides = []
    made = []  # the folders of the home this restore made, removed again when it is undone
    try:
        for wrapper in entry.wrappers:
            asides.append((wrapper, set_aside(wrapper, "restoring")))
        fault_point("unwrap-set-aside")
        make_folders(os.path.dirname(home), made)
        check()
        move_noreplace(vault, home)
    except BaseException:
        with shielded():
            for wrapper, aside in reversed(asides):
                try:
                    rename_noreplace(aside, wrapper)
                except OSError:
                    pass
            remove_made_folders(made)
        raise
    # The original is back: what follows always runs to its end.
    with shielded():
        for _, aside in asides:
            discard(aside)
        try:
            remove_record(places, entry.record)
        except OSError:
            pass  # the next run removes a record whose Vault entry is gone


def damaged_claim(places, entry, custom_dirs):
    """Whether a vaulted entry's home fails its own checks (its record damaged, say)."""
    if not entry.vault_path:
        return False
    return entry.original is None or bool(
        home_problem(places, entry.vault_path, entry.original, custom_dirs, entry.wrappers, {})
    )


def failure_text(entry, failure):
    """A restore's failure, naming the Vault entry it leaves in the Vault."""
    text = describe_failure(failure)
    if entry.vault_path and entry.vault_path not in text:
        text += " (the Vault entry %s stays in the Vault)" % entry.vault_path
    return text


def cmd_unwrap(places, path):
    with operation(places) as settled:
        entries, custom_dirs, claimed = bridged_plugins(places)
        if path is not None:
            wanted = normalize_path(path)
            chosen = [
                e for e in entries
                if wanted in (e.original, e.vault_path) or wanted in e.wrappers
            ]
            # A home that a damaged record claims too is the intact entry's.
            intact = [e for e in chosen if not damaged_claim(places, e, custom_dirs)]
            if not intact and wanted in settled:
                return {"ok": True, "restored": [wanted]}
            if not chosen:
                raise CliError("nothing bridged for " + wanted)
            entry = (intact or chosen)[0]
            try:
                restore(places, entry, custom_dirs, claimed)
            except (CliError, OSError) as e:
                raise CliError(failure_text(entry, e))
            return {"ok": True, "restored": [entry.original]}
        restored, failures = list(settled), []
        ordered = sorted(entries, key=lambda e: (e.original is None, e.original or e.vault_path))
        for entry in ordered:
            try:
                restore(places, entry, custom_dirs, claimed)
                restored.append(entry.original or entry.vault_path)
            except (CliError, OSError) as e:
                failures.append(failure_text(entry, e))
            except Interrupted:
                if restored:
                    raise Interrupted(
                        "interrupted; restored %d before the interruption, the others were "
                        "left as they were" % len(restored)
                    )
                raise
        if failures:
            shown = "; ".join(failures[:MAX_FAILURES_SHOWN])
            if len(failures) > MAX_FAILURES_SHOWN:
                shown += "; and %d more" % (len(failures) - MAX_FAILURES_SHOWN)
            raise CliError("restored %d, failed %d: %s" % (len(restored), len(failures), shown))
        return {"ok": True, "restored": restored}
