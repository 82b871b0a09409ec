"""The command line the manager runs: arguments, the answer on standard output, and every
failure ended in one line on standard error (with --json also as {"ok": false, ...})."""

import json
import os
import sys

from . import interruption
from .constants import FORMAT_CHOICES, PLUGIN_FORMATS
from .custom_dirs import cmd_add_dir, cmd_remove_dir
from .errors import CliError, Interrupted, copy_failure_text, one_line
from .installation import cmd_install_host, cmd_install_rack, cmd_uninstall_rack
from .inventory import build_inventory
from .paths import clean_text, is_clean_path
from .places import Places
from .unwrap import cmd_unwrap
from .wrap import cmd_wrap

USAGE = (
    "usage: kelvarine_cli.py scan --format all --json | install-host | "
    "wrap PATH --json [--move-to-vault] | unwrap [--path PATH] --json | install-rack --json | "
    "uninstall-rack --json | add-dir PATH --format F --json | remove-dir PATH --format F --json"
)


class Arguments:
    def __init__(self, argv):
        self.command = None
        self.positional = []
        self.json = False
        self.move_to_vault = False
        self.format = None
        self.path = None
        i = 0
        while i < len(argv):
            arg = argv[i]
            if arg in ("--format", "--path"):
                if i + 1 >= len(argv):
                    raise CliError(arg + " needs a value; " + USAGE, 2)
                setattr(self, arg[2:], argv[i + 1])
                i += 2
                continue
            if arg == "--json":
                self.json = True
            elif arg == "--move-to-vault":
                self.move_to_vault = True
            elif arg.startswith("--") and len(arg) > 2:
                raise CliError("unknown option " + arg + "; " + USAGE, 2)
            elif self.command is None:
                self.command = arg
            else:
                self.positional.append(arg)
            i += 1
        if self.command is None:
            raise CliError("no command; " + USAGE, 2)
        for path in self.positional + ([self.path] if self.path is not None else []):
            if not is_clean_path(path):
                raise CliError(
                    "the path " + clean_text(path) + " is not valid UTF-8 text; Kelvarine works "
                    "only with such paths (rename the file or folder)"
                )

    def expect(self, positional=0, allowed=()):
        if len(self.positional) != positional:
            raise CliError("wrong arguments for " + self.command + "; " + USAGE, 2)
        for option in ("format", "path", "move_to_vault"):
            if getattr(self, option) not in (None, False) and option not in allowed:
                raise CliError(
                    "--" + option.replace("_", "-") + " does not apply to " + self.command, 2
                )


def emit(data):
    sys.stdout.buffer.write(data.encode("utf-8", "replace"))
    sys.stdout.buffer.flush()


def human_scan(report):
    lines = []
    for item in report["plugins"]:
        lines.append(
            "%-9s %-4s %s (%s) %s" % (
                item["status"], item["format"], item["name"], item["vendor"] or "-",
                item["originalPath"],
            )
        )
    lines.append(
        "%d plug-ins, %d in the Vault; host %s"
        % (
            len(report["plugins"]), report["vaultCount"],
            "installed" if report["rackStatus"]["hostAppInstalled"] else "not installed",
        )
    )
    return "\n".join(lines) + "\n"


def unreadable_lines(report):
    """One line for each folder the scan could not read (the report carries them too)."""
    lines = []
    for folder in report["unreadableFolders"]:
        text = "folder skipped, it cannot be read: %s (%s)" % (folder["path"], folder["reason"])
        lines.append(one_line(text))
    more = report["unreadableFolderCount"] - len(report["unreadableFolders"])
    if more > 0:
        lines.append("%d more folders cannot be read" % more)
    return lines


def run(argv, environ):
    args = Arguments(argv)
    command = args.command
    if command == "scan":
        args.expect(0, ("format",))
        wanted = (args.format or "all").lower()
        if wanted not in FORMAT_CHOICES:
            raise CliError("unknown scan format " + args.format + " (all, vst2, au or vst3)", 2)
        places = Places(environ)
        formats = PLUGIN_FORMATS if wanted == "all" else (wanted,)
        with interruption.interruptible():  # the scan changes nothing
            report, config_error = build_inventory(places, formats)
        if report["configProblem"]:
            sys.stderr.write(one_line(report["configProblem"]) + "\n")
        for line in unreadable_lines(report):
            sys.stderr.write(line + "\n")
        if args.json:
            emit(json.dumps(report, ensure_ascii=False, indent=2) + "\n")
        else:
            emit(human_scan(report))
        return 0
    places = Places(environ)
    if command == "install-host":
        args.expect()
        result = cmd_install_host(places)
        text = "KelvarineHost installed at " + result["hostAppPath"]
    elif command == "wrap":
        args.expect(1, ("move_to_vault",))
        result = cmd_wrap(places, args.positional[0], args.move_to_vault)
        text = "Bridged %s into %s" % (result["originalPath"], result["wrapperPath"])
    elif command == "unwrap":
        args.expect(0, ("path",))
        result = cmd_unwrap(places, args.path)
        text = "Restored %d plug-in(s)" % len(result["restored"])
    elif command == "install-rack":
        args.expect()
        result = cmd_install_rack(places)
        text = "Installed the Kelvarine racks and KelvarineHost"
    elif command == "uninstall-rack":
        args.expect()
        result = cmd_uninstall_rack(places)
        text = "Removed %d rack bundle(s)" % len(result["removed"])
    elif command in ("add-dir", "remove-dir"):
        args.expect(1, ("format",))
        action = cmd_add_dir if command == "add-dir" else cmd_remove_dir
        result = action(places, args.positional[0], args.format)
        text = "%d custom folder(s)" % len(result["customDirs"])
    else:
        raise CliError("unknown command " + command + "; " + USAGE, 2)
    emit(json.dumps(result, ensure_ascii=False) + "\n" if args.json else text + "\n")
    return 0


def main():
    interruption.install()
    json_wanted = "--json" in sys.argv[1:]
    try:
        return run(sys.argv[1:], os.environ)
    except CliError as e:
        message, status = one_line(e), e.status
    except Interrupted as e:
        message, status = one_line(e.message or "interrupted; the operation was rolled back"), 130
    except OSError as e:
        message, status = "file error: " + copy_failure_text(e), 1
    except UnicodeError as e:
        message, status = one_line("text that is not valid UTF-8: %s" % clean_text(str(e))), 1
    except Exception as e:  # a fault of ours still ends in one line, never a traceback
        message, status = one_line("internal error: %s: %s" % (type(e).__name__, e)), 1
    try:
        if json_wanted:
            emit(json.dumps({"ok": False, "error": message}, ensure_ascii=False) + "\n")
    except OSError:
        pass
    try:
        sys.stderr.write(message + "\n")
        sys.stderr.flush()
    except OSError:
        pass
    return status
