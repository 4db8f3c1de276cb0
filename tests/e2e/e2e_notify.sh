#!/usr/bin/env bash
# Desktop notifications of the real program: Xvfb, openbox and tint2 (an XEmbed tray) with
# a private session bus that starts nothing by itself, and dunst, Debian's notification
# daemon, on it. "Desktop notification" is ticked for a new address, and so is the popup.
#
# - The start-up check finds a new address: dunst shows one notification from Wanolog whose
#   summary is "New IP <address>" and whose body names the address before it, how long
#   that one lasted and the check; the popup slides in as well.
# - "check now" finds another address: the Notify call replaces the first notification
#   (its id as replaces_id), and dunst still shows one notification, not two.
# - dunst's action on the notification ("Open history", the only one offered) gives
#   history.log to the desktop's opener (an xdg-open of the script's own).
# - dunst ends; "check now" finds a third address: the record is written, the popup slides
#   in, no error box comes, the program runs on, and the history list has the record and
#   one line more (the notification that could not be shown), counted in a screenshot.
# - SIGTERM ends the program with status 0.
#
# Usage (ctest): bash e2e_notify.sh <path-to-wanolog>. Needs dbus-daemon, dbus-monitor,
# gdbus and dunst (scripts/deps.sh test). Pictures: docs/notification.png (dunst's
# notification) goes to E2E_DOCS_DIR when set (scripts/screenshots.sh). Bounded to 60 s.
# shellcheck disable=SC2317  # the small helpers below run through e2e_wait_for
set -euo pipefail
bin=${1:?usage: e2e_notify.sh <path-to-wanolog>}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_MAX_SECONDS=60
# shellcheck source=lib.sh
source "$here/lib.sh"
[[ -x $bin ]] || e2e_fail "no program at $bin"
for tool in dbus-daemon dbus-monitor gdbus dunst dunstctl; do
    command -v "$tool" >/dev/null || e2e_fail "$tool is not installed (scripts/deps.sh test)"
done

e2e_tmp_home
e2e_start_display
(sleep 60 && kill -TERM $$) >/dev/null 2>&1 &
E2E_PIDS+=("$!")
# shellcheck source=app_helpers.sh
source "$here/app_helpers.sh"

# --- a session bus of our own without service files: nothing is started on demand, so
# once dunst is gone no notification service is left
cat >"$E2E_TMP/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$E2E_TMP/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
e2e_spawn dbus dbus-daemon --nofork --config-file="$E2E_TMP/bus.conf"
e2e_wait_for test -S "$E2E_TMP/bus" 10 || e2e_fail "dbus-daemon did not start: $(cat "$E2E_TMP/dbus.log")"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$E2E_TMP/bus
# Every Notify call, as the bus carries it.
e2e_spawn monitor dbus-monitor --session \
    "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"
calls=$E2E_TMP/monitor.log

# --- dunst: notifications stay until replaced or closed; the only action of Wanolog's
# notification is what dunst's action invokes
mkdir -p "$XDG_CONFIG_HOME/dunst"
cat >"$XDG_CONFIG_HOME/dunst/dunstrc" <<'EOF'
[global]
    font = DejaVu Sans 10
    origin = top-right
    offset = 10x10
    width = 360
    frame_width = 2
[urgency_normal]
    timeout = 0
[wanolog]
    appname = Wanolog
    action_name = open-history
EOF
bus_has() {
    [[ $(timeout 10 gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null) == "(true,)" ]]
}
e2e_spawn dunst dunst -config "$XDG_CONFIG_HOME/dunst/dunstrc"
dunst_pid=$E2E_LAST_PID
e2e_wait_for bus_has org.freedesktop.Notifications 10 || e2e_fail "dunst took no bus name: $(tail -5 "$E2E_TMP/dunst.log")"
displayed() { timeout 10 dunstctl count displayed 2>/dev/null; }

# --- the opener and the echo server; a previous address known for two hours
opened=$E2E_TMP/opened
mkdir -p "$E2E_TMP/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>%s\n' "$opened" >"$E2E_TMP/bin/xdg-open"
chmod +x "$E2E_TMP/bin/xdg-open"
export PATH=$E2E_TMP/bin:$PATH
body=$E2E_TMP/body
echo 198.51.100.1 >"$body"
e2e_echo_start echo --body-file "$body"
two_hours_ago=$(date -d '-2 hours' '+%-d %b %Y %H:%M:%S')
ini_write "[General]" "Minimize=0" "IpEchoUrl=http://127.0.0.1:$echo_port/ip" \
    "IpAddress=203.0.113.7" "ChangedLast=$two_hours_ago" "RunLast=$two_hours_ago" \
    "[Action]" "IpNewMessage=1" "IpNewNotify=1"

