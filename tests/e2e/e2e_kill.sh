#!/usr/bin/env bash
# The service's files after a kill at a chosen moment, and an event whose record
# history.log refuses, with real processes and loopback echo servers.
#   - A check of both watches records the first answer and saves, then records the second;
#     strace kills the service at the second save's rename (its temporary file is linked,
#     not renamed). The next start takes the unsaved record as known (no second record, no
#     second run of the user's line) and removes the temporary file left behind.
#   - history.log is a folder, a FIFO or a dangling symlink: each new address still runs
#     the user's line, is saved and told (a plain line, or a journal entry where standard
#     error is the journal), and the failure to record follows it, once for failures in a
#     row.
# No display, no Qt Gui.
# shellcheck disable=SC2317  # the small helpers run through e2e_wait_for
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
wanolog=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
wanologd=$(dirname "$wanolog")/wanologd
[[ -x $wanologd ]] || e2e_fail "no wanologd beside $wanolog"
command -v strace >/dev/null || e2e_fail "strace is missing (scripts/deps.sh test)"
unset DISPLAY
e2e_tmp_home
listener=$E2E_LIB_DIR/sd_listener.py
json_field() { python3 -c 'import json,sys; v=json.loads(sys.argv[1])[sys.argv[2]]; print("null" if v is None else v)' "$1" "$2"; }
count() { grep -c -- "$1" "$2" || true; }

# The user's line: one line per run, with the event's address.
line=$E2E_TMP/line.sh
cat >"$line" <<'SH'
#!/bin/sh
echo "$WANOLOG_EVENT $WANOLOG_ADDRESS" >>"$LINES_FILE"
SH
chmod +x "$line"

e2e_echo_start v4 --body 198.51.100.9
v4_url="http://127.0.0.1:$echo_port/"
e2e_echo_start v6 --body 2001:db8:1:3::5 --bind ::1
v6_url="http://[::1]:$echo_port/"

# --- the kill between the second record and its save
folder=$E2E_TMP/dual
mkdir -p "$folder"
ini=$folder/wanolog.ini
hist=$folder/history.log
export LINES_FILE=$E2E_TMP/dual.lines
: >"$LINES_FILE"
printf '%s\r\n' "20260212071503;1;203.0.113.7;Startup check" >"$hist"
printf '%s\r\n' "[General]" "IpEchoUrl=$v4_url" "IpEchoUrl6=$v6_url" "[Check]" "WatchIpv6=1" \
    "[Action]" "IpNewExec=1" "IpNewExecLine=$line" >"$ini"
# LeakSanitizer cannot work under ptrace; the process is killed before its end anyway.
ASAN_OPTIONS=detect_leaks=0 e2e_spawn killed strace -f -qq -o "$E2E_TMP/strace.out" \
    -e trace=rename -e inject=rename:signal=SIGKILL:when=2 "$wanologd" --data "$folder"
pid=$E2E_LAST_PID
disown "$pid" # its death by SIGKILL is what is waited for, not news for the shell
gone() { ! kill -0 "$1" 2>/dev/null; }
e2e_wait_for gone "$pid" 20 || e2e_fail "no second save came: $(cat "$E2E_TMP/killed.log" "$hist")"
grep -q 'killed by SIGKILL' "$E2E_TMP/strace.out" ||
    e2e_fail "the service was not killed at the second save: $(cat "$E2E_TMP/strace.out" "$E2E_TMP/killed.log")"
leftovers() { find "$folder" -maxdepth 1 -name 'wanolog.ini.??????' | wc -l; }
# What the kill left: both records, the settings with only the first, the temporary file.
(($(count ';1;198.51.100.9;Startup check' "$hist") == 1 &&
    $(count ';1;2001:db8:1:3::/64;Startup check' "$hist") == 1)) ||
    e2e_fail "not both records before the kill: $(cat "$hist")"
(($(grep -c -e '^IpAddress=198.51.100.9' -e '^Ipv6Prefix=2001:db8:1:3::/64' "$ini") == 1)) ||
    e2e_fail "the settings do not hold exactly the first answer: $(cat "$ini")"
