#!/usr/bin/env bash
# Cross-builds QV7R for 64-bit Windows with MinGW-w64 into build-windows/ (the VST3, the Standalone
# and qv7r-render) and packs build-windows/qv7r-<version>-windows-x64.zip.
# Debian packages zlib for MinGW but not libpng or libjpeg, which Debian's JUCE takes from the
# system: they are built once, statically, from Debian's own sources into build-windows/image-libs/.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh --windows

# JUCE stamps its compilation date (__DATE__, __TIME__) into the programs; GCC takes it from here
# instead, so that the same sources give the same files, and the zip's entries carry the same date.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || echo 1704067200)
export SOURCE_DATE_EPOCH

build=build-windows
toolchain="$PWD/windows/toolchain.cmake"
image_libs="$PWD/$build/image-libs"
jobs=$(( $(nproc) < 2 ? $(nproc) : 2 ))   # the build machines are shared: two jobs at most

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# Builds one of Debian's source packages with CMake into the image-library prefix.
build_image_library() {
    local package=$1 marker=$2; shift 2
    [[ -f "$image_libs/$marker" ]] && return 0

    local sources="$image_libs/src"
    mkdir -p "$sources"
    (cd "$sources" && apt-get source -qq "$package" >/dev/null 2>&1) || {
        echo "build-windows: apt-get source $package failed (tools/install-deps.sh --windows adds Debian's source archive)" >&2
        exit 1
    }
    local tree
    tree=$(find "$sources" -mindepth 1 -maxdepth 1 -type d -name "$package*" | head -n 1)
    cmake -S "$tree" -B "$image_libs/build/$package" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$image_libs" -DCMAKE_PREFIX_PATH="$image_libs" "${launcher[@]}" "$@" >/dev/null
    cmake --build "$image_libs/build/$package" --parallel "$jobs" >/dev/null
    cmake --install "$image_libs/build/$package" >/dev/null
    # Debian's JUCE reads libjpeg's internals (it defines JPEG_INTERNALS), which are not installed.
    [[ $package == libjpeg-turbo ]] && cp "$tree/jpegint.h" "$image_libs/include/"
    return 0
}

build_image_library libpng1.6 lib/libpng16.a \
    -DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF
build_image_library libjpeg-turbo include/jpegint.h \
    -DENABLE_SHARED=OFF -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$image_libs" -DQV7R_BUILD_TESTS=OFF -DQV7R_BUILD_BENCHMARKS=OFF >/dev/null
# qv7r_vst3_conformance is not shipped: tools/run-windows-tests.sh checks the VST3 with it under Wine.
cmake --build "$build" --target QV7R_VST3 QV7R_Standalone qv7r-render qv7r_vst3_conformance --parallel "$jobs"

# The zip: the VST3 bundle, the two programs (stripped), a README for Windows users and the licences
# of QV7R and of everything linked into it.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name="qv7r-$version-windows-x64"
stage="$build/package/$name"
artefacts="$build/QV7R_artefacts/Release"
rm -rf "$build/package" && mkdir -p "$stage/licences"
cp -r "$artefacts/VST3/QV7R.vst3" "$artefacts/Standalone/QV7R.exe" "$build/qv7r-render.exe" "$stage/"
find "$stage" -name '*.vst3' -type f -o -name '*.exe' | xargs x86_64-w64-mingw32-strip --strip-unneeded
sed "s/@VERSION@/$version/" windows/README.txt > "$stage/README.txt"

licences="$stage/licences"
cp packaging/copyright "$licences/QV7R.txt"
# The full texts that the copyright file names, which a Windows machine does not have at hand.
cp /usr/share/common-licenses/GPL-3 "$licences/GPL-3.txt"
cp /usr/share/common-licenses/Apache-2.0 "$licences/Apache-2.0.txt"
for font_licence in resources/fonts/LICENSE-*.txt; do
    cp "$font_licence" "$licences/font-$(basename "$font_licence" .txt | sed 's/^LICENSE-//').txt"
done
cp "$image_libs"/src/libpng1.6-*/LICENSE "$licences/libpng.txt"
cat "$image_libs"/src/libjpeg-turbo-*/{LICENSE.md,README.ijg} > "$licences/libjpeg-turbo.txt"
cp /usr/share/doc/libz-mingw-w64/copyright "$licences/zlib.txt"
cp /usr/share/doc/mingw-w64-common/copyright "$licences/mingw-w64-runtime.txt"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$licences/gcc-runtime.txt"

# Entries in a fixed order, dated by the last commit, with no owners or access times (-X).
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
rm -f "$build/$name.zip"
(cd "$build/package" && find "$name" -type f | LC_ALL=C sort | TZ=UTC zip -X -q -@ "../$name.zip")
echo "build-windows: $build/$name.zip"