# The Notify calls seen so far, one a line: "replaces_id<TAB>summary<TAB>body" (the body's
# line breaks as "|").
notify_calls() {
    python3 - "$calls" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8", errors="replace").read()
for call in text.split("method call")[1:]:
    if "member=Notify" not in call:
        continue
    strings = re.findall(r'^\s+string "(.*?)"$', call, re.M | re.S)
    replaces = re.search(r"^\s+uint32 (\d+)$", call, re.M)
    if len(strings) >= 4 and replaces:
        print(replaces.group(1), strings[2], strings[3].replace("\n", "|"), sep="\t")
PY
}
call_count() { (($(notify_calls | grep -c .) == $1)); }
call_field() { notify_calls | sed -n "$1p" | cut -f"$2"; }

# --- 1: the start-up check, a new address
app_start app
app_wait_window "start"
e2e_wait_for call_count 1 15 || e2e_fail "no Notify call: $(tail -5 "$E2E_TMP/app.log")"
[[ $(call_field 1 1) == 0 ]] || e2e_fail "the first notification replaces $(call_field 1 1)"
[[ $(call_field 1 2) == "New IP 198.51.100.1" ]] || e2e_fail "summary: $(call_field 1 2)"
[[ $(call_field 1 3) == "Before: 203.0.113.7 for 2h0m|Startup check" ]] ||
    e2e_fail "body: $(call_field 1 3)"
shows_one() { [[ $(displayed) == 1 ]]; }
e2e_wait_for shows_one 5 || e2e_fail "dunst shows $(displayed) notifications"
e2e_wait_for popup_shown 5 || e2e_fail "no popup beside the notification"
if [[ -n ${E2E_DOCS_DIR:-} ]]; then
    sleep 0.5
    e2e_screenshot "$E2E_TMP/screen.png"
    # dunst's corner: top right, 360 wide.
    convert "$E2E_TMP/screen.png" -crop 400x92+880+0 +repage -strip "$E2E_DOCS_DIR/notification.png"
fi

# --- 2: "check now" finds another address: the notification is replaced
echo 198.51.100.2 >"$body"
check_now
e2e_wait_for call_count 2 15 || e2e_fail "no second Notify call"
first_id=$(call_field 2 1)
[[ $first_id =~ ^[1-9][0-9]*$ ]] || e2e_fail "the second notification replaces nothing ($first_id)"
[[ $(call_field 2 2) == "New IP 198.51.100.2" ]] || e2e_fail "second summary: $(call_field 2 2)"
[[ $(call_field 2 3) == "Before: 198.51.100.1 for "*"|Manual check" ]] ||
    e2e_fail "second body: $(call_field 2 3)"
sleep 1
[[ $(displayed) == 1 ]] || e2e_fail "dunst shows $(displayed) notifications after the second event"

# --- "Open history" through dunst's action
[[ ! -e $opened ]] || e2e_fail "something was opened before the action: $(shown "$opened")"
timeout 10 dunstctl action 0 || e2e_fail "dunstctl action failed"
e2e_wait_for has_text "$opened" "$hist" 10 || e2e_fail "the action opened: $(shown "$opened")"

# --- 3: no notification service left
kill -TERM "$dunst_pid"
e2e_wait_for eval '! bus_has org.freedesktop.Notifications' 10 || e2e_fail "dunst kept its name"
echo 198.51.100.3 >"$body"
e2e_wait_for popup_hidden 10 || e2e_fail "the popup stayed"
check_now
e2e_wait_for has_text "$hist" ";1;198.51.100.3;" 15 || e2e_fail "no third record: $(shown "$hist")"
e2e_wait_for popup_shown 5 || e2e_fail "no popup without a notification service"
sleep 1
app_alive || e2e_fail "the program ended: $(tail -5 "$E2E_TMP/app.log")"
! other_shown || e2e_fail "a dialog came without a notification service"

# The history list: three records and the line of the notification that was not shown.
# Rows of text are counted in a picture of the list (rows of ink between blank rows).
list_rows() {
    local id=$1 x y w h
    read -r x y w h < <(xwininfo -id "$id" | awk '
        /Absolute upper-left X:/ { x = $4 } /Absolute upper-left Y:/ { y = $4 }
        /^ *Width:/ { w = $2 } /^ *Height:/ { h = $2 } END { print x, y, w, h }')
    e2e_screenshot "$E2E_TMP/list.png" >/dev/null 2>&1 || return 1
    # Below the tab bar, above the status line.
    convert "$E2E_TMP/list.png" -crop "$((w - 20))x$((h - 60))+$((x + 2))+$((y + 30))" +repage \
        -colorspace Gray -threshold 60% -negate -scale "1x$((h - 60))!" -format '%[fx:0]' \
        txt:- | awk -F'[ ,:]+' 'NR > 1 { ink = ($0 !~ /gray\(0\)|black/); if (ink && !was) n++; was = ink }
        END { print n + 0 }'
}
main_id=$(main_window)
timeout 10 xdotool windowactivate --sync "$main_id" >/dev/null 2>&1 || true
# The History tab, beside Main.
timeout 10 xdotool mousemove --window "$main_id" 62 12 click 1
sleep 0.5
rows=$(list_rows "$main_id") || e2e_fail "no picture of the list"
((rows == 4)) || e2e_fail "the history list has $rows rows, not 3 records and 1 line"

app_stop
((app_rc == 0)) || e2e_fail "SIGTERM: exit status $app_rc"
e2e_pass
