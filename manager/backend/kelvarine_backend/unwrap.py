"""unwrap: puts bridged plug-ins back from the Vault (or where they stayed) and removes their
wrappers. A vaulted original goes back to the home its Vault record names; without a record,
beside its wrapper, and a Vault entry without either to the user's standard folder."""

import os

from .bundles import manifest_target, read_manifest, wraps
from .config import custom_dirs_of, read_config
from .discovery import find_everything, orphan_original_path, wrapper_paths
from .errors import CliError, Interrupted, describe_failure, fault_point
from .files import same_tree
from .interruption import check, shielded
from .moves import discard, move_noreplace, remove_bundle, rename_noreplace, set_aside
from .paths import normalize_path
from .recovery import operation
from .vault_records import (
    VAULTED, VaultRecord, load_records, remove_record, vault_format, write_record,
)


MAX_FAILURES_SHOWN = 5


class Bridged:
    """One bridged plug-in: its home, its wrappers and, when vaulted, its Vault entry and
    record. original is None when the home cannot be known."""

    def __init__(self, original):
        self.original = original
        self.wrappers = []
        self.vault_path = ""
        self.record = None


def bridged_plugins(places):
    config, config_error = read_config(places)
    originals, wrappers, vault = find_everything(places, custom_dirs_of(config))
    records = load_records(places)
    homes = {path: record.home for path, record in records.items()}
    found = {}
    for w in wrappers:
        target, original = wrapper_paths(places, w, homes)
        entry = found.setdefault(original, Bridged(original))
        entry.wrappers.append(w.path)
        if places.in_vault(target):
            entry.vault_path = target
            entry.record = records.get(target)
    vaulted = {b.vault_path for b in found.values() if b.vault_path}
    for v in vault:
        path = normalize_path(v.path)
        if path in vaulted:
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
        found[original if original is not None and original not in found else path] = entry
    # A record's own wrapper counts even where no walk finds it (a custom folder missing from
    # config.json).
    for entry in found.values():
        record = entry.record
        if record:
            for path in (record.home, record.wrapper):
                if path and path not in entry.wrappers and wraps(path, entry.vault_path):
                    entry.wrappers.append(path)
    return list(found.values())


def unreachable(entry):
    return CliError(
        "the folder of %s is not there (a drive that is not connected?); the original stays in "
        "the Vault at %s" % (entry.original, entry.vault_path)
    )


def restore(places, entry):
    """Puts the original back and removes the wrappers; on failure, or on an interruption
    before the original is back, everything stays as it was."""
    check()
    for wrapper in entry.wrappers:
        manifest = read_manifest(wrapper)
        if not manifest_target(manifest):
            raise CliError(wrapper + " has no manifest naming a plug-in; it was left in place")
    vault = entry.vault_path
    if not vault or not os.path.lexists(vault):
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
    if not places.can_reach(home):
        raise unreachable(entry)
    if os.path.lexists(home) and home not in entry.wrappers:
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
    try:
        for wrapper in entry.wrappers:
            asides.append((wrapper, set_aside(wrapper, "restoring")))
        fault_point("unwrap-set-aside")
        os.makedirs(os.path.dirname(home), exist_ok=True)
        check()
        move_noreplace(vault, home)
    except BaseException:
        with shielded():
            for wrapper, aside in reversed(asides):
                try:
                    rename_noreplace(aside, wrapper)
                except OSError:
                    pass
        raise
    # The original is back: what follows always runs to its end.
    with shielded():
        for _, aside in asides:
            discard(aside)
        try:
            remove_record(places, entry.record)
        except OSError:
            pass  # the next run removes a record whose Vault entry is gone


def cmd_unwrap(places, path):
    with operation(places) as settled:
        entries = bridged_plugins(places)
        if path is not None:
            wanted = normalize_path(path)
            chosen = [
                e for e in entries
                if wanted in (e.original, e.vault_path) or wanted in e.wrappers
            ]
            if not chosen:
                if wanted in settled:
                    return {"ok": True, "restored": [wanted]}
                raise CliError("nothing bridged for " + wanted)
            restore(places, chosen[0])
            return {"ok": True, "restored": [chosen[0].original]}
        restored, failures = list(settled), []
        ordered = sorted(entries, key=lambda e: (e.original is None, e.original or e.vault_path))
        for entry in ordered:
            try:
                restore(places, entry)
                restored.append(entry.original or entry.vault_path)
            except (CliError, OSError) as e:
                failures.append(describe_failure(e))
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
