#!/usr/bin/env bash
# The tray icon of the real program, under Xvfb with openbox and a tint2 panel whose tray
# takes XEmbed icons.
#
# One run, an echo server of our own that holds its answer until the script opens a gate:
# - the icon sits in tint2's tray and shows the normal (blue) picture: tray_normal.png;
# - the title bar's close, answered with "Run in background" (Enter), sends the window to
#   the tray: it is unmapped and gone from the window manager's client list (no taskbar
#   entry); a right click on the icon brings it back;
# - the title bar's minimize does the same: no iconified window is left, only the icon;
# - two right clicks 200 ms apart are a double click to Qt (its XEmbed icon reports a double
#   click of the left button only): the second one brings the window back all the same;
# - while the window is in the tray, history.log becomes a folder and the gate opens: the
#   new address cannot be recorded, the error shows no box and turns the icon red:
#   tray_error.png; a right click brings the window back and the icon turns blue again;
# - no session bus was started for the program (libdbus is told there is none);
# - SIGTERM ends the program with status 0.
# The pictures are cropped around the tray and scaled up four times (pixels kept sharp).
#
# Usage (ctest): bash e2e_tray.sh <path-to-wanolog>. Pictures go to E2E_DOCS_DIR (default:
# e2e-pictures beside the program; scripts/screenshots.sh points it at docs/). Bounded to
# 60 s; everything started here is ended at exit.
# shellcheck disable=SC2317  # the small helpers below run through e2e_wait_for
set -euo pipefail
bin=${1:?usage: e2e_tray.sh <path-to-wanolog>}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_MAX_SECONDS=60
# shellcheck source=lib.sh
source "$here/lib.sh"
docs=${E2E_DOCS_DIR:-$(dirname "$(readlink -f "$bin")")/e2e-pictures}
[[ -x $bin ]] || e2e_fail "no program at $bin"
export LC_ALL=C.UTF-8 LANG=C.UTF-8

e2e_tmp_home
e2e_start_display
# A last line of defence: whatever hangs, the script ends (and with it all it started).
(sleep 60 && kill -TERM $$) >/dev/null 2>&1 &
E2E_PIDS+=("$!")

readonly kAddress=203.0.113.7

# --- the echo server: holds its answer until the gate file exists.
gate=$E2E_TMP/gate
e2e_echo_start echo --body "$kAddress" --gate "$gate"
port=$echo_port

ini_write "[General]" "IpEchoUrl=http://127.0.0.1:$port/ip"

# --- helpers

# The main window's id once it is visible (the close dialog has the same title: the first
# visible one before any dialog exists is the main window).
main_id=""
visible_ids() { timeout 10 xdotool search --onlyvisible --name '^Wanolog$' 2>/dev/null || true; }
main_visible() { visible_ids | grep -qx "$main_id"; }
main_hidden() { ! main_visible; }
# The window manager lists every managed window, iconified ones too; the taskbar shows these.
in_client_list() {
    xprop -root _NET_CLIENT_LIST | tr -c '0-9a-fx\n' ' ' | tr ' ' '\n' | grep -E '^0x' |
        while read -r w; do printf '%d\n' "$w"; done | grep -qx "$main_id"
}
not_in_client_list() { ! in_client_list; }


# tray_shot FILE: the panel's right end around the tray, four times as large.
tray_shot() {
    local x y w h left
    read -r x y w h < <(e2e_tray_icon_geometry) || e2e_fail "no tray icon for $1"
    left=$((x - 40))
    ((left < 0)) && left=0
    # The pointer away from the panel, so no tooltip covers the tray.
    e2e_pointer_to 10 10 || true
    sleep 0.5
    e2e_screenshot "$E2E_TMP/screen.png" || e2e_fail "no screenshot"
    mkdir -p "$docs"
    convert "$E2E_TMP/screen.png" \
        -crop "$((w + 80))x${E2E_PANEL_HEIGHT}+${left}+$((E2E_SCREEN_HEIGHT - E2E_PANEL_HEIGHT))" \
        +repage -filter point -resize 400% -strip -define png:compression-level=9 "$1" ||
        e2e_fail "could not crop to $1"
    _e2e_log "wrote $1"
}

# right_click_back WHAT: a right click on the icon brings the main window back.
right_click_back() {
    e2e_tray_icon_click 3 || e2e_fail "$1: could not click the tray icon"
    e2e_wait_for main_visible 5 || e2e_fail "$1: a right click on the icon did not bring the window back"
    e2e_wait_for in_client_list 5 || e2e_fail "$1: the window is back but not managed"
}

# to_tray_checked WHAT: the window has left the screen and the taskbar; only the icon is left.
to_tray_checked() {
    e2e_wait_for main_hidden 5 || e2e_fail "$1: the window is still visible"
    e2e_wait_for not_in_client_list 5 || e2e_fail "$1: the window still has a taskbar entry"
    e2e_tray_icon_geometry >/dev/null || e2e_fail "$1: the tray icon is gone"
}

