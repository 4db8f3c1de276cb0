#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need, when missing.
# Usage: scripts/deps.sh [build|test|package|bench]
set -euo pipefail

kind=${1:-build}
# Liberation Sans: the window's layout was drawn for Arial-wide letters, and a TrueType face
# loads faster than the Type 1 fonts fontconfig would otherwise pick for those names.
packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins
          libgl1-mesa-dev libxcb1-dev libfontconfig-dev libcurl4-openssl-dev
          fonts-dejavu-core fonts-liberation2)
# The helper asks the router with the field's libraries (NAT-PMP, UPnP IGD).
packages+=(libnatpmp-dev libminiupnpc-dev)
# The system's CA store, which the helper checks HTTPS services against.
packages+=(ca-certificates)
if [[ $kind == test ]]; then
    # Xvfb, a window manager and a tray host for the end-to-end checks of the real binary;
    # clang for the fuzz targets.
    packages+=(xvfb xauth x11-utils xdotool openbox tint2 python3 imagemagick
               clang libclang-rt-14-dev)
    # desktop-file-validate for the autostart entry the program writes.
    packages+=(desktop-file-utils)
    # A Wayland desktop: a headless Weston with XWayland, and Qt's Wayland plugin, which a
    # Wayland desktop has installed.
    packages+=(weston xwayland qt6-wayland)
    # The tray over D-Bus: a private session bus and a StatusNotifierItem host (the
    # notification area of xfce4-panel).
    packages+=(dbus-daemon dbus-bin xfce4-panel)
    # dbus-x11, as every desktop has it: libdbus then autolaunches a bus from the X display
    # wherever no address says otherwise, which the checks that mean "no bus" must withstand.
    packages+=(dbus-x11)
    # The menu a D-Bus tray shows and the desktop's notifications: gdbus to call them as a
    # host does, and a notification daemon (dunst, with its dunstctl).
    packages+=(libglib2.0-bin dunst)
    # ip (veth pairs, addresses and routes in a network namespace of the test's own) and
    # unshare for network changes seen by the real program.
    packages+=(iproute2 util-linux)
    # The router of tests/e2e/e2e_router.sh: miniupnpd (NAT-PMP/PCP, UPnP IGD), run only in a
    # network namespace of the test's own; the package starts no daemon of its own, and
    # nsenter (util-linux) runs it there.
    packages+=(miniupnpd-nftables)
    # strace kills the service at a chosen system call (the crash tests).
    packages+=(strace)
    # openssl makes the tests' own certificate authority and server certificates.
    packages+=(openssl)
    # strace shows what the service started, connected to, locked and made (setpriv, from
    # util-linux, runs it as another user).
    packages+=(strace)
    # promtool checks the metrics file and tests the example alert rules; the textfile
    # collector of node_exporter serves the file, run by the tests on loopback only. Their
    # daemons are never started by the install (below).
    packages+=(prometheus prometheus-node-exporter)
fi
if [[ $kind == bench ]]; then
    # The benchmarks under bench/: inadyn, the C daemon bench/service.sh measures the service
    # against (on loopback only); python3 for the echo servers, GNU time and openssl for
    # bench/tls.sh, unshare for its mount namespace.
    packages+=(inadyn python3 time openssl util-linux)
fi
if [[ $kind == package ]]; then
    # The Debian package (scripts/package.sh): CPack's dpkg-shlibdeps and file, the
    # package checker, the validators of the menu entry, the AppStream metadata and the
    # manual page, and what the package depends on besides libraries, so that it installs.
    packages+=(dpkg-dev file gzip lintian desktop-file-utils appstream man-db groff-base
               xdg-utils systemd)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
((${#missing[@]} == 0)) && exit 0

SUDO=
if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# A package's daemon (prometheus, node_exporter) is not started by its installation: the
# tests run their own on loopback. policy-rc.d says no to every start while apt runs.
policy=/usr/sbin/policy-rc.d
own_policy=
if [[ ! -e $policy ]]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
    $SUDO chmod 755 "$policy"
    own_policy=1
fi
status=0
$SUDO apt-get update -q && $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" ||
    status=$?
[[ -z $own_policy ]] || $SUDO rm -f "$policy"
# A policy-rc.d of the machine's own may have let them start; and under systemd their units
# are enabled all the same, so a later boot would start them.
for unit in prometheus prometheus-node-exporter; do
    if [[ -d /run/systemd/system ]]; then
        if systemctl is-enabled --quiet "$unit" 2>/dev/null || systemctl is-active --quiet "$unit"; then
            $SUDO systemctl disable --now "$unit" >/dev/null 2>&1 || true
        fi
    elif [[ -x /etc/init.d/$unit ]] && $SUDO "/etc/init.d/$unit" status >/dev/null 2>&1; then
        $SUDO "/etc/init.d/$unit" stop >/dev/null 2>&1 || true
    fi
done
exit "$status"
