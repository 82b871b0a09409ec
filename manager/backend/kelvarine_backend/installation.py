"""Installing KelvarineHost and the racks from the Runtime folder into the user's folders, and
removing the racks."""

import os

from .bundles import is_rack_bundle, manifest_path, read_manifest, template_executable_name
from .constants import HOST_APP, HOST_EXECUTABLE, RACK_AU_TEMPLATE, RACK_VST2_TEMPLATE
from .errors import CliError, Interrupted, copy_failure_text
from .files import load_plist, write_json_file, write_plist_file
from .interruption import check, interruptible, shielded
from .moves import copy_tree, discard, install_over, remove_bundle, stage_folder
from .paths import is_executable_file
from .recovery import operation


def installed_host(places):
    """(installed, bundle path): the user's copy first, then the system's."""
    for bundle in (places.host_user, places.host_system):
        if is_executable_file(os.path.join(bundle, HOST_EXECUTABLE)):
            return True, bundle
    return False, places.host_user


def stage_copy(template, destination):
    """A hidden staging copy of template beside destination (removed again when the copy
    fails or is interrupted)."""
    os.makedirs(os.path.dirname(destination), exist_ok=True)
    stage = stage_folder(destination)
    try:
        with interruptible():
            copy_tree(template, stage, into_existing=True)
    except BaseException as failure:
        with shielded():
            discard(stage)
        if isinstance(failure, OSError):
            raise CliError(
                "cannot copy %s to %s: %s" % (template, destination, copy_failure_text(failure))
            )
        raise
    return stage


def install_host(places, runtime):
    source = os.path.join(runtime, HOST_APP)
    if not is_executable_file(os.path.join(source, HOST_EXECUTABLE)):
        raise CliError("the Runtime folder has no " + HOST_APP + " (" + runtime + ")")
    stage = stage_copy(source, places.host_user)
    with shielded():
        try:
            install_over(stage, places.host_user)
        finally:
            discard(stage)
    return places.host_user


def cmd_install_host(places):
    runtime = places.runtime()
    with operation(places):
        bundle = install_host(places, runtime)
    return {"ok": True, "hostAppPath": bundle}


def prepare_rack(stage, host_executable, template_stem):
    manifest = read_manifest(stage)
    if manifest is None:
        raise CliError("the rack template " + template_stem + " has no bridge manifest")
    manifest.pop("targetPath", None)
    manifest["hostAppPath"] = host_executable
    write_json_file(manifest_path(stage), manifest)
    # Installed under another name, the bundle must still name its executable.
    info_path = os.path.join(stage, "Contents", "Info.plist")
    info = load_plist(info_path)
    if info is None:
        info = {}
    if not isinstance(info.get("CFBundleExecutable"), str) or not info["CFBundleExecutable"]:
        executable = template_executable_name(stage, info)
        if not executable:
            raise CliError("the rack template " + template_stem + " has no executable")
        info["CFBundleExecutable"] = executable
        write_plist_file(info_path, info)


def interrupted_after(done):
    """The answer to an interruption once some bundles were installed or removed."""
    if not done:
        return Interrupted()
    return Interrupted(
        "interrupted; %s before the interruption, nothing else was changed" % ", ".join(done)
    )


def cmd_install_rack(places):
    runtime = places.runtime()
    plan = []
    for key, user, _ in places.rack_places():
        template = RACK_AU_TEMPLATE if key == "rackAu" else RACK_VST2_TEMPLATE
        plan.append((os.path.join(runtime, template), user))
    missing = sorted({os.path.basename(t) for t, _ in plan if not os.path.isdir(t)})
    if missing:
        raise CliError("the Runtime folder lacks " + ", ".join(missing) + " (" + runtime + ")")
    with operation(places):
        for _, destination in plan:
            if os.path.lexists(destination) and not is_rack_bundle(destination):
                raise CliError(
                    destination + " exists and is not a Kelvarine rack; nothing was changed"
                )
        done = []
        try:
            host_bundle = install_host(places, runtime)
            done.append("installed " + host_bundle)
            host_executable = os.path.join(host_bundle, HOST_EXECUTABLE)
            for template, destination in plan:
                check()
                stage = stage_copy(template, destination)
                try:
                    prepare_rack(stage, host_executable, os.path.basename(template))
                    check()
                    with shielded():
                        install_over(stage, destination)
                finally:
                    with shielded():
                        discard(stage)
                done.append("installed " + destination)
        except Interrupted:
            raise interrupted_after(done)
    result = {"ok": True, "hostAppPath": host_bundle}
    for (key, _, _), (_, destination) in zip(places.rack_places(), plan):
        result[key + "Path"] = destination
    return result


def cmd_uninstall_rack(places):
    removed, refused = [], []
    with operation(places):
        try:
            for _, user, system in places.rack_places():
                for path in (user, system):
                    if not os.path.lexists(path):
                        continue
                    if not is_rack_bundle(path):
                        refused.append(path)
                        continue
                    check()
                    try:
                        remove_bundle(path)
                        removed.append(path)
                    except OSError as e:
                        raise CliError("cannot remove %s: %s" % (path, e.strerror))
        except Interrupted:
            raise interrupted_after(["removed " + p for p in removed])
    if refused:
        raise CliError(refused[0] + " is not a Kelvarine rack; it was left in place")
    return {"ok": True, "removed": removed}
