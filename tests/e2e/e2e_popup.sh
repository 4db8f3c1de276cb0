#!/usr/bin/env bash
# The IP popup of the real program, under Xvfb with openbox and a tint2 panel that reserves
# the bottom 30 pixels (work area 1280x770).
#
# Run 1: five record lines in history.log, an echo server of our own answering a new
# address. Another window (xmessage) has the focus when the answer comes. Checked, from a
# sampler that reads the popup's geometry and the active window every few milliseconds:
# the popup is a frameless window of the wanolog class; it slides in with its right edge on
# the screen's right edge and its bottom edge on the work area's bottom (above the panel);
# it opens 295 wide; the active window stays the other window all along; it starts to slide
# out about 4 s after it opened and is unmapped within 6 s; SIGTERM ends it with status 0.
# popup.png shows it open with its six items (the height cap cuts the oldest off at the bottom).
# Run 2: the address unchanged for 5 days (limit 4): the constant-IP line on top of the five
# newest history lines, popup_six.png; SIGTERM ends it with status 0.
#
# Usage (ctest): bash e2e_popup.sh <path-to-wanolog>. Pictures go to E2E_DOCS_DIR (default:
# e2e-pictures beside the program; scripts/screenshots.sh points it at docs/). Bounded to
# 90 s; everything started here is ended at exit.
set -euo pipefail
bin=${1:?usage: e2e_popup.sh <path-to-wanolog>}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck disable=SC2034 # read by lib.sh: nothing it starts outlives this
E2E_MAX_SECONDS=90
# shellcheck source=lib.sh
source "$here/lib.sh"
docs=${E2E_DOCS_DIR:-$(dirname "$(readlink -f "$bin")")/e2e-pictures}
[[ -x $bin ]] || e2e_fail "no program at $bin"

# The regional format of the dates in the popup and in the settings file.
export LC_ALL=C.UTF-8 LANG=C.UTF-8
unset LANGUAGE LC_TIME

e2e_tmp_home
e2e_start_display
# A last line of defence: whatever hangs, the script ends (and with it all it started).
# Ended itself at exit, it takes its sleep along.
(
    trap 'kill "$nap" 2>/dev/null; wait "$nap"; exit 0' TERM
    sleep 90 &
    nap=$!
    wait "$nap" && kill -TERM $$
) >/dev/null 2>&1 &
E2E_PIDS+=("$!")

readonly kAddress=203.0.113.9
readonly kRight=$E2E_SCREEN_WIDTH
readonly kBottom=$((E2E_SCREEN_HEIGHT - E2E_PANEL_HEIGHT))
readonly kFullWidth=295 # 293 rounded up to the 5-pixel step

# The echo server (started below) holds its answer until the gate file exists, so the
# test decides when the event comes.
gate=$E2E_TMP/gate

# --- the sampler: says "ready", finds the popup among the window manager's clients (class
# wanolog, type utility, which is what a Qt tool window is), then writes a line whenever its
# state, its geometry on the screen or the active window changes:
#   found <ms> <id> <decorations> '<title>'   then   <ms> <viewable 0/1> <x> <y> <w> <h> <active>
# and "gone <ms>" once it is unmapped or destroyed after having been shown. The geometry is what shows:
# the popup clipped by the window manager's frame around it (openbox moves the frame and
# resizes the popup in two steps, so the popup alone can stick out for a moment). Reads
# under a server grab, so a line never mixes two configurations of the server.
cat >"$E2E_TMP/sampler.py" <<'PY'
import ctypes, sys, time
from ctypes import POINTER, byref, c_int, c_long, c_ubyte, c_uint, c_ulong, c_void_p

out, limit = open(sys.argv[1], "w", buffering=1), float(sys.argv[2])
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = c_ulong
x.XDefaultRootWindow.argtypes = [c_void_p]
x.XInternAtom.restype = c_ulong
x.XInternAtom.argtypes = [c_void_p, ctypes.c_char_p, c_int]
x.XGetWindowProperty.argtypes = [c_void_p, c_ulong, c_ulong, c_long, c_long, c_int, c_ulong,
                                 POINTER(c_ulong), POINTER(c_int), POINTER(c_ulong),
                                 POINTER(c_ulong), POINTER(POINTER(c_ubyte))]
