#!/usr/bin/env bash
# Measures the service, wanologd, against a bare Qt 6 QCoreApplication with one timer
# (bench/coreapp), against that program with the Qt Core facilities the watch cannot do
# without (bench/corefloor), both built by the same toolchain, and against inadyn when it
# is installed, side by side in one run on one loopback echo endpoint:
#   1. resident memory (VmRSS) and private dirty memory (Private_Dirty of smaps_rollup)
#      once the start-up check is done and the programs have settled;
#   2. wake-ups over an idle period: the context switches of all the process's threads
#      (voluntary and nonvoluntary, /proc/PID/task/*/status), per minute.
# wanologd runs twice, each with a data folder of its own: as its unit runs it (a notify
# socket of the bench's own and the unit's watchdog time, WatchdogSec= of
# packaging/wanologd.service, whose ping is a wake-up of its own; so libsystemd is loaded),
# and by hand, without systemd (no libsystemd). WATCHDOG_SECONDS=0 runs the first without
# a watchdog.
# Not a test: figures depend on the machine.
# Usage: [IDLE_SECONDS=600] [SETTLE_SECONDS=10] [WATCHDOG_SECONDS=N] bench/service.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
idle=${IDLE_SECONDS:-600}
settle=${SETTLE_SECONDS:-10}
unit_watchdog=$(sed -n 's/^WatchdogSec=\([0-9]*\)s\?$/\1/p' "$root/packaging/wanologd.service")
watchdog=${WATCHDOG_SECONDS:-${unit_watchdog:-0}}
[[ $idle =~ ^[1-9][0-9]*$ && $settle =~ ^[0-9]+$ && $watchdog =~ ^[0-9]+$ ]] ||
    { echo "IDLE_SECONDS, SETTLE_SECONDS and WATCHDOG_SECONDS are whole seconds" >&2; exit 2; }
"$root/scripts/deps.sh" build >/dev/null
command -v python3 >/dev/null || { echo "python3 is needed for the echo server" >&2; exit 1; }
build=${WANOLOG_BENCH_BUILD:-$root/build-bench}
mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWANOLOG_TESTS=OFF >/dev/null
cmake --build "$build" --parallel --target wanologd wanolog-fetch bench_coreapp bench_corefloor \
    >"$build/bench-service-build.log" 2>&1 || { cat "$build/bench-service-build.log"; exit 1; }

# Nothing started here outlives the run.
export E2E_MAX_SECONDS=$((idle + settle + 300))
# shellcheck source=../tests/e2e/lib.sh
source "$root/tests/e2e/lib.sh"
e2e_tmp
# No desktop, no session bus, no proxy: a server.
unset DISPLAY http_proxy https_proxy ftp_proxy all_proxy no_proxy \
    HTTP_PROXY HTTPS_PROXY FTP_PROXY ALL_PROXY NO_PROXY
unset NOTIFY_SOCKET JOURNAL_STREAM WATCHDOG_USEC WATCHDOG_PID
export HOME=$E2E_TMP/home
mkdir -p "$HOME"

# An echo endpoint of our own on loopback, for all of them.
e2e_echo_start echo
echo_url="http://127.0.0.1:$echo_port/"

for folder in unit plain; do
    mkdir -p "$E2E_TMP/$folder"
    printf '%s\r\n' "[General]" "IpEchoUrl=$echo_url" >"$E2E_TMP/$folder/wanolog.ini"
done

