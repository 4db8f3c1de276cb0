#!/usr/bin/env bash
# What an outage costs: Wanolog for N minutes (default 10) with its echo endpoint refusing
# every connection, side by side with Wanolog for the same time with a working endpoint, both
# with the settings of a first run (the start-up check on, to the tray after it). Prints the
# requests each made (one wanolog-fetch each, counted by a small wrapper in front of the
# helper, used by both runs alike) and the CPU time of each program with all its helpers
# from its start to the end of the N minutes, and their ratio.
# Not a test: figures depend on the machine. Usage: bench/outage.sh [minutes]
# BENCH_BUILD picks the release build folder (default build-bench, as bench/run.sh).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
minutes=${1:-10}
"$root/scripts/deps.sh" test >/dev/null
build=${BENCH_BUILD:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWANOLOG_TESTS=OFF >/dev/null
cmake --build "$build" --parallel --target wanolog wanolog-fetch >"$build/bench-build.log" 2>&1 ||
    { cat "$build/bench-build.log"; exit 1; }

E2E_MAX_SECONDS=$((minutes * 60 + 300))
# shellcheck source=../tests/e2e/lib.sh
source "$root/tests/e2e/lib.sh"
e2e_tmp_home
e2e_start_display

e2e_echo_start refused --mode refuse
port_refused=$echo_port
e2e_echo_start working --body 203.0.113.7
port_working=$echo_port

# prepare NAME PORT : a home of its own, the program beside a counting wrapper of its helper
# (the program looks for wanolog-fetch next to itself first).
prepare() {
    local port=$2 dir=$E2E_TMP/$1
    mkdir -p "$dir/home/Documents/wanolog" "$dir/bin"
    printf '%s\r\n' "[General]" "Minimize=1" "IpAddress=203.0.113.7" \
        "IpEchoUrl=http://127.0.0.1:$port/ip" >"$dir/home/Documents/wanolog/wanolog.ini"
    cp "$build/wanolog" "$dir/bin/wanolog"
    : >"$dir/requests"
    printf '#!/bin/sh\necho >>"%s"\nexec "%s" "$@"\n' "$dir/requests" "$build/wanolog-fetch" \
        >"$dir/bin/wanolog-fetch"
    chmod +x "$dir/bin/wanolog-fetch"
}
prepare refused "$port_refused"
prepare working "$port_working"

start() {
    local dir=$E2E_TMP/$1
    e2e_spawn "$1" env HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" \
        XDG_DATA_HOME="$dir/home/.local/share" XDG_CACHE_HOME="$dir/home/.cache" "$dir/bin/wanolog"
}
# e2e_spawn runs the program under timeout(1), and env execs into it: the program is the child.
program_pid() { pgrep -P "$1" | head -n 1; }
# CPU time of a process and of all its children it has waited for, in ms.
cpu_ms() {
    awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); print ($12 + $13 + $14 + $15) * 1000 / hz }' \
        "/proc/$1/stat"
}

start refused
t_refused=$E2E_LAST_PID
start working
t_working=$E2E_LAST_PID
e2e_wait_for program_pid "$t_refused" 10 || e2e_fail "the refused run did not start"
e2e_wait_for program_pid "$t_working" 10 || e2e_fail "the working run did not start"
p_refused=$(program_pid "$t_refused")
p_working=$(program_pid "$t_working")
echo "Running both for $minutes minutes ..." >&2
sleep $((minutes * 60))
cpu_refused=$(cpu_ms "$p_refused")
cpu_working=$(cpu_ms "$p_working")
n_refused=$(wc -l <"$E2E_TMP/refused/requests")
n_working=$(wc -l <"$E2E_TMP/working/requests")
kill -TERM "$p_refused" "$p_working" 2>/dev/null || true

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }'; }
printf '\n%-40s %12s %12s %8s %8s\n' "over $minutes min from the start" "refused" "working" "ratio" "target"
printf '%-40s %12s %12s %8s %8s\n' "requests (helpers run)" "$n_refused" "$n_working" "" "<= 6"
printf '%-40s %9s ms %9s ms %8s %8s\n' "CPU time, program and helpers" "$cpu_refused" "$cpu_working" \
    "$(ratio "$cpu_refused" "$cpu_working")" "<= 2"
