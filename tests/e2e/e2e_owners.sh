#!/usr/bin/env bash
# Root and another user around one data folder, as root meets the system service: the
# service runs as an unprivileged user without a runtime folder (its lock and socket in the
# data folder). Root's --status reports it and says whose (live; from the files while it
# does not answer), root's --once and a second watcher are refused while it runs, and when
# it has stopped root still writes nothing there, so no file changes its owner. The other
# way round, the unprivileged user is told whose the lock it may not read is. A status
# makes nothing: not a folder named by mistake, not a lock, and it asks a live watcher
# without trying the lock or waiting. No display.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
wanolog=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
wanologd=$(dirname "$wanolog")/wanologd
[[ -x $wanologd ]] || e2e_fail "no wanologd beside $wanolog"
if [[ $(id -u) != 0 ]]; then
    echo "SKIP: $E2E_NAME needs root to be two users"
    exit 77
fi
command -v setpriv >/dev/null && command -v strace >/dev/null || e2e_fail "needs setpriv and strace"
unset DISPLAY
e2e_tmp_home
# The other user reaches the folders below, not the rest of the run's files.
chmod 0711 "$E2E_TMP"
other=65534
other_name=$(getent passwd "$other" | cut -d: -f1)
other_name=${other_name:-$other}
# As a system service runs: another user, no runtime folder, no groups.
as_other=(setpriv --reuid="$other" --regid="$other" --clear-groups env -u XDG_RUNTIME_DIR)
json_field() { python3 -c 'import json,sys; v=json.loads(sys.argv[1])[sys.argv[2]]; print("null" if v is None else v)' "$1" "$2"; }
requests() { grep -c '^GET ' "$1" || true; }
run() { # run OUT RC CMD...: standard output and error in $OUT, the status in $RC (124: still
    # running after 20 s)
    local -n _out=$1 _rc=$2
    shift 2
    set +e
    _out=$(timeout -k 5 20 "$@" 2>&1)
    _rc=$?
    set -e
}

e2e_echo_start echo --body 198.51.100.7
req=$E2E_TMP/echo.req
# The service's folder, as systemd makes a dynamic user's state folder: its user's, 0700.
state=$E2E_TMP/state
folder=$state/wanolog
mkdir -p "$folder"
chmod 0755 "$state"
line=$state/line.sh
printf '#!/bin/sh\nid -u >>"%s/line.uid"\n' "$folder" >"$line"
chmod 0755 "$line"
printf '%s\r\n' "[General]" "IpEchoUrl=http://127.0.0.1:$echo_port/" "[Action]" "IpNewExec=1" \
    "IpNewExecLine=$line" "IpNewMessage=0" >"$folder/wanolog.ini"
chown -R "$other:$other" "$folder"
chmod 0700 "$folder"
# Every file in the folder, with its owner; and those that are not the other user's.
listing() { find "$folder" -mindepth 1 -printf '%u %m %p\n' | sort; }
strangers() { find "$folder" ! -uid "$other" -printf '%u %p\n'; }

e2e_spawn service "${as_other[@]}" "$wanologd" --data "$folder"
pid=$E2E_LAST_PID
e2e_wait_for grep -q ';1;198.51.100.7;Startup check' "$folder/history.log" 10 ||
    e2e_fail "the service made no start-up record: $(cat "$E2E_TMP/service.log")"
child=$(pgrep -P "$pid" -x wanologd || echo "$pid")
e2e_wait_for test -s "$folder/line.uid" 10 || e2e_fail "the service's line did not run"

# Root's status: the live state of the other user's watcher, and whose it is. It asks the
# socket first: no lock tried, no wait, nothing made.
before=$(listing)
run status rc env ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" strace -f -qq \
    -e trace=flock,mkdir,mkdirat,nanosleep,clock_nanosleep,openat -o "$E2E_TMP/status.strace" \
    "$wanologd" --data "$folder" --status --json
((rc == 0)) || e2e_fail "root's --status ended with $rc: $status"
[[ $(json_field "$status" watcher) == running && $(json_field "$status" pid) == "$child" &&
    $(json_field "$status" live) == True && $(json_field "$status" user) == "$other_name" &&
    $(json_field "$status" address) == 198.51.100.7 ]] || e2e_fail "root's --status --json said: $status"
if grep -E '^[0-9]+ (flock|mkdir|mkdirat|nanosleep|clock_nanosleep)\(' "$E2E_TMP/status.strace" ||
    grep -E "openat\(.*\"$folder/.*O_CREAT" "$E2E_TMP/status.strace"; then
    e2e_fail "the status of a live watcher tried the lock, waited or made a file"
fi
run text rc "$wanologd" --data "$folder" --status
grep -qx "watcher:    running (pid $child, user $other_name)" <<<"$text" ||
    e2e_fail "root's --status said: $text"

# Root's --once and a second watcher are refused, as beside one's own.
run once rc "$wanologd" --data "$folder" --once
((rc == 1)) && [[ $once == "wanologd: $folder is watched (pid $child, user $other_name): ask it with wanologd --status" ]] ||
    e2e_fail "root's --once beside the service ($rc): $once"
