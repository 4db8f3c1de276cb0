#!/usr/bin/env bash
# The tray icon over D-Bus (StatusNotifierItem), as most current panels host it: the real
# program under Xvfb and openbox with a private session bus (dbus-daemon --session) and
# xfce4-panel, whose notification-area plugin is a StatusNotifierItem host.
#
# - The program registers one item with the panel's StatusNotifierWatcher, and the panel
#   draws it (the panel's corner is no longer plain).
# - The start-up check finds a new address ("Show message" off, so nothing ends the blink
#   early): the item's picture changes while it blinks.
# - With the window in the tray, the right button brings it back. The panel itself does not
#   pass a right click on to an item without a menu, so it is sent as KDE Plasma sends it
#   (the item's ContextMenu call).
# - A left click on the icon in the panel opens the configured file (a script, which
#   leaves a mark).
# - The item exports its menu (DBusMenu at the path its Menu property names): "Show Wanolog",
#   "Check now", "Open history", a separator, "Exit". Each entry, clicked over D-Bus as a
#   host sends it (com.canonical.dbusmenu Event "clicked"), does what it says: the window
#   comes back from the tray, a request reaches the echo server, history.log goes to the
#   desktop's opener (an xdg-open of the script's own that leaves a mark), and the program
#   ends with status 0 having written its settings; the item leaves the watcher's list.
# - A second start: SIGTERM ends the program with status 0; the item leaves the list.
#
# Usage (ctest): bash e2e_sni.sh <path-to-wanolog>. Needs dbus-daemon, gdbus and xfce4-panel
# (scripts/deps.sh test). With E2E_DOCS_DIR set (scripts/screenshots.sh), the menu the
# panel shows on a right click goes there as menu.png. Bounded to 90 s.
# shellcheck disable=SC2317  # the small helpers below run through e2e_wait_for
set -euo pipefail
bin=${1:?usage: e2e_sni.sh <path-to-wanolog>}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_MAX_SECONDS=90
# shellcheck source=lib.sh
source "$here/lib.sh"
[[ -x $bin ]] || e2e_fail "no program at $bin"
command -v xfce4-panel >/dev/null || e2e_fail "xfce4-panel is not installed (scripts/deps.sh test)"
command -v gdbus >/dev/null || e2e_fail "gdbus is not installed (scripts/deps.sh test)"

e2e_tmp_home
e2e_start_display --no-panel
(sleep 90 && kill -TERM $$) >/dev/null 2>&1 &
E2E_PIDS+=("$!")
# shellcheck source=app_helpers.sh
source "$here/app_helpers.sh"

# --- a session bus of our own, and the panel: one panel at the top, 26 pixels high,
# holding only the notification area
e2e_spawn dbus dbus-daemon --session --nofork --address="unix:path=$E2E_TMP/bus"
e2e_wait_for test -S "$E2E_TMP/bus" 10 || e2e_fail "dbus-daemon did not start: $(cat "$E2E_TMP/dbus.log")"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$E2E_TMP/bus
xfconf=$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml
mkdir -p "$xfconf"
cat >"$xfconf/xfce4-panel.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="icon-size" type="uint" value="16"/>
      <property name="size" type="uint" value="26"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
EOF

bus_call() { timeout 10 dbus-send --session --print-reply "$@" 2>/dev/null; }
watcher_prop() {
    bus_call --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
        org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher "string:$1"
}
host_registered() { [[ $(watcher_prop IsStatusNotifierHostRegistered) == *"boolean true"* ]]; }
# The registered items, one "service/path" a line.
items() { watcher_prop RegisteredStatusNotifierItems | sed -n 's/^ *string "\(.*\)"$/\1/p'; }
one_item() { (($(items | grep -c .) == 1)); }
no_item() { (($(items | grep -c .) == 0)); }

