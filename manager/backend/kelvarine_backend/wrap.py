"""wrap: bridges one Intel-only plug-in into a wrapper beside it ("NAME (KLX).EXT") or, with the
Vault, in its place with the original moved into the Vault (its home written down first in
its Vault record). Nothing is written over; a failure or an interruption before the wrapper
is in place puts the original back."""

import os

from .audio_units import valid_au_components
from .bundles import bundle_info, has_manifest, inspect_plugin, macos_executable
from .config import current_custom_dirs
from .constants import FORMAT_EXTENSIONS, HOST_EXECUTABLE, TEMPLATES, WRAPPER_SUFFIX
from .discovery import find_everything, wrapper_paths
from .errors import CliError, copy_failure_text, describe_failure, fault_point
from .homes import home_problem
from .host_scan import host_for_scan, run_host_scan
from .installation import installed_host
from .interruption import check, shielded
from .manifests import wrapper_manifest
from .moves import (
    discard, make_folders, move_noreplace, remove_made_folders, rename_noreplace, stage_folder,
)
from .paths import normalize_path, path_stem, split_ext
from .recovery import operation
from .vault_records import (
    VAULTED, WRAPPING, VaultRecord, linked_vault_folder, record_file, record_homes,
    remove_record, write_record,
)
from .wrapper_bundle import write_wrapper


def classify_plugin(path):
    """The format of the plug-in at path, from its extension (a lone .so is VST 2)."""
    ext = split_ext(os.path.basename(path))[1]
    if os.path.isdir(path):
        for fmt, wanted in FORMAT_EXTENSIONS.items():
            if ext == wanted:
                return fmt
    elif os.path.isfile(path) and ext == "so":
        return "vst2"
    raise CliError("not a VST 3, VST 2 or Audio Unit plug-in: " + path)


# At most this many names of a Linux VST 2 folder's plug-in files are listed.
LINUX_FOLDER_NAMES_SHOWN = 8


def linux_vst2_folder_files(path, fmt, info):
    """The names of the .so files in a VST 2 folder that has no bundle executable (a Linux VST
    2 host's folder of plug-in files); empty for anything else."""
    if fmt != "vst2" or not os.path.isdir(path) or macos_executable(path, info):
        return []
    try:
        names = sorted(os.listdir(path))
    except OSError:
        return []
    files = [n for n in names
             if split_ext(n)[1] == "so" and os.path.isfile(os.path.join(path, n))]
    return files[:LINUX_FOLDER_NAMES_SHOWN]


def wrappers_for(places, original, wrappers, homes):
    return [w for w in wrappers if wrapper_paths(places, w, homes)[1] == original]


def longest_name(folder):
    """The longest file name, in bytes, that folder takes."""
    try:
        return os.pathconf(folder, "PC_NAME_MAX")
    except (OSError, ValueError):
        return 255


def cmd_wrap(places, path, move_to_vault):
    if not path:
        raise CliError("wrap needs the plug-in's path")
    original = normalize_path(path)
    # Every check runs under the operation lock, so that no other run bridges or moves the
    # same plug-in between the checks and the change.
    with operation(places):
        return wrap_locked(places, original, move_to_vault)


