#!/usr/bin/env bash
# The service hears the router's word: Debian's miniupnpd, with NAT-PMP on, is the gateway of
# the service's default route. Everything runs in network namespaces of this script's own:
# the "LAN" one (this script, wanologd, the echo server on its loopback) and the router's,
# joined by a veth pair (10.77.0.2 here, 10.77.0.1 the router), the router's WAN side a veth
# of its own whose address the script changes. No packet ever leaves them; miniupnpd's
# firewall rules live in the router's namespace alone. Root only: exits 77 elsewhere.
#
# 1. Announcements from another host of the LAN (NAT-PMP's and PCP's forms, to 224.0.0.1
#    port 5350) start no check.
# 2. A storm of announcements from the router (100 SIGUSR1 in 5 s: miniupnpd announces at
#    each) starts one check, "Check by router", and nothing more for the minute after it.
#    Another listener of the port (this script's recorder) hears them too.
# 3. The router's WAN address changes (`ip addr`): miniupnpd announces at once, and a record
#    "...;1;<new>;Check by router" follows. The time from the announcement to the echo
#    request is printed, not judged.
# 4. A port 5350 already held without sharing: the service says so once and watches on.
set -euo pipefail
bin=$(readlink -f "${1:?usage: e2e_router.sh path-to-wanolog}")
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
kIntruder=10.77.0.9 # another host of the LAN
router_make "$kOld"
R ip addr add "$kIntruder/24" dev lan0

# --- A second listener of the port, with the time each datagram came.
cat >"$E2E_TMP/recorder.py" <<'EOF'
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("224.0.0.1", 5350))
out = open(sys.argv[1], "a", buffering=1)
open(sys.argv[2], "w").close()
while True:
    data, (host, port) = s.recvfrom(2048)
    out.write("%.6f\t%s\t%s\n" % (time.time(), host, data.hex()))
EOF
heard=$E2E_TMP/heard.log
: >"$heard"
e2e_spawn recorder python3 "$E2E_TMP/recorder.py" "$heard" "$E2E_TMP/recorder.ready"
e2e_wait_for test -e "$E2E_TMP/recorder.ready" 5 || e2e_fail "no recorder: $(cat "$E2E_TMP/recorder.log")"
heard_from() { awk -F '\t' -v h="$1" '$2 == h' "$heard" | wc -l; }

router_start yes

# --- The service, with the default options.
printf '%s' "$kOld" >"$E2E_TMP/body"
e2e_echo_start echo --body-file "$E2E_TMP/body"
req=$E2E_TMP/echo.req
n_requests() { [[ $(grep -c '^GET ' "$req") == "$1" ]]; }
folder=$E2E_TMP/data
mkdir -p "$folder"
hist=$folder/history.log
printf '%s\r\n' "[General]" "IpEchoUrl=http://127.0.0.1:$echo_port/ip" "IpAddress=$kOld" \
    "[Action]" "IpNewMessage=0" >"$folder/wanolog.ini"
e2e_spawn service "$wanologd" --data "$folder"
log=$E2E_TMP/service.log
e2e_wait_for n_requests 1 10 || e2e_fail "no start-up check: $(cat "$log")"
sleep 1 # the start-up check ends

# --- 1: another host's announcements
R python3 - "$kIntruder" <<'EOF'
import socket, struct, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], 5351))
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(sys.argv[1]))
natpmp = bytes.fromhex("0080000000000d67") + socket.inet_aton("81.2.70.9")
pcp = bytes.fromhex("0280") + bytes(22)
for _ in range(3):
    s.sendto(natpmp, ("224.0.0.1", 5350))
    s.sendto(pcp, ("224.0.0.1", 5350))
EOF
e2e_wait_for bash -c "(( \$(awk -F '\t' '\$2 == \"$kIntruder\"' '$heard' | wc -l) == 6 ))" 5 ||
    e2e_fail "the other host's datagrams did not reach the LAN: $(cat "$heard")"
