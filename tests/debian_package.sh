#!/usr/bin/env bash
# The Debian package: CPack builds qv7r_<version>_amd64.deb, which unpacks into the system layout;
# the LV2 bundle loads from there in a real host, the renderer runs from there, and lintian finds
# no errors.
set -euo pipefail

build_dir="$(cd "$1" && pwd)"
uri="https://marrowtone.audio/plugins/qv7r"

fail() { echo "FAIL: $*" >&2; exit 1; }

for tool in cpack dpkg-deb dpkg-shlibdeps lintian lv2info; do
    command -v "$tool" >/dev/null || fail "$tool is missing: run tools/install-deps.sh"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build_dir/CPackConfig.cmake")
[ -n "$version" ] || fail "no package version in $build_dir/CPackConfig.cmake"

(cd "$build_dir" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb="$work/out/qv7r_${version}_amd64.deb"
[ -f "$deb" ] || fail "cpack made no $(basename "$deb"): $(ls "$work/out")"

# Dependencies come from dpkg-shlibdeps, so they name the libraries the binaries really link.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libfreetype6; do
    grep -q "$library (>=" <<<"$depends" || fail "Depends lacks $library: $depends"
done
[ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || fail "not an amd64 package"

root="$work/root"
dpkg-deb -x "$deb" "$root"

expected_files=(
    usr/lib/lv2/QV7R.lv2/manifest.ttl
    usr/lib/lv2/QV7R.lv2/dsp.ttl
    usr/lib/lv2/QV7R.lv2/libQV7R.so
    usr/lib/vst3/QV7R.vst3/Contents/x86_64-linux/QV7R.so
    usr/bin/qv7r-render
    usr/share/applications/qv7r.desktop
    usr/share/icons/hicolor/256x256/apps/qv7r.png
    usr/share/man/man1/qv7r-render.1.gz
    usr/share/doc/qv7r/copyright
    usr/share/doc/qv7r/changelog.gz
)
for file in "${expected_files[@]}"; do
    [ -f "$root/$file" ] || fail "the package lacks /$file"
done

standalone=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/qv7r.desktop")
[ -x "$root/usr/bin/$standalone" ] || fail "the desktop entry starts $standalone, which is not in /usr/bin"
unexpected=$(cd "$root" && find . -type f | grep -v -e '^./usr/lib/lv2/' -e '^./usr/lib/vst3/' -e '^./usr/bin/' -e '^./usr/share/' || true)
[ -z "$unexpected" ] || fail "files outside the install layout: $unexpected"

info=$(LV2_PATH="$root/usr/lib/lv2" lv2info "$uri") || fail "lv2info cannot load $uri from the package"
grep -q "Name: *QV7R" <<<"$info" || fail "lv2info does not name the plug-in QV7R"
grep -q "$root/usr/lib/lv2/QV7R.lv2/" <<<"$info" || fail "lv2info loaded a bundle from elsewhere"

help=$("$root/usr/bin/qv7r-render" --help) || fail "qv7r-render --help failed"
grep -q "usage: qv7r-render" <<<"$help" || fail "qv7r-render --help prints no usage"

lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log" >&2; fail "lintian reports errors"; }
cat "$work/lintian.log"