# --- the run
e2e_spawn wanolog "$bin"
wanolog_pid=$E2E_LAST_PID
any_visible() { [[ -n $(visible_ids) ]]; }
e2e_wait_for any_visible 15 || e2e_fail "the main window did not appear: $(tail -5 "$E2E_TMP/wanolog.log")"
main_id=$(visible_ids | head -n1)
e2e_wait_for e2e_tray_icon_geometry 10 || e2e_fail "no icon in the tray: $(tail -5 "$E2E_TMP/wanolog.log")"
read -r ix iy iw ih < <(e2e_tray_icon_geometry)
_e2e_log "main window $main_id, tray icon ${iw}x${ih} at $ix,$iy"
((iy >= E2E_SCREEN_HEIGHT - E2E_PANEL_HEIGHT)) || e2e_fail "the icon is not in the panel (y $iy)"
e2e_wait_for grep -q 'request /ip' "$E2E_TMP/echo.log" 10 || e2e_fail "the start-up check did not come"

# The normal picture, before any reply.
e2e_wait_for icon_is blue 5 || e2e_fail "the icon is not the normal (blue) picture: $(icon_colour)"
tray_shot "$docs/tray_normal.png"

# The close dialog's "Run in background" (Enter) sends the window to the tray.
e2e_close_window "$main_id"
dialog_id=""
find_dialog() {
    dialog_id=$(visible_ids | grep -vx "$main_id" | head -n1)
    [[ -n $dialog_id ]]
}
e2e_wait_for find_dialog 5 || e2e_fail "closing the window showed no close dialog"
find_dialog
timeout 10 xdotool windowactivate --sync "$dialog_id" >/dev/null 2>&1 || true
timeout 10 xdotool key --clearmodifiers Return
to_tray_checked "Run in background"
kill -0 "$wanolog_pid" 2>/dev/null || e2e_fail "the program ended on \"Run in background\""
right_click_back "after Run in background"

# The title bar's minimize button: the window goes to the tray, not to the taskbar.
timeout 10 xdotool windowminimize "$main_id"
to_tray_checked "minimize"
e2e_wait_for icon_is blue 5 || e2e_fail "the icon is not normal after the minimize"

# Two right clicks stamped 200 ms apart: the first brings the window back, the window goes to
# the tray again, and the second, a double click to Qt, must bring it back too. The stamps
# decide what Qt calls a double click, so the test's own pace does not matter.
stamp=$(( ($(date +%s) % 100000) * 1000 ))
e2e_tray_icon_send_click 3 "$stamp" || e2e_fail "could not send a click to the tray icon"
e2e_wait_for main_visible 5 || e2e_fail "the first of two right clicks did not bring the window back"
timeout 10 xdotool windowminimize "$main_id"
to_tray_checked "minimize before the second click"
e2e_tray_icon_send_click 3 $((stamp + 200)) || e2e_fail "could not send a click to the tray icon"
e2e_wait_for main_visible 5 || e2e_fail "a right click 200 ms after the one before did not bring the window back"
timeout 10 xdotool windowminimize "$main_id"
to_tray_checked "minimize after the double click"

# An error while in the tray: the new address cannot be written to history.log.
mkdir "$hist"
touch "$gate"
e2e_wait_for grep -q 'served /ip' "$E2E_TMP/echo.log" 10 || e2e_fail "the answer was not served"
e2e_wait_for icon_is red 5 || e2e_fail "the icon did not turn red after the error: $(icon_colour)"
# No error box: nothing of ours came up.
[[ -z $(visible_ids) ]] || e2e_fail "a window came up on an error while in the tray"
tray_shot "$docs/tray_error.png"
# The red picture stays (no blink, nothing turns it back by itself).
sleep 2
icon_is red || e2e_fail "the error picture did not stay: $(icon_colour)"

right_click_back "after the error"
e2e_wait_for icon_is blue 5 || e2e_fail "showing the window did not turn the icon normal"
kill -0 "$wanolog_pid" 2>/dev/null || e2e_fail "the program ended"
e2e_no_bus_started || e2e_fail "the program got a session bus it was not given"
# A crash or a sanitizer report at exit shows in the status.
kill -TERM "$wanolog_pid"
exited() { ! kill -0 "$1" 2>/dev/null || [[ $(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) == Z ]]; }
e2e_wait_for exited "$wanolog_pid" 10 || e2e_fail "still running 10 s after SIGTERM"
rc=0
wait "$wanolog_pid" || rc=$?
((rc == 0)) || e2e_fail "exit status $rc: $(tail -20 "$E2E_TMP/wanolog.log")"
e2e_pass