(($(leftovers) == 1)) || e2e_fail "the kill left no temporary file: $(ls -A "$folder")"
(($(wc -l <"$LINES_FILE") == 1)) || e2e_fail "the line ran $(wc -l <"$LINES_FILE") times before the kill"

# The next start: the same answers are no news.
e2e_spawn restarted "$wanologd" --data "$folder"
pid=$E2E_LAST_PID
checked() {
    local s
    s=$("$wanologd" --data "$folder" --status --json) || return 1
    [[ $(json_field "$s" lastResult) == "WAN IP is [198.51.100.9] for "*", IPv6 prefix [2001:db8:1:3::/64] for "* ]]
}
e2e_wait_for checked 15 || e2e_fail "the restarted service did not check both: $(cat "$E2E_TMP/restarted.log")"
child=$(pgrep -P "$pid" -x wanologd || echo "$pid")
kill -TERM "$child"
wait "$pid" || e2e_fail "the restarted service did not end with status 0: $(cat "$E2E_TMP/restarted.log")"
(($(count ';1;198.51.100.9;' "$hist") == 1 && $(count ';1;2001:db8:1:3::/64;' "$hist") == 1)) ||
    e2e_fail "a record was doubled after the restart: $(cat "$hist")"
(($(wc -l <"$LINES_FILE") == 1)) || e2e_fail "the line ran again after the restart: $(cat "$LINES_FILE")"
(($(leftovers) == 0)) || e2e_fail "the temporary file is still there: $(ls -A "$folder")"
grep -q '^IpAddress=198.51.100.9' "$ini" && grep -q '^Ipv6Prefix=2001:db8:1:3::/64' "$ini" ||
    e2e_fail "the settings do not hold both after the restart: $(cat "$ini")"
_e2e_log "killed at the second save: no record doubled, the temporary file removed"

