#!/usr/bin/env bash
# Checks a built Debian package of Wanolog (made by scripts/package.sh):
#  1. its control fields and its Depends: line (the libraries found by dpkg-shlibdeps and
#     what the program loads or opens at run time);
#  2. its files: exactly the programs, the menu entry, the icon, the manual page, the
#     AppStream metadata, the copyright file and the changelog, where Debian puts them;
#  3. lintian: no error;
#  4. the validators: desktop-file-validate, appstreamcli validate --no-net, and the manual
#     page rendered by man -l without a warning;
#  5. dpkg -i, the installed `wanolog --version`, dpkg -r, and nothing left behind.
# Needs root for step 5 (CI is root). Usage: scripts/package_check.sh path/to/wanolog_*.deb
# shellcheck disable=SC2015  # "test && ok || bad": ok never fails
set -euo pipefail
deb=$(readlink -f "${1:?usage: package_check.sh path/to/wanolog_VERSION_ARCH.deb}")
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
version=$(sed -n 's/^project(wanolog VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
arch=$(dpkg --print-architecture)
tmp=$(mktemp -d)
installed=0
cleanup() {
    # A failed check never leaves the package installed.
    if ((installed)); then dpkg -r wanolog >/dev/null 2>&1 || true; fi
    rm -rf "$tmp"
}
trap cleanup EXIT
passed=0
failed=0
ok() { passed=$((passed + 1)); echo "ok: $*"; }
bad() { failed=$((failed + 1)); echo "FAIL: $*" >&2; }

# 1. Control fields
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == wanolog ]] && ok "Package: wanolog" || bad "Package: $(field Package)"
[[ $(field Version) == "$version" ]] && ok "Version: $version" || bad "Version: $(field Version), expected $version"
[[ $(field Architecture) == "$arch" ]] && ok "Architecture: $arch" || bad "Architecture: $(field Architecture)"
[[ $(basename "$deb") == "wanolog_${version}_$arch.deb" ]] && ok "file name $(basename "$deb")" ||
    bad "file name $(basename "$deb"), expected wanolog_${version}_$arch.deb"
depends=$(field Depends)
echo "Depends: $depends"
# Package names of the Depends: line, one a line, alternatives included.
tr ',|' '\n' <<<"$depends" | sed 's/(.*)//; s/^ *//; s/ *$//' | sed '/^$/d' | sort -u >"$tmp/depends"
for need in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libcurl4 libxcb1 \
            qt6-qpa-plugins xdg-utils fonts-liberation2 fonts-dejavu-core; do
    grep -qxF "$need" "$tmp/depends" && ok "depends on $need" || bad "Depends: lacks $need"
done
# Only Qt's widget stack: no test, network or other module the program does not use.
extra=$(grep -E '^libqt6' "$tmp/depends" | grep -vxE 'libqt6(core|gui|widgets)6' || true)
[[ -z $extra ]] && ok "no other Qt module" || bad "Depends: names other Qt modules: $extra"

# 2. Files
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort >"$tmp/files"
cat >"$tmp/expected" <<EOT
./lib/systemd/system/wanologd.service
./lib/systemd/user/wanologd.service
./usr/bin/wanolog
./usr/bin/wanologd
./usr/libexec/wanolog/wanolog-fetch
./usr/share/applications/wanolog.desktop
./usr/share/doc/wanolog/changelog.gz
./usr/share/doc/wanolog/copyright
./usr/share/icons/hicolor/64x64/apps/wanolog.png
./usr/share/man/man1/wanolog.1.gz
./usr/share/metainfo/invalid.wanolog.wanolog.metainfo.xml
EOT
sort -o "$tmp/expected" "$tmp/expected"
if diff -u "$tmp/expected" "$tmp/files" >"$tmp/files.diff"; then
    ok "files: $(wc -l <"$tmp/files") in their places"
else
    bad "files differ from the expected ones:"; cat "$tmp/files.diff" >&2
fi
dpkg-deb -c "$deb" | awk '$1 ~ /^-/ && $2 != "root/root" { print }' >"$tmp/owners"
[[ ! -s $tmp/owners ]] && ok "files owned by root" || { bad "files not owned by root:"; cat "$tmp/owners" >&2; }
dpkg-deb -x "$deb" "$tmp/x"
for exe in usr/bin/wanolog usr/bin/wanologd usr/libexec/wanolog/wanolog-fetch; do
    [[ -x $tmp/x/$exe ]] && file -b "$tmp/x/$exe" | grep -q 'ELF.*stripped' && ! file -b "$tmp/x/$exe" | grep -q 'not stripped' &&
        ok "$exe: a stripped program" || bad "$exe: $(file -b "$tmp/x/$exe")"
done
grep -q '^License: MIT' "$tmp/x/usr/share/doc/wanolog/copyright" &&
    grep -q '^License: CC0-1.0' "$tmp/x/usr/share/doc/wanolog/copyright" &&
    ok "copyright names MIT and CC0-1.0" || bad "copyright does not name both licences"
zcat "$tmp/x/usr/share/doc/wanolog/changelog.gz" | head -n1 | grep -qF "wanolog ($version)" &&
    ok "changelog of $version" || bad "changelog: $(zcat "$tmp/x/usr/share/doc/wanolog/changelog.gz" | head -n1)"

