#!/usr/bin/env bash
# A desktop whose tray host is missing at first, as on stock GNOME or with a panel that
# starts after the program at login: the real program under Xvfb with openbox and no panel.
#
# - With "Minimize after first check" on (the default), the automatic minimize after the
#   start-up reply leaves the window minimized in the taskbar: iconified, still in the
#   window manager's client list, no skip-taskbar hint; so it stays for 30 s, the program
#   running.
# - A tint2 panel with an XEmbed tray starts: the icon turns up in it, and the minimized
#   window moves into the tray (gone from the client list).
# - A right click on the icon brings the window back; the title bar's minimize now hides it
#   into the tray, as usual.
# - The panel ends while the window sits in the tray: the window comes back on the screen
#   and in the taskbar.
# - SIGTERM ends the program with status 0.
#
# Usage (ctest): bash e2e_latetray.sh <path-to-wanolog>. Bounded to 90 s.
# shellcheck disable=SC2317  # the small helpers below run through e2e_wait_for
set -euo pipefail
bin=${1:?usage: e2e_latetray.sh <path-to-wanolog>}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_MAX_SECONDS=90
# shellcheck source=lib.sh
source "$here/lib.sh"
[[ -x $bin ]] || e2e_fail "no program at $bin"

e2e_tmp_home
e2e_start_display --no-panel
(sleep 90 && kill -TERM $$) >/dev/null 2>&1 &
E2E_PIDS+=("$!")
# shellcheck source=app_helpers.sh
source "$here/app_helpers.sh"

e2e_echo_start echo --body "$kAddress"
ini_write "[General]" "IpEchoUrl=http://127.0.0.1:$echo_port/ip"

# The window manager lists every managed window, iconified ones too; a taskbar shows these.
in_client_list() {
    xprop -root _NET_CLIENT_LIST | tr -c '0-9a-fx\n' ' ' | tr ' ' '\n' | grep -E '^0x' |
        while read -r w; do printf '%d\n' "$w"; done | grep -x "$main_id" >/dev/null
}
not_in_client_list() { ! in_client_list; }
iconic() { [[ $(xprop -id "$main_id" WM_STATE 2>/dev/null) == *'window state: Iconic'* ]]; }
in_taskbar_minimized() {
    in_client_list && iconic && [[ $(xprop -id "$main_id" _NET_WM_STATE) != *SKIP_TASKBAR* ]]
}
main_visible() {
    timeout 10 xdotool search --onlyvisible --name '^Wanolog$' 2>/dev/null | grep -x "$main_id" >/dev/null
}
icon_in_tray() { e2e_tray_icon_geometry >/dev/null; }

start=$SECONDS
app_start app
app_wait_window "start"
e2e_wait_for has_text "$E2E_TMP/echo.req" "GET /ip" 15 || e2e_fail "no start-up check reached the echo server"

# --- no tray host: the automatic minimize keeps the window in the taskbar
e2e_wait_for iconic 25 || e2e_fail "the automatic minimize did not come"
in_taskbar_minimized || e2e_fail "minimized without a tray, the window left the taskbar: $(xprop -id "$main_id" WM_STATE _NET_WM_STATE | tr '\n' ' ') clients: $(xprop -root _NET_CLIENT_LIST) main: $main_id"
while ((SECONDS - start < 30)); do
    app_alive || e2e_fail "the program ended without a tray: $(tail -5 "$E2E_TMP/app.log")"
    in_taskbar_minimized || e2e_fail "$((SECONDS - start)) s after start the window is no longer in the taskbar: $(xprop -id "$main_id" WM_STATE _NET_WM_STATE | tr '\n' ' ') clients: $(xprop -root _NET_CLIENT_LIST) main: $main_id"
    sleep 1
done
_e2e_log "30 s without a tray: the window stayed minimized in the taskbar"

# --- the panel starts late: the icon turns up, the window moves into the tray
e2e_start_panel
e2e_wait_for icon_in_tray 10 || e2e_fail "the icon did not turn up in the late tray"
e2e_wait_for not_in_client_list 5 || e2e_fail "with the tray there, the minimized window stayed in the taskbar"
app_alive || e2e_fail "the program ended"

# --- from now on the tray as usual
# A right click; again if the first one came while tint2 was still placing the new icon
# (a right click always shows the window, so a second one changes nothing).
for try in 1 2 3; do
    e2e_tray_icon_click 3 || e2e_fail "no tray icon to click"
    e2e_wait_for main_visible 3 && break
    ((try < 3)) || e2e_fail "a right click on the icon did not bring the window back"
done
iconic && e2e_fail "the window came back minimized"
timeout 10 xdotool windowminimize "$main_id" >/dev/null 2>&1 || e2e_fail "xdotool could not minimize"
e2e_wait_for not_in_client_list 5 || e2e_fail "the title bar's minimize left a taskbar entry with the tray there"

# --- the panel goes away with the window in the tray: back to the taskbar
kill -TERM "$E2E_PANEL_PID"
e2e_wait_for main_visible 10 || e2e_fail "the tray went away and the window did not come back: $(xprop -id "$main_id" WM_STATE _NET_WM_STATE | tr '\n' ' ') clients: $(xprop -root _NET_CLIENT_LIST) main: $main_id"
in_client_list || e2e_fail "the window came back without a taskbar entry"
app_alive || e2e_fail "the program ended with the panel"

app_stop
((app_rc == 0)) || e2e_fail "SIGTERM: exit status $app_rc"
e2e_pass
