#!/usr/bin/env bash
# A termination signal ends the real program cleanly: it exits with status 0 within a few
# seconds, and the settings file holds the last change made in the window (here: "Cyclic,
# every [h/m] " ticked on the Check page after the first reply was saved). SIGTERM, SIGINT
# and SIGHUP, with the window shown or in the tray; and SIGTERM with a settings file that can
# no longer be written, or with the close dialog open: the program must still end, not wait
# on a box for the user. history.log (two older records and the one of the first reply)
# comes out of the signal byte for byte as it went in.
# shellcheck disable=SC2317  # the small helpers below run through e2e_wait_for
set -euo pipefail

bin=$(readlink -f "${1:?usage: e2e_sigterm.sh path-to-wanolog}")
: "${E2E_MAX_SECONDS:=120}"
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

e2e_start_display
e2e_tmp_home

e2e_echo_start echo
port=$echo_port

_has() { grep -qF -- "$2"$'\r' "$1" 2>/dev/null; }
# The settings file on one line, for failure messages.
_shown() {
    if [[ -f $1 ]]; then
        tr -d '\r' <"$1" | tr '\n' ' '
    else
        echo "(no file; the folder holds: $(ls -A "$(dirname "$1")" 2>&1))"
    fi
}
_gone() { ! kill -0 "$1" 2>/dev/null; }
# These print what they found and fail when there is nothing.
_child_of() {
    local p
    p=$(ps -o pid= --ppid "$1" 2>/dev/null | tr -d ' ' | head -n1)
    [[ -n $p ]] && echo "$p"
}
_window_of() {
    local w
    w=$(timeout 10 xdotool search --all --pid "$1" --name '^Wanolog$' 2>/dev/null | head -n1)
    [[ -n $w ]] && echo "$w"
}
_dialog_of() {
    local w
    for w in $(timeout 10 xdotool search --all --onlyvisible --pid "$1" --name '^Wanolog$' \
        2>/dev/null); do
        xwininfo -id "$w" 2>/dev/null | grep -q 'Width: 272' && return 0
    done
    return 1
}
_unmapped() { xwininfo -id "$1" 2>/dev/null | grep -q 'IsUnMapped'; }

# run_case SIGNAL WHERE : WHERE is "shown", "tray" (minimized before the signal),
# "unwritable" (shown, and the settings path taken by a folder before the signal) or
# "dialog" (the close dialog open when the signal comes).
run_case() {
    local sig=$1 where=$2 name="wanolog-$1-$2"
    rm -rf "$data"
    # No automatic minimize: the window must stay where the script can click it.
    ini_write "[General]" "Minimize=0" "IpEchoUrl=http://127.0.0.1:$port/ip"
    printf '%s\r\n' "20260212071503;1;198.51.100.23;Startup check" \
        "20260219091144;2;96h0m;Check by interval" >"$hist"
    cp "$hist" "$E2E_TMP/seed.log"

    e2e_spawn "$name" "$bin"
    local tpid=$E2E_LAST_PID pid="" id=""
    e2e_wait_for _child_of "$tpid" 10 || e2e_fail "$name: the program did not start"
    pid=$(_child_of "$tpid") || e2e_fail "$name: the program is gone"
    # The reply is a new address, whose reaction writes the settings key by key; the last
    # key tells that the save is complete.
    e2e_wait_for _has "$ini" "HopTimeout=400" 30 ||
        e2e_fail "$name: no settings written after the reply: $(_shown "$ini")" \
            "$(tail -5 "$E2E_TMP/$name.log" 2>&1)"
    _has "$ini" "IpAddress=203.0.113.7" || e2e_fail "$name: first save lacks the address"
    _has "$ini" "CheckInterval=0" || e2e_fail "$name: first save lacks CheckInterval=0"
    e2e_wait_for _window_of "$pid" 10 || e2e_fail "$name: no main window"
    id=$(_window_of "$pid") || e2e_fail "$name: the main window is gone"

    # The change, made in the window: the "Check" tab, then "Cyclic, every [h/m] ".
    timeout 10 xdotool windowactivate --sync "$id" >/dev/null 2>&1 || true
    timeout 10 xdotool mousemove --window "$id" 130 12 click 1
    sleep 0.3
    timeout 10 xdotool mousemove --window "$id" 72 113 click 1
    sleep 0.3

    case $where in
    tray)
        timeout 10 xdotool windowminimize "$id"
        e2e_wait_for _unmapped "$id" 5 || e2e_fail "$name: the window did not go to the tray"
        ;;
    unwritable)
        rm -f "$ini"
        mkdir "$ini"
        ;;
    dialog)
        # The close dialog ("Run in background" / "Exit") is open, waiting for the user.
        timeout 10 xdotool key --window "$id" alt+F4
        e2e_wait_for _dialog_of "$pid" 5 || e2e_fail "$name: the close dialog did not open"
        ;;
    esac
    # Nothing has written the change yet.
    [[ $where == unwritable ]] || _has "$ini" "CheckInterval=0" ||
        e2e_fail "$name: the change reached the file before the signal: $(_shown "$ini")"

    # The older records and one for the reply, each on a line of its own.
    cmp -s -n "$(stat -c %s "$E2E_TMP/seed.log")" "$E2E_TMP/seed.log" "$hist" ||
        e2e_fail "$name: the older records were changed: $(tr -d '\r' <"$hist" | tr '\n' '|')"
    [[ $(tail -n +3 "$hist" | LC_ALL=C grep -Ecx "[0-9]{14};1;203\.0\.113\.7;Startup check"$'\r') == 1 &&
        $(wc -l <"$hist") == 3 ]] ||
        e2e_fail "$name: not one record for the reply: $(tr -d '\r' <"$hist" | tr '\n' '|')"
    cp "$hist" "$E2E_TMP/hist.before"
    kill -s "$sig" "$pid"
    e2e_wait_for _gone "$pid" 8 || e2e_fail "$name: still running 8 s after SIG$sig"
    local rc=0
    wait "$tpid" || rc=$?
    ((rc == 0)) || e2e_fail "$name: exit status $rc: $(tail -20 "$E2E_TMP/$name.log")"
    cmp -s "$hist" "$E2E_TMP/hist.before" ||
        e2e_fail "$name: history.log changed at the signal: $(tr -d '\r' <"$hist" | tr '\n' '|')"
    if [[ $where == unwritable ]]; then
        [[ -d $ini ]] || e2e_fail "$name: the folder in the settings' place was replaced"
    else
        _has "$ini" "CheckInterval=1" ||
            e2e_fail "$name: the change is not in the settings: $(_shown "$ini")"
        _has "$ini" "IpAddress=203.0.113.7" || e2e_fail "$name: the address was lost"
    fi
    printf 'ok: SIG%s, %s\n' "$sig" "$where"
}

start=$SECONDS
for row in "TERM shown" "INT shown" "HUP tray" "TERM unwritable" "TERM dialog"; do
    # shellcheck disable=SC2086
    run_case $row
done
printf 'took %d s\n' $((SECONDS - start))
e2e_pass
