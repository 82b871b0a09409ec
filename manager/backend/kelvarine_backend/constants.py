"""Fixed names and bounds: the Runtime folder's bundles, what we install and the limits every
reading of outside input keeps to."""

HOST_APP = "KelvarineHost.app"
HOST_EXECUTABLE = "Contents/MacOS/KelvarineHost"
TEMPLATES = {
    "vst3": "KelvarineVst3Wrapper.vst3",
    "vst2": "KelvarineVst2Wrapper.vst",
    "au": "KelvarineAUWrapper.component",
}
RACK_VST2_TEMPLATE = "KelvarineRackVst2.vst"
RACK_AU_TEMPLATE = "KelvarineRackAU.component"
RACK_VST2_NAMES = ("Kelvarine.vst", "Kelvarine FX.vst")
RACK_AU_NAME = "Kelvarine.component"
MANIFEST = "Contents/Resources/bridge_manifest.json"
AU_WRAPPER_FACTORY = "BridgeAUFactory"
WRAPPER_SUFFIX = " (KLX)"
FORMAT_EXTENSIONS = {"vst2": "vst", "vst3": "vst3", "au": "component"}
VAULT_SUBFOLDERS = {"vst2": "VST2", "au": "AU", "vst3": "VST3"}
# The plug-in formats, in the order folders are walked and reported.
PLUGIN_FORMATS = ("vst2", "au", "vst3")
# The values of --format (scan, add-dir, remove-dir).
FORMAT_CHOICES = ("all",) + PLUGIN_FORMATS

MAX_PLIST_BYTES = 4 << 20
MAX_JSON_BYTES = 4 << 20
MAX_REPORT_BYTES = 16 << 20
HEADER_BYTES = 4096
MAX_WALK_DEPTH = 24
MAX_WALK_ENTRIES = 200000
# The racks read at most 256 custom folders from a config.json of at most 1 MiB: the back end
# never writes one they would cut short.
MAX_CUSTOM_DIRS = 256
MAX_CONFIG_WRITE_BYTES = 1 << 20
MAX_COMPONENTS = 256
MAX_CLASSES = 1024
LOCK_WAIT_SECONDS = 60.0
DEFAULT_SCAN_TIMEOUT = 120.0

# The mark of our own temporary names: ".klx-" and a token (see paths.py for their forms).
TEMP_MARK = ".klx-"
