#!/usr/bin/env bash
# "Ask the router first" (Check/AskRouter=1) against Debian's miniupnpd as the gateway, in
# network namespaces of this script's own (tests/e2e/router_lib.sh); the echo server on the
# service's namespace's loopback. No packet leaves them. Root only: exits 77 elsewhere.
#
# 1. NAT-PMP: the router says the known address: the start-up check and SIGUSR1's check
#    make no request to the echo server; --status tells the router's word is used.
# 2. A router the echo service contradicts (it sees another address): its word is not
#    used, one line says so (once, over two checks), and the echo service decides.
# 3. UPnP only (NAT-PMP off, so no announcements): the router's WAN address changes and the
#    router's poll (every 60 s while its word is used) starts "Check by router", whose
#    record follows.
set -euo pipefail
bin=$(readlink -f "${1:?usage: e2e_router_ask.sh path-to-wanolog}")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_MAX_SECONDS=240
# shellcheck source=lib.sh
source "$here/lib.sh"
# shellcheck source=router_lib.sh
source "$here/router_lib.sh"
router_enter_netns "$@"
wanologd=$(dirname "$bin")/wanologd
[[ -x $wanologd ]] || e2e_fail "no wanologd beside $bin"
unset DISPLAY
e2e_tmp_home

kOld=81.2.69.142 # the router's WAN addresses: public ones, in its namespace only
kNew=81.2.70.7
kSeen=203.0.113.7 # what the internet sees behind a VPN (the echo server's answer)
router_make "$kOld"
router_start yes

printf '%s' "$kOld" >"$E2E_TMP/body"
e2e_echo_start echo --body-file "$E2E_TMP/body"
req=$E2E_TMP/echo.req
n_requests() { [[ $(grep -c '^GET ' "$req") == "$1" ]]; }

# service NAME KNOWN : wanologd on a folder of its own that knows KNOWN and asks the router;
# sets log and folder.
service() {
    folder=$E2E_TMP/$1
    mkdir -p "$folder"
    printf '%s\r\n' "[General]" "IpEchoUrl=http://127.0.0.1:$echo_port/ip" "IpAddress=$2" \
        "[Check]" "AskRouter=1" "[Action]" "IpNewMessage=0" >"$folder/wanolog.ini"
    e2e_spawn "$1" "$wanologd" --data "$folder"
    e2e_wait_for pgrep -P "$E2E_LAST_PID" 5 || e2e_fail "$1 did not start"
    service_pid=$(pgrep -P "$E2E_LAST_PID")
    log=$E2E_TMP/$1.log
}
json_router() {
    python3 -c 'import json,sys; r = json.load(sys.stdin)["router"]; print(r and r[sys.argv[1]])' "$1"
}
status_field() { "$wanologd" --data "$folder" --status --json | json_router "$1"; }
stop_service() {
    kill -TERM "$service_pid"
    e2e_wait_for bash -c "! kill -0 $service_pid 2>/dev/null" 10 || e2e_fail "$1 did not end"
}

# --- 1: the known address from the router: nobody else asked
service same "$kOld"
e2e_wait_for bash -c "[[ \$('$wanologd' --data '$folder' --status --json | python3 -c 'import json,sys; print(json.load(sys.stdin)[\"lastCause\"])') == 'Startup check' ]]" 15 ||
    e2e_fail "no start-up check: $(cat "$log")"
[[ $(status_field used) == True && $(status_field address) == "$kOld" &&
    $(status_field protocol) == NAT-PMP ]] ||
    e2e_fail "the router's word is not used: $("$wanologd" --data "$folder" --status --json)"
"$wanologd" --data "$folder" --status | grep -qx "router:     $kOld (NAT-PMP), its word is used" ||
    e2e_fail "no router line: $("$wanologd" --data "$folder" --status)"
kill -USR1 "$service_pid"
e2e_wait_for bash -c "'$wanologd' --data '$folder' --status | grep -q '^last check: .*, Manual check: WAN IP is \[$kOld\]'" 15 ||
    e2e_fail "SIGUSR1 made no check: $("$wanologd" --data "$folder" --status)"
n_requests 0 || e2e_fail "the echo server was asked: $(cat "$req")"
stop_service same

# --- 2: the echo service sees another address than the router holds
printf '%s' "$kSeen" >"$E2E_TMP/body"
service vpn "$kSeen"
line="The router's address $kOld is not the one the internet sees ($kSeen): the echo services decide"
e2e_wait_for grep -qF "$line" "$log" 15 || e2e_fail "no line of the router not used: $(cat "$log")"
e2e_wait_for n_requests 1 10 || e2e_fail "the start-up check did not ask the echo server: $(cat "$req")"
kill -USR1 "$service_pid"
e2e_wait_for n_requests 2 15 || e2e_fail "SIGUSR1 did not ask the echo server: $(cat "$req")"
sleep 1
(($(grep -cF "$line" "$log") == 1)) || e2e_fail "told more than once: $(cat "$log")"
[[ $(status_field used) == False && $(status_field whyNot) == "${line%%: the echo*}" ]] ||
    e2e_fail "--status: $("$wanologd" --data "$folder" --status --json)"
! grep -qs ';1;' "$folder/history.log" || e2e_fail "a record: $(cat "$folder/history.log")"
stop_service vpn

# --- 3: UPnP only: the poll finds the change
router_stop
router_start no
grep -q 'Listening for NAT-PMP' "$E2E_TMP/miniupnpd.log" && e2e_fail "NAT-PMP is on: $(cat "$E2E_TMP/miniupnpd.log")"
printf '%s' "$kOld" >"$E2E_TMP/body"
before=$(grep -c '^GET ' "$req")
service upnp "$kOld"
e2e_wait_for bash -c "[[ \$('$wanologd' --data '$folder' --status --json | python3 -c 'import json,sys; r = json.load(sys.stdin)[\"router\"]; print(r[\"used\"], r[\"protocol\"])') == 'True UPnP' ]]" 15 ||
    e2e_fail "the router's word over UPnP is not used: $("$wanologd" --data "$folder" --status --json) $(cat "$log")"
n_requests "$before" || e2e_fail "the echo server was asked: $(cat "$req")"
printf '%s' "$kNew" >"$E2E_TMP/body"
t0=$EPOCHREALTIME
router_wan "$kOld" "$kNew"
e2e_wait_for grep -q ";1;$kNew;Check by router"$'\r' "$folder/history.log" 75 ||
    e2e_fail "the poll found no change: $(cat "$log") $(cat "$folder/history.log" 2>/dev/null)"
awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "the poll found the change %.1f s after it\n", b - a }'
n_requests $((before + 1)) || e2e_fail "not one request to confirm it: $(cat "$req")"
e2e_pass