sleep 4
n_requests 1 || e2e_fail "another host's announcement started a check: $(cat "$req")"

# --- 2: a storm from the router, the address unchanged
before=$(heard_from "$kRouter")
for _ in $(seq 100); do
    kill -USR1 "$mpid"
    sleep 0.05
done
e2e_wait_for n_requests 2 10 || e2e_fail "the router's announcements started no check: $(cat "$log")"
storm=$(($(heard_from "$kRouter") - before))
printf 'the storm: %s datagrams from the router\n' "$storm"
((storm >= 100)) || e2e_fail "miniupnpd announced only $storm times: $(tail -5 "$E2E_TMP/miniupnpd.log")"
# The check ends with the same address: no record. Nothing more within the minute.
sleep 62
n_requests 2 || e2e_fail "a storm started more than one check: $(cat "$req")"
! grep -qs ';1;' "$hist" || e2e_fail "a record for an unchanged address: $(cat "$hist")"

# --- 3: the router's WAN address changes
printf '%s' "$kNew" >"$E2E_TMP/body"
before=$(wc -l <"$heard")
t0=$EPOCHREALTIME
router_wan "$kOld" "$kNew"
e2e_wait_for n_requests 3 10 || e2e_fail "no check after the router's address changed: $(cat "$log")"
e2e_wait_for grep -q ";1;$kNew;Check by router"$'\r' "$hist" 10 ||
    e2e_fail "no record of the new address: $(cat "$hist")"
# The line comes after the record and the save.
e2e_wait_for grep -Fq "New IP: $kNew, was $kOld (Check by router)" "$log" 5 ||
    e2e_fail "no plain line: $(cat "$log")"
heard_at=$(tail -n +$((before + 1)) "$heard" | awk -F '\t' -v h="$kRouter" '$2 == h { print $1; exit }')
[[ -n $heard_at ]] || e2e_fail "miniupnpd announced nothing on the change: $(tail "$E2E_TMP/miniupnpd.log")"
asked_at=$(awk -F '\t' 'NR == 3 { print $2 }' "$req")
awk -v a="$t0" -v h="$heard_at" -v q="$asked_at" 'BEGIN {
    printf "announced %.0f ms after the address changed; the echo request %.0f ms after the announcement\n",
        (h - a) * 1000, (q - h) * 1000 }'
sleep 3
n_requests 3 || e2e_fail "one change started more than one check: $(cat "$req")"
grep -q 'cannot be heard' "$log" && e2e_fail "a failure told: $(cat "$log")"

# --- 4: the port held by a program that does not share it
cat >"$E2E_TMP/holder.py" <<'EOF'
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("224.0.0.1", 5350))
open(sys.argv[1], "w").close()
time.sleep(1000)
EOF
mkdir -p "$E2E_TMP/data2"
printf '%s\r\n' "[General]" "IpEchoUrl=http://127.0.0.1:1/ip" >"$E2E_TMP/data2/wanolog.ini"
e2e_spawn holdernet unshare -n bash -c "ip link set lo up; python3 '$E2E_TMP/holder.py' '$E2E_TMP/holder.ready' & hp=\$!; \
    while [[ ! -e '$E2E_TMP/holder.ready' ]]; do sleep 0.1; done; \
    '$wanologd' --data '$E2E_TMP/data2' 2>&1 & wait \$!"
e2e_wait_for grep -q 'Watching' "$E2E_TMP/holdernet.log" 10 ||
    e2e_fail "the service did not watch on: $(cat "$E2E_TMP/holdernet.log")"
sleep 1
told=$(grep -c "The router's announcements cannot be heard here (port 5350: Address already in use)" \
    "$E2E_TMP/holdernet.log" || true)
((told == 1)) || e2e_fail "told $told times: $(cat "$E2E_TMP/holdernet.log")"
e2e_pass
