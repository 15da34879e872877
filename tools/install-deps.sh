#!/usr/bin/env bash
# Installs the Debian packages that building and testing QV7R need, when they are missing.
# Idempotent and quiet when everything is already there.
#   tools/install-deps.sh           build and test packages
#   tools/install-deps.sh --tools   also the Python packages of the asset and training scripts
set -euo pipefail

packages=(
    build-essential cmake ccache pkg-config
    juce-modules-source lv2-dev nlohmann-json3-dev
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev libxinerama-dev
    libxrandr-dev libxcursor-dev libxcomposite-dev libgl-dev libcurl4-gnutls-dev
    libflac-dev libvorbis-dev libgtk-3-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    lilv-utils liblilv-dev xvfb xauth x11-apps imagemagick sox dpkg-dev lintian
    sordi audacity ardour
    clang-14 libclang-rt-14-dev llvm-14
    python3-numpy python3-scipy hydrogen-drumkits fluid-soundfont-gm fluidsynth
    g++-aarch64-linux-gnu qemu-user
)

if [[ "${1:-}" == "--tools" ]]; then
    packages+=(python3-torch python3-cairo python3-pil python3-fonttools
               python3-matplotlib espeak-ng fonts-roboto-unhinted libopenblas0-serial)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
