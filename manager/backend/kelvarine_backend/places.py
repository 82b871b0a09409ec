"""Where things are: the standard plug-in folders, our Application Support folder with the
Vault and config.json, the installed host and racks, and the Runtime folder. KELVARINE_ROOT
points all of them into a test tree."""

import os

from .constants import HOST_APP, PLUGIN_FORMATS, RACK_AU_NAME, RACK_VST2_NAMES, VAULT_SUBFOLDERS
from .errors import CliError
from .paths import normalize_path, path_inside


def script_folder():
    """The folder of kelvarine_cli.py: this package sits in it."""
    return os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Places:
    """The standard folders, pointed into a test tree when KELVARINE_ROOT is set."""

    def __init__(self, environ):
        root = environ.get("KELVARINE_ROOT", "")
        if root:
            if not os.path.isabs(root):
                raise CliError("KELVARINE_ROOT must be an absolute path: " + root)
            if not os.path.isdir(root):
                raise CliError("KELVARINE_ROOT is not a folder: " + root)
            system = normalize_path(root)
            home = os.path.join(system, "home")
        else:
            system = "/"
            home = os.path.expanduser("~")
            if not home or home == "~" or not os.path.isabs(home):
                raise CliError("cannot find the home folder (HOME is not set)")
            home = normalize_path(home)
        self.home = home
        self.system_library = os.path.join(system, "Library")
        self.user_library = os.path.join(home, "Library")
        self.app_support = os.path.join(self.user_library, "Application Support")
        self.kelvarine = os.path.join(self.app_support, "Kelvarine")
        self.config = os.path.join(self.kelvarine, "config.json")
        self.vault = os.path.join(self.kelvarine, "Vault")
        self.host_user = os.path.join(self.kelvarine, HOST_APP)
        self.host_system = os.path.join(
            self.system_library, "Application Support", "Kelvarine", HOST_APP
        )
        self._environ = environ

    def plugin_folder(self, library, fmt):
        leaf = {"vst2": "VST", "vst3": "VST3", "au": "Components"}[fmt]
        return os.path.join(library, "Audio", "Plug-Ins", leaf)

    def standard_folders(self, fmt):
        return [
            self.plugin_folder(self.system_library, fmt),
            self.plugin_folder(self.user_library, fmt),
        ]

    def vault_folder(self, fmt):
        return os.path.join(self.vault, VAULT_SUBFOLDERS[fmt])

    def vault_folders(self):
        return [self.vault_folder(f) for f in PLUGIN_FORMATS]

    def in_vault(self, path):
        return any(path_inside(path, v) for v in self.vault_folders())

    def can_reach(self, path):
        """Whether an entry can be put at path: its folder exists, or lies in a standard
        plug-in folder, whose missing folders are made. A folder elsewhere that is gone (a
        custom folder on a drive that is not mounted) is never made anew."""
        if os.path.isdir(os.path.dirname(path)):
            return True
        return any(
            path_inside(path, folder)
            for fmt in PLUGIN_FORMATS
            for folder in self.standard_folders(fmt)
        )

    def rack_places(self):
        """(key, user path, system path) of each rack bundle."""
        result = []
        for key, name, fmt in (
            ("rackVst2", RACK_VST2_NAMES[0], "vst2"),
            ("rackVst2Fx", RACK_VST2_NAMES[1], "vst2"),
            ("rackAu", RACK_AU_NAME, "au"),
        ):
            result.append(
                (
                    key,
                    os.path.join(self.plugin_folder(self.user_library, fmt), name),
                    os.path.join(self.plugin_folder(self.system_library, fmt), name),
                )
            )
        return result

    def runtime(self):
        value = self._environ.get("KELVARINE_RUNTIME_DIR", "")
        if value:
            if not os.path.isdir(value):
                raise CliError("KELVARINE_RUNTIME_DIR is not a folder: " + value)
            return normalize_path(value)
        beside = os.path.join(script_folder(), "Runtime")
        if os.path.isdir(beside):
            return beside
        raise CliError(
            "no Runtime folder: set KELVARINE_RUNTIME_DIR or run the script from the manager bundle"
        )
