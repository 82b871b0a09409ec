"""Where a Vault entry may go back to. Every home, recorded or worked out from a wrapper, is
checked before an original moves there or a Vault copy is removed for it: the home bears the
entry's own name (never one of our temporary names), lies in a standard plug-in folder of the
entry's format or a custom folder config.json lists (where the folder walk finds it again),
or in the folder of a wrapper that names the entry, and outside the Kelvarine folder, and no
other Vault entry claims it. A Vault copy is removed for a home only when the home is another
file."""

import os

from .bundles import has_manifest, manifest_target, read_manifest
from .constants import FORMAT_EXTENSIONS, MAX_WALK_DEPTH
from .discovery import OTHER_BUNDLE_EXTENSIONS
from .paths import is_clean_path, is_temp_name, normalize_path, path_inside, real_path, split_ext
from .vault_records import vault_format

BUNDLE_EXTENSIONS = OTHER_BUNDLE_EXTENSIONS | set(FORMAT_EXTENSIONS.values())


def same_file(a, b):
    """Whether a and b are one file or folder (after links, by device and inode); True when it
    cannot be told."""
    try:
        ra, rb = os.path.realpath(a), os.path.realpath(b)
        if ra == rb:
            return True
        sa, sb = os.stat(ra), os.stat(rb)
    except (OSError, ValueError):
        return True
    return (sa.st_dev, sa.st_ino) == (sb.st_dev, sb.st_ino)


def original_at(home):
    """Whether something other than a wrapper of ours is at home (an original put back)."""
    if not os.path.lexists(home):
        return False
    if os.path.isdir(home) and not os.path.islink(home) and has_manifest(home):
        return not manifest_target(read_manifest(home))
    return True


def _walked_to(root, home):
    """Whether the folder walk from root reaches home: every folder between them a plain folder
    (no link, none of our temporary names, no bundle), within the walk's depth."""
    if not path_inside(home, root):
        return False
    rel = os.path.relpath(os.path.dirname(home), root)
    parts = [] if rel == "." else rel.split(os.sep)
    if len(parts) > MAX_WALK_DEPTH:
        return False
    here = root
    for part in parts:
        if part in ("", ".", "..") or is_temp_name(part) or split_ext(part)[1] in BUNDLE_EXTENSIONS:
            return False
        here = os.path.join(here, part)
        if os.path.islink(here) or (os.path.lexists(here) and not os.path.isdir(here)):
            return False
    return True


def home_roots(places, fmt, custom_dirs):
    """The folders whose walk may hold a home of an entry of format fmt."""
    roots = list(places.standard_folders(fmt))
    for entry in custom_dirs:
        path = entry["path"]
        if is_clean_path(path) and os.path.isabs(path) and entry["format"].lower() in ("all", fmt):
            roots.append(normalize_path(path))
    return roots


def claimed_homes(places, custom_dirs, claims):
    """{real home: number of Vault entries that may go back there}, from the claims (Vault
    entry, home, wrappers naming the entry). A home that fails the entry's own checks (a
    damaged record's, naming another entry's home) claims nothing: that entry never goes
    there, so it keeps no intact entry from its home."""
    counts = {}
    for vault, home, wrappers in claims:
        if home_problem(places, vault, home, custom_dirs, wrappers, {}):
            continue
        key = real_path(home)
        counts[key] = counts.get(key, 0) + 1
    return counts


def home_problem(places, vault, home, custom_dirs, wrappers, claimed):
    """Why the Vault entry vault may not go back to home ("" when it may). wrappers are the
    wrappers that name the entry; claimed counts the homes of all Vault entries."""
    name = os.path.basename(vault)
    where = "its home " + home
    if os.path.basename(home) != name:
        return where + " does not bear its name"
    if is_temp_name(name):
        return where + " has the form of a temporary name of ours"
    kelvarine = real_path(places.kelvarine)
    folder = real_path(os.path.dirname(home))
    if folder == kelvarine or path_inside(folder, kelvarine):
        return where + " is inside the Kelvarine folder " + places.kelvarine
    fmt = vault_format(places, vault)
    in_wrapper_folder = any(os.path.dirname(w) == os.path.dirname(home) for w in wrappers)
    if not in_wrapper_folder and not any(
        _walked_to(root, home) for root in home_roots(places, fmt, custom_dirs) if fmt
    ):
        return where + " is not in a plug-in folder (standard or listed in config.json)"
    if claimed.get(real_path(home), 0) > 1:
        return where + " is the home of another Vault entry too"
    return ""
