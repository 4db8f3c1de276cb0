#!/usr/bin/env bash
# The real program notices a network change at once. Everything runs in a network
# namespace of this script's own (only loopback up at first), so routes and addresses
# change without touching the machine; the echo server listens on that loopback.
#
# 1. The start-up check finds a new address; the new-IP line (a script) runs and writes the
#    WANOLOG_* variables it was given.
# 2. An address added to loopback is no change: no request for 8 s.
# 3. A veth pair, an address and a default route appear (a burst of changes) and the echo
#    service now answers another address: one check about 5 s later, "Check by network
#    change", a New IP record, and the line sees the previous address.
# 4. The default route goes away: one more check (the same address: no record), a minute
#    after the previous one: checks by network change come no closer together.
# shellcheck disable=SC2317  # the small helpers run through e2e_wait_for
set -euo pipefail
bin=$(readlink -f "${1:?usage: e2e_netchange.sh path-to-wanolog}")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_MAX_SECONDS=180
# shellcheck source=lib.sh
source "$here/lib.sh"
e2e_own_netns "$(readlink -f "${BASH_SOURCE[0]}")" "$@"
e2e_tmp_home
e2e_start_display
# shellcheck source=app_helpers.sh
source "$here/app_helpers.sh"

kSecond=198.51.100.77
printf '%s' "$kAddress" >"$E2E_TMP/body"
e2e_echo_start echo --body-file "$E2E_TMP/body"

hook=$E2E_TMP/on-new.sh
printf '#!/bin/sh\n{ env | grep "^WANOLOG_" | LC_ALL=C sort; echo --; } >>"%s"\n' \
    "$E2E_TMP/hook.env" >"$hook"
chmod +x "$hook"
ini_write "[General]" "Minimize=0" "IpEchoUrl=http://127.0.0.1:$echo_port/ip" \
    "IpAddress=198.51.100.1" \
    "[Action]" "IpNewMessage=0" "IpNewExec=1" "IpNewExecLine=$hook"

n_requests() { [[ $(requests "$E2E_TMP/echo.req") == "$1" ]]; }
# block N : the variables the line saw at its N-th run.
block() { awk -v n="$1" '/^--$/ { k++; next } k == n - 1' "$E2E_TMP/hook.env"; }
n_blocks() { [[ $(grep -c '^--$' "$E2E_TMP/hook.env" 2>/dev/null || echo 0) == "$1" ]]; }
# expect_block N LINES... : the N-th run saw exactly these variables (and a 14-digit SINCE).
expect_block() {
    local n=$1 got want
    shift
    got=$(block "$n" | grep -v '^WANOLOG_SINCE=')
    want=$(printf '%s\n' "$@" "WANOLOG_HISTORY=$hist" | LC_ALL=C sort)
    [[ $got == "$want" ]] || e2e_fail "run $n of the line saw:"$'\n'"$(block "$n")"$'\n'"expected:"$'\n'"$want"
    block "$n" | grep -Eqx 'WANOLOG_SINCE=[0-9]{14}' || e2e_fail "run $n: no stamp in WANOLOG_SINCE"
}

app_start wanolog
app_wait_window "start"

# --- 1: the start-up check and the line's variables
e2e_wait_for n_blocks 1 20 || e2e_fail "the new-IP line did not run: $(shown "$hist")"
expect_block 1 "WANOLOG_ADDRESS=$kAddress" "WANOLOG_CHECK=Startup check" "WANOLOG_DURATION=" \
    "WANOLOG_EVENT=new" "WANOLOG_FAMILY=4" "WANOLOG_PREVIOUS_ADDRESS=198.51.100.1"
LC_ALL=C grep -Eqx "[0-9]{14};1;$kAddress;Startup check"$'\r' "$hist" ||
    e2e_fail "unexpected record: $(shown "$hist")"
[[ $(block 1 | sed -n 's/^WANOLOG_SINCE=//p') == $(head -c 14 "$hist") ]] ||
    e2e_fail "WANOLOG_SINCE is not the record's stamp: $(block 1)"

# --- 2: loopback is no change
ip addr add 127.0.0.9/8 dev lo
sleep 8
n_requests 1 || e2e_fail "a loopback address started a check: $(cat "$E2E_TMP/echo.req")"

# --- 3: a way out appears
printf '%s' "$kSecond" >"$E2E_TMP/body"
t0=$EPOCHREALTIME
ip link add wan0 type veth peer name wan1
ip addr add 10.200.0.1/24 dev wan0
ip link set wan1 up
ip link set wan0 up
ip route add default via 10.200.0.2 dev wan0
e2e_wait_for n_requests 2 20 || e2e_fail "no check after the network changed: $(cat "$E2E_TMP/echo.req")"
t1=$(awk -F '\t' 'NR == 2 { print $2 }' "$E2E_TMP/echo.req")
delay=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", b - a }')
printf 'request %s s after the network began to change\n' "$delay"
awk -v d="$delay" 'BEGIN { exit !(d >= 4.5 && d < 12) }' ||
    e2e_fail "the check came $delay s after the change (expected about 5 s after it settled)"
e2e_wait_for n_blocks 2 10 || e2e_fail "no New IP on the network change: $(shown "$hist")"
LC_ALL=C grep -Eqx "[0-9]{14};1;$kSecond;Check by network change"$'\r' <(tail -n1 "$hist") ||
    e2e_fail "unexpected record: $(shown "$hist")"
expect_block 2 "WANOLOG_ADDRESS=$kSecond" "WANOLOG_CHECK=Check by network change" \
    "WANOLOG_DURATION=" "WANOLOG_EVENT=new" "WANOLOG_FAMILY=4" "WANOLOG_PREVIOUS_ADDRESS=$kAddress"
# The burst gave one check.
sleep 7
n_requests 2 || e2e_fail "more than one check for one burst: $(cat "$E2E_TMP/echo.req")"

# --- 4: the way out goes away
ip route del default
e2e_wait_for n_requests 3 70 || e2e_fail "no check after the default route went away"
gap=$(awk -F '\t' 'NR == 2 { a = $2 } NR == 3 { printf "%.1f", $2 - a }' "$E2E_TMP/echo.req")
printf 'the next check by network change %s s after the previous\n' "$gap"
awk -v g="$gap" 'BEGIN { exit !(g >= 58 && g < 66) }' ||
    e2e_fail "the next check came $gap s after the previous (expected a minute)"
sleep 1
[[ $(records 1) == 2 ]] || e2e_fail "a record for an unchanged address: $(shown "$hist")"
hist_well_formed || e2e_fail "a malformed line: $(shown "$hist")"
app_alive || e2e_fail "the program ended"
app_stop
((app_rc == 0)) || e2e_fail "exit status $app_rc: $(tail -20 "$E2E_TMP/wanolog.log")"
e2e_pass
