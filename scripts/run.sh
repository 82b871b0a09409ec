#!/usr/bin/env bash
# Sets up, builds everything (release) and runs KelvarineHost with the given arguments.
# Without arguments it shows the host's usage text.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)"
host="$build/bundles/KelvarineHost.app/Contents/MacOS/KelvarineHost"
if (($# == 0)); then
    "$host" || true
    echo "(KelvarineHost built at $host)"
else
    exec "$host" "$@"
fi
