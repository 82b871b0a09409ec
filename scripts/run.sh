#!/usr/bin/env bash
# Sets up, builds what the manager and the host need (release: KelvarineManager.app with its
# back end and Runtime folder, which holds KelvarineHost.app and the wrapper and rack
# templates; no tests, fixtures or benchmarks, which scripts/test.sh builds) and starts
# KelvarineManager. Without a display the manager says so, runs its first scan through the
# back end and prints the inventory. With arguments, runs KelvarineHost with them instead
# (for example --scan-vst2 PLUG-IN).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target KelvarineManager KelvarineHost
if (($# == 0)); then
    exec "$build/bundles/KelvarineManager.app/Contents/MacOS/KelvarineManager"
fi
exec "$build/bundles/KelvarineHost.app/Contents/MacOS/KelvarineHost" "$@"
