#!/usr/bin/env bash
# A restart of the real program: run 1 finds a new address and logs it, SIGTERM ends it;
# run 2 starts from the same files, its start-up check finds the same address: no second
# record, history.log byte for byte as run 1 left it (older records included), no popup
# shown (run 1 showed one, so the look for it can see one), and the program keeps running. A picture of the History page of run 2 goes to
# E2E_ARTIFACTS when that is set (the list cannot be read from outside).
# shellcheck disable=SC2317  # the small helpers run through e2e_wait_for
set -euo pipefail
bin=$(readlink -f "${1:?usage: e2e_restart.sh path-to-wanolog}")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_MAX_SECONDS=90
# shellcheck source=lib.sh
source "$here/lib.sh"
e2e_tmp_home
e2e_start_display
# shellcheck source=app_helpers.sh
source "$here/app_helpers.sh"

e2e_echo_start echo
# No automatic minimize: the window stays where the script can look at it.
ini_write "[General]" "Minimize=0" "IpEchoUrl=http://127.0.0.1:$echo_port/ip"
# Two older records from an earlier address.
printf '%s\r\n' "20260212071503;1;198.51.100.23;Startup check" \
    "20260219091144;2;96h0m;Check by interval" >"$hist"

# --- run 1: the new address
app_start run1
app_wait_window "run 1"
new_ip_logged() { [[ $(records 1) == 2 ]]; }
e2e_wait_for new_ip_logged 15 || e2e_fail "run 1: no New IP record: $(shown "$hist")"
e2e_wait_for has_crlf_line "$ini" "HopTimeout=400" 10 || e2e_fail "run 1: settings not written"
LC_ALL=C grep -Eq "^[0-9]{14};1;$kAddress;Startup check"$'\r'"\$" <(tail -n1 "$hist") ||
    e2e_fail "run 1: unexpected last record: $(tail -n1 "$hist" | od -c | head -3)"
hist_well_formed || e2e_fail "run 1: a malformed line: $(shown "$hist")"
# The new address brings the popup up: the same look for it in run 2 would see one.
e2e_wait_for popup_shown 10 || e2e_fail "run 1: no popup on the new address"
app_stop
((app_rc == 0)) || e2e_fail "run 1: exit status $app_rc"
cp "$hist" "$E2E_TMP/history.run1"
has_crlf_line "$ini" "IpAddress=$kAddress" || e2e_fail "run 1: the address was not saved: $(shown "$ini")"

# --- run 2: the same address
app_start run2
app_wait_window "run 2"
two_requests() { [[ $(requests "$E2E_TMP/echo.req") == 2 ]]; }
e2e_wait_for two_requests 15 || e2e_fail "run 2: no start-up check: $(cat "$E2E_TMP/echo.req")"
# The reply is evaluated within a moment; watch for 3 s that nothing is added and no
# popup comes up (it is filled from the log, not shown).
for _ in 1 2 3 4 5 6; do
    sleep 0.5
    cmp -s "$hist" "$E2E_TMP/history.run1" || e2e_fail "run 2 changed history.log: $(shown "$hist")"
    ! popup_shown || e2e_fail "run 2 shows the popup"
    ! other_shown || e2e_fail "run 2 shows a dialog window"
done
app_alive || e2e_fail "run 2: the program ended: $(tail -5 "$E2E_TMP/run2.log")"

if [[ -n ${E2E_ARTIFACTS:-} ]]; then
    # The History tab is the second one.
    timeout 10 xdotool windowactivate --sync "$main_id" >/dev/null 2>&1 || true
    timeout 10 xdotool mousemove --window "$main_id" 80 12 click 1 || true
    sleep 0.5
    e2e_screenshot "$E2E_ARTIFACTS/e2e_restart-history.png" || true
fi
app_stop
((app_rc == 0)) || e2e_fail "run 2: exit status $app_rc"
cmp -s "$hist" "$E2E_TMP/history.run1" || e2e_fail "run 2 changed history.log at exit"
e2e_pass