e2e_spawn panel xfce4-panel
e2e_wait_for host_registered 20 || e2e_fail "xfce4-panel offers no StatusNotifierItem host: $(tail -5 "$E2E_TMP/panel.log")"
# The panel's left corner, where the notification area puts the first icon.
corner_colours() {
    timeout 20 /usr/bin/import -window root -crop 40x26+0+0 +repage "$E2E_TMP/corner.png" &&
        convert "$E2E_TMP/corner.png" -format '%k' info:
}
panel_up() { [[ $(xprop -root _NET_WORKAREA 2>/dev/null) == *"= 0, 2"[0-9]", 1280, 7"* ]]; }
e2e_wait_for panel_up 10 || e2e_fail "the panel reserves no space: $(xprop -root _NET_WORKAREA)"
sleep 1
empty_corner=$(corner_colours)

# --- the program: a new address at start-up, no popup, a script on the left click
e2e_echo_start echo --body "$kAddress"
clicked=$E2E_TMP/clicked
script=$E2E_TMP/click.sh
printf '#!/bin/sh\ntouch %s\n' "$clicked" >"$script"
chmod +x "$script"
# The desktop's opener for documents: a stand-in that notes what it was given.
opened=$E2E_TMP/opened
mkdir -p "$E2E_TMP/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>%s\n' "$opened" >"$E2E_TMP/bin/xdg-open"
chmod +x "$E2E_TMP/bin/xdg-open"
export PATH=$E2E_TMP/bin:$PATH
ini_write "[General]" "Minimize=0" "IpEchoUrl=http://127.0.0.1:$echo_port/ip" \
    "[Action]" "IpNewMessage=0" "ClickExec=$script"
app_start app
app_wait_window "start"
e2e_wait_for one_item 15 || e2e_fail "no item with the watcher: $(watcher_prop RegisteredStatusNotifierItems | tr '\n' ' ')"
item=$(items)
service=${item%%/*}
path=/${item#*/}
item_prop() {
    bus_call --dest="$service" "$path" org.freedesktop.DBus.Properties.Get \
        string:org.kde.StatusNotifierItem "string:$1"
}
drawn() { (($(corner_colours) > empty_corner + 3)); }
e2e_wait_for drawn 10 || e2e_fail "the panel does not draw the icon ($(corner_colours) colours in its corner, $empty_corner before)"

# --- the blink: the item's picture changes every 0.8 s
e2e_wait_for has_text "$hist" ";1;$kAddress;" 15 || e2e_fail "no new address recorded: $(shown "$hist")"
declare -A pictures=()
for _ in $(seq 12); do
    sum=$( { item_prop IconPixmap; item_prop IconName; } | md5sum | cut -c1-32)
    pictures[$sum]=1
    sleep 0.25
