#!/usr/bin/env bash
# Builds the two Debian packages from the sources: a release build with the prefix /usr in
# a fresh build folder (build-pkg), hardened with Debian's build flags, then `cpack -G DEB`,
# which makes wanologd_<version>_<arch>.deb (the service) and wanolog_<version>_<arch>.deb
# (the tray program). With --check it then checks them (scripts/package_check.sh): their
# contents, their Depends: lines, lintian, the validators, the service installed alone
# without Qt Gui or X, then the tray program, and their removal.
# Usage: scripts/package.sh [--check]   The packages' paths are the last two lines printed.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
check=0
case ${1:-} in
--check) check=1 ;;
"") ;;
*) echo "usage: scripts/package.sh [--check]" >&2; exit 2 ;;
esac

"$root/scripts/deps.sh" package
build=${WANOLOG_PKG_BUILD:-$root/build-pkg}
rm -rf "$build"

# The same sources give the same package: file dates and the changelog's date are those
# of the last commit.
if [[ -z ${SOURCE_DATE_EPOCH:-} ]] && git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
    export SOURCE_DATE_EPOCH
fi
# Debian's hardening flags, all of them (stack protector, fortified functions, read-only
# relocations bound at start).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CXXFLAGS LDFLAGS

echo "package: release build in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWANOLOG_TESTS=OFF \
      -DCMAKE_INSTALL_PREFIX=/usr >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log" >&2; exit 1; }
mv "$build.configure.log" "$build/configure.log"
cmake --build "$build" --parallel
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; exit 1; }

version=$(sed -n 's/^project(wanolog VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
arch=$(dpkg --print-architecture)
debs=("$build/wanologd_${version}_$arch.deb" "$build/wanolog_${version}_$arch.deb")
for deb in "${debs[@]}"; do
    [[ -f $deb ]] || { echo "package: cpack made no $deb" >&2; ls "$build" >&2; exit 1; }
done
if ((check)); then
    "$root/scripts/package_check.sh" "${debs[@]}"
fi
printf '%s\n' "${debs[@]}"
