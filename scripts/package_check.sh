#!/usr/bin/env bash
# Checks the two Debian packages of Wanolog (made by scripts/package.sh): wanologd (the
# service, its helper, its units, its manual page, its example alert rules) and wanolog (the tray program):
#  1. their control fields and Depends: lines: wanologd's are the libraries found by
#     dpkg-shlibdeps and ca-certificates (the CA store HTTPS is checked against), libnatpmp1
#     and libminiupnpc17 among them (the helper asks the router), and name
#     no Qt Gui, Widgets or X library nor libsystemd0 (the service speaks systemd's
#     protocols itself); wanolog's add wanologd of
#     the same version and what the tray program loads or opens at run time; neither has a
#     maintainer script (nothing enables a unit on install);
#  2. their files: exactly the expected ones, where Debian puts them; only the helper
#     links libcurl, libnatpmp and libminiupnpc; the example alert rules valid for promtool;
#  3. lintian: no error;
#  4. the validators: desktop-file-validate, appstreamcli validate --no-net, and both
#     manual pages rendered by man -l and groff without a warning;
#  5. what installing wanologd alone brings to a machine that has none of its dependencies
#     (apt-get's simulation against an empty package list): no Qt Gui, Widgets, platform
#     plugin or X library;
#  6. dpkg -i of wanologd alone (nothing else comes with it), the installed
#     `wanologd --version`, the installed service asking the router (in a network
#     namespace of its own) mapping none of the helper's libraries, its units (systemd-analyze verify and security, not enabled);
#     then dpkg -i of wanolog, its dependency on that same version, `wanolog --version`;
#     dpkg -r of both, and nothing left behind.
# Needs root for step 6 (CI is root).
# Usage: scripts/package_check.sh path/to/wanologd_*.deb path/to/wanolog_*.deb
# shellcheck disable=SC2015  # "test && ok || bad": ok never fails
set -euo pipefail
usage="usage: package_check.sh path/to/wanologd_VERSION_ARCH.deb path/to/wanolog_VERSION_ARCH.deb"
(($# == 2)) || { echo "$usage" >&2; exit 2; }
debd=$(readlink -f "$1")
debw=$(readlink -f "$2")
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
version=$(sed -n 's/^project(wanolog VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
arch=$(dpkg --print-architecture)
tmp=$(mktemp -d)
installed=()
cleanup() {
    # A failed check never leaves a package installed: the tray program first.
    local i
    for ((i = ${#installed[@]} - 1; i >= 0; i--)); do
        dpkg -r "${installed[i]}" >/dev/null 2>&1 || true
    done
    rm -rf "$tmp"
}
trap cleanup EXIT
passed=0
failed=0
ok() { passed=$((passed + 1)); echo "ok: $*"; }
bad() { failed=$((failed + 1)); echo "FAIL: $*" >&2; }
# What must never come with the service: Qt's Gui and Widgets, its platform plugins, X.
forbidden='^(libqt6gui6|libqt6widgets6|qt6-qpa-plugins|libx11.*|libxcb.*)$'

# 1. Control fields
# depends_of DEB: the package names of its Depends: line, one a line, alternatives included.
depends_of() {
    dpkg-deb -f "$1" Depends | tr ',|' '\n' | sed 's/(.*)//; s/^ *//; s/ *$//' | sed '/^$/d' | sort -u
}
for pair in "wanologd:$debd" "wanolog:$debw"; do
    pkg=${pair%%:*} deb=${pair#*:}
    field() { dpkg-deb -f "$deb" "$1"; }
    [[ $(field Package) == "$pkg" ]] && ok "$pkg: Package: $pkg" || bad "$pkg: Package: $(field Package)"
    [[ $(field Version) == "$version" ]] && ok "$pkg: Version: $version" ||
        bad "$pkg: Version: $(field Version), expected $version"
    [[ $(field Architecture) == "$arch" ]] && ok "$pkg: Architecture: $arch" ||
        bad "$pkg: Architecture: $(field Architecture)"
    [[ $(basename "$deb") == "${pkg}_${version}_$arch.deb" ]] && ok "$pkg: file name $(basename "$deb")" ||
        bad "$pkg: file name $(basename "$deb"), expected ${pkg}_${version}_$arch.deb"
    echo "$pkg: Depends: $(field Depends)"
    # Only the control file and the checksums: no maintainer script that could enable a unit.
    scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||; /^$/d' |
        grep -vxE 'control|md5sums' || true)
    [[ -z $scripts ]] && ok "$pkg: no maintainer script" || bad "$pkg: control archive holds: $scripts"
done
depends_of "$debd" >"$tmp/depends-wanologd"
depends_of "$debw" >"$tmp/depends-wanolog"
for need in libc6 libstdc++6 libqt6core6 libcurl4 ca-certificates libnatpmp1 libminiupnpc17; do
    grep -qxF "$need" "$tmp/depends-wanologd" && ok "wanologd: depends on $need" ||
        bad "wanologd: Depends: lacks $need"
done
# The helper's libraries (HTTP, the router's protocols) come with wanologd, not the tray's.
for lib in libcurl4 libnatpmp1 libminiupnpc17; do
    ! grep -qxF "$lib" "$tmp/depends-wanolog" && ok "wanolog: $lib only through wanologd" ||
        bad "wanolog: Depends: names $lib"
done
if grep -qxF libsystemd0 "$tmp/depends-wanologd"; then
    bad "wanologd: Depends: names libsystemd0"
else
    ok "wanologd: does not depend on libsystemd0"
fi
gui=$(grep -E "$forbidden" "$tmp/depends-wanologd" || true)
[[ -z $gui ]] && ok "wanologd: Depends: names no Qt Gui, Widgets or X library" ||
    bad "wanologd: Depends: names $gui"
extra=$(grep -E '^libqt6' "$tmp/depends-wanologd" | grep -vxF libqt6core6 || true)
[[ -z $extra ]] && ok "wanologd: no Qt module but Qt Core" ||
    bad "wanologd: Depends: names other Qt modules: $extra"
dpkg-deb -f "$debw" Depends | tr ',' '\n' | sed 's/^ *//; s/ *$//' | grep -qxF "wanologd (= $version)" &&
    ok "wanolog: depends on wanologd (= $version)" || bad "wanolog: Depends: lacks wanologd (= $version)"
for need in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libxcb1 \
            qt6-qpa-plugins xdg-utils fonts-liberation2 fonts-dejavu-core; do
    grep -qxF "$need" "$tmp/depends-wanolog" && ok "wanolog: depends on $need" ||
        bad "wanolog: Depends: lacks $need"
done
# Only Qt's widget stack and D-Bus (the desktop's notifications): no test, network or other
# module the program does not use.
extra=$(grep -E '^libqt6' "$tmp/depends-wanolog" | grep -vxE 'libqt6(core|gui|widgets|dbus)6' || true)
[[ -z $extra ]] && ok "wanolog: no other Qt module" || bad "wanolog: Depends: names other Qt modules: $extra"

# 2. Files
cat >"$tmp/expected-wanologd" <<EOT
./lib/systemd/system/wanologd.service
./lib/systemd/user/wanologd.service
./usr/bin/wanologd
./usr/libexec/wanolog/wanolog-fetch
./usr/share/doc/wanologd/changelog.gz
./usr/share/doc/wanologd/copyright
./usr/share/doc/wanologd/examples/wanolog-alerts.yml
./usr/share/man/man8/wanologd.8.gz
EOT
cat >"$tmp/expected-wanolog" <<EOT
./usr/bin/wanolog
./usr/share/applications/wanolog.desktop
./usr/share/doc/wanolog/changelog.gz
./usr/share/doc/wanolog/copyright
./usr/share/icons/hicolor/64x64/apps/wanolog.png
./usr/share/man/man1/wanolog.1.gz
./usr/share/metainfo/invalid.wanolog.wanolog.metainfo.xml
EOT
for pair in "wanologd:$debd" "wanolog:$debw"; do
    pkg=${pair%%:*} deb=${pair#*:}
    dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort >"$tmp/files-$pkg"
    sort -o "$tmp/expected-$pkg" "$tmp/expected-$pkg"
    if diff -u "$tmp/expected-$pkg" "$tmp/files-$pkg" >"$tmp/files.diff"; then
        ok "$pkg: files: $(wc -l <"$tmp/files-$pkg") in their places"
    else
        bad "$pkg: files differ from the expected ones:"; cat "$tmp/files.diff" >&2
    fi
    dpkg-deb -c "$deb" | awk '$1 ~ /^-/ && $2 != "root/root" { print }' >"$tmp/owners"
    [[ ! -s $tmp/owners ]] && ok "$pkg: files owned by root" ||
        { bad "$pkg: files not owned by root:"; cat "$tmp/owners" >&2; }
    dpkg-deb -x "$deb" "$tmp/x-$pkg"
    # Both packages' files together, as an install of both lays them out.
    dpkg-deb -x "$deb" "$tmp/x"
    grep -q '^License: MIT' "$tmp/x-$pkg/usr/share/doc/$pkg/copyright" &&
        grep -q '^License: CC0-1.0' "$tmp/x-$pkg/usr/share/doc/$pkg/copyright" &&
        ok "$pkg: copyright names MIT and CC0-1.0" || bad "$pkg: copyright does not name both licences"
    zcat "$tmp/x-$pkg/usr/share/doc/$pkg/changelog.gz" | head -n1 | grep -qF "wanolog ($version)" &&
        ok "$pkg: changelog of $version" ||
        bad "$pkg: changelog: $(zcat "$tmp/x-$pkg/usr/share/doc/$pkg/changelog.gz" | head -n1)"
done
# The example alert rules: the repository's file, valid for Prometheus where promtool is.
rules=$tmp/x-wanologd/usr/share/doc/wanologd/examples/wanolog-alerts.yml
if ! cmp -s "$rules" "$root/packaging/wanolog-alerts.yml"; then
    bad "wanologd: the example alert rules are not packaging/wanolog-alerts.yml"
elif ! command -v promtool >/dev/null; then
    ok "wanologd: the example alert rules (promtool absent: not checked)"
elif promtool check rules "$rules" >"$tmp/promtool" 2>&1; then
    ok "wanologd: the example alert rules: $(grep -o '[0-9]* rules found' "$tmp/promtool")"
else
    bad "wanologd: promtool check rules:"; cat "$tmp/promtool" >&2
fi
for exe in usr/bin/wanolog usr/bin/wanologd usr/libexec/wanolog/wanolog-fetch; do
    [[ -x $tmp/x/$exe ]] && file -b "$tmp/x/$exe" | grep -q 'ELF.*stripped' && ! file -b "$tmp/x/$exe" | grep -q 'not stripped' &&
        ok "$exe: a stripped program" || bad "$exe: $(file -b "$tmp/x/$exe")"
done
# The helper's libraries are the helper's alone: neither long-running program links them.
helper_libs='lib(curl|natpmp|miniupnpc)\.so'
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
for exe in usr/bin/wanolog usr/bin/wanologd; do
    linked=$(needed "$tmp/x/$exe" | grep -E "$helper_libs" | tr '\n' ' ' || true)
    [[ -z $linked ]] && ok "$exe: links no libcurl, libnatpmp or libminiupnpc" || bad "$exe links $linked"
done
[[ $(needed "$tmp/x/usr/libexec/wanolog/wanolog-fetch" | grep -cE "$helper_libs") == 3 ]] &&
    ok "wanolog-fetch links libcurl, libnatpmp and libminiupnpc" ||
    bad "wanolog-fetch links: $(needed "$tmp/x/usr/libexec/wanolog/wanolog-fetch" | tr '\n' ' ')"

# 3. lintian (as root it needs --allow-root); warnings are shown, errors fail.
if lintian --allow-root --fail-on error --display-info "$debd" "$debw" >"$tmp/lintian" 2>&1; then
    ok "lintian: no error ($(grep -c '^W:' "$tmp/lintian" || true) warnings)"
else
    bad "lintian:"
fi
sed 's/^/  lintian: /' "$tmp/lintian"

# 4. The validators, on the files as the packages hold them
if desktop-file-validate "$tmp/x/usr/share/applications/wanolog.desktop" >"$tmp/dfv" 2>&1 && [[ ! -s $tmp/dfv ]]; then
    ok "desktop-file-validate: clean"
else
    bad "desktop-file-validate:"; cat "$tmp/dfv" >&2
fi
if appstreamcli validate --no-net "$tmp/x/usr/share/metainfo/invalid.wanolog.wanolog.metainfo.xml" >"$tmp/as" 2>&1 &&
    appstreamcli validate-tree --no-net "$tmp/x-wanolog" >>"$tmp/as" 2>&1; then
    ok "appstreamcli validate --no-net: valid"
else
    bad "appstreamcli:"
fi
sed 's/^/  appstream: /' "$tmp/as"
for page in man1/wanolog.1.gz man8/wanologd.8.gz; do
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$tmp/x/usr/share/man/$page" \
        >"$tmp/man.txt" 2>"$tmp/man.err" || true
    zcat "$tmp/x/usr/share/man/$page" | groff -man -ww -z -Tutf8 2>>"$tmp/man.err" || true
    if [[ ! -s $tmp/man.err ]] && grep -q '^NAME' "$tmp/man.txt" && grep -q -- '--version' "$tmp/man.txt"; then
        ok "man -l $(basename "$page"): rendered without a warning"
    else
        bad "man -l $(basename "$page"):"; cat "$tmp/man.err" >&2
    fi
done

# 5. What wanologd alone brings to a machine without any of its dependencies: apt-get
# resolves it against an empty list of installed packages. It needs the archive's package
# lists, fetched when missing.
if ! apt-cache show libqt6core6 >/dev/null 2>&1; then
    apt-get update -q >"$tmp/apt-update" 2>&1 || cat "$tmp/apt-update" >&2
fi
: >"$tmp/empty-status"
if apt-get -s -o Dir::State::status="$tmp/empty-status" install --no-install-recommends "$debd" \
    >"$tmp/apt-s" 2>&1; then
    awk '$1 == "Inst" { print $2 }' "$tmp/apt-s" | sort >"$tmp/apt-new"
    gui=$(grep -E "$forbidden" "$tmp/apt-new" | tr '\n' ' ' || true)
    if ! grep -qxF wanologd "$tmp/apt-new"; then
        bad "apt-get -s install ./wanologd_*.deb on an empty system: wanologd not among what it installs"
    elif [[ -n $gui ]]; then
        bad "apt-get -s install ./wanologd_*.deb on an empty system brings: $gui"
    else
        ok "apt-get -s install ./wanologd_*.deb on an empty system: $(wc -l <"$tmp/apt-new")" \
            "packages, no Qt Gui, Widgets, platform plugin or X library"
    fi
else
    bad "apt-get -s install ./wanologd_*.deb:"; tail -5 "$tmp/apt-s" >&2
fi

# 6. Install, run, remove
# listed_missing PKG: the files dpkg lists for PKG that are not there
listed_missing() {
    dpkg -L "$1" | sort | while read -r f; do
        if [[ ! -e $f ]]; then echo "$f"; fi
    done
}
installed_packages() {
    dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 ~ /^.i/ { print $2 }' | sort
}
if dpkg-query -W -f='${Status}' wanolog wanologd 2>/dev/null | grep -q 'ok installed'; then
    bad "a wanolog or wanologd package is installed already; not touching it"
else
    installed_packages >"$tmp/before"
    if dpkg -i "$debd" >"$tmp/dpkg-i" 2>&1; then
        installed+=(wanologd)
        ok "dpkg -i wanologd (alone)"
    else
        bad "dpkg -i wanologd:"; cat "$tmp/dpkg-i" >&2
    fi
    if ((${#installed[@]} == 1)); then
        installed_packages >"$tmp/after"
        came=$(comm -13 "$tmp/before" "$tmp/after" | tr '\n' ' ')
        [[ $came == "wanologd " ]] && ok "dpkg -l after the install: wanologd and nothing else came" ||
            bad "dpkg -l after installing wanologd: new packages: $came"
        gui=$(grep -E "$forbidden" <<<"${came// /$'\n'}" || true)
        [[ -z $gui ]] && ok "no Qt Gui, Widgets, platform plugin or X library came with wanologd" ||
            bad "came with wanologd: $gui"
        out=$(/usr/bin/wanologd --version 2>&1) && [[ $out == "wanologd $version" ]] &&
            ok "installed wanologd --version: $out" || bad "installed wanologd --version said: $out"
        out=$(/usr/bin/wanologd --help 2>&1) && [[ $out == Usage:\ wanologd* ]] &&
            ok "installed wanologd --help" || bad "installed wanologd --help said: $out"
        # The installed service asking the router (in a network namespace of its own, with
        # nothing in it to reach): the helper maps the router's libraries, the service never.
        mkdir -p "$tmp/data"
        printf '%s\r\n' "[Check]" "AskRouter=1" >"$tmp/data/wanolog.ini"
        unshare -n /usr/bin/wanologd --data "$tmp/data" >"$tmp/service.log" 2>&1 &
        spid=$!
        sleep 3
        maps=$(pgrep -P "$spid" -x wanologd || echo "$spid")
        mapped=$(grep -oE "$helper_libs[^ ]*" "/proc/$maps/maps" 2>/dev/null | sort -u | tr '\n' ' ' || true)
        if ! kill -0 "$spid" 2>/dev/null; then
            bad "the installed wanologd did not run: $(cat "$tmp/service.log")"
        elif [[ -n $mapped ]]; then
            bad "the installed wanologd maps $mapped"
        else
            ok "the installed wanologd asking the router maps no libcurl, libnatpmp or libminiupnpc"
        fi
        kill -TERM "$spid" 2>/dev/null || true
        wait "$spid" 2>/dev/null || true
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
        [[ $(man -w wanologd 2>/dev/null) == /usr/share/man/man8/wanologd.8.gz ]] &&
            ok "man finds wanologd(8)" || bad "man -w wanologd: $(man -w wanologd 2>&1)"

        if dpkg -i "$debw" >"$tmp/dpkg-i" 2>&1; then
            installed+=(wanolog)
            ok "dpkg -i wanolog"
        else
            bad "dpkg -i wanolog:"; cat "$tmp/dpkg-i" >&2
        fi
    fi
    if ((${#installed[@]} == 2)); then
        dep=$(dpkg-query -W -f='${Depends}' wanolog | tr ',' '\n' | sed 's/^ *//' | grep '^wanologd ' || true)
        have=$(dpkg-query -W -f='${Version}' wanologd)
        [[ $dep == "wanologd (= $version)" && $have == "$version" ]] &&
            ok "installed wanolog depends on the installed wanologd $have" ||
            bad "installed wanolog depends on '$dep', wanologd $have is installed"
        out=$(env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/wanolog --version 2>&1) &&
            [[ $out == "wanolog $version" ]] && ok "installed wanolog --version: $out" ||
            bad "installed wanolog --version said: $out"
        [[ $(man -w wanolog 2>/dev/null) == /usr/share/man/man1/wanolog.1.gz ]] &&
            ok "man finds wanolog(1)" || bad "man -w wanolog: $(man -w wanolog 2>&1)"
        # The tray program's helper is the service package's.
        helper=/usr/libexec/wanolog/wanolog-fetch
        [[ $(dpkg -S "$helper" 2>/dev/null) == "wanologd: $helper" ]] &&
            ok "wanolog-fetch comes from wanologd" || bad "dpkg -S $helper: $(dpkg -S "$helper" 2>&1)"
    fi
    for pkg in "${installed[@]}"; do
        missing=$(listed_missing "$pkg")
        [[ -z $missing ]] && ok "$pkg: every listed file is there" || bad "$pkg: listed but missing: $missing"
    done
    # The tray program first, then the service it depends on; what dpkg -r refuses stays
    # for the cleanup.
    remaining=()
    for ((i = ${#installed[@]} - 1; i >= 0; i--)); do
        pkg=${installed[i]}
        if dpkg -r "$pkg" >"$tmp/dpkg-r" 2>&1; then
            ok "dpkg -r $pkg"
        else
            bad "dpkg -r $pkg:"; cat "$tmp/dpkg-r" >&2
            remaining=("$pkg" "${remaining[@]}")
        fi
    done
    installed=("${remaining[@]}")
    if [[ -s $tmp/after ]]; then
        # Nothing of the packages is left: no file, none of their own folders, no trace in dpkg.
        left=$(cat "$tmp/files-wanologd" "$tmp/files-wanolog" | sed 's|^\./|/|' | while read -r f; do
            if [[ -e $f || -L $f ]]; then echo "$f"; fi
        done)
        for d in /usr/libexec/wanolog /usr/share/doc/wanolog /usr/share/doc/wanologd; do
            if [[ -e $d ]]; then left+=" $d"; fi
        done
        [[ -z $left ]] && ok "nothing left after dpkg -r" || bad "left after dpkg -r: $left"
        for pkg in wanolog wanologd; do
            state=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
            [[ -z $state || $state == *not-installed* ]] && ok "dpkg forgot $pkg" ||
                bad "dpkg still knows $pkg: $state"
        done
    fi
fi

echo "package_check: $passed checks ok, $failed failed"
((failed == 0))
