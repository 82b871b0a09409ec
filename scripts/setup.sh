#!/usr/bin/env bash
# Installs what the build needs on a fresh Debian 12 machine (run as root) and unpacks, from
# Debian's juce-modules-source-data, the VST 3 SDK subset into .deps/vst3sdk and the JUCE
# module sources into .deps/juce (compiled only for the outside VST 3 host check).
#   scripts/setup.sh          build dependencies
#   scripts/setup.sh --test   also the test tools and the real VST 2 plug-ins the tests host
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(g++ cmake make pkg-config ca-certificates python3
          libgtest-dev libgmock-dev googletest libbenchmark-dev
          nlohmann-json3-dev libplist-dev
          # the racks' picker: Unicode case folding
          libicu-dev
          # the manager: Qt 6 Quick, the QML modules its views import, its fonts
          qt6-base-dev qt6-declarative-dev qt6-qpa-plugins
          qml6-module-qtqml qml6-module-qtqml-workerscript qml6-module-qtquick
          qml6-module-qtquick-controls qml6-module-qtquick-layouts
          qml6-module-qtquick-templates qml6-module-qtquick-window
          qml6-module-qtquick-dialogs qml6-module-qt-labs-folderlistmodel
          fonts-dejavu-core fonts-material-design-icons-iconfont
          # emoji in plug-in names
          fonts-noto-color-emoji
          # the outside VST 3 host check: headers the JUCE modules include
          libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev libxcursor-dev
          libfreetype-dev libpng-dev libjpeg62-turbo-dev)
if [[ "${1:-}" == "--test" ]]; then
    # the test command's tools: its build (ninja, lld), the fuzz targets (clang) and the format
    # check (clang-format)
    packages+=(ninja-build lld clang libclang-rt-14-dev clang-format
              amsynth dpf-plugins-vst lsp-plugins-vst dragonfly-reverb-vst
              qml6-module-qttest)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

sdk="$root/.deps/vst3sdk"
juce="$root/.deps/juce"
if [[ ! -f "$sdk/pluginterfaces/base/funknown.h" || ! -f "$juce/juce_core/juce_core.h" ]]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    (cd "$work" && apt-get download -qq juce-modules-source-data 2>/dev/null \
        || apt-get download juce-modules-source-data)
    dpkg-deb -x "$work"/juce-modules-source-data_*.deb "$work/x"
    modules="$work/x/usr/share/juce/modules"
    src="$modules/juce_audio_processors/format_types/VST3_SDK"
    [[ -f "$src/pluginterfaces/base/funknown.h" ]] || { echo "VST 3 SDK not found in the package" >&2; exit 1; }
    [[ -f "$modules/juce_core/juce_core.h" ]] || { echo "JUCE modules not found in the package" >&2; exit 1; }
    mkdir -p "$root/.deps"
    if [[ ! -f "$sdk/pluginterfaces/base/funknown.h" ]]; then
        rm -rf "$sdk"
        cp -r "$src" "$sdk"
        echo "VST 3 SDK unpacked into $sdk"
    fi
    if [[ ! -f "$juce/juce_core/juce_core.h" ]]; then
        rm -rf "$juce"
        cp -r "$modules" "$juce"
        echo "JUCE modules unpacked into $juce"
    fi
fi
