#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package of a cross-built tree (one this machine cannot install
# and run), checked as far as that goes, the way package_check.sh checks the
# native one: control fields, dependencies from dpkg-shlibdeps, changelog,
# lintian, every binary built for the target, apt resolving its dependencies
# in the target's archive, and the same files as the native package (the
# VST3's architecture folder apart).
# Usage: package_check_foreign.sh <cross build dir> <native release build dir> <Debian architecture>
set -uo pipefail
source "$(dirname "$0")/../support/checks.sh"
source "$(dirname "$0")/control_fields.sh"
cross=$(cd "$1" && pwd)
native=$(cd "$2" && pwd)
arch=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
package=morvane-analog-flanger
version=$(head -n 1 "$root/VERSION")
native_arch=$(dpkg --print-architecture)
deb="$cross/${package}_${version}_${arch}.deb"
native_deb="$native/${package}_${version}_${native_arch}.deb"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

if [[ ! -f "$deb" ]]; then
    echo "package checks: no $deb; build it first (tools/build-arm64.sh)" >&2
    exit 1
fi
# The native package for the file list: package_check.sh leaves it in the
# release tree; otherwise made here (CPack only, nothing installed).
if [[ ! -f "$native_deb" ]]; then
    (cd "$native" && cpack -G DEB >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log"; exit 1; }
fi
printf 'package: %s, %s KiB\n' "$(basename "$deb")" "$(($(stat -c %s "$deb") / 1024))"

check_control_fields "$deb" "$package" "$version"
check "control: Architecture $arch" test "$(dpkg-deb -f "$deb" Architecture)" = "$arch"
echo "(the $native_arch package's: $(dpkg-deb -f "$native_deb" Depends))"
check "changelog's latest entry is version $version" \
    bash -c 'dpkg-deb --fsys-tarfile "$1" | tar -xO "./usr/share/doc/'"$package"'/changelog.gz" | zcat | head -n 1 | grep -qF "('"$version"')"' _ "$deb"

lintian --tag-display-limit 0 --allow-root "$deb" >"$tmp/lintian.log" 2>&1
if [[ -s "$tmp/lintian.log" ]]; then sed 's/^/lintian: /' "$tmp/lintian.log"; else echo "lintian: no errors, no warnings"; fi
check "lintian reports no errors" bash -c '! grep -q "^E: " "$1"' _ "$tmp/lintian.log"

# Every binary in the package is built for the target.
mkdir "$tmp/root"
dpkg-deb -x "$deb" "$tmp/root"
machine=$(case "$arch" in arm64) echo AArch64 ;; amd64) echo X86-64 ;; *) echo "$arch" ;; esac)
check "every binary is an ELF file for $machine, stripped" bash -c '
    found=0
    while IFS= read -r -d "" f; do
        head -c 4 "$f" | grep -q "ELF" || continue
        found=$((found + 1))
        readelf -h "$f" | grep -q "Machine:.*$2" || { echo "not $2: $f"; exit 1; }
        ! readelf -S "$f" | grep -q "\.symtab" || { echo "not stripped: $f"; exit 1; }
    done < <(find "$1" -type f -print0)
    ((found == 4)) || { echo "$found binaries, expected 4 (LV2, VST3, Standalone, morvane-render)"; exit 1; }' _ "$tmp/root" "$machine"

# apt finds every dependency in the target's archive (a dry run: nothing is installed).
check "apt resolves its dependencies for $arch (dry run)" \
    bash -c 'apt-get -s -o Debug::NoLocking=1 install --no-install-recommends "$1" >"$2/apt.log" 2>&1 || { tail -n 20 "$2/apt.log"; false; }' _ "$deb" "$tmp"

# The same files as the native package; only the VST3's folder is named after the architecture.
vst3_native=$(dpkg-deb -c "$native_deb" | grep -o 'Contents/[^/]*-linux/' | head -n 1)
vst3_cross=$(dpkg-deb -c "$deb" | grep -o 'Contents/[^/]*-linux/' | head -n 1)
echo "VST3 binary folder: $vst3_cross (the $native_arch package: $vst3_native)"
# (names with spaces: keep everything after the date and time)
dpkg-deb -c "$native_deb" | sed -E 's/^(\S+)\s+\S+\s+\S+\s+\S+\s+\S+\s+/\1 /' | sed "s|$vst3_native|Contents/ARCH-linux/|" | sort >"$tmp/native.list"
dpkg-deb -c "$deb" | sed -E 's/^(\S+)\s+\S+\s+\S+\s+\S+\s+\S+\s+/\1 /' | sed "s|$vst3_cross|Contents/ARCH-linux/|" | sort >"$tmp/cross.list"
check "the same files and permissions as the $native_arch package" diff "$tmp/native.list" "$tmp/cross.list"
# Everything but the binaries (the Turtle, manual pages, menu entry, icon,
# documents) is the same, byte for byte.
data_sums() { dpkg-deb -I "$1" md5sums | grep -v -e '\.so$' -e ' usr/bin/' | sort -k 2; }
check "the same bytes in every file but the binaries" diff <(data_sums "$native_deb") <(data_sums "$deb")
check "the VST3 binary is in Contents/aarch64-linux/" bash -c 'test "$1" != arm64 || test "$2" = Contents/aarch64-linux/' _ "$arch" "$vst3_cross"

echo "package file list ($(grep -c . "$tmp/cross.list") entries):"
dpkg-deb -c "$deb" | sed -E 's/^\S+\s+\S+\s+\S+\s+\S+\s+\S+\s+/  /'
finish_checks "package checks"
