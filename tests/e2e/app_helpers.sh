# shellcheck shell=bash
# shellcheck disable=SC2034,SC2154  # variables set here for the scripts, $bin set by them
# Helpers shared by the end-to-end checks that drive the whole program (firstrun, restart,
# interval, closedialog, faults). Source after lib.sh, once e2e_start_display and
# e2e_tmp_home have run. Needs $bin (the program) set by the caller.

export LC_ALL=C.UTF-8 LANG=C.UTF-8

kAddress=203.0.113.7

# app_start NAME : starts the program (output in $E2E_TMP/NAME.log); sets app_tpid (the
# time-out wrapper, ours to wait for) and app_pid (the program itself).
app_start() {
    app_name=$1
    e2e_spawn "$app_name" "$bin"
    app_tpid=$E2E_LAST_PID
    app_pid=""
    e2e_wait_for _app_child 10 || e2e_fail "$app_name: the program did not start"
    app_pid=$(_app_child)
}
_app_child() {
    local p
    p=$(ps -o pid= --ppid "$app_tpid" 2>/dev/null | tr -d ' ' | head -n1)
    [[ -n $p ]] && echo "$p"
}

app_alive() { kill -0 "$app_pid" 2>/dev/null && [[ $(awk '{ print $3 }' "/proc/$app_pid/stat" 2>/dev/null) != Z ]]; }
app_gone() { ! app_alive; }

# app_stop : SIGTERM, then waits; sets app_rc.
app_stop() {
    kill -TERM "$app_pid" 2>/dev/null || true
    e2e_wait_for app_gone 10 || e2e_fail "$app_name: still running 10 s after SIGTERM"
    app_rc=0
    wait "$app_tpid" || app_rc=$?
}

# The main window of the program: a visible window titled Wanolog wider than 100 pixels
# (Qt keeps a 1x1 leader window of that name; the close dialog is 272 wide, the main window
# wider still).
main_window() {
    local id
    for id in $(timeout 10 xdotool search --onlyvisible --pid "$app_pid" --name '^Wanolog$' 2>/dev/null); do
        xwininfo -id "$id" 2>/dev/null | awk '/^ *Width:/ { w = $2 } END { exit !(w > 300) }' && {
            echo "$id"
            return 0
        }
    done
    return 1
}
main_shown() { main_window >/dev/null; }
main_hidden() { ! main_shown; }
main_or_gone() { main_shown || app_gone; }

# app_wait_window WHAT : the main window appears while the program runs; sets main_id.
app_wait_window() {
    e2e_wait_for main_or_gone 20 || e2e_fail "$1: no main window: $(tail -5 "$E2E_TMP/$app_name.log")"
    app_alive || e2e_fail "$1: the program ended: $(tail -5 "$E2E_TMP/$app_name.log")"
    main_id=$(main_window) || e2e_fail "$1: the main window went away"
}

# The close dialog: a visible window of the program titled Wanolog, 272 pixels wide.
dialog_window() {
    local id
    for id in $(timeout 10 xdotool search --onlyvisible --pid "$app_pid" --name '^Wanolog$' 2>/dev/null); do
        xwininfo -id "$id" 2>/dev/null | grep -q 'Width: 272' && {
            echo "$id"
            return 0
        }
    done
    return 1
}
dialog_shown() { dialog_window >/dev/null; }

# A visible dialog window of the program (an error box, the close dialog); the popup is a
# utility window and does not count.
other_window() {
    local id
    for id in $(timeout 10 xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
        [[ $id == "${main_id:-}" ]] && continue
        xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q '_NET_WM_WINDOW_TYPE_DIALOG' || continue
        echo "$id"
        return 0
    done
    return 1
}
other_shown() { other_window >/dev/null; }
# The number of error boxes and close dialogs on screen.
others_count() {
    local id n=0
    for id in $(timeout 10 xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
        xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q '_NET_WM_WINDOW_TYPE_DIALOG' &&
            n=$((n + 1))
    done
    echo "$n"
}

# The popup on screen: a visible window of the program of type utility (a Qt tool window).
popup_window() {
    local id
    for id in $(timeout 10 xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
        xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q '_NET_WM_WINDOW_TYPE_UTILITY' || continue
        echo "$id"
        return 0
    done
    return 1
}
popup_shown() { popup_window >/dev/null; }
popup_hidden() { ! popup_shown; }

# has_line FILE TEXT : FILE holds a line that is exactly TEXT followed by CR.
has_crlf_line() { grep -qxF -- "$2"$'\r' "$1" 2>/dev/null; }
has_text() { grep -qF -- "$2" "$1" 2>/dev/null; }
requests() { grep -c '^GET ' "$1" 2>/dev/null || true; }
# The number of "New IP" / constant records in history.log.
records() { grep -c -- ";$1;" "$hist" 2>/dev/null || true; }
# Every line of history.log ends in CR LF, and each is a record.
hist_well_formed() {
    [[ -f $hist ]] || return 1
    ! LC_ALL=C grep -Evq '^[0-9]{14};[0-2];[^;]*;[^;'$'\r'']*'$'\r''$' "$hist"
}
# The file on one line, for failure messages.
shown() {
    if [[ -f $1 ]]; then
        tr -d '\r' <"$1" | tr '\n' '|' | head -c 600
    elif [[ -e $1 ]]; then
        echo "($1 is not a regular file)"
    else
        echo "(no $1)"
    fi
}

# app_responsive : the program's event loop still works: a minimize from the window manager
# sends the window to the tray (the program hides it), and a right click on the tray icon
# brings it back. Both need the program to handle events.
# On failure it says on stderr which step did not happen.
app_responsive() {
    local id step
    step="the program is running" && app_alive &&
        step="the window is on the screen" && id=$(main_window) &&
        step="the window manager minimizes it" &&
        timeout 10 xdotool windowminimize "$id" >/dev/null 2>&1 &&
        step="the window goes to the tray" && e2e_wait_for main_hidden 5 &&
        step="a right click on the tray icon" && e2e_tray_icon_click 3 &&
        step="the window comes back" && e2e_wait_for main_shown 5 &&
        main_id=$(main_window) && return 0
    printf 'app_responsive: failed at: %s\n' "$step" >&2
    return 1
}

# check_now : "check now" on the Check page, clicked at its place in the fixed-size window.
check_now() {
    timeout 10 xdotool windowactivate --sync "$main_id" >/dev/null 2>&1 || true
    timeout 10 xdotool mousemove --window "$main_id" 130 12 click 1
    sleep 0.3
    timeout 10 xdotool mousemove --window "$main_id" 224 67 click 1
}
