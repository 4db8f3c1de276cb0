#!/usr/bin/env bash
# A Wayland desktop: the real program under a headless Weston with XWayland, the user
# having chosen no platform plugin (QT_QPA_PLATFORM unset, XDG_SESSION_TYPE=wayland) and
# Qt's Wayland plugin installed.
#
# - With an X display (XWayland) it runs on X11: its main window is an X window of the
#   XWayland server, it says nothing about Wayland, and the line it runs on the new address
#   does not inherit the choice (no QT_QPA_PLATFORM in its environment).
# - With no X display at all it runs on Wayland: it checks as usual and says once on
#   standard error what will not work there.
# - SIGTERM ends it with status 0 both times.
#
# Usage (ctest): bash e2e_wayland.sh <path-to-wanolog>. Needs weston, xwayland and
# qt6-wayland (scripts/deps.sh test). Bounded to 90 s.
# shellcheck disable=SC2317  # the small helpers below run through e2e_wait_for
set -euo pipefail
bin=${1:?usage: e2e_wayland.sh <path-to-wanolog>}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_MAX_SECONDS=90
# shellcheck source=lib.sh
source "$here/lib.sh"
[[ -x $bin ]] || e2e_fail "no program at $bin"
command -v weston >/dev/null || e2e_fail "weston is not installed (scripts/deps.sh test)"

e2e_tmp_home
# Mesa's EGL loads a driver for the window and unloads it before a sanitizer build's leak
# check, so the driver's one-time allocations would be told with no module to name; the
# slow unwinder sees libEGL_mesa on their way, which tests/lsan.supp covers.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0
(sleep 90 && kill -TERM $$) >/dev/null 2>&1 &
E2E_PIDS+=("$!")
unset QT_QPA_PLATFORM DISPLAY
export XDG_SESSION_TYPE=wayland

# --- the compositor: headless, with XWayland started on the first X client
e2e_spawn weston weston --backend=headless-backend.so --shell=kiosk-shell.so --xwayland --socket=wayland-e2e \
    --idle-time=0 --log="$E2E_TMP/weston-log.txt"
xdisplay() { sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$E2E_TMP/weston-log.txt" 2>/dev/null | head -n1 | grep .; }
e2e_wait_for test -S "$XDG_RUNTIME_DIR/wayland-e2e" 15 || e2e_fail "weston did not start: $(tail -5 "$E2E_TMP/weston.log" "$E2E_TMP/weston-log.txt")"
e2e_wait_for xdisplay 15 || e2e_fail "weston offers no X display: $(tail -5 "$E2E_TMP/weston-log.txt")"
xdisp=$(xdisplay)
export WAYLAND_DISPLAY=wayland-e2e

# shellcheck source=app_helpers.sh
source "$here/app_helpers.sh"
e2e_echo_start echo --body "$kAddress"
line=$E2E_TMP/line.sh
envfile=$E2E_TMP/line.env
printf '#!/bin/sh\nenv > %s.tmp && mv %s.tmp %s\n' "$envfile" "$envfile" "$envfile" >"$line"
chmod +x "$line"
ini_write "[General]" "Minimize=0" "IpEchoUrl=http://127.0.0.1:$echo_port/ip" \
    "[Action]" "IpNewExec=1" "IpNewExecLine=$line"
wayland_note='running on Wayland'

# --- with XWayland: X11
export DISPLAY=$xdisp
app_start xwayland
e2e_wait_for main_or_gone 30 || e2e_fail "no main window on the X display $DISPLAY: $(tail -5 "$E2E_TMP/xwayland.log")"
app_wait_window "on XWayland"
e2e_wait_for test -s "$envfile" 15 || e2e_fail "the new-address line did not run"
grep -q '^QT_QPA_PLATFORM=' "$envfile" && e2e_fail "the line inherited the program's platform choice: $(grep QT_QPA "$envfile")"
grep -q '^WAYLAND_DISPLAY=wayland-e2e$' "$envfile" || e2e_fail "the line lost the desktop's environment"
has_text "$E2E_TMP/xwayland.log" "$wayland_note" && e2e_fail "on X11 it spoke of Wayland: $(cat "$E2E_TMP/xwayland.log")"
app_stop
((app_rc == 0)) || e2e_fail "SIGTERM on XWayland: exit status $app_rc"

# --- no X display at all: Wayland, and a word about it
unset DISPLAY
requests_before=$(requests "$E2E_TMP/echo.req")
app_start wayland
more_requests() { (($(requests "$E2E_TMP/echo.req") > requests_before)); }
e2e_wait_for more_requests 20 ||
    e2e_fail "on Wayland no start-up check: $(tail -5 "$E2E_TMP/wayland.log")"
sleep 1
app_alive || e2e_fail "on Wayland the program ended: $(tail -5 "$E2E_TMP/wayland.log")"
(($(grep -c "$wayland_note" "$E2E_TMP/wayland.log") == 1)) ||
    e2e_fail "on Wayland the note was not said exactly once: $(cat "$E2E_TMP/wayland.log")"
app_stop
((app_rc == 0)) || e2e_fail "SIGTERM on Wayland: exit status $app_rc"
e2e_pass
