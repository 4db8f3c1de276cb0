#!/usr/bin/env bash
# Heartbeats of the real wanologd (General/HeartbeatUrl, General/HeartbeatFailUrl) to a
# loopback server of the test's own: one after a check that got the address, the other after
# one that got none; a heartbeat nobody takes is told once, in one plain line, while the
# checks go on as before; and --once delivers its heartbeat before it ends.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
wanolog=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
wanologd=$(dirname "$wanolog")/wanologd
[[ -x $wanologd ]] || e2e_fail "no wanologd beside $wanolog"
unset DISPLAY NOTIFY_SOCKET JOURNAL_STREAM http_proxy https_proxy HTTP_PROXY HTTPS_PROXY
e2e_tmp_home

echo 200 >"$E2E_TMP/status"
e2e_echo_start echo --body 203.0.113.7 --status-file "$E2E_TMP/status"
echo_url="http://127.0.0.1:$echo_port/"
e2e_echo_start pings --body OK
pings=$E2E_TMP/pings.req
up="http://127.0.0.1:$echo_port/ping/up?status=up"
down="http://127.0.0.1:$echo_port/ping/fail"

folder=$E2E_TMP/data
mkdir -p "$folder"
ini=$folder/wanolog.ini
printf '%s\r\n' "[General]" "IpEchoUrl=$echo_url" "HeartbeatUrl=$up" "HeartbeatFailUrl=$down" >"$ini"
e2e_spawn service "$wanologd" --data "$folder"
pid=$E2E_LAST_PID
log=$E2E_TMP/service.log
child() { pgrep -P "$pid" -x wanologd || echo "$pid"; }
# got N: the heartbeat server has had N requests; targets: their request lines' targets.
got() { (($(grep -c '^GET ' "$pings" || true) == $1)); }
targets() { awk -F'\t' '{split($1, r, " "); print r[2]}' "$pings" | paste -sd' '; }
checks() { grep -c '^GET ' "$E2E_TMP/echo.req" || true; }

# The start-up check got the address: the first URL.
e2e_wait_for got 1 10 || e2e_fail "no heartbeat after the start-up check: $(cat "$log")"
[[ $(targets) == "/ping/up?status=up" ]] || e2e_fail "the heartbeat went to $(targets)"

# A check that got none: the other URL; the check's failure is told as before.
echo 503 >"$E2E_TMP/status"
kill -USR1 "$(child)"
e2e_wait_for got 2 10 || e2e_fail "no heartbeat after a failed check: $(cat "$log")"
[[ $(targets) == "/ping/up?status=up /ping/fail" ]] || e2e_fail "the heartbeats went to $(targets)"
grep -q 'No address since .* HTTP status 503' "$log" || e2e_fail "the failure was not told: $(cat "$log")"

# Nobody takes the heartbeat (a closed port): told once over two checks, which both get the
# address and are recorded as usual.
echo 200 >"$E2E_TMP/status"
sed -i "s#^HeartbeatUrl=.*#HeartbeatUrl=http://127.0.0.1:1/up\r#" "$ini"
kill -HUP "$(child)"
e2e_wait_for grep -q 'Settings read again' "$log" 10 || e2e_fail "HUP was not taken: $(cat "$log")"
before=$(checks)
asked() { (($(checks) == before + $1)); }
answered() {
    "$wanologd" --data "$folder" --status --json | grep -qF '"lastResult":"WAN IP is [203.0.113.7]'
}
# No helper runs: the check and its heartbeat are over.
idle() { ! pgrep -P "$(child)" >/dev/null; }
for n in 1 2 3; do
    kill -USR1 "$(child)"
    e2e_wait_for asked "$n" 10 || e2e_fail "check $n after HUP did not ask"
    e2e_wait_for idle 10 || e2e_fail "check $n or its heartbeat did not end"
    answered || e2e_fail "check $n did not get the address: $("$wanologd" --data "$folder" --status --json)"
done
kill -TERM "$(child)"
wait "$pid" || e2e_fail "the service did not end with status 0: $(cat "$log")"
told=$(grep -c 'Heartbeat not delivered' "$log")
((told == 1)) || e2e_fail "the lost heartbeat was told $told times: $(cat "$log")"
grep -Eq '^[0-9-]{10} [0-9:]{8} Heartbeat not delivered: 127\.0\.0\.1:1: connection refused$' "$log" ||
    e2e_fail "the line: $(grep 'Heartbeat' "$log")"
got 2 || e2e_fail "a heartbeat reached the old URL: $(targets)"
(($(grep -c ';1;' "$folder/history.log") == 1)) || e2e_fail "the records: $(cat "$folder/history.log")"

# --once: its heartbeat arrives before it ends.
sed -i "s#^HeartbeatUrl=.*#HeartbeatUrl=$up\r#" "$ini"
once=$("$wanologd" --data "$folder" --once) || e2e_fail "--once failed"
[[ $once == 203.0.113.7 ]] || e2e_fail "--once printed $once"
got 3 || e2e_fail "--once ended before its heartbeat: $(targets)"
e2e_pass
