#!/usr/bin/env bash
# Re-takes the README's screenshots (docs/main.png, history.png, check.png, action.png):
# the real program under Xvfb with openbox and tint2, a temporary HOME, and an IP-echo
# server of our own on 127.0.0.1 answering 203.0.113.7. The popup and tray pictures come
# from e2e_popup.sh and e2e_tray.sh, the D-Bus tray's menu and the desktop notification
# from e2e_sni.sh and e2e_notify.sh, run here with docs/ as their picture folder (the test
# suite writes them to the build folder, never to docs/).
# Usage: scripts/screenshots.sh [path-to-wanolog]   (default: build-test/wanolog)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${1:-$root/build-test/wanolog}
out=$root/docs
[[ -x $bin ]] || { echo "no binary at $bin" >&2; exit 1; }
# shellcheck source=../tests/e2e/lib.sh
source "$root/tests/e2e/lib.sh"

e2e_tmp_home
e2e_start_display

e2e_echo_start echo
port=$echo_port
# The IPv6 watch is on, so the Main page shows its prefix row.
e2e_echo_start echo6 --bind ::1 --body 2001:db8:1:2:a::7
port6=$echo_port

# Settings: our endpoints, no automatic minimize (the window must stay for the pictures).
ini_write "[General]" "IpEchoUrl=http://127.0.0.1:$port/ip" "IpEchoUrl6=http://[::1]:$port6/" \
    "Minimize=0" "[Check]" "WatchIpv6=1"
# A little history, oldest first, so the History page has something to show.
printf '%s\r\n' \
    "20260212071503;1;198.51.100.23;Startup check" \
    "20260219091144;1;198.51.100.87;Check by interval" \
    "20260223220012;2;96h0m;Check by interval" \
    "20260227063030;1;203.0.113.4;Check by time" >"$hist"

e2e_spawn wanolog "$bin"
# The main window: the visible one titled Wanolog (Qt keeps a 1x1 leader window of that name).
main_window() {
    local id
    for id in $(timeout 10 xdotool search --onlyvisible --name '^Wanolog$' 2>/dev/null); do
        xwininfo -id "$id" | awk '/^ *Width:/ { w = $2 } END { exit !(w > 100) }' && {
            echo "$id"
            return 0
        }
    done
    return 1
}
e2e_wait_for main_window 30 || e2e_fail "no main window"
win=$(main_window)
e2e_wait_for grep -q 'served /ip' "$E2E_TMP/echo.log" 30 || e2e_fail "no probe reached the server"
sleep 2 # the reply is evaluated and the clock tick has written the labels

# The window's frame (openbox's parent window), so the title bar is in the picture.
frame=$win
for a in $(_e2e_ancestors "$win"); do frame=$a; done

shot() {
    local file=$1 geo
    geo=$(xwininfo -id "$frame" | awk '
        /Absolute upper-left X:/ { x = $4 } /Absolute upper-left Y:/ { y = $4 }
        /^ *Width:/ { w = $2 } /^ *Height:/ { h = $2 }
        END { printf "%dx%d+%d+%d", w, h, x, y }')
    e2e_screenshot "$E2E_TMP/full.png"
    convert "$E2E_TMP/full.png" -crop "$geo" +repage -strip \
        -define png:compression-level=9 "$file"
    echo "wrote $file"
}

# The tabs, found in the tab bar at the window's top left: click by the page's caption
# position, measured in window coordinates (PAGE_X_<n> may override).
tab() {
    timeout 10 xdotool mousemove --window "$win" "$1" 10 click 1
    sleep 0.7
}

shot "$out/main.png"
tab "${PAGE_X_1:-75}"
shot "$out/history.png"
tab "${PAGE_X_2:-132}"
shot "$out/check.png"
tab "${PAGE_X_3:-186}"
shot "$out/action.png"
E2E_DOCS_DIR=$out bash "$root/tests/e2e/e2e_popup.sh" "$bin" || e2e_fail "e2e_popup.sh failed"
E2E_DOCS_DIR=$out bash "$root/tests/e2e/e2e_tray.sh" "$bin" || e2e_fail "e2e_tray.sh failed"
E2E_DOCS_DIR=$out bash "$root/tests/e2e/e2e_sni.sh" "$bin" || e2e_fail "e2e_sni.sh failed"
E2E_DOCS_DIR=$out bash "$root/tests/e2e/e2e_notify.sh" "$bin" || e2e_fail "e2e_notify.sh failed"
e2e_pass