def wrap_locked(places, original, move_to_vault):
    if os.path.islink(original):
        raise CliError("the plug-in path is a symbolic link: " + original)
    if not os.path.lexists(original):
        raise CliError("no plug-in at " + original)
    fmt = classify_plugin(original)
    if os.path.isdir(original) and has_manifest(original):
        raise CliError(original + " is a Kelvarine bundle, not an Intel plug-in")
    if places.in_vault(original):
        raise CliError(original + " is kept in the Vault; restore it first")
    info = bundle_info(original)
    intel, _ = inspect_plugin(original, fmt, info)
    if not intel:
        linux_files = linux_vst2_folder_files(original, fmt, info)
        if linux_files:
            raise CliError(
                original + " is a folder of Linux VST 2 plug-in files (" + ", ".join(linux_files)
                + "), not a plug-in bundle; bridge each .so file itself"
            )
        raise CliError(original + " is not an Intel-only (x86_64) plug-in")
    au_entries = []
    if fmt == "au":
        au_entries = [entry for entry, _ in valid_au_components(info)]
        if not au_entries:
            raise CliError(original + " is a legacy resource-only Audio Unit and cannot be bridged")
    _, wrappers, _ = find_everything(places, current_custom_dirs(places))
    existing = wrappers_for(places, original, wrappers, record_homes(places))
    if existing:
        raise CliError(original + " is already bridged by " + existing[0].path)
    runtime = places.runtime()
    template = os.path.join(runtime, TEMPLATES[fmt])
    if not os.path.isdir(template):
        raise CliError(
            "the Runtime folder has no " + TEMPLATES[fmt] + " template (" + runtime + ")"
        )
    host = host_for_scan(places, runtime)

    folder = os.path.dirname(original)
    name = os.path.basename(original)
    stem, _ = split_ext(name)
    is_bundle = os.path.isdir(original)
    vault_path = ""
    if move_to_vault:
        vault_path = os.path.join(places.vault_folder(fmt), name)
        linked = linked_vault_folder(places, fmt)
        if linked:
            raise CliError(
                "%s is a symbolic link, not the Vault folder Kelvarine made, so nothing goes into "
                "it; nothing was changed" % linked
            )
        if os.path.lexists(vault_path):
            raise CliError(
                "the Vault already holds " + vault_path + " (restore it, or move it out of the "
                "Vault by hand if it is not needed); nothing was changed"
            )
        wrapper_path = original if is_bundle else os.path.join(folder, stem + ".vst")
        if not is_bundle and os.path.lexists(wrapper_path):
            raise CliError(wrapper_path + " already exists; nothing was changed")
        # What could not come back from the Vault does not go in.
        problem = home_problem(places, vault_path, original, [], [wrapper_path], {})
        if problem:
            raise CliError("%s cannot go into the Vault: %s; nothing was changed"
                           % (original, problem))
        target = vault_path
    else:
        wrapper_ext = FORMAT_EXTENSIONS[fmt]
        wrapper_path = os.path.join(folder, stem + WRAPPER_SUFFIX + "." + wrapper_ext)
        if os.path.lexists(wrapper_path):
            raise CliError(wrapper_path + " already exists; nothing was changed")
        target = original

    too_long = longest_name(folder)
    if len(os.fsencode(os.path.basename(wrapper_path))) > too_long:
        raise CliError(
            "the wrapper's name %s would be longer than the %d bytes the folder takes; rename "
            "the plug-in (nothing was changed)" % (os.path.basename(wrapper_path), too_long)
        )

    report = run_host_scan(host, fmt, original)
    host_installed, host_bundle = installed_host(places)
    host_executable = os.path.join(host_bundle, HOST_EXECUTABLE) if host_installed else ""
    manifest = wrapper_manifest(fmt, target, host_executable, report, stem, info)
    wrapper_stem = path_stem(wrapper_path)

    check()
    stage = stage_folder(wrapper_path)
    record = None
    moved = False
    made = []  # the Vault's folders this wrap made, removed again when it is undone
    try:
        write_wrapper(stage, template, fmt, wrapper_stem, manifest, info, au_entries)
        fault_point("wrap-built")
        if move_to_vault:
            # The original's home is written down before it moves.
            record = VaultRecord(fmt, vault_path, original, wrapper_path, WRAPPING)
            check()
            make_folders(os.path.dirname(record_file(places, record)), made)
            write_record(places, record)
            make_folders(os.path.dirname(vault_path), made)
            check()
            move_noreplace(original, vault_path)
            moved = True
            fault_point("wrap-vaulted")
        check()
        rename_noreplace(stage, wrapper_path)
    except BaseException as failure:
        with shielded():
            discard(stage)
            if moved:
                try:
                    move_noreplace(vault_path, original)
                except OSError as e:
                    raise CliError(
                        "%s; the original could not be put back (%s) and is kept at %s"
                        % (describe_failure(failure), copy_failure_text(e), vault_path)
                    )
            if record:
                try:
                    remove_record(places, record)
                except OSError:
                    pass  # the next run removes a record whose Vault entry is gone
            remove_made_folders(made)
        raise
    if record:
        # The wrapper is in place: the wrap is done, whatever happens now.
        with shielded():
            record.state = VAULTED
            try:
                write_record(places, record)
            except OSError:
                pass  # the next run sees the wrapper in place and marks the record
    return {
        "ok": True,
        "format": fmt,
        "originalPath": original,
        "wrapperPath": wrapper_path,
        "vaultPath": vault_path,
    }