x.XFree.argtypes = [c_void_p]
x.XGrabServer.argtypes = [c_void_p]
x.XUngrabServer.argtypes = [c_void_p]
x.XSync.argtypes = [c_void_p, c_int]
x.XTranslateCoordinates.argtypes = [c_void_p, c_ulong, c_ulong, c_int, c_int, POINTER(c_int),
                                    POINTER(c_int), POINTER(c_ulong)]
x.XQueryTree.argtypes = [c_void_p, c_ulong, POINTER(c_ulong), POINTER(c_ulong),
                         POINTER(POINTER(c_ulong)), POINTER(c_uint)]

class Attrs(ctypes.Structure):
    _fields_ = [("x", c_int), ("y", c_int), ("width", c_int), ("height", c_int),
                ("border_width", c_int), ("depth", c_int), ("visual", c_void_p),
                ("root", c_ulong), ("klass", c_int), ("bit_gravity", c_int),
                ("win_gravity", c_int), ("backing_store", c_int), ("backing_planes", c_ulong),
                ("backing_pixel", c_ulong), ("save_under", c_int), ("colormap", c_ulong),
                ("map_installed", c_int), ("map_state", c_int), ("all_event_masks", c_long),
                ("your_event_mask", c_long), ("do_not_propagate_mask", c_long),
                ("override_redirect", c_int), ("screen", c_void_p)]
x.XGetWindowAttributes.argtypes = [c_void_p, c_ulong, POINTER(Attrs)]

# A window that goes away between two calls is no reason to stop.
HANDLER = ctypes.CFUNCTYPE(c_int, c_void_p, c_void_p)(lambda d, e: 0)
x.XSetErrorHandler(HANDLER)

d = x.XOpenDisplay(None)
if not d:
    sys.exit(2)
root = x.XDefaultRootWindow(d)
atom = lambda name: x.XInternAtom(d, name.encode(), 0)

