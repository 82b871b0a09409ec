#!/usr/bin/env bash
# Sets up, builds what the manager and the host need (release: KelvarineManager.app with its
# back end and Runtime folder, which holds KelvarineHost.app and the wrapper and rack
# templates; no tests, fixtures or benchmarks, which scripts/test.sh builds) and starts
# KelvarineManager. Without a display the manager says so, runs its first scan through the
# back end and prints the inventory. With arguments, runs KelvarineHost with them instead
# (for example --scan-vst2 PLUG-IN). Standard output is the program's own (the host's JSON,
# the manager's table): the set-up and the build report on standard error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd -P)
bash "$root/scripts/setup.sh" >&2
build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target KelvarineManager KelvarineHost >&2
if (($# == 0)); then
    exec "$build/bundles/KelvarineManager.app/Contents/MacOS/KelvarineManager"
fi

# A fixture plug-in of this build asked for before the fixtures of its format are built (this
# script does not build them): say so, and how.
if (($# >= 2)); then
    case "$1" in
    --scan-vst3) format=vst3 built="KLGainFx.vst3/Contents/x86_64-linux/KLGainFx.so" ;;
    --scan-vst2) format=vst2 built="KLGainVst2.vst/Contents/MacOS/KLGainVst2" ;;
    --scan-au) format=au built="KLAUFixtureEffect.component/Contents/MacOS/KLAUFixtureEffect" ;;
    *) format="" ;;
    esac
    plugin=$(realpath -m -- "$2")
    if [[ -n "$format" && "$plugin" == "$build/fixtures/"* && ! -e "$build/fixtures/$built" ]]; then
        echo "run.sh: $2 is a fixture plug-in of the tests, not built yet; build them with" \
            "cmake --build ${build#"$PWD/"} --target kelvarine_${format}_fixtures" >&2
        exit 1
    fi
fi
exec "$build/bundles/KelvarineHost.app/Contents/MacOS/KelvarineHost" "$@"