done
((${#pictures[@]} >= 2)) || e2e_fail "the item's picture did not change while blinking"

# --- the right button brings the window back from the tray
timeout 10 xdotool windowminimize "$main_id" >/dev/null 2>&1 || e2e_fail "xdotool could not minimize"
e2e_wait_for main_hidden 5 || e2e_fail "with the icon in the panel the window did not go to the tray"
# xfce4-panel 4.18 answers a right click on an item that exports no menu (Qt's
# "/NO_DBUSMENU") with its own plugin menu and tells the item nothing; KDE Plasma calls the
# item's ContextMenu. So the right button is sent as Plasma sends it.
bus_call --dest="$service" "$path" org.kde.StatusNotifierItem.ContextMenu int32:13 int32:13 >/dev/null ||
    e2e_fail "the item does not take ContextMenu"
e2e_wait_for main_shown 5 || e2e_fail "the right button (ContextMenu) did not bring the window back"

# --- the left button on the icon in the panel opens the configured file
[[ ! -e $clicked ]] || e2e_fail "the script ran before any click"
# The first icon of the notification area sits in the panel's left corner.
e2e_pointer_to 12 13
timeout 10 xdotool click 1
e2e_wait_for test -e "$clicked" 5 || e2e_fail "a left click on the icon in the panel did not open the configured file"

# --- the item's menu, as a host reads it: GetLayout, then Event "clicked" on an entry
menu_path=$(item_prop Menu | sed -n 's/.*object path "\(.*\)".*/\1/p')
[[ $menu_path == /MenuBar ]] || e2e_fail "the item names no menu: '$menu_path'"
# The menu's entries, one "id<TAB>label" a line ("-" for a separator).
menu_entries() {
    timeout 10 gdbus call --session --dest "$service" --object-path "$menu_path" \
        --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]' |
        python3 -c '
import re, sys
text = sys.stdin.read()
for m in re.finditer(r"<\((\d+), \{([^{}]*)\}", text):
    props = m.group(2)
    label = re.search(r"\x27label\x27: <\x27([^\x27]*)\x27>", props)
    kind = "-" if "\x27separator\x27" in props else (label.group(1) if label else "?")
    print(m.group(1) + "\t" + kind)
'
}
entries=$(menu_entries) || e2e_fail "GetLayout failed on $menu_path"
labels=$(cut -f2 <<<"$entries" | paste -sd '|')
[[ $labels == "Show Wanolog|Check now|Open history|-|Exit" ]] || e2e_fail "the menu's entries: $labels"
entry_id() { awk -F '\t' -v l="$1" '$2 == l { print $1 }' <<<"$entries"; }
menu_click() {
    local id
    id=$(entry_id "$1")
    [[ -n $id ]] || e2e_fail "no menu entry $1"
    timeout 10 gdbus call --session --dest "$service" --object-path "$menu_path" \
        --method com.canonical.dbusmenu.Event -- "$id" clicked '<0>' 0 >/dev/null ||
        e2e_fail "the menu does not take Event clicked on $1"
}

# The picture of the menu as the panel shows it on a right click (scripts/screenshots.sh).
if [[ -n ${E2E_DOCS_DIR:-} ]]; then
    e2e_pointer_to 12 13
    timeout 10 xdotool click 3
    sleep 1
    e2e_screenshot "$E2E_TMP/menu-screen.png"
    convert "$E2E_TMP/menu-screen.png" -crop 220x150+0+0 +repage -strip "$E2E_DOCS_DIR/menu.png"
    timeout 10 xdotool key Escape
    sleep 0.3
fi

# "Show Wanolog" brings the window back from the tray.
timeout 10 xdotool windowminimize "$(main_window)" >/dev/null 2>&1 || e2e_fail "xdotool could not minimize"
e2e_wait_for main_hidden 5 || e2e_fail "the window did not go to the tray before the menu"
menu_click "Show Wanolog"
e2e_wait_for main_shown 5 || e2e_fail "Show Wanolog did not bring the window back"

# "Check now" asks the echo server.
asked=$(requests "$E2E_TMP/echo.req")
menu_click "Check now"
more_requests() { (($(requests "$E2E_TMP/echo.req") > asked)); }
e2e_wait_for more_requests 10 || e2e_fail "Check now sent no request ($asked before)"

# "Open history" gives history.log to the desktop's opener.
menu_click "Open history"
e2e_wait_for has_text "$opened" "$hist" 10 || e2e_fail "Open history opened: $(shown "$opened")"

# "Exit" saves and ends: the settings file, taken away, is there again.
rm -f "$ini"
menu_click "Exit"
e2e_wait_for app_gone 10 || e2e_fail "Exit did not end the program"
app_rc=0
wait "$app_tpid" || app_rc=$?
((app_rc == 0)) || e2e_fail "Exit: exit status $app_rc"
grep -q "^IpAddress=$kAddress"$'\r' "$ini" 2>/dev/null || e2e_fail "Exit wrote no settings: $(shown "$ini")"
e2e_wait_for no_item 5 || e2e_fail "the item stayed with the watcher after Exit: $(items)"

# --- a second start, ended by SIGTERM
app_start app2
e2e_wait_for one_item 15 || e2e_fail "no item with the watcher at the second start"
app_stop
((app_rc == 0)) || e2e_fail "SIGTERM: exit status $app_rc"
e2e_wait_for no_item 5 || e2e_fail "the item stayed with the watcher after the end: $(items)"
e2e_pass
