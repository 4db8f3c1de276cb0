#!/usr/bin/env bash
# wanologd, the watch without a window, as a service manager runs it: readiness, status and
# watchdog pings on a notify socket of the test's own, one instance per data folder (shared
# with the tray program), the signals (USR1 checks, HUP reads wanolog.ini again, TERM saves
# and exits 0), the user's line (a program runs with the WANOLOG_* variables, a URL is told
# as an error), plain lines on standard error, and structured entries on a journal socket
# of the test's own (a mount namespace binds it where the journal listens). No display, no
# Qt Gui, and no library of systemd's: the service speaks both protocols itself.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
wanolog=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
wanologd=$(dirname "$wanolog")/wanologd
[[ -x $wanologd ]] || e2e_fail "no wanologd beside $wanolog"
unset DISPLAY
e2e_tmp_home
listener=$E2E_LIB_DIR/sd_listener.py

# The service maps neither Qt Gui nor Qt Widgets.
if ldd "$wanologd" | grep -E 'libQt6(Gui|Widgets)'; then e2e_fail "wanologd loads Qt Gui or Widgets"; fi

e2e_echo_start first --body 198.51.100.1
first_url="http://127.0.0.1:$echo_port/"
first_req=$E2E_TMP/first.req
e2e_echo_start second --body 198.51.100.1
second_url="http://127.0.0.1:$echo_port/"
second_req=$E2E_TMP/second.req
requests() { grep -c '^GET ' "$1" || true; }

# The notify socket.
e2e_spawn notify python3 "$listener" --socket "$E2E_TMP/notify.sock" --out "$E2E_TMP/notify.out" \
    --ready "$E2E_TMP/notify.ready"
e2e_wait_for test -e "$E2E_TMP/notify.ready" 10 || e2e_fail "the notify listener did not start"

# The user's line: a script that writes what it learns.
line=$E2E_TMP/line.sh
cat >"$line" <<'SH'
#!/bin/sh
env | grep '^WANOLOG_' | sort >"$WANOLOG_HISTORY.env"
SH
chmod +x "$line"
folder=$E2E_TMP/data
mkdir -p "$folder"
ini=$folder/wanolog.ini
hist=$folder/history.log
printf '%s\r\n' "[General]" "Minimize=0" "IpEchoUrl=$first_url" "[Action]" "IpNewExec=1" \
    "IpNewExecLine=$line" "ClickExec=/keep/this" "IpNewMessage=0" >"$ini"

# A watchdog of 2 s: the service pings at half of it.
NOTIFY_SOCKET=$E2E_TMP/notify.sock WATCHDOG_USEC=2000000 e2e_spawn service "$wanologd" --data "$folder"
pid=$E2E_LAST_PID
log=$E2E_TMP/service.log
e2e_wait_for grep -q '^READY=1' "$E2E_TMP/notify.out" 10 || e2e_fail "no READY=1: $(cat "$log")"
child=$(pgrep -P "$pid" -x wanologd || echo "$pid")
if grep -E 'lib(systemd|gcrypt|lzma)' "/proc/$child/maps"; then
    e2e_fail "under a notify socket the service mapped libsystemd"
fi
e2e_wait_for grep -q ';1;198.51.100.1;Startup check' "$hist" 10 ||
    e2e_fail "no start-up record: $(cat "$log")"
e2e_wait_for grep -q '^STATUS=WAN IP is \[198.51.100.1\] for 0min' "$E2E_TMP/notify.out" 10 ||
    e2e_fail "no status after the check: $(cat "$E2E_TMP/notify.out")"
e2e_wait_for grep -q '^WATCHDOG=1' "$E2E_TMP/notify.out" 10 || e2e_fail "no watchdog ping"
e2e_wait_for test -s "$hist.env" 10 || e2e_fail "the line did not run"
grep -qx 'WANOLOG_EVENT=new' "$hist.env" && grep -qx 'WANOLOG_ADDRESS=198.51.100.1' "$hist.env" &&
    grep -qx 'WANOLOG_CHECK=Startup check' "$hist.env" || e2e_fail "the line's variables: $(cat "$hist.env")"
grep -Eq '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} New IP: 198.51.100.1 \(Startup check\)$' "$log" ||
    e2e_fail "no plain line for the new address: $(cat "$log")"
grep -q 'IpAddress=198.51.100.1' "$ini" || e2e_fail "the new address was not saved"

