#!/usr/bin/env bash
# The close dialog of the real program under openbox, in two runs:
# 1. Closing the main window opens the dialog; "Run in background" (Enter, the default
#    button) sends the window to the tray, the program runs on with its tray icon, writes
#    nothing, and a right click on the icon brings the window back.
# 2. After a change made in the window ("Cyclic, every [h/m] " ticked on the Check page),
#    closing and "Exit" (Tab, Enter) end the program with status 0 and the
#    settings written, the change among them.
# shellcheck disable=SC2317  # the small helpers run through e2e_wait_for
set -euo pipefail
bin=$(readlink -f "${1:?usage: e2e_closedialog.sh path-to-wanolog}")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_MAX_SECONDS=90
# shellcheck source=lib.sh
source "$here/lib.sh"
e2e_tmp_home
e2e_start_display
# shellcheck source=app_helpers.sh
source "$here/app_helpers.sh"

e2e_echo_start echo
ini_write "[General]" "Minimize=0" "IpEchoUrl=http://127.0.0.1:$echo_port/ip"

close_dialog() {
    timeout 10 xdotool windowactivate --sync "$main_id" >/dev/null 2>&1 || true
    e2e_close_window "$main_id"
    e2e_wait_for dialog_shown 5 || e2e_fail "$1: closing opened no close dialog"
    dialog_id=$(dialog_window)
    timeout 10 xdotool windowactivate --sync "$dialog_id" >/dev/null 2>&1 || true
}
dialog_gone() { ! dialog_shown; }
first_save() {
    e2e_wait_for has_crlf_line "$ini" "HopTimeout=400" 15 || e2e_fail "$1: the first save did not come: $(shown "$ini")"
    has_crlf_line "$ini" "CheckInterval=0" || e2e_fail "$1: unexpected first save: $(shown "$ini")"
}

# --- run 1: "Run in background"
app_start run1
app_wait_window "run 1"
first_save "run 1"
saved=$(stat -c %Y.%y "$ini")
close_dialog "run 1"
timeout 10 xdotool key --clearmodifiers Return
e2e_wait_for main_hidden 5 || e2e_fail "Run in background: the window stayed on screen"
e2e_wait_for dialog_gone 5 || e2e_fail "Run in background: the dialog stayed"
sleep 1
app_alive || e2e_fail "Run in background ended the program: $(tail -5 "$E2E_TMP/run1.log")"
e2e_tray_icon_geometry >/dev/null || e2e_fail "Run in background: no tray icon"
[[ $(stat -c %Y.%y "$ini") == "$saved" ]] || e2e_fail "Run in background wrote the settings"
e2e_tray_icon_click 3 || e2e_fail "could not click the tray icon"
e2e_wait_for main_shown 5 || e2e_fail "a right click on the icon did not bring the window back"
app_alive || e2e_fail "run 1 ended"
app_stop
((app_rc == 0)) || e2e_fail "run 1: exit status $app_rc"

# --- run 2: a change, then "Exit"
rm -f "$ini" "$hist"
ini_write "[General]" "Minimize=0" "IpEchoUrl=http://127.0.0.1:$echo_port/ip"
app_start run2
app_wait_window "run 2"
first_save "run 2"
timeout 10 xdotool windowactivate --sync "$main_id" >/dev/null 2>&1 || true
timeout 10 xdotool mousemove --window "$main_id" 130 12 click 1
sleep 0.3
timeout 10 xdotool mousemove --window "$main_id" 72 113 click 1
sleep 0.3
has_crlf_line "$ini" "CheckInterval=0" || e2e_fail "the change was written before Exit"
before=$(stat -c %Y.%y "$ini")
sleep 1.1 # a later mtime, whole seconds on some file systems
close_dialog "run 2"
# "Exit" from the keyboard: Tab moves the focus from "Run in background" to it, Enter
# presses it. (xdotool reports a framed window's position off by the frame, so a click at
# a computed place is not reliable under openbox.)
timeout 10 xdotool key --clearmodifiers Tab
sleep 0.3
timeout 10 xdotool key --clearmodifiers Return
e2e_wait_for app_gone 10 || e2e_fail "Exit: still running 10 s later" \
    "(window $(main_shown && echo shown || echo hidden), dialog $(dialog_shown && echo shown || echo gone))"
app_rc=0
wait "$app_tpid" || app_rc=$?
((app_rc == 0)) || e2e_fail "Exit: status $app_rc: $(tail -20 "$E2E_TMP/run2.log")"
[[ $(stat -c %Y.%y "$ini") != "$before" ]] || e2e_fail "Exit did not write the settings"
has_crlf_line "$ini" "CheckInterval=1" || e2e_fail "Exit: the change is not in the settings: $(shown "$ini")"
has_crlf_line "$ini" "IpAddress=$kAddress" || e2e_fail "Exit: the address was lost: $(shown "$ini")"
[[ $(records 1) == 1 ]] || e2e_fail "history.log changed: $(shown "$hist")"
e2e_pass