# --- history.log that cannot be written
e2e_echo_start changing --body-file "$E2E_TMP/addr"
changing_url="http://127.0.0.1:$echo_port/"
journal_ok=0
unshare -rm true 2>/dev/null && journal_ok=1
for fault in folder fifo symlink; do
    folder=$E2E_TMP/hist-$fault
    mkdir -p "$folder"
    ini=$folder/wanolog.ini
    hist=$folder/history.log
    export LINES_FILE=$E2E_TMP/hist-$fault.lines
    : >"$LINES_FILE"
    echo 198.51.100.21 >"$E2E_TMP/addr"
    printf '%s\r\n' "[General]" "IpEchoUrl=$changing_url" "[Action]" "IpNewExec=1" \
        "IpNewExecLine=$line" >"$ini"
    case $fault in
    folder) mkdir "$hist" ;;
    fifo) mkfifo "$hist" ;;
    symlink) ln -s "$E2E_TMP/nowhere/history.log" "$hist" ;;
    esac
    journaled=0
    if [[ $fault == fifo ]] && ((journal_ok)); then
        # Standard error is the journal: a socket of the test's own, bound where the
        # journal's socket is, in a mount namespace.
        journaled=1
        jdir=$E2E_TMP/journal
        mkdir -p "$jdir"
        e2e_spawn journal python3 "$listener" --socket "$jdir/socket" --out "$E2E_TMP/journal.out" \
            --ready "$E2E_TMP/journal.ready"
        e2e_wait_for test -e "$E2E_TMP/journal.ready" 10 || e2e_fail "the journal listener did not start"
        stream=$E2E_TMP/stream
        : >"$stream"
        # shellcheck disable=SC2016
        e2e_spawn "hist-$fault" unshare -rm sh -c '
            mkdir -p /run/systemd/journal 2>/dev/null || mount -t tmpfs tmpfs /run
            mkdir -p /run/systemd/journal && mount --bind "$1" /run/systemd/journal &&
            export JOURNAL_STREAM=$(stat -c "%d:%i" "$2") && exec "$3" --data "$4" 2>>"$2"' \
            sh "$jdir" "$stream" "$wanologd" "$folder"
        told=$E2E_TMP/journal.out
    else
        e2e_spawn "hist-$fault" "$wanologd" --data "$folder"
        told=$E2E_TMP/hist-$fault.log
    fi
    pid=$E2E_LAST_PID
    # The n-th event is done: its line ran and its address is saved.
    event_done() {
        (($(wc -l <"$LINES_FILE") == $1)) && grep -q "^IpAddress=$2" "$ini"
    }
    e2e_wait_for event_done 1 198.51.100.21 10 ||
        e2e_fail "$fault: the first event did not run its line and save: $(cat "$LINES_FILE" "$ini" "$E2E_TMP/hist-$fault.log")"
    if ((journaled)); then
        # The event's entry, then the failure's (after the one the start told).
        entries() {
            python3 -c 'import sys
for e in open(sys.argv[1]).read().split("\n--\n"):
    f = dict(l.split("=", 1) for l in e.splitlines() if "=" in l)
    if "WANOLOG_EVENT" in f:
        print(f["WANOLOG_EVENT"] + "|" + f.get("MESSAGE", ""))' "$told" | sed -n '/^new|/,$p'
        }
        got_two() { (($(entries | grep -c '') >= 2)); }
        e2e_wait_for got_two 10 || e2e_fail "$fault: no entries for the event and its failure: $(cat "$told" "$stream")"
        mapfile -t seen < <(entries)
        [[ ${seen[0]} == "new|New IP: 198.51.100.21 (Startup check)" &&
            ${seen[1]} == "error|Error: Cannot write history file $hist: "* ]] ||
            e2e_fail "$fault: the journal said: $(printf '%s; ' "${seen[@]}")"
        [[ ! -s $stream ]] || e2e_fail "$fault: entries went to standard error too: $(cat "$stream")"
    else
        e2e_wait_for grep -q 'Cannot write history file' "$told" 10 || e2e_fail "$fault: the failure was not told: $(cat "$told")"
        grep -A1 -E '^[0-9-]+ [0-9:]+ New IP: 198.51.100.21 \(Startup check\)$' "$told" | tail -n1 |
            grep -Eq "^[0-9-]+ [0-9:]+ Error: Cannot write history file $hist: " ||
            e2e_fail "$fault: the failure does not follow the event: $(cat "$told")"
    fi
    grep -qx "new 198.51.100.21" "$LINES_FILE" || e2e_fail "$fault: the line's variables: $(cat "$LINES_FILE")"
    failures=$(count 'Cannot write history file' "$told")

    # A second event in a row: its line, its save, its word; the failure not again.
    echo 198.51.100.22 >"$E2E_TMP/addr"
    child=$(pgrep -P "$pid" -x wanologd || echo "$pid")
    kill -USR1 "$child"
    e2e_wait_for event_done 2 198.51.100.22 10 ||
        e2e_fail "$fault: the second event did not run its line and save: $(cat "$LINES_FILE" "$ini")"
    e2e_wait_for grep -q 'New IP: 198.51.100.22' "$told" 10 || e2e_fail "$fault: the second event was not told: $(cat "$told")"
    sleep 0.5 # a repeated failure would come right after it
    (($(count 'Cannot write history file' "$told") == failures)) ||
        e2e_fail "$fault: the failure was told again for the second event: $(cat "$told")"
    kill -TERM "$child"
    wait "$pid" || e2e_fail "$fault: the service did not end with status 0: $(cat "$E2E_TMP/hist-$fault.log")"
    case $fault in
    folder) [[ -d $hist && -z $(ls -A "$hist") ]] ;;
    fifo) [[ -p $hist ]] ;;
    symlink) [[ -L $hist && ! -e $hist ]] ;;
    esac || e2e_fail "$fault: what stands in history.log's place was changed"
    _e2e_log "history.log a $fault: both events ran, saved and told, the failure told once$( ((journaled)) && echo ' (journal entries)')"
done
((journal_ok)) || { [[ -z ${CI:-} ]] || e2e_fail "CI must try the journal"; _e2e_log "no user namespace here: the journal's entries not tried"; }
e2e_pass