# 3. lintian (as root it needs --allow-root); warnings are shown, errors fail.
if lintian --allow-root --fail-on error --display-info "$deb" >"$tmp/lintian" 2>&1; then
    ok "lintian: no error ($(grep -c '^W:' "$tmp/lintian" || true) warnings)"
else
    bad "lintian:"
fi
sed 's/^/  lintian: /' "$tmp/lintian"

# 4. The validators, on the files as the package holds them
if desktop-file-validate "$tmp/x/usr/share/applications/wanolog.desktop" >"$tmp/dfv" 2>&1 && [[ ! -s $tmp/dfv ]]; then
    ok "desktop-file-validate: clean"
else
    bad "desktop-file-validate:"; cat "$tmp/dfv" >&2
fi
if appstreamcli validate --no-net "$tmp/x/usr/share/metainfo/invalid.wanolog.wanolog.metainfo.xml" >"$tmp/as" 2>&1 &&
    appstreamcli validate-tree --no-net "$tmp/x" >>"$tmp/as" 2>&1; then
    ok "appstreamcli validate --no-net: valid"
else
    bad "appstreamcli:"
fi
sed 's/^/  appstream: /' "$tmp/as"
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$tmp/x/usr/share/man/man1/wanolog.1.gz" \
    >"$tmp/man.txt" 2>"$tmp/man.err" || true
zcat "$tmp/x/usr/share/man/man1/wanolog.1.gz" | groff -man -ww -z -Tutf8 2>>"$tmp/man.err" || true
if [[ ! -s $tmp/man.err ]] && grep -q '^NAME' "$tmp/man.txt" && grep -q -- '--version' "$tmp/man.txt"; then
    ok "man -l: rendered without a warning"
else
    bad "man -l:"; cat "$tmp/man.err" >&2
fi

# 5. Install, run, remove
if dpkg-query -W -f='${Status}' wanolog 2>/dev/null | grep -q 'ok installed'; then
    bad "a wanolog package is installed already; not touching it"
else
    if dpkg -i "$deb" >"$tmp/dpkg-i" 2>&1; then
        installed=1
        ok "dpkg -i"
    else
        bad "dpkg -i:"; cat "$tmp/dpkg-i" >&2
    fi
    if ((installed)); then
        out=$(env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/wanolog --version 2>&1) &&
            [[ $out == "wanolog $version" ]] && ok "installed wanolog --version: $out" ||
            bad "installed wanolog --version said: $out"
        out=$(/usr/bin/wanologd --version 2>&1) && [[ $out == "wanologd $version" ]] &&
            ok "installed wanologd --version: $out" || bad "installed wanologd --version said: $out"
        # The service's units as installed: systemd reads them without a complaint, neither is
        # enabled, and the system unit's sandbox is what its exposure level says.
        for unit in /lib/systemd/system/wanologd.service /lib/systemd/user/wanologd.service; do
            if verify=$(systemd-analyze verify "$unit" 2>&1) && [[ -z $verify ]]; then
                ok "systemd-analyze verify $unit: clean"
            else
                bad "systemd-analyze verify $unit: $verify"
            fi
        done
        [[ -z $(find /etc/systemd -name 'wanologd*' 2>/dev/null) ]] && ok "wanologd is not enabled" ||
            bad "wanologd was enabled on install"
        exposure=$(systemd-analyze security --offline=true /lib/systemd/system/wanologd.service 2>&1 |
            grep 'Overall exposure level' || true)
        if [[ $exposure =~ level\ for\ wanologd.service:\ ([0-9.]+)\ (OK|SAFE) ]] &&
            awk -v e="${BASH_REMATCH[1]}" 'BEGIN {exit !(e < 2.0)}'; then
            ok "systemd-analyze security: ${exposure#*: }"
        else
            bad "systemd-analyze security: ${exposure:-no result}"
        fi
        [[ $(man -w wanolog 2>/dev/null) == /usr/share/man/man1/wanolog.1.gz ]] &&
            ok "man finds wanolog(1)" || bad "man -w wanolog: $(man -w wanolog 2>&1)"
        dpkg -L wanolog | sort >"$tmp/listed"
        missing=$(while read -r f; do
            if [[ ! -e $f ]]; then echo "$f"; fi
        done <"$tmp/listed")
        [[ -z $missing ]] && ok "every listed file is there" || bad "listed but missing: $missing"
        if dpkg -r wanolog >"$tmp/dpkg-r" 2>&1; then
            installed=0
            ok "dpkg -r"
        else
            bad "dpkg -r:"; cat "$tmp/dpkg-r" >&2
        fi
        # Nothing of the package is left: no file, none of its own folders, no trace in dpkg.
        left=$(sed 's|^\./|/|' "$tmp/files" | while read -r f; do
            if [[ -e $f || -L $f ]]; then echo "$f"; fi
        done)
        for d in /usr/libexec/wanolog /usr/share/doc/wanolog; do
            if [[ -e $d ]]; then left+=" $d"; fi
        done
        [[ -z $left ]] && ok "nothing left after dpkg -r" || bad "left after dpkg -r: $left"
        state=$(dpkg-query -W -f='${Status}' wanolog 2>/dev/null || true)
        [[ -z $state || $state == *not-installed* ]] && ok "dpkg forgot the package" ||
            bad "dpkg still knows the package: $state"
    fi
fi

echo "package_check: $passed checks ok, $failed failed"
((failed == 0))
