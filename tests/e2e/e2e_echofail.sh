#!/usr/bin/env bash
# Echo services that give no address, against the real program, one fresh start per case.
# The settings hold an old address and a new-address line (a marker script), so a reply
# taken for a new address would show as a record, a saved address and a marker.
#   empty:  200 with an empty body: no record, the address stays, the line does not run,
#           the tray icon turns red, and no second request comes within 20 s;
#   html:   200 with "<html>" (short enough to have passed for an address before): the same;
#   503:    the endpoint answers 503 for a minute: exactly 2 requests in it (the start-up
#           check and its retry 30 s later), then it answers 200: the retry one minute after
#           the second failure gets the address, records it and the icon turns blue;
#   second: two services, the first answers 503, the second the address: one request to
#           each, in that order, and the record names the start-up check.
# shellcheck disable=SC2317  # the small helpers run through e2e_wait_for
set -euo pipefail
bin=$(readlink -f "${1:?usage: e2e_echofail.sh path-to-wanolog}")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_MAX_SECONDS=300
# shellcheck source=lib.sh
source "$here/lib.sh"
e2e_tmp_home
e2e_start_display
# shellcheck source=app_helpers.sh
source "$here/app_helpers.sh"

kOld=198.51.100.1
marker=$E2E_TMP/new.marker
printf '#!/bin/sh\necho ran >>"%s"\n' "$marker" >"$E2E_TMP/on-new.sh"
chmod +x "$E2E_TMP/on-new.sh"

# start_case NAME URLS : fresh data folder and settings, then the program.
start_case() {
    case=$1
    rm -rf "$data" "$marker"
    ini_write "[General]" "Minimize=0" "IpAddress=$kOld" "IpEchoUrl=$2" \
        "[Action]" "IpNewMessage=0" "IpNewExec=1" "IpNewExecLine=$E2E_TMP/on-new.sh"
    app_start "$case"
    app_wait_window "$case"
}
# stop_case : SIGTERM; the saved address is checked by the caller.
stop_case() {
    app_stop
    ((app_rc == 0)) || e2e_fail "$case: exit status $app_rc"
}
no_record() { [[ ! -s $hist ]] || e2e_fail "$case: a record was written: $(shown "$hist")"; }
req_times() { awk -F'\t' '{ print $2 }' "$1"; }

# --- empty and html: not an address
for kind in empty html; do
    if [[ $kind == empty ]]; then body=""; else body="<html>"; fi
    e2e_echo_start "echo-$kind" --body "$body"
    start_case "$kind" "http://127.0.0.1:$echo_port/ip"
    got_request() { [[ $(requests "$E2E_TMP/echo-$kind.req") -ge 1 ]]; }
    e2e_wait_for got_request 15 || e2e_fail "$kind: no request"
    e2e_wait_for icon_is red 10 || e2e_fail "$kind: the tray icon is $(icon_colour), not red"
    sleep 20
    [[ $(requests "$E2E_TMP/echo-$kind.req") == 1 ]] ||
        e2e_fail "$kind: $(requests "$E2E_TMP/echo-$kind.req") requests in 20 s"
    no_record
    [[ ! -e $marker ]] || e2e_fail "$kind: the new-address line ran"
    icon_is red || e2e_fail "$kind: the tray icon turned $(icon_colour)"
    stop_case
    has_crlf_line "$ini" "IpAddress=$kOld" || e2e_fail "$kind: the saved address changed: $(shown "$ini")"
    e2e_echo_stop
    echo "case $kind: 1 request in 20 s, no record, address kept, line not run, icon red"
done

# --- 503 for a minute, then the address
status=$E2E_TMP/status
echo 503 >"$status"
e2e_echo_start echo-503 --status-file "$status"
start_case 503 "http://127.0.0.1:$echo_port/ip"
req=$E2E_TMP/echo-503.req
first_request() { [[ $(requests "$req") -ge 1 ]]; }
e2e_wait_for first_request 15 || e2e_fail "503: no request"
t_first=$(req_times "$req" | head -n1)
e2e_wait_for icon_is red 10 || e2e_fail "503: the tray icon is $(icon_colour), not red"
# One minute after the first request.
sleep "$(awk -v t="$t_first" -v now="$EPOCHREALTIME" 'BEGIN { s = t + 60 - now; print (s > 0 ? s : 0) }')"
n_minute=$(requests "$req")
[[ $n_minute == 2 ]] || e2e_fail "503: $n_minute requests in the first minute: $(cat "$req")"
no_record
echo 200 >"$status"
new_ip() { [[ $(records 1) == 1 ]]; }
e2e_wait_for new_ip 45 || e2e_fail "503: no record after the endpoint recovered: $(cat "$req")"
LC_ALL=C grep -Eqx "[0-9]{14};1;$kAddress;Startup check"$'\r' "$hist" ||
    e2e_fail "503: unexpected record: $(shown "$hist")"
gaps=$(req_times "$req" | awk 'NR > 1 { printf "%.1f ", $1 - prev } { prev = $1 }')
read -r gap1 gap2 _ <<<"$gaps"
awk -v a="$gap1" -v b="$gap2" 'BEGIN { exit !(a >= 29.5 && a < 36 && b >= 59.5 && b < 66) }' ||
    e2e_fail "503: waits between requests $gaps s, not 30 and 60"
e2e_wait_for test -s "$marker" 10 || e2e_fail "503: the new-address line did not run"
e2e_wait_for icon_is blue 10 || e2e_fail "503: the tray icon stayed $(icon_colour)"
stop_case
has_crlf_line "$ini" "IpAddress=$kAddress" || e2e_fail "503: the new address was not saved"
e2e_echo_stop
echo "case 503: $n_minute requests in the first minute, waits $gaps s, then the record; icon blue"

# --- two services: the first fails, the second answers
e2e_echo_start echo-one --status 503
port_one=$echo_port
pid_one=$echo_pid
e2e_echo_start echo-two
start_case second "http://127.0.0.1:$port_one/ip http://127.0.0.1:$echo_port/ip"
e2e_wait_for new_ip 15 || e2e_fail "second: no record: $(shown "$hist")"
LC_ALL=C grep -Eqx "[0-9]{14};1;$kAddress;Startup check"$'\r' "$hist" ||
    e2e_fail "second: unexpected record: $(shown "$hist")"
[[ $(requests "$E2E_TMP/echo-one.req") == 1 && $(requests "$E2E_TMP/echo-two.req") == 1 ]] ||
    e2e_fail "second: requests $(requests "$E2E_TMP/echo-one.req") and $(requests "$E2E_TMP/echo-two.req")"
awk -v a="$(req_times "$E2E_TMP/echo-one.req")" -v b="$(req_times "$E2E_TMP/echo-two.req")" \
    'BEGIN { exit !(a <= b) }' || e2e_fail "second: the services were not asked in order"
e2e_wait_for icon_is blue 10 || e2e_fail "second: the tray icon is $(icon_colour)"
stop_case
e2e_echo_stop
kill -TERM "$pid_one" 2>/dev/null || true
echo "case second: one request to each service, in order; the record names the start-up check"
e2e_pass
