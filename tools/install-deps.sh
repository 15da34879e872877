#!/usr/bin/env bash
# Installs the Debian packages that building and testing QV7R need, when they are missing.
# Idempotent and quiet when everything is already there.
#   tools/install-deps.sh           build and test packages
#   tools/install-deps.sh --tools   also the Python packages of the asset and training scripts
#   tools/install-deps.sh --windows also MinGW-w64, Wine and Debian's source archive (for the
#                                   Windows build's libpng and libjpeg); options combine
set -euo pipefail

packages=(
    build-essential cmake ccache pkg-config
    juce-modules-source lv2-dev nlohmann-json3-dev
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev libxinerama-dev
    libxrandr-dev libxcursor-dev libxcomposite-dev libgl-dev libcurl4-gnutls-dev
    libflac-dev libvorbis-dev libgtk-3-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    lilv-utils liblilv-dev xvfb xauth x11-apps imagemagick sox dpkg-dev lintian
    sordi audacity ardour gdb jalv jackd2 libjack-jackd2-dev
    clang-14 libclang-rt-14-dev llvm-14
    python3-numpy python3-scipy hydrogen-drumkits fluid-soundfont-gm fluidsynth
    g++-aarch64-linux-gnu qemu-user
)

windows=false
for option in "$@"; do
    case $option in
        --tools)
            packages+=(python3-torch python3-cairo python3-pil python3-fonttools
                       python3-matplotlib espeak-ng fonts-roboto-unhinted libopenblas0-serial) ;;
        --windows)
            windows=true
            packages+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 zip) ;;
        *) echo "install-deps: unknown option $option" >&2; exit 2 ;;
    esac
done

sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive

# apt-get source needs Debian's source archive beside the binary one.
source_list=/etc/apt/sources.list.d/debian-sources.sources
needs_update=false
if $windows && ! grep -rqs "^Types:.*deb-src\|^deb-src" /etc/apt/sources.list /etc/apt/sources.list.d/; then
    echo "Adding Debian's source archive: $source_list"
    printf '%s\n' "Types: deb-src" "URIs: http://deb.debian.org/debian" "Suites: bookworm bookworm-updates" \
        "Components: main" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" |
        "${sudo_cmd[@]}" tee "$source_list" >/dev/null
    needs_update=true
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [[ ${#missing[@]} -eq 0 ]]; then
    $needs_update && "${sudo_cmd[@]}" apt-get update -qq
    exit 0
fi

echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
