#!/usr/bin/env bash
# A first run of the real program in an empty home whose settings name only the echo
# endpoint: the main window appears, the tray icon is in the panel, the start-up check
# reaches the echo server, a "New IP" record lands in history.log (exact bytes, CR LF), the
# settings file is written in full, and about 5 s after the reply the window goes to the
# tray by itself while the program keeps running, without HTTP/TLS libraries of its own;
# SIGTERM then ends it with status 0.
# shellcheck disable=SC2317  # the small helpers run through e2e_wait_for
set -euo pipefail
bin=$(readlink -f "${1:?usage: e2e_firstrun.sh path-to-wanolog}")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_MAX_SECONDS=90
# shellcheck source=lib.sh
source "$here/lib.sh"
e2e_tmp_home
e2e_start_display
# shellcheck source=app_helpers.sh
source "$here/app_helpers.sh"

e2e_echo_start echo
ini_write "[General]" "IpEchoUrl=http://127.0.0.1:$echo_port/ip"

# The record's stamp must lie between this moment and the moment it is read.
run_start=$(date +%Y%m%d%H%M%S)
app_start wanolog
app_wait_window "first run"
e2e_wait_for e2e_tray_icon_geometry 10 || e2e_fail "no tray icon in the panel"

# The start-up check: one GET of the endpoint's path, HTTP/1.0.
e2e_wait_for has_text "$E2E_TMP/echo.req" "GET /ip HTTP/1.0" 15 ||
    e2e_fail "the start-up check did not reach the server: $(cat "$E2E_TMP/echo.req")"
# When the request came (the server logs its time); the reply follows at once.
replied=$(awk -F'\t' 'NR == 1 { print $2 }' "$E2E_TMP/echo.req")

# The record: 14-digit stamp;1;address;Startup check CR LF, and nothing else in the file.
new_ip_logged() { [[ $(records 1) == 1 ]]; }
e2e_wait_for new_ip_logged 10 || e2e_fail "no New IP record: $(shown "$hist")"
LC_ALL=C grep -Eqx "[0-9]{14};1;$kAddress;Startup check"$'\r' "$hist" ||
    e2e_fail "unexpected record bytes: $(od -c "$hist" | head -5)"
[[ $(wc -l <"$hist") == 1 ]] || e2e_fail "history.log holds more than the record: $(shown "$hist")"
stamp=$(cut -c1-14 "$hist")
now=$(date +%Y%m%d%H%M%S)
[[ ! $stamp < $run_start && ! $stamp > $now ]] ||
    e2e_fail "stamp $stamp is not between the start $run_start and now $now"

# The settings, written by the new-address reaction: every line ends in CR LF.
settings_saved() { has_crlf_line "$ini" "HopTimeout=400"; }
e2e_wait_for settings_saved 10 || e2e_fail "the settings were not written: $(shown "$ini")"
for line in "[General]" "IpAddress=$kAddress" "CheckStartup=1" "IpNewMessage=1" \
    "IpEchoUrl=http://127.0.0.1:$echo_port/ip"; do
    has_crlf_line "$ini" "$line" || e2e_fail "settings lack '$line': $(shown "$ini")"
done
LC_ALL=C awk '!/\r$/ { bad = 1 } END { exit bad }' "$ini" || e2e_fail "a settings line without CR LF"
grep -Eq '^ChangedLast=.+'$'\r''$' "$ini" || e2e_fail "no ChangedLast: $(shown "$ini")"

# Still on screen right after the reply; in the tray about 5 s later (a coarse Qt timer
# may fire up to 5 % early).
main_shown || e2e_fail "the window left the screen at once"
e2e_wait_for main_hidden 9 || e2e_fail "the window is still visible 9 s after the reply"
took=$(awk -v a="$replied" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
_e2e_log "went to the tray ${took} s after the request came"
awk -v t="$took" 'BEGIN { exit !(t >= 4.5) }' || e2e_fail "went to the tray after only $took s"
# The panel may be re-embedding the icon just then (its picture changes as the window
# goes): give it a moment.
e2e_wait_for e2e_tray_icon_geometry 3 || e2e_fail "the tray icon is gone"
sleep 1
app_alive || e2e_fail "the program ended: $(tail -5 "$E2E_TMP/wanolog.log")"
[[ $(requests "$E2E_TMP/echo.req") == 1 ]] || e2e_fail "more than one request: $(cat "$E2E_TMP/echo.req")"
# The request ran in the helper: the tray program itself never maps the HTTP or TLS libraries,
# and no helper is left behind.
if grep -Eq 'libcurl|libssl|libcrypto|libgnutls' "/proc/$app_pid/maps"; then
    e2e_fail "the program maps HTTP/TLS libraries: $(grep -Eo '[^/]*(curl|ssl|crypto|gnutls)[^ ]*' "/proc/$app_pid/maps" | sort -u | tr '\n' ' ')"
fi
[[ -z $(pgrep -P "$app_pid") ]] || e2e_fail "a child process is left: $(pgrep -a -P "$app_pid")"
# A crash or a sanitizer report at exit shows in the status.
app_stop
((app_rc == 0)) || e2e_fail "exit status $app_rc: $(tail -20 "$E2E_TMP/wanolog.log")"
e2e_pass