# A second watcher of the same folder, service or tray program, is turned away.
set +e
second=$("$wanologd" --data "$folder" 2>&1)
rc=$?
set -e
((rc == 1)) || e2e_fail "a second wanologd ended with $rc"
[[ $second == "wanologd: $folder is already watched (pid $child)" ]] ||
    e2e_fail "the second start said: $second"

# USR1: a check now.
kill -USR1 "$child"
e2e_wait_for bash -c "(( \$(grep -c '^GET ' '$first_req') == 2 ))" 10 || e2e_fail "USR1 asked nothing"

# HUP: the settings again; the next check asks the new service.
sed -i "s#^IpEchoUrl=.*#IpEchoUrl=$second_url\r#" "$ini"
kill -HUP "$child"
e2e_wait_for grep -q 'Settings read again' "$log" 10 || e2e_fail "HUP was not taken: $(cat "$log")"
kill -USR1 "$child"
e2e_wait_for bash -c "(( \$(grep -c '^GET ' '$second_req') == 1 ))" 10 ||
    e2e_fail "after HUP the new service was not asked"
(($(requests "$first_req") == 2)) || e2e_fail "after HUP the old service was asked"

# --status while it runs: the watcher's live state, as JSON and as text.
json_field() { python3 -c 'import json,sys; v=json.loads(sys.argv[1])[sys.argv[2]]; print("null" if v is None else v)' "$1" "$2"; }
set +e
status=$("$wanologd" --data "$folder" --status --json)
rc=$?
set -e
((rc == 0)) || e2e_fail "--status of a running watcher ended with $rc: $status"
[[ $(json_field "$status" watcher) == running && $(json_field "$status" pid) == "$child" &&
    $(json_field "$status" live) == True && $(json_field "$status" address) == 198.51.100.1 &&
    $(json_field "$status" lastResult) == "WAN IP is [198.51.100.1] for "* &&
    $(json_field "$status" lastCause) == "Manual check" ]] || e2e_fail "--status --json said: $status"
"$wanologd" --data "$folder" --status | grep -qx "watcher:    running (pid $child)" ||
    e2e_fail "--status said: $("$wanologd" --data "$folder" --status)"
# --once is refused while a watcher runs.
set +e
once=$("$wanologd" --data "$folder" --once 2>&1)
rc=$?
set -e
((rc == 1)) && [[ $once == *"is watched (pid $child): ask it with wanologd --status" ]] ||
    e2e_fail "--once beside a watcher ($rc): $once"

# TERM: saved, status 0; the window's keys are as they were.
kill -TERM "$child"
set +e
wait "$pid"
rc=$?
set -e
((rc == 0)) || e2e_fail "TERM ended it with status $rc: $(cat "$log")"
grep -q 'ClickExec=/keep/this' "$ini" && grep -q 'Minimize=0' "$ini" ||
    e2e_fail "the window's keys changed: $(cat "$ini")"
grep -q "RunLast=" "$ini" || e2e_fail "the state was not saved"
(($(grep -c ';1;' "$hist") == 1)) || e2e_fail "more than one record: $(cat "$hist")"

# --status without a watcher: the files.
status=$("$wanologd" --data "$folder" --status --json) || e2e_fail "--status of a stopped watcher failed"
[[ $(json_field "$status" watcher) == stopped && $(json_field "$status" live) == False &&
    $(json_field "$status" address) == 198.51.100.1 && $(json_field "$status" lastCheck) != null ]] ||
    e2e_fail "--status --json of a stopped watcher said: $status"
mkdir "$E2E_TMP/empty"
set +e
"$wanologd" --data "$E2E_TMP/empty" --status >/dev/null
rc=$?
set -e
((rc == 3)) || e2e_fail "--status with no address ended with $rc"

