#!/bin/sh
# Packs what the build made into the Debian package, installs it into this machine as a user would,
# checks what a user and their DAW will look for, then removes it and checks that nothing of it is left.
# It builds nothing: other tests run the same build's programs meanwhile.
#   package-check.sh LV2_URI BUILD OUT
# Needs root (it installs into /usr); exits 77 (skipped) otherwise.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
uri=$1
build=$2
out=$3

if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: installing the package needs root"
    exit 77
fi

failures=0
check() {
    what=$1
    shift
    if out=$("$@" 2>&1); then
        echo "ok: $what"
    else
        echo "FAILED: $what"
        echo "$out" | sed 's/^/    /' | head -20
        failures=$((failures + 1))
    fi
}

rm -rf "$out"
packed=$(bash "$root/scripts/package.sh" --built "$build" "$out") || { echo "FAILED: scripts/package.sh --built"; exit 1; }
deb=$(echo "$packed" | tail -n 1)
check "the package is named zi-dovuzovodi_<version>_<arch>.deb" sh -c "basename '$deb' | grep -Eq '^zi-dovuzovodi_[0-9.]+_$(dpkg --print-architecture)\.deb$'"
# lintian reads the package while it is installed and checked: the two take turns on the cores.
lintianLog=$(mktemp)
lintian --fail-on error "$deb" > "$lintianLog" 2>&1 &
lintianJob=$!
check "dependencies come from the binaries" sh -c "dpkg-deb -f '$deb' Depends | grep -q 'libc6'"

dpkg -i "$deb" > /dev/null || { echo "FAILED: dpkg -i $deb"; exit 1; }
installed=$(mktemp)
trap 'rm -f "$installed"' EXIT
dpkg -L zi-dovuzovodi | while IFS= read -r f; do [ -f "$f" ] && echo "$f"; done > "$installed"

check "lv2ls lists the plug-in from /usr/lib/lv2" sh -c "LV2_PATH=/usr/lib/lv2 lv2ls | grep -qx '$uri'"
check "the VST3 bundle is in /usr/lib/vst3" test -f "/usr/lib/vst3/ZI Dovuzovodi.vst3/Contents/x86_64-linux/ZI Dovuzovodi.so"
check "the VST3 factory presets are in /usr/share/vst3/presets, as built" sh -c "ls '$build/presets/VST3' | grep -q '\.vstpreset$' && \
    diff -r '$build/presets/VST3' '/usr/share/vst3/presets/Quorvel Audio/ZI Dovuzovodi'"
check "lv2info lists every factory preset from /usr/lib/lv2" sh -c "listed=\$(LV2_PATH=/usr/lib/lv2 lv2info '$uri') && \
    '$build/tools/build/zi-presets' list | cut -f 1 | while IFS= read -r name; do \
    printf '%s\n' \"\$listed\" | grep -qx \"[[:space:]]*\$name\" || { echo \"not listed: \$name\"; exit 1; }; done"
check "/usr/bin/zi-render --help runs" sh -c "/usr/bin/zi-render --help | grep -q '^usage: zi-render'"
check "the Standalone is /usr/bin/zi-dovuzovodi" test -x /usr/bin/zi-dovuzovodi
check "man -w finds zi-render(1)" man -w zi-render
check "man -w finds zi-dovuzovodi(1)" man -w zi-dovuzovodi
check "desktop-file-validate accepts the entry" desktop-file-validate /usr/share/applications/zi-dovuzovodi.desktop
check "the icon is in the hicolor theme" test -f /usr/share/icons/hicolor/256x256/apps/zi-dovuzovodi.png
check "the copyright file is machine-readable" sh -c "head -n 1 /usr/share/doc/zi-dovuzovodi/copyright | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/'"

dpkg -r zi-dovuzovodi > /dev/null || { echo "FAILED: dpkg -r zi-dovuzovodi"; exit 1; }
left=$(while IFS= read -r f; do [ -e "$f" ] && echo "$f"; done < "$installed")
check "nothing of the package is left after removal" test -z "$left"
[ -z "$left" ] || echo "$left" | sed 's/^/    left: /'

if wait "$lintianJob"; then
    echo "ok: lintian reports no errors"
else
    echo "FAILED: lintian reports no errors"
    sed 's/^/    /' "$lintianLog" | head -20
    failures=$((failures + 1))
fi
rm -f "$lintianLog"

[ "$failures" -eq 0 ]
