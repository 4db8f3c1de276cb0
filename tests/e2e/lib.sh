# shellcheck shell=bash
# Helpers for the end-to-end checks of the real binary. Sourced by tests/e2e/e2e_*.sh, which
# ctest runs as `bash e2e_x.sh <path-to-wanolog>`. Needs: xvfb x11-utils xdotool openbox tint2
# python3 imagemagick (scripts/deps.sh test).
#
# What the desktop looks like: Xvfb 1280x800x24 on a free display (-displayfd picks it, no
# TCP), openbox as window manager, a tint2 panel 30 pixels high at the bottom with a tray.
# The panel reserves its space as a strut, so the work area is 1280x770 (_NET_WORKAREA).
#
# Findings with Qt 6.4.2 (Debian 12), checked with a throw-away program under this harness:
# - QSystemTrayIcon on X11 talks StatusNotifierItem over D-Bus when a session bus with a
#   StatusNotifierWatcher exists, and the XEmbed tray protocol otherwise. tint2 speaks XEmbed
#   only. No session bus may leak in. Unsetting DBUS_SESSION_BUS_ADDRESS is not enough:
#   with dbus-x11 installed (as on every desktop) libdbus then autolaunches a private bus
#   from the X display (dbus-launch --autolaunch). So the address is "disabled:", a
#   transport libdbus does not know: it fails at once and starts nothing. XDG_RUNTIME_DIR
#   points to a fresh folder, so no $XDG_RUNTIME_DIR/bus is found either. A test that wants
#   a bus starts its own and exports its address; e2e_no_bus_started checks the rest.
# - With XEmbed, Qt's icon is a top-level widget (class QSystemTrayIconSys) whose X window
#   carries WM_CLASS "<binary name>", "<binary name>" and no title. tint2 reparents it into a
#   16x16 window of its own inside the panel window (WM_CLASS "tint2"), which openbox in turn
#   frames (panel_dock = 0): look for the panel among all ancestors, not the top one only.
# - Mouse presses on that window are Qt's activations: button 3 = Context, button 1 =
#   Trigger, button 2 = MiddleClick; a double click gives Trigger, then DoubleClick. No menu
#   appears on a right click unless the program sets one.
# - The XEmbed tooltip is a QToolTip: text that looks like markup is rendered as rich text
#   ("<b>x</b>" shows a bold x), so the program must escape what it did not write.
# - `xdotool mousemove --sync` to where the pointer already is waits for ever: use
#   e2e_pointer_to.
# - Call e2e_fail and e2e_pass from the script itself, not inside $(...): exit there leaves
#   only the subshell.
#
# The helpers work with or without `set -euo pipefail` in the calling script.
# Every helper is bounded in time; everything started here is ended at exit by its process
# id (an EXIT trap), and the temporary folder is removed (kept when E2E_KEEP=1).

# The session bus is never ours to use: it would turn the tray icon into a D-Bus item.
E2E_NO_BUS=disabled:
export DBUS_SESSION_BUS_ADDRESS=$E2E_NO_BUS
unset DBUS_STARTER_ADDRESS DBUS_STARTER_BUS_TYPE
unset SESSION_MANAGER XAUTHORITY WAYLAND_DISPLAY

# libxkbcommon-x11 hands strndup a keymap name without a final NUL (legal: strndup stops
# at n); AddressSanitizer's strict string checks call that an overflow. Later options win.
if [[ -n ${ASAN_OPTIONS:-} ]]; then
    export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
fi

E2E_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The screen and the panel; the work area is the screen less the panel at the bottom.
E2E_SCREEN_WIDTH=1280
E2E_SCREEN_HEIGHT=800
E2E_PANEL_HEIGHT=30

E2E_TMP=""
E2E_PIDS=()
E2E_EXIT_HOOKS=()
E2E_NAME=$(basename "${BASH_SOURCE[1]:-e2e}" .sh)
# Nothing started here outlives this many seconds, whatever happens to the script.
: "${E2E_MAX_SECONDS:=900}"

_e2e_log() { printf '[%s %s] %s\n' "$E2E_NAME" "$(date +%T)" "$*" >&2; }

