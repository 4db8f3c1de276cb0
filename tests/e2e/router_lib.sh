# shellcheck shell=bash
# The router of the router scripts (tests/e2e/e2e_router*.sh, bench/router.sh): Debian's
# miniupnpd as the gateway of this namespace's default route, in a network namespace of its
# own held by a sleeping process. Sourced after lib.sh, inside a network namespace the
# script made itself (router_enter_netns). Nothing here leaves the two namespaces: the LAN
# is a veth pair (10.77.0.2 here, 10.77.0.1 the router), the router's WAN side a veth of its
# own whose other end goes nowhere; its addresses are public ones, in its namespace only.

# router_enter_netns "$@" : re-runs the calling script in a network namespace of its own, or
# exits 77 where that cannot be had. Call it before anything else.
router_enter_netns() {
    [[ ${E2E_NETNS:-} == 1 ]] && return 0
    if [[ $(id -u) != 0 ]] || ! unshare -n true 2>/dev/null || ! command -v nsenter >/dev/null; then
        echo "$E2E_NAME: SKIP: the router's namespace needs root (unshare -n, nsenter)" >&2
        exit 77
    fi
    exec env E2E_NETNS=1 unshare -n -- bash "$(readlink -f "${BASH_SOURCE[1]}")" "$@"
}

kRouter=10.77.0.1
kRouterMiniupnpd=/usr/sbin/miniupnpd

# R command... : runs a command in the router's namespace.
R() { nsenter -t "$router_pid" -n -- "$@"; }

# router_make WAN-ADDRESS : the router's namespace and both veth pairs; sets router_pid.
router_make() {
    local wan=$1
    [[ -x $kRouterMiniupnpd ]] || e2e_fail "no $kRouterMiniupnpd: run scripts/deps.sh test (miniupnpd-nftables)"
    ip link set lo up
    e2e_spawn routerns unshare -n sleep 1000
    e2e_wait_for pgrep -P "$E2E_LAST_PID" 5 || e2e_fail "no router namespace"
    router_pid=$(pgrep -P "$E2E_LAST_PID")
    e2e_wait_for bash -c "[[ \$(readlink /proc/$router_pid/ns/net) != \$(readlink /proc/self/ns/net) ]]" 5 ||
        e2e_fail "the router's namespace was not made"
    ip link add lan1 type veth peer name lan0
    ip link set lan0 netns "$router_pid"
    ip addr add 10.77.0.2/24 dev lan1
    ip link set lan1 up
    ip route add default via "$kRouter" dev lan1
    R ip link set lo up
    R ip addr add "$kRouter/24" dev lan0
    R ip link set lan0 up
    R ip link add wan0 type veth peer name wan1
    R ip link set wan1 up
    R ip link set wan0 up
    R ip addr add "$wan/24" dev wan0
    R ip route add default via "${wan%.*}.1" dev wan0
}

# router_wan OLD NEW : the router's WAN address changes.
router_wan() {
    R ip addr add "$2/24" dev wan0
    R ip addr del "$1/24" dev wan0
}

# router_start NATPMP(yes|no) : miniupnpd on the router, UPnP on; sets mpid. miniupnpd
# watches its WAN interface's addresses only with UPnP on (its SSDP side opens the netlink
# watch); with NAT-PMP alone it announces on SIGUSR1 only, with UPnP alone never.
router_start() {
    local natpmp=$1 conf=$E2E_TMP/miniupnpd.conf
    cat >"$conf" <<EOF
ext_ifname=wan0
listening_ip=lan0
enable_natpmp=$natpmp
enable_upnp=yes
secure_mode=yes
system_uptime=yes
lease_file=$E2E_TMP/miniupnpd.leases
minissdpdsocket=$E2E_TMP/minissdpd.sock
uuid=7b0f8c2e-5d1a-4c1e-9a55-0e2d3c4b5a69
allow 1024-65535 10.77.0.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
EOF
    rm -f "$E2E_TMP/miniupnpd.pid"
    e2e_spawn miniupnpd nsenter -t "$router_pid" -n -- "$kRouterMiniupnpd" -f "$conf" -d -P "$E2E_TMP/miniupnpd.pid"
    local ready='HTTP listening on port'
    [[ $natpmp == yes ]] && ready='Listening for NAT-PMP/PCP traffic'
    e2e_wait_for grep -q "$ready" "$E2E_TMP/miniupnpd.log" 10 ||
        e2e_fail "miniupnpd did not start: $(cat "$E2E_TMP/miniupnpd.log")"
    e2e_wait_for test -s "$E2E_TMP/miniupnpd.pid" 5 || e2e_fail "no pid file of miniupnpd"
    mpid=$(cat "$E2E_TMP/miniupnpd.pid")
}

# router_stop : ends miniupnpd.
router_stop() {
    kill -TERM "$mpid" 2>/dev/null || true
    e2e_wait_for bash -c "! kill -0 $mpid 2>/dev/null" 10 || e2e_fail "miniupnpd did not end"
}
