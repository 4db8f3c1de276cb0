#!/usr/bin/env bash
# wanologd and files it cannot use, run as a service's own unprivileged user in a network
# namespace of the test's own (nothing could leave it). A wanolog.ini that is there but
# cannot be read (no permission, a directory, a FIFO, root's 0600 file) is no first run:
# the service does not start, says which file and why, and starts no helper and asks no
# service; a missing one still is a first run. A history.log that cannot take a record (a
# FIFO, a directory, a symbolic link to nothing, root's file) is told once at start, and
# the service runs on. No display.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
wanolog=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
wanologd=$(dirname "$wanolog")/wanologd
[[ -x $wanologd ]] || e2e_fail "no wanologd beside $wanolog"
if [[ $(id -u) != 0 ]]; then
    echo "SKIP: $E2E_NAME needs root to run the service as another user"
    exit 77
fi
command -v setpriv >/dev/null && command -v strace >/dev/null || e2e_fail "needs setpriv and strace"
e2e_own_netns "$(readlink -f "${BASH_SOURCE[0]}")" "$@"
unset DISPLAY
e2e_tmp_home
chmod 0711 "$E2E_TMP"
user=65534
# As the system unit runs it: its own user, no groups, no runtime folder.
as_user=(setpriv --reuid="$user" --regid="$user" --clear-groups env -u XDG_RUNTIME_DIR)
# Tracing leaves LeakSanitizer nothing to work with.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"

e2e_echo_start echo --body 198.51.100.4
req=$E2E_TMP/echo.req
requests() { grep -c '^GET ' "$req" || true; }

# new_folder NAME: a fresh data folder of the service's user, its settings asking the
# loopback echo server (or URL when given); sets folder, ini, hist.
new_folder() {
    folder=$E2E_TMP/$1/wanolog
    mkdir -p "$folder"
    chmod 0755 "$E2E_TMP/$1"
    ini=$folder/wanolog.ini
    hist=$folder/history.log
    printf '%s\r\n' "[General]" "IpEchoUrl=${2:-http://127.0.0.1:$echo_port/}" "[Action]" \
        "IpNewMessage=0" >"$ini"
    chown -R "$user:$user" "$folder"
}

# Settings that cannot be read: status 1, one line naming the file and why, no helper
# started and no connection but on Unix sockets.
settings_case() {
    local name=$1 why=$2 rc out
    new_folder "$name"
    case $name in
    unreadable) chmod 000 "$ini" ;;
    directory) rm "$ini" && mkdir "$ini" && chown "$user:$user" "$ini" ;;
    fifo) rm "$ini" && mkfifo "$ini" && chown "$user:$user" "$ini" ;;
    roots) chown root:root "$ini" && chmod 0600 "$ini" ;;
    esac
    set +e
    out=$(timeout -k 5 20 strace -f -qq -e trace=execve,connect -o "$E2E_TMP/$name.strace" \
        "${as_user[@]}" "$wanologd" --data "$folder" 2>&1)
    rc=$?
    set -e
    ((rc == 1)) || e2e_fail "$name settings: the service ended with $rc (124: it ran on): $out"
    (($(wc -l <<<"$out") == 1)) && [[ $out == *" Error: Cannot read $folder/wanolog.ini: $why; not started" ]] ||
        e2e_fail "$name settings: it said: $out"
    if grep -E 'execve\("[^"]*wanolog-fetch' "$E2E_TMP/$name.strace" ||
        grep -E 'connect\(.*AF_INET' "$E2E_TMP/$name.strace"; then
        e2e_fail "$name settings: a helper was started or a connection made"
    fi
    # Nor does a single check.
    set +e
    out=$(timeout -k 5 20 "${as_user[@]}" "$wanologd" --data "$folder" --once 2>&1)
    rc=$?
    set -e
    ((rc == 1)) && [[ $out == *" Error: Cannot read $folder/wanolog.ini: $why; not started" ]] ||
        e2e_fail "$name settings: --once ended with $rc: $out"
    (($(requests) == 0)) || e2e_fail "$name settings: the echo server was asked"
    _e2e_log "settings $name: not started ($why)"
}
settings_case unreadable "Permission denied"
settings_case directory "Is a directory"
settings_case fifo "Not a regular file"
settings_case roots "Permission denied"

# No settings at all: a first run on the defaults (the public services, which cannot be
# reached from here).
new_folder missing
rm "$ini"
e2e_spawn missing "${as_user[@]}" "$wanologd" --data "$folder"
pid=$E2E_LAST_PID
e2e_wait_for grep -q "Watching $folder " "$E2E_TMP/missing.log" 10 ||
    e2e_fail "without settings the service did not start: $(cat "$E2E_TMP/missing.log")"
kill -TERM "$(pgrep -P "$pid" -x wanologd || echo "$pid")"
wait "$pid" || e2e_fail "the first run did not end with status 0: $(cat "$E2E_TMP/missing.log")"

# A history file that cannot take a record: told once at start, and the service watches
# on. The echo URL is a closed port, so no record is tried and only the start tells it.
history_case() {
    local name=$1 why=$2 pid child log=$E2E_TMP/history-$1.log
    new_folder "history-$name" "http://127.0.0.1:1/"
    case $name in
    fifo) mkfifo "$hist" ;;
    directory) mkdir "$hist" ;;
    dangling) ln -s "$E2E_TMP/nowhere/history.log" "$hist" ;;
    roots) : >"$hist" && chmod 0644 "$hist" ;;
    missing) ;;
    esac
    [[ $name == roots ]] || chown -h "$user:$user" "$hist" 2>/dev/null || true
    e2e_spawn "history-$name" "${as_user[@]}" "$wanologd" --data "$folder"
    pid=$E2E_LAST_PID
    e2e_wait_for grep -q 'No address since ' "$log" 15 ||
        e2e_fail "history $name: the service did not check: $(cat "$log")"
    child=$(pgrep -P "$pid" -x wanologd || echo "$pid")
    kill -0 "$child" 2>/dev/null || e2e_fail "history $name: the service ended: $(cat "$log")"
    if [[ -z $why ]]; then
        if grep 'history file' "$log"; then e2e_fail "history $name: told of a file it can make"; fi
    else
        (($(grep -c 'history file' "$log") == 1)) &&
            grep -qxE "[0-9-]+ [0-9:]+ Error: Cannot write history file $hist: $why" "$log" ||
            e2e_fail "history $name: $(cat "$log")"
    fi
    kill -TERM "$child"
    wait "$pid" || e2e_fail "history $name: the service did not end with status 0: $(cat "$log")"
    _e2e_log "history $name: $([[ -n $why ]] && echo told || echo "nothing to tell")"
}
history_case fifo "Not a regular file"
history_case directory "Is a directory"
history_case dangling "No such file or directory \\(a symbolic link to $E2E_TMP/nowhere/history.log\\)"
history_case roots "Permission denied"
history_case missing ""
e2e_pass
