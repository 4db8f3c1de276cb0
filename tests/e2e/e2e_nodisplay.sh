#!/usr/bin/env bash
# A machine without a desktop (a server reached over ssh), as a new user meets it:
# - wanolog with no display named says in one line what to run instead and exits 1, and so
#   does it with a display named that nobody answers: never Qt's abort;
# - scripts/run.sh (on this build, WANOLOG_BUILD) with no display says in one line that the
#   watch runs as the service does and starts wanologd in the foreground: its check asks the
#   configured echo service, the address is recorded, and TERM ends it with status 0;
# - scripts/run.sh --tray there gives wanolog's line and status 1.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
wanolog=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
build=$(dirname "$wanolog")
run_sh=$E2E_LIB_DIR/../../scripts/run.sh
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
e2e_tmp_home
unset QT_QPA_PLATFORM  # e2e_tmp_home chose xcb

# expect_refused WHAT CMD...: status 1, and standard error ends in the one line naming wanologd.
expect_refused() {
    local what=$1 rc=0 out
    shift
    out=$(timeout 20 "$@" 2>&1 </dev/null) || rc=$?
    ((rc == 1)) || e2e_fail "$what: exit status $rc (134 is an abort): $out"
    [[ $(tail -n1 <<<"$out") == "wanolog: no display to show the tray icon on; to watch the address without a desktop, run wanologd (see wanologd(8))" ]] ||
        e2e_fail "$what: said: $out"
}

expect_refused "no display" "$wanolog"
# A display named, nobody there: the X socket folder of our own has no server in it.
expect_refused "a display nobody answers" env DISPLAY=:199 XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" \
    "$wanolog"
expect_refused "run.sh --tray" env WANOLOG_BUILD="$build" bash "$run_sh" --tray

# scripts/run.sh on its own: the service, in the foreground.
e2e_echo_start echo --body 198.51.100.1
mkdir -p "$data"
printf '%s\r\n' "[General]" "IpEchoUrl=http://127.0.0.1:$echo_port/ip" >"$ini"
WANOLOG_BUILD=$build e2e_spawn run bash "$run_sh"
log=$E2E_TMP/run.log
e2e_wait_for grep -q ';1;198.51.100.1;Startup check' "$hist" 15 ||
    e2e_fail "the service did not record the address: $(cat "$log")"
[[ $(head -n1 "$log") == "run.sh: no display, so the watch runs as the service does, in the foreground (Ctrl+C ends it; --tray starts the tray program instead)" ]] ||
    e2e_fail "run.sh's first line: $(head -n1 "$log")"
grep -q 'New IP: 198.51.100.1 (Startup check)' "$log" || e2e_fail "no line of the service: $(cat "$log")"
service=$(pgrep -P "$E2E_LAST_PID" -x wanologd) || e2e_fail "no wanologd under run.sh"
kill -TERM "$service"
e2e_wait_for bash -c "! kill -0 $service 2>/dev/null" 10 || e2e_fail "wanologd still runs after TERM"
rc=0
wait "$E2E_LAST_PID" || rc=$?
((rc == 0)) || e2e_fail "run.sh ended with $rc: $(cat "$log")"
e2e_pass