# Ends our processes, newest first: TERM, then KILL after 3 s.
e2e_cleanup() {
    local rc=$?
    local hook pid i
    trap - EXIT INT TERM HUP
    for hook in "${E2E_EXIT_HOOKS[@]}"; do
        eval "$hook" || true
    done
    for ((i = ${#E2E_PIDS[@]} - 1; i >= 0; i--)); do
        kill -TERM "${E2E_PIDS[i]}" 2>/dev/null || true
    done
    for ((i = 0; i < 30; i++)); do
        local alive=0
        for pid in "${E2E_PIDS[@]}"; do
            kill -0 "$pid" 2>/dev/null && alive=1
        done
        ((alive)) || break
        sleep 0.1
    done
    for pid in "${E2E_PIDS[@]}"; do
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    E2E_PIDS=()
    if [[ -n $E2E_TMP && -d $E2E_TMP ]]; then
        if [[ ${E2E_KEEP:-0} == 1 ]]; then
            _e2e_log "kept $E2E_TMP"
        else
            rm -rf -- "$E2E_TMP"
        fi
    fi
    exit "$rc"
}

# Runs a command string at exit, before the processes are ended (e.g. copy logs out).
e2e_at_exit() { E2E_EXIT_HOOKS+=("$*"); }

# e2e_own_netns SCRIPT ARGS... : runs SCRIPT again in a network namespace of its own (as
# root a plain one, otherwise inside a user namespace), where routes and addresses change
# without touching the machine; inside it, brings loopback up. Call before anything starts.
e2e_own_netns() {
    local how
    if [[ ${E2E_NETNS:-} == 1 ]]; then
        ip link set lo up
        return 0
    fi
    for how in "-n" "-rn"; do
        if unshare $how true 2>/dev/null; then
            exec env E2E_NETNS=1 unshare $how -- bash "$@"
        fi
    done
    echo "$E2E_NAME: FAIL: no network namespace can be made here (unshare -n, unshare -rn)" >&2
    exit 1
}

# The temporary folder of this run, made on first use, with the cleanup trap.
e2e_tmp() {
    if [[ -z $E2E_TMP ]]; then
        E2E_TMP=$(mktemp -d "${TMPDIR:-/tmp}/wanolog-e2e.XXXXXX") || exit 1
        trap e2e_cleanup EXIT
        trap 'exit 130' INT
        trap 'exit 143' TERM
        trap 'exit 129' HUP
    fi
}

# e2e_spawn NAME CMD... : starts CMD in the background, output to $E2E_TMP/NAME.log, ended
# at exit. Its process id is left in E2E_LAST_PID. Call it directly, not in $(...).
e2e_spawn() {
    local name=$1
    shift
    e2e_tmp
    timeout -k 5 "$E2E_MAX_SECONDS" "$@" >"$E2E_TMP/$name.log" 2>&1 </dev/null &
    E2E_LAST_PID=$!
    E2E_PIDS+=("$E2E_LAST_PID")
}

e2e_fail() {
    printf 'FAIL: %s: %s\n' "$E2E_NAME" "$*" >&2
    if [[ -n ${E2E_ARTIFACTS:-} && -n ${DISPLAY:-} ]]; then
        e2e_screenshot "$E2E_ARTIFACTS/$E2E_NAME-fail.png" >/dev/null 2>&1 || true
    fi
    exit 1
}

e2e_pass() {
    printf 'PASS: %s\n' "$E2E_NAME"
    exit 0
}

# e2e_wait_for CMD... TIMEOUT : runs CMD (quietly) every 0.2 s until it succeeds; fails after
# TIMEOUT seconds (fractions allowed).
e2e_wait_for() {
    (($# >= 2)) || {
        _e2e_log "e2e_wait_for: needs a command and a time-out"
        return 2
    }
    local timeout=${!#}
    local cmd=("${@:1:$#-1}")
    local limit now
    limit=$(awk -v t="$timeout" 'BEGIN { printf "%d", t * 1000000 }')
    now=${EPOCHREALTIME/./}
    local deadline=$((now + limit))
    while :; do
        "${cmd[@]}" >/dev/null 2>&1 && return 0
        now=${EPOCHREALTIME/./}
        ((now >= deadline)) && return 1
        sleep 0.2
    done
}

# A temporary HOME with its XDG folders; no proxies; Qt on X11.
# ini_write LINE... : the program's settings file, CR LF, replacing any there is
# (after e2e_tmp_home).
ini_write() {
    mkdir -p "$data"
    printf '%s\r\n' "$@" >"$ini"
}

e2e_tmp_home() {
    e2e_tmp
    local home=$E2E_TMP/home
    mkdir -p "$home/.config" "$home/.local/share" "$home/.cache" "$home/Documents" \
        "$E2E_TMP/runtime"
    chmod 0700 "$E2E_TMP/runtime"
    export HOME=$home
    export XDG_CONFIG_HOME=$home/.config
    export XDG_DATA_HOME=$home/.local/share
    export XDG_CACHE_HOME=$home/.cache
    export XDG_RUNTIME_DIR=$E2E_TMP/runtime
    # The program's data folder in that home, and its two files.
    data=$HOME/Documents/wanolog
    ini=$data/wanolog.ini
    hist=$data/history.log
    unset http_proxy https_proxy ftp_proxy all_proxy no_proxy \
        HTTP_PROXY HTTPS_PROXY FTP_PROXY ALL_PROXY NO_PROXY
    export DBUS_SESSION_BUS_ADDRESS=$E2E_NO_BUS
    export QT_QPA_PLATFORM=xcb
    unset QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE
}

# e2e_no_bus_started : fails (naming them) when a dbus-launch or dbus-daemon runs with this
# run's home: a bus that something of ours autolaunched. For tests that start no bus.
e2e_no_bus_started() {
    local p pid found=""
    for p in /proc/[0-9]*; do
        pid=${p#/proc/}
        case $(cat "$p/comm" 2>/dev/null) in dbus-launch | dbus-daemon) ;; *) continue ;; esac
        tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qxF "HOME=$HOME" &&
            found+="$pid $(tr '\0' ' ' <"$p/cmdline" 2>/dev/null); "
    done
    [[ -z $found ]] || { echo "a session bus was started: $found" >&2; return 1; }
}

# The owner of a selection on the display, as a decimal window id (0 when none).
_e2e_selection_owner() {
    python3 - "$1" <<'EOF'
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XGetSelectionOwner.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
if not d:
    sys.exit(2)
print(x.XGetSelectionOwner(d, x.XInternAtom(d, sys.argv[1].encode(), 0)))
x.XCloseDisplay(d)
EOF
}

_e2e_tray_owned() { [[ $(_e2e_selection_owner _NET_SYSTEM_TRAY_S0) =~ ^[1-9] ]]; }

# The work area ends above the panel once the window manager honours the panel's strut.
_e2e_strut_applied() {
    local h
    h=$(xprop -root _NET_WORKAREA 2>/dev/null | sed -n 's/.*= *[0-9]*, *[0-9]*, *[0-9]*, *\([0-9]*\).*/\1/p')
    [[ -n $h ]] && ((h == E2E_SCREEN_HEIGHT - E2E_PANEL_HEIGHT))
}

# Xvfb on a free display, openbox, and a tint2 panel with a tray at the bottom. Exports DISPLAY.
# e2e_start_display --no-panel leaves the panel out; e2e_start_panel starts it later.
e2e_start_display() {
    e2e_tmp
    local fdfile=$E2E_TMP/display
    : >"$fdfile"
    # -displayfd: the server picks a free display number and writes it once it accepts clients.
    timeout -k 5 "$E2E_MAX_SECONDS" Xvfb -displayfd 3 \
        -screen 0 "${E2E_SCREEN_WIDTH}x${E2E_SCREEN_HEIGHT}x24" -nolisten tcp \
        -noreset 3>"$fdfile" >"$E2E_TMP/xvfb.log" 2>&1 </dev/null &
    E2E_PIDS+=("$!")
    e2e_wait_for grep -q '^[0-9]' "$fdfile" 10 || e2e_fail "Xvfb did not start: $(tail -3 "$E2E_TMP/xvfb.log")"
    DISPLAY=":$(head -n1 "$fdfile" | tr -dc 0-9)"
    export DISPLAY
    e2e_wait_for xdpyinfo 10 || e2e_fail "display $DISPLAY does not answer"

    # The window manager and the panel keep their files away from the real home.
    local wmhome=$E2E_TMP/wm
    mkdir -p "$wmhome/.config" "$wmhome/.cache"
    cat >"$E2E_TMP/tint2rc" <<EOF
panel_items = TS
panel_position = bottom center horizontal
panel_size = 100% $E2E_PANEL_HEIGHT
panel_layer = top
panel_dock = 0
panel_monitor = all
strut_policy = follow_size
autohide = 0
wm_menu = 0
taskbar_mode = single_desktop
systray_padding = 4 2 4
systray_icon_size = 16
systray_sort = left2right
EOF
    _e2e_wmenv=(env HOME="$wmhome" XDG_CONFIG_HOME="$wmhome/.config" XDG_CACHE_HOME="$wmhome/.cache")
    e2e_spawn openbox "${_e2e_wmenv[@]}" openbox --sm-disable
    e2e_wait_for _e2e_wm_running 10 || e2e_fail "openbox did not start: $(tail -3 "$E2E_TMP/openbox.log")"
    if [[ ${1:-} == --no-panel ]]; then
        _e2e_log "display $DISPLAY ready, no panel"
        return 0
    fi
    e2e_start_panel
}

# The tint2 panel with its tray, once the display runs; its process id in E2E_PANEL_PID.
e2e_start_panel() {
    e2e_spawn tint2 "${_e2e_wmenv[@]}" tint2 -c "$E2E_TMP/tint2rc"
    E2E_PANEL_PID=$E2E_LAST_PID
    e2e_wait_for _e2e_tray_owned 15 || e2e_fail "no tray owner: $(tail -3 "$E2E_TMP/tint2.log")"
    e2e_wait_for _e2e_strut_applied 10 || e2e_fail "the panel reserves no space"
    _e2e_log "display $DISPLAY ready, work area $(xprop -root _NET_WORKAREA | sed 's/.*= //')"
}

_e2e_wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

# e2e_screenshot FILE : the whole screen as a picture.
e2e_screenshot() {
    mkdir -p "$(dirname "$1")" && timeout 20 /usr/bin/import -window root "$1"
}

# e2e_window_id NAME : the first window whose title matches NAME (a regular expression).
e2e_window_id() {
    local id
    id=$(timeout 10 xdotool search --name "$1" 2>/dev/null | head -n1)
    [[ -n $id ]] || return 1
    echo "$id"
}

# The windows that hold window $1, innermost first, up to (not including) the root.
_e2e_ancestors() {
    local id=$1 root parent
    root=$(xwininfo -root | awk '/Window id:/ { print $4 }')
    for _ in {1..20}; do
        parent=$(xwininfo -id "$id" -children 2>/dev/null | awk '/Parent window id:/ { print $4 }')
        [[ -n $parent ]] || return 1
        (($(printf '%d' "$parent") == $(printf '%d' "$root"))) && return 0
        echo "$parent"
        id=$parent
    done
    return 1
}

# Whether window $1 sits inside tint2's panel (openbox frames the panel itself, so look at
# every ancestor, not only the top one).
_e2e_in_panel() {
    local a
    for a in $(_e2e_ancestors "$1"); do
        xprop -id "$a" WM_CLASS 2>/dev/null | grep -q '"tint2"' && return 0
    done
    return 1
}

# e2e_tray_icon_id [CLASS] : the X window of the tray icon of the program whose WM_CLASS
# matches CLASS (default wanolog): a viewable window of that class embedded in tint2's
# panel. Fails when there is none.
e2e_tray_icon_id() {
    local class=${1:-wanolog} id
    for id in $(timeout 10 xdotool search --class "$class" 2>/dev/null); do
        _e2e_in_panel "$id" || continue
        if xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then
            echo "$id"
            return 0
        fi
    done
    return 1
}

# e2e_tray_icon_geometry [CLASS] : "X Y WIDTH HEIGHT" on the screen of that tray icon.
e2e_tray_icon_geometry() {
    local id
    id=$(e2e_tray_icon_id "$@") || return 1
    xwininfo -id "$id" | awk '
        /Absolute upper-left X:/ { x = $4 }
        /Absolute upper-left Y:/ { y = $4 }
        /^ *Width:/ { w = $2 }
        /^ *Height:/ { h = $2 }
        END { print x, y, w, h }'
}

# The tray icon's colour: "red" or "blue" by which of the two dominates its pixels.
icon_colour() {
    local x y w h
    read -r x y w h < <(e2e_tray_icon_geometry) || return 1
    e2e_screenshot "$E2E_TMP/screen.png" >/dev/null 2>&1 || return 1
    convert "$E2E_TMP/screen.png" -crop "${w}x${h}+${x}+${y}" +repage -format \
        '%[fx:mean.r] %[fx:mean.b]\n' info: |
        awk '{ if ($1 > $2 + 0.05) print "red"; else if ($2 > $1 + 0.05) print "blue"; else print "none" }'
}
icon_is() { [[ $(icon_colour) == "$1" ]]; }

# Qt's double-click interval where no XSETTINGS manager says otherwise, and a margin.
E2E_DOUBLE_CLICK_MS=400
E2E_CLICK_GAP_MS=500

# e2e_tray_icon_click [BUTTON] [CLASS] : moves the pointer to the middle of the tray icon and
# presses BUTTON (1 left, 2 middle, 3 right; default 3). A press within Qt's double-click
# interval (400 ms) of the one before reaches the program as a double click, not as a second
# click, so each click first waits until E2E_CLICK_GAP_MS have passed since the last one.
e2e_tray_icon_click() {
    local button=${1:-3} x y w h last now wait_ms
    read -r x y w h < <(e2e_tray_icon_geometry "${2:-wanolog}") || return 1
    [[ -n ${h:-} ]] || return 1
    e2e_pointer_to $((x + w / 2)) $((y + h / 2)) || return 1
    e2e_tmp
    # In a file: the helper may run in a subshell.
    last=$(cat "$E2E_TMP/.last-tray-click" 2>/dev/null || echo 0)
    now=$(($(date +%s%N) / 1000000))
    wait_ms=$((last + E2E_CLICK_GAP_MS - now))
    if ((wait_ms > 0)); then
        sleep "$(printf '%d.%03d' $((wait_ms / 1000)) $((wait_ms % 1000)))"
    fi
    timeout 10 xdotool click "$button" || return 1
    echo $(($(date +%s%N) / 1000000)) >"$E2E_TMP/.last-tray-click"
}

# e2e_tray_icon_send_click BUTTON TIME [CLASS] : a press and a release of BUTTON sent to the
# tray icon's window as the X server would send them, stamped with the server time TIME (in
# ms). Qt tells a double click by these stamps, so two such clicks whose stamps lie less than
# E2E_DOUBLE_CLICK_MS apart are a double click however long the test takes between them.
e2e_tray_icon_send_click() {
    local id
    id=$(e2e_tray_icon_id "${3:-wanolog}") || return 1
    python3 - "$id" "$1" "$2" <<'PYEOF'
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
class Button(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("root", ctypes.c_ulong), ("subwindow", ctypes.c_ulong),
                ("time", ctypes.c_ulong), ("x", ctypes.c_int), ("y", ctypes.c_int),
                ("x_root", ctypes.c_int), ("y_root", ctypes.c_int), ("state", ctypes.c_uint),
                ("button", ctypes.c_uint), ("same_screen", ctypes.c_int)]
class Event(ctypes.Union):
    _fields_ = [("b", Button), ("pad", ctypes.c_long * 24)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                         ctypes.POINTER(Event)]
x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                    ctypes.c_int, ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                    ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong)]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
if not d:
    sys.exit(2)
w, button, time = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
root = x.XDefaultRootWindow(d)
rx, ry, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
x.XTranslateCoordinates(d, w, root, 8, 8, ctypes.byref(rx), ctypes.byref(ry), ctypes.byref(child))
masks = {1: 1 << 8, 2: 1 << 9, 3: 1 << 10}
for kind, stamp, state in ((4, time, 0), (5, time + 50, masks.get(button, 0))):  # press, release
    e = Event()
    b = e.b
    b.type, b.window, b.root, b.time = kind, w, root, stamp
    b.x, b.y, b.x_root, b.y_root = 8, 8, rx.value, ry.value
    b.state, b.button, b.same_screen = state, button, 1
    # No mask and no propagation: the event goes to the client that made the window.
    x.XSendEvent(d, w, 0, 0, ctypes.byref(e))
x.XFlush(d)
x.XCloseDisplay(d)
PYEOF
}

# e2e_pointer_to X Y : moves the pointer and waits until it is there. (xdotool's --sync
# waits for a motion that never comes when the pointer is there already.)
e2e_pointer_to() {
    local here
    here=$(timeout 10 xdotool getmouselocation --shell 2>/dev/null | tr '\n' ' ')
    [[ $here == "X=$1 Y=$2 "* ]] && return 0
    timeout 10 xdotool mousemove --sync "$1" "$2"
}

# e2e_close_window ID : what the title bar's close button does: WM_DELETE_WINDOW to the window.
e2e_close_window() {
    python3 - "$1" <<'EOF'
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
class Msg(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("l", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("m", Msg), ("pad", ctypes.c_long * 24)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                         ctypes.POINTER(Event)]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
if not d:
    sys.exit(2)
w = int(sys.argv[1])
e = Event()
e.m.type = 33  # ClientMessage
e.m.window = w
e.m.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
e.m.format = 32
e.m.l[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
e.m.l[1] = 0  # CurrentTime
x.XSendEvent(d, w, 0, 0, ctypes.byref(e))
x.XFlush(d)
x.XCloseDisplay(d)
EOF
}

# e2e_echo_start NAME [echo_server.py options...] : starts the loopback IP-echo server
# (tests/e2e/echo_server.py); its output goes to $E2E_TMP/NAME.log, its request log to
# $E2E_TMP/NAME.req. Sets echo_port and echo_pid. Call it directly, not in $(...).
e2e_echo_start() {
    local name=$1
    shift
    e2e_tmp
    rm -f "$E2E_TMP/$name.port" "$E2E_TMP/$name.req"
    : >"$E2E_TMP/$name.req"
    e2e_spawn "$name" python3 "$E2E_LIB_DIR/echo_server.py" --port-file "$E2E_TMP/$name.port" \
        --log "$E2E_TMP/$name.req" "$@"
    echo_pid=$E2E_LAST_PID
    e2e_wait_for test -s "$E2E_TMP/$name.port" 10 ||
        e2e_fail "echo server $name did not start: $(tail -3 "$E2E_TMP/$name.log")"
    echo_port=$(cat "$E2E_TMP/$name.port")
}

# e2e_echo_stop : ends the last echo server started.
e2e_echo_stop() {
    kill -TERM "$echo_pid" 2>/dev/null || true
    wait "$echo_pid" 2>/dev/null || true
}

# The system's CA store, the folder of certificates by subject hash the helper trusts, which
# e2e_trusting replaces for one command; the bundle file beside it the helper never reads.
E2E_CA_FOLDER=/etc/ssl/certs
E2E_CA_BUNDLE=$E2E_CA_FOLDER/ca-certificates.crt

# e2e_mount_ns : the unshare option that makes a mount namespace here, -m as root, -rm
# otherwise, on standard output; status 1 when neither can.
e2e_mount_ns() {
    local how
    for how in -m -rm; do
        if unshare $how mount --bind /tmp "$E2E_CA_FOLDER" 2>/dev/null; then
            echo "$how"
            return 0
        fi
    done
    return 1
}

# e2e_trusting NS FOLDER CMD... : runs CMD with FOLDER in the place of the system's CA store,
# in a mount namespace of its own (NS from e2e_mount_ns); the machine's store is not touched.
e2e_trusting() {
    local ns=$1 folder=$2
    shift 2
    # shellcheck disable=SC2016  # expanded by the inner shell
    unshare "$ns" sh -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"' sh "$folder" \
        "$E2E_CA_FOLDER" "$@"
}

# e2e_test_ca DIR NAME... : a CA of the run's own and a server certificate for the host
# NAMEs it signed (RSA 2048, two days), in DIR: ca.crt, server.crt, server.key, and certs/,
# the system's CA store with that CA added and hashed again (to bind-mount over the system's
# in a mount namespace of the run's own; the machine's store is never touched). certs/ holds
# no bundle file: what trusts through it reads the folder alone.
e2e_test_ca() {
    local dir=$1
    shift
    local names="" name
    for name in "$@"; do
        names+=${names:+,}DNS:$name
    done
    e2e_tmp
    mkdir -p "$dir/certs"
    (
        cd "$dir"
        openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 \
            -subj "/CN=Wanolog test CA" -addext basicConstraints=critical,CA:TRUE \
            -addext keyUsage=critical,keyCertSign,cRLSign
        openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=$1"
        printf '%s\n' "subjectAltName=$names" basicConstraints=CA:FALSE \
            extendedKeyUsage=serverAuth >server.ext
        openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
            -extfile server.ext -out server.crt
        # The system's certificates as they are linked there (not the bundle), and the CA.
        find "$E2E_CA_FOLDER" -maxdepth 1 -name '*.pem' -exec cp -P -t certs {} +
        cp ca.crt certs/wanolog-test-ca.pem
        openssl rehash certs
    ) >"$E2E_TMP/openssl.log" 2>&1 || e2e_fail "openssl: $(cat "$E2E_TMP/openssl.log")"
}