run second rc "$wanologd" --data "$folder"
((rc == 1)) && [[ $second == "wanologd: $folder is already watched (pid $child, user $other_name)" ]] ||
    e2e_fail "root's second watcher ($rc): $second"
(($(requests "$req") == 1)) || e2e_fail "root's --once asked: $(cat "$req")"
(($(grep -c ';1;' "$folder/history.log") == 1)) || e2e_fail "root recorded: $(cat "$folder/history.log")"
[[ $(listing) == "$before" ]] || e2e_fail "root's commands changed the folder: $(diff <(echo "$before") <(listing))"

# A watcher that does not answer (stopped) is still running by its lock; the rest is the files.
kill -STOP "$child"
run status rc "$wanologd" --data "$folder" --status --json
kill -CONT "$child"
[[ $(json_field "$status" watcher) == running && $(json_field "$status" pid) == "$child" &&
    $(json_field "$status" live) == False && $(json_field "$status" user) == "$other_name" &&
    $(json_field "$status" address) == 198.51.100.7 ]] ||
    e2e_fail "root's --status of a watcher that does not answer said: $status"

# The service stopped: root's status reads the files and makes nothing; root's --once is
# refused, so the folder stays the service's.
kill -TERM "$child"
wait "$pid" || e2e_fail "the service did not end with status 0: $(cat "$E2E_TMP/service.log")"
before=$(listing)
run status rc "$wanologd" --data "$folder" --status --json
[[ $(json_field "$status" watcher) == stopped && $(json_field "$status" live) == False &&
    $(json_field "$status" user) == null && $(json_field "$status" address) == 198.51.100.7 ]] ||
    e2e_fail "root's --status of the stopped service said: $status"
run once rc "$wanologd" --data "$folder" --once
((rc == 1)) && [[ $once == "wanologd: $folder belongs to user $other_name: only that user watches it, so that its files stay that user's" ]] ||
    e2e_fail "root's --once in the stopped service's folder ($rc): $once"
(($(requests "$req") == 1)) || e2e_fail "root's --once asked: $(cat "$req")"
(($(wc -l <"$folder/line.uid") == 1)) || e2e_fail "the line ran again: $(cat "$folder/line.uid")"
[[ $(listing) == "$before" && -z $(strangers) ]] ||
    e2e_fail "root left files of its own: $(strangers)"
# And the service starts again on its files and saves them.
e2e_spawn again "${as_other[@]}" "$wanologd" --data "$folder"
again=$E2E_LAST_PID
e2e_wait_for grep -q 'Watching ' "$E2E_TMP/again.log" 10 || e2e_fail "the service did not start again: $(cat "$E2E_TMP/again.log")"
kill -TERM "$(pgrep -P "$again" -x wanologd || echo "$again")"
wait "$again" || e2e_fail "the service could not save: $(cat "$E2E_TMP/again.log")"

# A status makes nothing: not a folder named by mistake, not a lock in a folder of its own.
run status rc "$wanologd" --data "$state/wanlog" --status
((rc == 1)) && [[ $status == "wanologd: no data folder $state/wanlog: No such file or directory" ]] ||
    e2e_fail "--status of a missing folder ($rc): $status"
[[ ! -e $state/wanlog ]] || e2e_fail "--status made the folder it was given"
mine=$E2E_TMP/mine
mkdir "$mine"
run status rc "$wanologd" --data "$mine" --status
((rc == 3)) || e2e_fail "--status of an empty folder ended with $rc: $status"
made=$(find "$mine" "$XDG_RUNTIME_DIR" -mindepth 1)
[[ -z $made ]] || e2e_fail "--status made files: $made"

# The other way round: root watches a folder of its own without a runtime folder; the
# other user may read its files but neither its lock nor its socket.
rootdata=$E2E_TMP/rootdata
mkdir -m 0755 "$rootdata"
printf '%s\r\n' "[General]" "IpEchoUrl=http://127.0.0.1:$echo_port/" "IpAddress=198.51.100.7" \
    "[Action]" "IpNewMessage=0" >"$rootdata/wanolog.ini"
e2e_spawn rootwatch env -u XDG_RUNTIME_DIR "$wanologd" --data "$rootdata"
rootpid=$E2E_LAST_PID
e2e_wait_for grep -q 'Watching ' "$E2E_TMP/rootwatch.log" 10 || e2e_fail "root's watcher did not start"
run status rc "${as_other[@]}" "$wanologd" --data "$rootdata" --status --json
[[ $(json_field "$status" watcher) == unknown && $(json_field "$status" user) == root &&
    $(json_field "$status" live) == False && $(json_field "$status" address) == 198.51.100.7 ]] ||
    e2e_fail "the other user's --status of root's watcher said: $status"
run once rc "${as_other[@]}" "$wanologd" --data "$rootdata" --once
((rc == 1)) && [[ $once == "wanologd: $rootdata belongs to user root: "* ]] ||
    e2e_fail "the other user's --once in root's folder ($rc): $once"
kill -TERM "$(pgrep -P "$rootpid" -x wanologd || echo "$rootpid")"
wait "$rootpid" || e2e_fail "root's watcher did not end with status 0"
e2e_pass