# e2e_spawn runs the program under timeout(1): the program is its child.
program_pid() {
    local pid
    for _ in $(seq 50); do
        pid=$(pgrep -P "$1" | head -n 1)
        [[ -n $pid ]] && { echo "$pid"; return 0; }
        sleep 0.1
    done
    return 1
}
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
dirty_kb() { awk '/^Private_Dirty:/ {print $2}' "/proc/$1/smaps_rollup"; }
# Context switches of every thread of the process, so far.
switches() { cat "/proc/$1"/task/*/status | awk '/^(non)?voluntary_ctxt_switches:/ {n += $2} END {print n}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }
per_minute() { awk -v n="$1" -v s="$idle" 'BEGIN {printf "%.1f", n * 60 / s}'; }

# wanologd as systemd starts it: a notify socket to tell, and the watchdog armed only where
# WATCHDOG_PID names the process itself, which the shell's pid is once it has become
# wanologd.
e2e_spawn notify python3 "$root/tests/e2e/sd_listener.py" --socket "$E2E_TMP/notify.sock" \
    --out "$E2E_TMP/notify.out" --ready "$E2E_TMP/notify.ready"
e2e_wait_for test -e "$E2E_TMP/notify.ready" 10 || e2e_fail "the notify listener did not start"
if ((watchdog > 0)); then
    # shellcheck disable=SC2016  # expanded by the inner shell
    NOTIFY_SOCKET=$E2E_TMP/notify.sock e2e_spawn wanologd bash -c \
        'export WATCHDOG_USEC=$1 WATCHDOG_PID=$$; shift; exec "$@"' \
        wanologd $((watchdog * 1000000)) "$build/wanologd" --data "$E2E_TMP/unit"
else
    NOTIFY_SOCKET=$E2E_TMP/notify.sock e2e_spawn wanologd "$build/wanologd" --data "$E2E_TMP/unit"
fi
pw=$(program_pid "$E2E_LAST_PID") || e2e_fail "wanologd did not start"
e2e_spawn wanologd-plain "$build/wanologd" --data "$E2E_TMP/plain"
pp=$(program_pid "$E2E_LAST_PID") || e2e_fail "wanologd (by hand) did not start"
e2e_spawn coreapp "$build/bench_coreapp"
pc=$(program_pid "$E2E_LAST_PID") || e2e_fail "bench_coreapp did not start"
e2e_spawn corefloor "$build/bench_corefloor"
pf=$(program_pid "$E2E_LAST_PID") || e2e_fail "bench_corefloor did not start"
pi=
if command -v inadyn >/dev/null; then
    # A custom provider whose address check and update both go to the same endpoint.
    mkdir -p "$E2E_TMP/inadyn-cache"
    cat >"$E2E_TMP/inadyn.conf" <<EOT
verify-address = false
custom loopback {
    ssl = false
    checkip-server = 127.0.0.1:$echo_port
    checkip-path = /
    checkip-ssl = false
    ddns-server = 127.0.0.1:$echo_port
    ddns-path = "/update?hostname=%h&myip=%i"
    username = bench
    password = bench
    hostname = bench.invalid
}
EOT
    e2e_spawn inadyn inadyn --foreground --no-pidfile --config "$E2E_TMP/inadyn.conf" \
        --cache-dir "$E2E_TMP/inadyn-cache"
    pi=$(program_pid "$E2E_LAST_PID") || e2e_fail "inadyn did not start"
fi

# Settled: wanologd's start-up check is recorded, and then some quiet.
for folder in unit plain; do
    e2e_wait_for test -s "$E2E_TMP/$folder/history.log" 30 ||
        e2e_fail "wanologd ($folder) made no start-up check: $(tail -3 "$E2E_TMP/wanologd.log")"
done
grep -q '^READY=1' "$E2E_TMP/notify.out" || e2e_fail "wanologd told systemd nothing"
sleep "$settle"
for p in $pw $pp $pc $pf $pi; do
    [[ -d /proc/$p ]] || e2e_fail "process $p ended early"
done
rss_w=$(rss_kb "$pw") dirty_w=$(dirty_kb "$pw")
rss_p=$(rss_kb "$pp") dirty_p=$(dirty_kb "$pp")
rss_c=$(rss_kb "$pc") dirty_c=$(dirty_kb "$pc")
rss_f=$(rss_kb "$pf") dirty_f=$(dirty_kb "$pf")
grep -q libsystemd "/proc/$pw/maps" && systemd_w=loaded || systemd_w="not loaded"
grep -q libsystemd "/proc/$pp/maps" && systemd_p=loaded || systemd_p="not loaded"
rss_i="not installed" dirty_i="" wake_i="not installed"
if [[ -n $pi ]]; then
    rss_i=$(rss_kb "$pi") dirty_i=$(dirty_kb "$pi")
fi

echo "Idle wake-ups over ${idle} s ..." >&2
requests0=$(wc -l <"$E2E_TMP/echo.req")
sw0=$(switches "$pw")
sp0=$(switches "$pp")
sc0=$(switches "$pc")
[[ -z $pi ]] || si0=$(switches "$pi")
sleep "$idle"
for p in $pw $pp $pc $pf $pi; do
    [[ -d /proc/$p ]] || e2e_fail "process $p ended during the idle period"
done
wake_w=$(per_minute $(($(switches "$pw") - sw0)))
wake_p=$(per_minute $(($(switches "$pp") - sp0)))
wake_c=$(per_minute $(($(switches "$pc") - sc0)))
[[ -z $pi ]] || wake_i=$(per_minute $(($(switches "$pi") - si0)))
requests=$(($(wc -l <"$E2E_TMP/echo.req") - requests0))

kb() { [[ $1 =~ ^[0-9]+$ ]] && echo "$1 kB" || echo "$1"; }
row() { printf '%-30s %12s %12s %12s %12s %14s %6s %6s %8s\n' "$@"; }
echo
row "measure" "wanologd" "by hand" "coreapp" "corefloor" "inadyn" "ratio" "hand" "target"
row "resident memory (VmRSS)" "$(kb "$rss_w")" "$(kb "$rss_p")" "$(kb "$rss_c")" "$(kb "$rss_f")" \
    "$(kb "$rss_i")" "$(ratio "$rss_w" "$rss_c")" "$(ratio "$rss_p" "$rss_c")" "<= 1.15"
row "private dirty memory" "$(kb "$dirty_w")" "$(kb "$dirty_p")" "$(kb "$dirty_c")" "$(kb "$dirty_f")" \
    "$(kb "${dirty_i:-$rss_i}")" "$(ratio "$dirty_w" "$dirty_c")" "$(ratio "$dirty_p" "$dirty_c")" ""
row "wake-ups a minute, ${idle} s idle" "$wake_w" "$wake_p" "$wake_c" "" "$wake_i" "" "" "<= 2"
echo
echo "ratio: wanologd against coreapp; hand: wanologd by hand against coreapp"
echo "corefloor: $(ratio "$rss_f" "$rss_c") of coreapp's resident memory"
if ((watchdog > 0)); then
    echo "wanologd: as its unit runs it, with the watchdog of WatchdogSec=${watchdog}s (a ping every $((watchdog / 2)) s); libsystemd $systemd_w"
else
    echo "wanologd: as its unit runs it, without a watchdog; libsystemd $systemd_w"
fi
echo "by hand: wanologd without systemd; libsystemd $systemd_p"
echo "coreapp: one 60 s timer; echo requests during the idle period: $requests"
