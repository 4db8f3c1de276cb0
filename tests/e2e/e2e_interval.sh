#!/usr/bin/env bash
# A changed address found by the interval check, the configured new-IP line run, and the
# constant-address reaction past its limit, in one run of the real program.
#
# The interval is set to 0 h 0 min, which the program raises to its one-minute floor, so a
# second interval check would come only a minute after the first reply: too slow here.
# Instead the first check is the interval check itself: the start-up check is off and the
# last run is two hours back in the settings, so the first clock tick finds the interval
# passed and probes at once ("Check by interval"). The address differs from the stored
# one: a "New IP" record, and the new-IP line (a script whose path holds blanks) runs.
# Then the limit is 0 d 0 h 0 min, so every later evaluation of the same address runs the
# constant-address reaction; "check now" on the Check page (a click at its place in the
# fixed-size window) evaluates it twice: two records of kind 2 and the constant-IP line
# run twice.
# shellcheck disable=SC2317  # the small helpers run through e2e_wait_for
set -euo pipefail
bin=$(readlink -f "${1:?usage: e2e_interval.sh path-to-wanolog}")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_MAX_SECONDS=90
# shellcheck source=lib.sh
source "$here/lib.sh"
e2e_tmp_home
e2e_start_display
# shellcheck source=app_helpers.sh
source "$here/app_helpers.sh"

printf '%s' "$kAddress" >"$E2E_TMP/body"
e2e_echo_start echo --body-file "$E2E_TMP/body"

scripts="$E2E_TMP/my scripts"
mkdir -p "$scripts"
for name in new fixed; do
    # shellcheck disable=SC2016  # $0 is the marker script's own
    printf '#!/bin/sh\nprintf "%%s\\n" "$0" >>"%s/%s.marker"\n' "$scripts" "$name" >"$scripts/on $name.sh"
    chmod +x "$scripts/on $name.sh"
done
two_hours_ago=$(date -d '-2 hours' '+%-d %b %Y %H:%M:%S')
ini_write "[General]" "Minimize=0" "IpEchoUrl=http://127.0.0.1:$echo_port/ip" \
    "IpAddress=198.51.100.1" "ChangedLast=$two_hours_ago" "RunLast=$two_hours_ago" \
    "[Check]" "CheckStartup=0" "CheckDaily=0" "CheckInterval=1" "CheckIntervalHou=0" \
    "CheckIntervalMinute=0" \
    "[Action]" "IpNewMessage=0" "IpNewExec=1" "IpNewExecLine=$scripts/on new.sh" \
    "IpFixLimitDay=0" "IpFixLimitHour=0" "IpFixLimitMinute=0" "IpFixLimitMessage=0" \
    "IpFixLimitExec=1" "IpFixLimitExecLine=$scripts/on fixed.sh"

app_start wanolog
app_wait_window "start"

# --- the interval check finds a new address
new_ip_logged() { [[ $(records 1) == 1 ]]; }
e2e_wait_for new_ip_logged 15 || e2e_fail "no New IP record: $(shown "$hist") requests: $(cat "$E2E_TMP/echo.req")"
LC_ALL=C grep -Eqx "[0-9]{14};1;$kAddress;Check by interval"$'\r' "$hist" ||
    e2e_fail "unexpected record: $(shown "$hist")"
e2e_wait_for test -s "$scripts/new.marker" 10 || e2e_fail "the new-IP line did not run"
[[ $(cat "$scripts/new.marker") == "$scripts/on new.sh" ]] ||
    e2e_fail "the new-IP line ran as: $(cat "$scripts/new.marker")"
e2e_wait_for has_crlf_line "$ini" "IpAddress=$kAddress" 5 || e2e_fail "the new address was not saved"
[[ ! -e $scripts/fixed.marker ]] || e2e_fail "the constant-IP line ran on a new address"

# --- "check now", twice: the same address past a limit of zero
for n in 1 2; do
    check_now
    n_requests() { [[ $(requests "$E2E_TMP/echo.req") == $((n + 1)) ]]; }
    e2e_wait_for n_requests 10 || e2e_fail "check now #$n reached no server: $(cat "$E2E_TMP/echo.req")"
    n_fixed() { [[ $(records 2) == "$n" ]]; }
    e2e_wait_for n_fixed 10 || e2e_fail "check now #$n: no constant-IP record: $(shown "$hist")"
    n_markers() { [[ $(wc -l <"$scripts/fixed.marker" 2>/dev/null || echo 0) == "$n" ]]; }
    e2e_wait_for n_markers 10 || e2e_fail "check now #$n: the constant-IP line did not run"
done
# Both records are dated when the address was first seen, with a progress of "Manual check".
first=$(head -c 14 "$hist")
[[ $(LC_ALL=C grep -Ec "^$first;2;[0-9hmin]+;Manual check"$'\r'"\$" "$hist") == 2 ]] ||
    e2e_fail "unexpected constant-IP records: $(shown "$hist")"
[[ $(sort -u "$scripts/fixed.marker") == "$scripts/on fixed.sh" ]] ||
    e2e_fail "the constant-IP line ran as: $(cat "$scripts/fixed.marker")"
[[ $(wc -l <"$scripts/new.marker") == 1 ]] || e2e_fail "the new-IP line ran again"
[[ $(records 1) == 1 ]] || e2e_fail "a second New IP record"
hist_well_formed || e2e_fail "a malformed line: $(shown "$hist")"
app_alive || e2e_fail "the program ended"
app_stop
((app_rc == 0)) || e2e_fail "exit status $app_rc"
e2e_pass
