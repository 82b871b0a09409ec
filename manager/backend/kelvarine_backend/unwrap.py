"""unwrap: puts bridged plug-ins back from the Vault (or where they stayed) and removes their
wrappers; a Vault copy without a wrapper goes back to the user's standard folder."""

import os

from .bundles import manifest_target, read_manifest
from .config import current_custom_dirs
from .discovery import find_everything, orphan_original_path, wrapper_paths
from .errors import CliError, describe_failure, fault_point
from .locks import operation_lock
from .moves import discard, move_noreplace, remove_bundle, temp_sibling
from .paths import normalize_path


class Bridged:
    """One bridged plug-in: its wrappers and, when vaulted, its Vault copy."""

    def __init__(self, original):
        self.original = original
        self.wrappers = []
        self.vault_path = ""


def bridged_plugins(places):
    originals, wrappers, vault = find_everything(places, current_custom_dirs(places))
    found = {}
    for w in wrappers:
        target, original = wrapper_paths(places, w)
        record = found.setdefault(original, Bridged(original))
        record.wrappers.append(w.path)
        if places.in_vault(target):
            record.vault_path = target
    vaulted = {r.vault_path for r in found.values() if r.vault_path}
    for v in vault:
        path = normalize_path(v.path)
        if path in vaulted:
            continue
        original = orphan_original_path(places, v)
        record = Bridged(original)
        record.vault_path = path
        found[original if original not in found else path] = record
    return list(found.values())


def restore(record):
    """Puts the original back and removes the wrappers; on failure everything stays."""
    for wrapper in record.wrappers:
        manifest = read_manifest(wrapper)
        if not manifest_target(manifest):
            raise CliError(wrapper + " has no manifest naming a plug-in; it was left in place")
    if not record.vault_path or not os.path.lexists(record.vault_path):
        for wrapper in record.wrappers:
            remove_bundle(wrapper)
        return
    set_aside = []
    try:
        for wrapper in record.wrappers:
            aside = temp_sibling(wrapper, "restoring")
            os.rename(wrapper, aside)
            set_aside.append((wrapper, aside))
        if os.path.lexists(record.original):
            raise CliError(
                record.original + " already exists; the original stays in the Vault at "
                + record.vault_path
            )
        fault_point("unwrap-set-aside")
        os.makedirs(os.path.dirname(record.original), exist_ok=True)
        move_noreplace(record.vault_path, record.original)
    except BaseException:
        for wrapper, aside in reversed(set_aside):
            try:
                os.rename(aside, wrapper)
            except OSError:
                pass
        raise
    for _, aside in set_aside:
        discard(aside)


def cmd_unwrap(places, path):
    with operation_lock(places):
        records = bridged_plugins(places)
        if path is not None:
            wanted = normalize_path(path)
            chosen = [
                r for r in records
                if wanted in (r.original, r.vault_path) or wanted in r.wrappers
            ]
            if not chosen:
                raise CliError("nothing bridged for " + wanted)
            restore(chosen[0])
            return {"ok": True, "restored": [chosen[0].original]}
        restored, failures = [], []
        for record in sorted(records, key=lambda r: r.original):
            try:
                restore(record)
                restored.append(record.original)
            except (CliError, OSError) as e:
                failures.append(describe_failure(e))
        if failures:
            raise CliError(
                "restored %d, failed %d: %s" % (len(restored), len(failures), failures[0])
            )
        return {"ok": True, "restored": restored}