def prop(win, name):
    t, fmt, n, after = c_ulong(), c_int(), c_ulong(), c_ulong()
    data = POINTER(c_ubyte)()
    if x.XGetWindowProperty(d, win, atom(name), 0, 4096, 0, 0, byref(t), byref(fmt), byref(n),
                            byref(after), byref(data)) != 0 or not data:
        return None
    try:
        if fmt.value == 32:  # 32-bit items come as longs
            return list(ctypes.cast(data, POINTER(c_ulong))[: n.value])
        return bytes(data[: n.value * fmt.value // 8])
    finally:
        x.XFree(data)

utility = atom("_NET_WM_WINDOW_TYPE_UTILITY")

def top_level(win):
    # The ancestor right below the root: the frame, once the window manager has one.
    for _ in range(20):
        r, parent, kids, n = c_ulong(), c_ulong(), POINTER(c_ulong)(), c_uint()
        if not x.XQueryTree(d, win, byref(r), byref(parent), byref(kids), byref(n)):
            return win
        if kids:
            x.XFree(kids)
        if parent.value in (0, root):
            return win
        win = parent.value
    return win

def rect(win):
    a, px, py, child = Attrs(), c_int(), c_int(), c_ulong()
    if not x.XGetWindowAttributes(d, win, byref(a)):
        return None
    x.XTranslateCoordinates(d, win, root, 0, 0, byref(px), byref(py), byref(child))
    return a.map_state, px.value, py.value, a.width, a.height

def find_popup():
    for w in prop(root, "_NET_CLIENT_LIST") or []:
        cls = prop(w, "WM_CLASS") or b""
        if b"wanolog" in cls.split(b"\0") and utility in (prop(w, "_NET_WM_WINDOW_TYPE") or []):
            return w
    return 0

start = time.monotonic()
ms = lambda: int((time.monotonic() - start) * 1000)
win, last, shown = 0, None, False
out.write("ready\n")
while time.monotonic() - start < limit:
    if not win:
        win = find_popup()
        if win:
            title = (prop(win, "_NET_WM_NAME") or prop(win, "WM_NAME") or b"").decode()
            motif = prop(win, "_MOTIF_WM_HINTS") or [0, 0, 1]
            decorations = motif[2] if motif[0] & 2 else 1
            out.write("found %d %d %d '%s'\n" % (ms(), win, decorations, title))
        else:
            time.sleep(0.005)
            continue
    x.XGrabServer(d)
    client = rect(win)
    frame = rect(top_level(win))
    active = (prop(root, "_NET_ACTIVE_WINDOW") or [0])[0]
    x.XUngrabServer(d)
    x.XSync(d, 0)
    if not client and shown:
        # Closing a Qt window destroys its native window.
        out.write("gone %d\n" % ms())
        break
    if not client or not frame:
        time.sleep(0.003)
        continue
    viewable = 1 if client[0] == 2 and frame[0] == 2 else 0
    left, top = max(client[1], frame[1]), max(client[2], frame[2])
    right = min(client[1] + client[3], frame[1] + frame[3])
    bottom = min(client[2] + client[4], frame[2] + frame[4])
    state = (viewable, left, top, right - left, bottom - top, active)
    if state != last:
        out.write("%d %d %d %d %d %d %d\n" % ((ms(),) + state))
        last = state
    shown = shown or viewable
    if shown and not viewable:
        out.write("gone %d\n" % ms())
        break
    time.sleep(0.003)
PY

e2e_echo_start echo --body "$kAddress" --gate "$gate"
port=$echo_port

# No automatic minimize: the main window stays where it is while we watch the popup.
ini_write "[General]" "IpEchoUrl=http://127.0.0.1:$port/ip" "Minimize=0"
# Five records, oldest first.
printf '%s\r\n' \
    "20260212071503;1;198.51.100.23;Startup check" \
    "20260219091144;1;198.51.100.87;Check by interval" \
    "20260223220012;2;96h0m;Check by interval" \
    "20260227063030;1;203.0.113.4;Check by time" \
    "20260228171245;1;203.0.113.5;Manual check" >"$hist"

active() { timeout 10 xdotool getactivewindow 2>/dev/null; }
is_active() { [[ $(active) == "$1" ]]; }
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
has_main_window() { main_window >/dev/null; }
# The newest sample line of a sampler log (not the found/gone lines).
last_sample() { grep -E '^[0-9]' "$1" | tail -n1; }
is_open() { last_sample "$1" | awk -v w=$kFullWidth '{ exit !($2 == 1 && $5 == w) }'; }
has_line() { grep -q "$2" "$1"; }
exited() { ! kill -0 "$1" 2>/dev/null || [[ $(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) == Z ]]; }

# shot LOG FILE: the screen around the open popup, with the top of the panel below it (not
# down to the blinking tray icon, so the picture is the same on every run).
shot() {
    local x y left top
    read -r _ _ x y _ < <(last_sample "$1")
    left=$((x - 16))
    top=$((y - 16))
    e2e_screenshot "$E2E_TMP/screen.png" || e2e_fail "no screenshot"
    mkdir -p "$docs"
    convert "$E2E_TMP/screen.png" -crop "$((kRight - left))x$((kBottom + 6 - top))+$left+$top" \
        +repage -strip -define png:compression-level=9 "$2" || e2e_fail "could not crop to $2"
    _e2e_log "wrote $2"
}

# check_geometry LOG: the shown popup has its right edge on the screen's right edge and its
# bottom edge on the work area's bottom; it was seen growing and open. Openbox moves the
# frame and resizes the popup in two steps, so a sample may catch one step half done (the
# popup 5 pixels short for a few milliseconds): such a sample is let pass when the next one
# is right again. Two wrong samples in a row, or a wrong one at full width, fail.
check_geometry() {
    awk -v r="$kRight" -v b="$kBottom" -v full="$kFullWidth" '
        $1 ~ /^[0-9]/ && $2 == 1 {
            n++
            wrong = ""
            if ($3 + $5 != r) wrong = sprintf("right edge at %d", $3 + $5)
            if ($4 + $6 != b) wrong = wrong sprintf(" bottom edge at %d", $4 + $6)
            if (wrong != "" && (last_wrong != "" || $5 == full)) {
                printf "%s in: %s (before: %s)\n", wrong, $0, last_line
                bad = 1
            }
            if (wrong != "") halfway++
            last_wrong = wrong
            last_line = $0
            if ($5 < full && !open) growing++
            if ($5 == full) open = 1
            if ($5 > full) { printf "wider than %d: %s\n", full, $0; bad = 1 }
        }
        END {
            if (!n) { print "never shown"; bad = 1 }
            if (!open) { print "never open at full width"; bad = 1 }
            if (growing < 3) { printf "only %d samples of the slide-in\n", growing; bad = 1 }
            if (!bad) printf "%d samples, %d growing, %d caught halfway through a step\n", n, growing, halfway
            exit bad
        }' "$1"
}

# === Run 1: a new address while another window has the focus ===
_e2e_log "run 1"
e2e_spawn other xmessage -title e2e-other "Another window, with the focus"
e2e_wait_for e2e_window_id '^e2e-other$' 10 || e2e_fail "the other window did not appear"
other=$(e2e_window_id '^e2e-other$')
e2e_wait_for is_active "$other" 5 || timeout 10 xdotool windowactivate --sync "$other" >/dev/null 2>&1 || true

e2e_spawn wanolog "$bin"
app=$E2E_LAST_PID
main_or_end() { has_main_window || exited "$app"; }
if ! e2e_wait_for main_or_end 30 || exited "$app"; then
    e2e_fail "no main window: $(tail -n3 "$E2E_TMP/wanolog.log")"
fi
main=$(main_window)
# The start-up check is waiting at the gate; the new main window took the focus.
e2e_wait_for has_line "$E2E_TMP/echo.log" 'request /ip' 30 || e2e_fail "no probe reached the server"
if e2e_wait_for is_active "$main" 5; then
    _e2e_log "the main window $main took the focus from the other window $other"
else
    _e2e_log "the main window did not take the focus (active: $(active))"
fi
timeout 10 xdotool windowactivate --sync "$other" >/dev/null 2>&1 || true
e2e_wait_for is_active "$other" 5 || e2e_fail "could not give the focus back to the other window"
_e2e_log "the focus is back on the other window; the echo server answers now"

e2e_spawn sampler1 python3 "$E2E_TMP/sampler.py" "$E2E_TMP/run1.txt" 30
sampler=$E2E_LAST_PID
e2e_wait_for has_line "$E2E_TMP/run1.txt" '^ready' 10 || e2e_fail "the sampler did not start"
: >"$gate"
e2e_wait_for has_line "$E2E_TMP/run1.txt" '^found' 15 || e2e_fail "no popup window appeared"
e2e_wait_for is_open "$E2E_TMP/run1.txt" 10 || e2e_fail "the popup did not open: $(tail -3 "$E2E_TMP/run1.txt")"
shot "$E2E_TMP/run1.txt" "$docs/popup.png"
is_active "$other" || e2e_fail "the open popup took the focus from the other window (active: $(active))"
e2e_wait_for exited "$sampler" 15 || e2e_fail "the popup did not go: $(tail -3 "$E2E_TMP/run1.txt")"
log1=$E2E_TMP/run1.txt
_e2e_log "run 1: $(grep -c '^[0-9]' "$log1") samples; $(grep '^found' "$log1")"

read -r _ _ popup decorations title < <(grep '^found' "$log1")
# The form's title is empty; Qt names a window without a title after the application.
[[ $title == "''" || $title == "'Wanolog'" ]] || e2e_fail "unexpected popup title $title"
((decorations == 0)) || e2e_fail "the popup has window decorations"
problems=$(check_geometry "$log1") || e2e_fail "run 1: $problems"
_e2e_log "run 1 geometry: $problems"
# The focus: never the popup, and the other window's from start to end.
awk -v p="$popup" -v o="$other" '$1 ~ /^[0-9]/ && ($7 == p || $7 != o) { print; bad = 1 } END { exit bad }' \
    "$log1" >"$E2E_TMP/focus.txt" || e2e_fail "the focus moved while the popup showed: $(head -3 "$E2E_TMP/focus.txt")"
# The timing: open, about 4 s open, then slid out and unmapped.
read -r t_open t_out t_gone < <(awk -v full="$kFullWidth" '
    $1 ~ /^[0-9]/ && $2 == 1 && $5 == full && open == "" { open = $1 }
    $1 ~ /^[0-9]/ && $2 == 1 && open != "" && $5 < full && out == "" { out = $1 }
    $1 == "gone" { gone = $2 }
    END { print open + 0, out + 0, gone + 0 }' "$log1")
((t_gone > 0)) || e2e_fail "the popup was never unmapped"
((t_out > t_open)) || e2e_fail "no slide-out seen"
wait_ms=$((t_out - t_open))
gone_ms=$((t_gone - t_open))
_e2e_log "run 1: open at ${t_open} ms, sliding out ${wait_ms} ms later, unmapped ${gone_ms} ms after opening"
((wait_ms >= 3500 && wait_ms <= 5500)) || e2e_fail "it stayed open ${wait_ms} ms, not about 4 s"
((gone_ms <= 6000)) || e2e_fail "it was unmapped only ${gone_ms} ms after opening"
is_active "$other" || e2e_fail "the other window lost the focus (active: $(active))"

# The record of run 1 is in the log file for the next start.
tail -n1 "$hist" | grep -Eq "^[0-9]{14};1;$kAddress;Startup check"$'\r'"\$" ||
    e2e_fail "unexpected last history line: $(tail -n1 "$hist")"

# === Run 2: the same address, unchanged for longer than the limit ===
kill -TERM "$app" 2>/dev/null || true
e2e_wait_for exited "$app" 15 || e2e_fail "the program did not end on SIGTERM"
rc=0
wait "$app" || rc=$?
((rc == 0)) || e2e_fail "run 1: exit status $rc: $(tail -20 "$E2E_TMP/wanolog.log")"
grep -q "^IpAddress=$kAddress"$'\r'"\$" "$ini" || e2e_fail "run 1 did not save the address"
# Seen first five days ago (limit 4 days); run 1's record at a fixed time, so the picture
# is the same on every run.
five_days_ago=$(date -d '-5 days' '+%-d %b %Y %H:%M:%S')
sed -i -e "s/^ChangedLast=.*/ChangedLast=$five_days_ago\r/" -e "s/^RunLast=.*/RunLast=$five_days_ago\r/" \
    "$ini"
sed -i -e "\$s/^[0-9]\{14\};/20260301081500;/" "$hist"

e2e_spawn sampler2 python3 "$E2E_TMP/sampler.py" "$E2E_TMP/run2.txt" 30
e2e_wait_for has_line "$E2E_TMP/run2.txt" '^ready' 10 || e2e_fail "the sampler did not start"
e2e_spawn wanolog2 "$bin"
app2=$E2E_LAST_PID
e2e_wait_for is_open "$E2E_TMP/run2.txt" 30 || e2e_fail "run 2: the popup did not open: $(tail -3 "$E2E_TMP/run2.txt")"
shot "$E2E_TMP/run2.txt" "$docs/popup_six.png"
tail -n1 "$hist" | grep -Eq "^[0-9]{14};2;120h0m;Startup check"$'\r'"\$" ||
    e2e_fail "run 2: unexpected last history line: $(tail -n1 "$hist")"
read -r _ _ popup2 _ < <(grep '^found' "$E2E_TMP/run2.txt")
problems=$(check_geometry "$E2E_TMP/run2.txt") || e2e_fail "run 2: $problems"
_e2e_log "run 2 geometry: $problems"
! is_active "$popup2" || e2e_fail "run 2: the popup took the focus"
_e2e_log "run 2: $(grep -c '^[0-9]' "$E2E_TMP/run2.txt") samples, the constant-IP line on top"
exited "$app2" && e2e_fail "run 2: the program ended: $(tail -20 "$E2E_TMP/wanolog2.log")"
kill -TERM "$app2" 2>/dev/null || true
e2e_wait_for exited "$app2" 15 || e2e_fail "run 2: the program did not end on SIGTERM"
rc=0
wait "$app2" || rc=$?
((rc == 0)) || e2e_fail "run 2: exit status $rc: $(tail -20 "$E2E_TMP/wanolog2.log")"
e2e_pass
