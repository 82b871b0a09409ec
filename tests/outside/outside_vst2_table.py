"""The outside VST 2 table's driver: every VST 2 plug-in Debian installed (/usr/lib/vst and its
folders, and /usr/lib/lxvst) is copied into a temporary plug-in folder and bridged there as a
user bridges it, with the back end's own `wrap`; then kelvarine_outside_vst2_table drives each
plug-in directly and through its bridge side by side and prints one line per check.

    outside_vst2_table.py [--share K/N] <build dir> <kelvarine_outside_vst2_table>
                          <kelvarine_cli.py> [plug-in folder...]

--share K/N runs the K-th of N shares of the plug-ins (every N-th one from the K-th on), so
that ctest runs the table as N tests side by side; the first share names the skipped files.

A plug-in that a collection installs in several channel layouts (lsp-plugins-vst: "-mono",
"-stereo", "-lr", "-ms", "-x16" ...) is run in one of them, its stereo one where it has it: the
other layouts share its code, and each run costs three sanitized host processes (the scan of
`wrap`, the bridge, the fresh bridge the chunk goes into), which is what the time of the table
is made of. Every other layout is named as skipped; KELVARINE_VST2_TABLE_ALL=1 runs them all.

The back end runs in this process (its `wrap` command for one plug-in after the other, as the
command line runs it), so that each bridge costs the host's scan and not a new interpreter. A
file that is no plug-in (a plug-in collection's shared library) is named as skipped; a plug-in
that `wrap` refuses is a failed check. Exits with the program's status."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

FOLDERS = ["/usr/lib/vst", "/usr/lib/lxvst"]
# Shared libraries that plug-in collections install beside their plug-ins.
LIBRARY_PREFIXES = ("lsp-plugins-vst2-",)
HOST_APP = "KelvarineHost.app"
TEMPLATE = "KelvarineVst2Wrapper.vst"


# The channel-layout suffixes of a plug-in collection's variants of one plug-in.
LAYOUT = re.compile(r"(-(x\d+|mono|stereo|lr|ms|do))+$")


def layout_choice(names):
    """{name: the name of the variant run instead} for every variant of a plug-in that is not
    run: one variant per plug-in runs, the stereo one where there is one."""
    families = {}
    for name in names:
        families.setdefault(LAYOUT.sub("", name), []).append(name)
    skipped = {}
    for family in families.values():
        chosen = next((n for n in family if n.endswith("-stereo")), family[0])
        skipped.update((n, chosen) for n in family if n != chosen)
    return skipped


def plugin_files(folders):
    """(name, path) of every .so under the folders, sorted by name."""
    found = {}
    for folder in folders:
        for top, dirs, files in os.walk(folder):
            dirs.sort()
            for f in sorted(files):
                if f.endswith(".so"):
                    found.setdefault(f, os.path.join(top, f))
    return sorted(found.items())


def parse_share(text):
    """(K, N) of "K/N" with 1 <= K <= N, or None."""
    match = re.fullmatch(r"(\d+)/(\d+)", text)
    if not match:
        return None
    k, n = int(match.group(1)), int(match.group(2))
    return (k, n) if 1 <= k <= n else None


def main():
    args = sys.argv[1:]
    share = (1, 1)
    if args[:1] == ["--share"]:
        share = parse_share(args[1]) if len(args) > 1 else None
        args = args[2:]
    if len(args) < 3 or share is None:
        print(__doc__, file=sys.stderr)
        return 2
    build, program, cli = args[0], args[1], args[2]
    folders = args[3:] or FOLDERS
    files = plugin_files([f for f in folders if os.path.isdir(f)])
    if not files:
        print("SKIPPED: no VST 2 plug-ins installed (scripts/setup.sh --test installs them)")
        print("0 passed, 0 failed")
        return 0

    work = tempfile.mkdtemp(prefix="kl vst2 table ")
    try:
        root = os.path.join(work, "root")
        home = os.path.join(root, "home")
        runtime = os.path.join(work, "Runtime")
        plugins = os.path.join(root, "Library", "Audio", "Plug-Ins", "VST")
        support = os.path.join(home, "Library", "Application Support", "Kelvarine")
        for folder in (plugins, support, runtime):
            os.makedirs(folder)
        bundles = os.path.join(build, "bundles")
        shutil.copytree(os.path.join(bundles, HOST_APP), os.path.join(runtime, HOST_APP),
                        symlinks=True)
        shutil.copytree(os.path.join(bundles, TEMPLATE), os.path.join(runtime, TEMPLATE),
                        symlinks=True)
        # The host as the user has it installed: the bridges name it.
        shutil.copytree(os.path.join(bundles, HOST_APP), os.path.join(support, HOST_APP),
                        symlinks=True)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("KELVARINE_") or k == "KELVARINE_VST2_TABLE_ALL"}
        env.update(KELVARINE_ROOT=root, HOME=home, KELVARINE_RUNTIME_DIR=runtime,
                   PYTHONDONTWRITEBYTECODE="1")
        # The real plug-ins keep allocations of their own until their process ends.
        env["ASAN_OPTIONS"] = ":".join(
            x for x in (os.environ.get("ASAN_OPTIONS", ""), "detect_leaks=0") if x)
        # The back end and the hosts it starts see the tree's places.
        os.environ.clear()
        os.environ.update(env)
        sys.dont_write_bytecode = True
        sys.path.insert(0, os.path.dirname(os.path.abspath(cli)))
        from kelvarine_backend.errors import CliError
        from kelvarine_backend.places import Places
        from kelvarine_backend.wrap import cmd_wrap
        places = Places(os.environ)

        every_layout = env.get("KELVARINE_VST2_TABLE_ALL") == "1"
        other_layout = {} if every_layout else layout_choice(
            [n[:-3] for n, _ in files if not n.startswith(LIBRARY_PREFIXES)])
        runs = []
        for name, path in files:
            if name.startswith(LIBRARY_PREFIXES):
                why = "a plug-in collection's shared library, not a plug-in"
            elif name[:-3] in other_layout:
                why = "another channel layout of %s" % other_layout[name[:-3]]
            else:
                runs.append((name, path))
                continue
            if share[0] == 1:
                print("skipped: %s: %s" % (path, why))
        runs = runs[share[0] - 1::share[1]]
        if share[1] > 1:
            print("share %d of %d: %d plug-ins" % (share[0], share[1], len(runs)))
        lines = []
        started = time.monotonic()
        for name, path in runs:
            copy = os.path.join(plugins, name)
            shutil.copyfile(path, copy)
            label = name[:-3]
            try:
                answer = cmd_wrap(places, copy, False)
                lines.append("\t".join([label, copy, answer["wrapperPath"]]))
            except (CliError, OSError) as e:
                why = " ".join(str(e).split()) or "no answer"
                lines.append("\t".join([label, copy, "", why]))
        print("bridged %d plug-ins with wrap in %.1f s" % (len(lines), time.monotonic() - started),
              flush=True)
        listing = os.path.join(work, "plugins.txt")
        with open(listing, "w") as f:
            f.write("\n".join(lines) + "\n")
        started = time.monotonic()
        status = subprocess.run([program, listing], stdin=subprocess.DEVNULL, env=env).returncode
        print("compared in %.1f s" % (time.monotonic() - started), flush=True)
        return status
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
