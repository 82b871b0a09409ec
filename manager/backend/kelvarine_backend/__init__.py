"""The manager's back end behind kelvarine_cli.py, one module a concern:

    cli             the command line: arguments, answers, one-line failures
    inventory       the scan report
    discovery       the folder walk for plug-ins, wrappers and Vault entries
    wrap            bridging a plug-in (wrapper_bundle builds the bundle, manifests its
                    manifest, host_scan reads the plug-in's identity through KelvarineHost)
    unwrap          restoring bridged plug-ins from the Vault
    vault_records   the home of every Vault entry, written before its original moves
    homes           the checks of a home before an original goes back to it
    recovery        the operation lock, and what a killed run left, settled under it
    journal         the temporary names an operation makes, written down before they are
    installation    KelvarineHost and the racks
    custom_dirs     add-dir and remove-dir (config reads and changes config.json)
    places          the standard folders, the Runtime folder, the test root
    bundles         Info.plist, executables and manifests of bundles on disk
    executables     the Intel rule on executable headers
    audio_units     Audio Unit component descriptions and four-character codes
    moves           moving, installing and removing bundles without writing over anything
    changes         the door of every file change (and its test hook)
    locks           the config and operation locks
    interruption    where a termination signal may stop an operation
    files           bounded reading, strict JSON and whole writing of files
    paths           text and path hygiene
    errors          failures and the interruption
    constants       fixed names and bounds
"""