# Idle, it sleeps: no tick, only the timer of the next due check (hours away here) and
# sockets that stay quiet. A second-by-second tick would wake it ten times in 10 s.
switches() {
    cat /proc/"$1"/task/*/status 2>/dev/null |
        awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ { n += $2 } END { print n + 0 }'
}
e2e_spawn idle env -u NOTIFY_SOCKET -u JOURNAL_STREAM "$wanologd" --data "$folder"
idle_pid=$E2E_LAST_PID
idle_checked() {
    local s
    s=$("$wanologd" --data "$folder" --status --json) || return 1
    [[ $(json_field "$s" live) == True && $(json_field "$s" lastResult) == "WAN IP is "* ]]
}
e2e_wait_for idle_checked 10 ||
    e2e_fail "the idle service did not check: $(cat "$E2E_TMP/idle.log")"
idle_child=$(pgrep -P "$idle_pid" -x wanologd || echo "$idle_pid")
# Nobody from systemd listens: no library of systemd's in its memory either.
if grep -E 'lib(systemd|gcrypt|lzma)' "/proc/$idle_child/maps"; then
    e2e_fail "without systemd the service mapped libsystemd"
fi
sleep 1
before=$(switches "$idle_child")
sleep 10
woke=$(($(switches "$idle_child") - before))
((woke <= 3)) || e2e_fail "idle for 10 s, it woke $woke times"
kill -TERM "$idle_child"
wait "$idle_pid" || e2e_fail "the idle service did not end with status 0"
_e2e_log "idle for 10 s: $woke wake-ups"

# --once: one check, its address on standard output; a failing service: why, and status 1.
before=$(requests "$second_req")
once=$("$wanologd" --data "$folder" --once) || e2e_fail "--once failed"
[[ $once == 198.51.100.1 ]] || e2e_fail "--once printed: $once"
(($(requests "$second_req") == before + 1)) || e2e_fail "--once did not ask once"
sed -i "s#^IpEchoUrl=.*#IpEchoUrl=http://127.0.0.1:1/\r#" "$ini"
set +e
once=$("$wanologd" --data "$folder" --once 2>&1 >/dev/null)
rc=$?
set -e
((rc == 1)) && [[ $once == "wanologd: No address since "*" from 127.0.0.1:1: "* ]] ||
    e2e_fail "--once against a closed port ($rc): $once"

# The journal: where standard error is the journal, entries carry fields of their own.
if unshare -rm true 2>/dev/null; then
    jdir=$E2E_TMP/journal
    mkdir -p "$jdir"
    e2e_spawn journal python3 "$listener" --socket "$jdir/socket" --out "$E2E_TMP/journal.out" \
        --ready "$E2E_TMP/journal.ready"
    e2e_wait_for test -e "$E2E_TMP/journal.ready" 10 || e2e_fail "the journal listener did not start"
    # A new address and a line that names no program.
    echo 203.0.113.9 >"$E2E_TMP/addr"
    e2e_echo_start third --body-file "$E2E_TMP/addr"
    sed -i "s#^IpEchoUrl=.*#IpEchoUrl=http://127.0.0.1:$echo_port/\r#; s#^IpNewExecLine=.*#IpNewExecLine=https://example.invalid/\r#" "$ini"
    stream=$E2E_TMP/stream
    : >"$stream"
    # shellcheck disable=SC2016
    e2e_spawn journaled unshare -rm sh -c '
        mkdir -p /run/systemd/journal 2>/dev/null || mount -t tmpfs tmpfs /run
        mkdir -p /run/systemd/journal && mount --bind "$1" /run/systemd/journal &&
        export JOURNAL_STREAM=$(stat -c "%d:%i" "$2") && exec "$3" --data "$4" 2>>"$2"' \
        sh "$jdir" "$stream" "$wanologd" "$folder"
    e2e_wait_for grep -q '^WANOLOG_EVENT=new' "$E2E_TMP/journal.out" 10 ||
        e2e_fail "no journal entry for the new address: $(cat "$E2E_TMP/journal.out" "$stream")"
    entry=$(awk '/^--$/ {if (e ~ /WANOLOG_EVENT=new/) print e; e=""; next} {e = e $0 "\n"}' "$E2E_TMP/journal.out")
    for want in 'MESSAGE=New IP: 203.0.113.9, was 198.51.100.1 (Startup check)' 'PRIORITY=5' \
        'WANOLOG_ADDRESS=203.0.113.9' 'WANOLOG_PREVIOUS_ADDRESS=198.51.100.1' 'WANOLOG_CHECK=Startup check'; do
        grep -qxF "$want" <<<"$entry" || e2e_fail "the entry lacks $want: $entry"
    done
    e2e_wait_for grep -q '^MESSAGE=Cannot run https://example.invalid/: not a program$' "$E2E_TMP/journal.out" 10 ||
        e2e_fail "the line that is no program was not told: $(cat "$E2E_TMP/journal.out")"
    [[ ! -s $stream ]] || e2e_fail "entries went to standard error too: $(cat "$stream")"
    note="journal entries with fields"
else
    note="no user namespace here: the journal's entries not tried"
    [[ -z ${CI:-} ]] || e2e_fail "CI must try the journal"
fi
_e2e_log "$note"
e2e_pass
