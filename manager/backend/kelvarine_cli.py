#!/usr/bin/env python3
"""Kelvarine's back end: the file operations the manager asks for.

Commands (the manager runs each with its own arguments and reads the exit status, one line
of standard error on failure and, for the scan, the report on standard output):

    scan --format all --json           inventory report (one JSON object)
    install-host                       KelvarineHost into the user's Application Support
    wrap PATH --json [--move-to-vault] bridge one Intel plug-in into a KLX wrapper
    unwrap --path PATH --json          restore one bridged plug-in
    unwrap --json                      restore every bridged plug-in
    install-rack --json                install Kelvarine.vst, Kelvarine FX.vst, Kelvarine.component
    uninstall-rack --json              remove them
    add-dir PATH --format F --json     add a custom plug-in folder
    remove-dir PATH --format F --json  remove one

Environment:
    KELVARINE_RUNTIME_DIR  the Runtime folder with KelvarineHost.app and the bundle templates
                           (default: "Runtime" beside this script)
    KELVARINE_ROOT         test root: /Library becomes $KELVARINE_ROOT/Library and the home
                           folder $KELVARINE_ROOT/home
    KELVARINE_SCAN_TIMEOUT seconds one KelvarineHost identity scan may take (default 120)

Plug-ins are inspected statically (Info.plist, manifests, module information, executable
headers); only "wrap" starts KelvarineHost to read a plug-in's identity. Nothing here reads
standard input. Python 3 standard library only.

This script is the entry the manager runs; the work is done by the kelvarine_backend package
beside it, which is shipped with it.
"""

import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = "kelvarine_backend"


def refuse(message):
    """Ends a run that cannot start the back end in one line, as every failure does."""
    message = " ".join(message.split())
    lines = [(sys.stderr, message)]
    if "--json" in sys.argv[1:]:
        answer = json.dumps({"ok": False, "error": message}, ensure_ascii=False)
        lines.insert(0, (sys.stdout, answer))
    for stream, line in lines:
        try:
            stream.buffer.write((line + "\n").encode("utf-8", "replace"))
            stream.flush()
        except OSError:
            pass
    return 1


def start():
    # The package is imported from this folder only, and no byte code is written into it (an
    # installed manager bundle is never changed).
    sys.dont_write_bytecode = True
    sys.path.insert(0, HERE)
    if not os.path.isfile(os.path.join(HERE, PACKAGE, "__init__.py")):
        return refuse("the back end is incomplete: no " + PACKAGE + " package in " + HERE)
    try:
        from kelvarine_backend.cli import main
    except Exception as e:  # a partial or damaged copy still ends in one line
        where = os.path.join(HERE, PACKAGE)
        return refuse(
            "the back end cannot be loaded from %s: %s: %s" % (where, type(e).__name__, e)
        )
    return main()


if __name__ == "__main__":
    sys.exit(start())
