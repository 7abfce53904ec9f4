# SPDX-License-Identifier: GPL-3.0-or-later
# The control fields every build of the package must carry, whatever its
# architecture (with checks.sh sourced first):
#   check_control_fields <.deb> <package> <version>
# Depends must come from dpkg-shlibdeps, so it names the libraries the
# binaries link with, each with a least version.
check_control_fields() {
    local deb=$1 package=$2 version=$3
    field() { dpkg-deb -f "$deb" "$1"; }
    check "control: Package $package" test "$(field Package)" = "$package"
    check "control: Version $version (from VERSION)" test "$(field Version)" = "$version"
    check "control: Section sound" test "$(field Section)" = "sound"
    check "control: Maintainer and Homepage" bash -c 'test -n "$1" && test -n "$2"' _ "$(field Maintainer)" "$(field Homepage)"
    check "control: Depends from dpkg-shlibdeps (libc6, libstdc++6, libfreetype6)" \
        bash -c 'for d in libc6 libstdc++6 libfreetype6; do grep -q "\b$d (>= " <<<"$1" || { echo "Depends: $1"; exit 1; }; done' _ "$(field Depends)"
    echo "Depends: $(field Depends)"
}
