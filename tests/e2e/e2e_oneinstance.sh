#!/usr/bin/env bash
# One program per data folder, with the real binary under Xvfb, openbox and tint2.
#
# - The first start runs its start-up check and goes to the tray.
# - A second start (autostart plus a click on the menu entry) ends with status 0 within a
#   few seconds, says nothing, asks no echo server, and the first one's main window comes up.
# - Eight connections to the socket that say nothing keep no second start out.
# - `wanologd --status` gets the tray program's live state over the same socket.
# - The first is killed (SIGKILL: its lock and socket files stay behind); the next start
#   runs all the same, and a start after it is again sent home.
# - A program under another name (another data folder) runs beside it.
# - SIGTERM ends the program with status 0.
#
# Usage (ctest): bash e2e_oneinstance.sh <path-to-wanolog>. Bounded to 90 s.
# shellcheck disable=SC2317  # the small helpers below run through e2e_wait_for
set -euo pipefail
bin=${1:?usage: e2e_oneinstance.sh <path-to-wanolog>}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_MAX_SECONDS=90
# shellcheck source=lib.sh
source "$here/lib.sh"
[[ -x $bin ]] || e2e_fail "no program at $bin"

e2e_tmp_home
e2e_start_display
(sleep 90 && kill -TERM $$) >/dev/null 2>&1 &
E2E_PIDS+=("$!")
# shellcheck source=app_helpers.sh
source "$here/app_helpers.sh"

e2e_echo_start echo --body "$kAddress"
ini_write "[General]" "Minimize=0" "IpEchoUrl=http://127.0.0.1:$echo_port/ip"

# second_start NAME : runs the program in the foreground as a later start does; sets
# second_rc and second_secs.
second_start() {
    local t0=$SECONDS
    second_rc=0
    timeout -k 2 20 "$bin" >"$E2E_TMP/$1.out" 2>"$E2E_TMP/$1.err" </dev/null || second_rc=$?
    second_secs=$((SECONDS - t0))
}

requests_at_least() { (($(requests "$E2E_TMP/echo.req") >= $1)); }

# --- the first start, sent to the tray
app_start first
app_wait_window "first start"
e2e_wait_for requests_at_least 1 15 || e2e_fail "no start-up check"
timeout 10 xdotool windowminimize "$main_id" >/dev/null 2>&1 || e2e_fail "xdotool could not minimize"
e2e_wait_for main_hidden 5 || e2e_fail "the window did not go to the tray"

# --- a second start: shows the first one's window and ends
second_start second
((second_rc == 0)) || e2e_fail "second start: exit status $second_rc: $(cat "$E2E_TMP/second.err")"
((second_secs <= 10)) || e2e_fail "second start: took $second_secs s"
[[ ! -s $E2E_TMP/second.err && ! -s $E2E_TMP/second.out ]] ||
    e2e_fail "second start said: $(cat "$E2E_TMP/second.out" "$E2E_TMP/second.err")"
e2e_wait_for main_shown 5 || e2e_fail "the first one's window did not come up"
app_alive || e2e_fail "the first start ended"
sleep 1
(($(requests "$E2E_TMP/echo.req") == 1)) || e2e_fail "the second start checked too: $(requests "$E2E_TMP/echo.req") requests"
(($(records 1) == 1)) || e2e_fail "history.log: $(shown "$hist")"

# --- eight silent connections to the socket: a second start still gets its window
timeout 10 xdotool windowminimize "$main_id" >/dev/null 2>&1 || e2e_fail "xdotool could not minimize"
e2e_wait_for main_hidden 5 || e2e_fail "the window did not go to the tray again"
socks=("$XDG_RUNTIME_DIR"/wanolog-*.sock)
e2e_spawn idle python3 -c '
import socket, sys, time
held = []
for _ in range(8):
    s = socket.socket(socket.AF_UNIX)
    s.connect(sys.argv[1])
    held.append(s)
print("connected", flush=True)
time.sleep(60)
' "${socks[0]}"
idle_pid=$E2E_LAST_PID
e2e_wait_for grep -q connected "$E2E_TMP/idle.log" 10 || e2e_fail "no idle connections: $(cat "$E2E_TMP/idle.log")"
second_start beside_idle
((second_rc == 0)) || e2e_fail "second start beside idle connections: exit status $second_rc: $(cat "$E2E_TMP/beside_idle.err")"
e2e_wait_for main_shown 5 || e2e_fail "beside idle connections, the first one's window did not come up"
kill "$idle_pid" 2>/dev/null || true

# --- the service's status command asks the tray program, which watches the folder
wanologd=$(dirname "$1")/wanologd
if [[ -x $wanologd ]]; then
    status=$("$wanologd" --data "$data" --status --json) || e2e_fail "wanologd --status: $status"
    python3 - "$status" "$app_pid" <<'PY' || e2e_fail "wanologd --status said: $status"
import json, sys
s = json.loads(sys.argv[1])
ok = (s["watcher"] == "running" and s["pid"] == int(sys.argv[2]) and s["live"] is True
      and s["address"] is not None and s["lastCause"] == "Startup check")
sys.exit(0 if ok else 1)
PY
    app_alive || e2e_fail "the status request ended the tray program"
fi

# --- a crash leaves its files; the next start runs all the same
locks=("$XDG_RUNTIME_DIR"/wanolog-*.lock)
socks=("$XDG_RUNTIME_DIR"/wanolog-*.sock)
[[ -f ${locks[0]} && -S ${socks[0]} ]] || e2e_fail "no lock and socket in $XDG_RUNTIME_DIR: $(ls -A "$XDG_RUNTIME_DIR")"
kill -KILL "$app_pid"
e2e_wait_for app_gone 5 || e2e_fail "SIGKILL did not end the first start"
wait "$app_tpid" 2>/dev/null || true
[[ -S ${socks[0]} ]] || e2e_fail "the crashed start's socket is gone: the check below would prove nothing"
app_start after_crash
app_wait_window "start after a crash"
e2e_wait_for requests_at_least 2 15 || e2e_fail "the start after a crash did not check"
second_start second_again
((second_rc == 0)) || e2e_fail "second start after the crash: exit status $second_rc: $(cat "$E2E_TMP/second_again.err")"
app_alive || e2e_fail "the start after the crash ended"

# --- another name is another data folder: it runs beside this one
other=$E2E_TMP/bin/wanolog-other
mkdir -p "$(dirname "$other")"
cp "$bin" "$other"
e2e_spawn other "$other"
other_tpid=$E2E_LAST_PID
sleep 3
kill -0 "$other_tpid" 2>/dev/null || e2e_fail "a program of another data folder did not run: $(tail -3 "$E2E_TMP/other.log")"
[[ -d $HOME/Documents/wanolog-other ]] || e2e_fail "the other program made no data folder of its own"
kill -TERM "$other_tpid" 2>/dev/null || true

app_stop
((app_rc == 0)) || e2e_fail "SIGTERM: exit status $app_rc"
e2e_pass
