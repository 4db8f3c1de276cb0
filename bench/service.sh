#!/usr/bin/env bash
# Measures the service, wanologd, against inadyn (Debian's, a dynamic DNS client in C),
# side by side in one run, with a bare Qt 6 QCoreApplication with one timer (bench/coreapp)
# and that program with the Qt Core facilities the watch cannot do without (bench/corefloor)
# beside them for scale, all on loopback:
#   1. resident memory (VmRSS), proportional memory (Pss of smaps_rollup: each shared page
#      divided among the processes that map it) and private dirty memory (Private_Dirty),
#      once the start-up check is done and the programs have settled;
#   2. wake-ups over an idle period: the context switches of all the process's threads
#      (voluntary and nonvoluntary, /proc/PID/task/*/status), per minute.
# It prints wanologd's ratios to inadyn and the targets: Pss at most 1.2 times inadyn's,
# private dirty memory at most 1.1 times, and no more wake-ups than inadyn when idle.
# Resident memory counts Qt Core's clean pages, which the kernel can drop and share; it is
# shown, with no target. The four Qt programs share Qt Core's pages among them, which
# lowers each one's Pss below what it would be alone on the machine.
# wanologd runs twice, each with a data folder of its own: as its unit runs it (a notify
# socket of the bench's own and the unit's watchdog time, WatchdogSec= of
# packaging/wanologd.service, whose ping is a wake-up of its own), and by hand, without
# systemd. WATCHDOG_SECONDS=0 runs the first without a watchdog.
# inadyn asks the echo endpoint for the address (its checkip server) and sends its update to
# an update server of the bench's own on loopback, which answers "good": inadyn ends at once
# when an update's reply lacks its success text (ddns-response). It checks at its own default
# period. No real DDNS provider is ever asked.
# With BASELINE=path/to/an/other/wanologd (its wanolog-fetch beside it) that build runs by hand
# beside the others, in a data folder of its own, and shows in a column of its own with this
# build's ratio to it.
# Not a test: figures depend on the machine.
# Usage: [IDLE_SECONDS=600] [SETTLE_SECONDS=10] [WATCHDOG_SECONDS=N] [BASELINE=...] bench/service.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
idle=${IDLE_SECONDS:-600}
settle=${SETTLE_SECONDS:-10}
unit_watchdog=$(sed -n 's/^WatchdogSec=\([0-9]*\)s\?$/\1/p' "$root/packaging/wanologd.service")
watchdog=${WATCHDOG_SECONDS:-${unit_watchdog:-0}}
[[ $idle =~ ^[1-9][0-9]*$ && $settle =~ ^[0-9]+$ && $watchdog =~ ^[0-9]+$ ]] ||
    { echo "IDLE_SECONDS, SETTLE_SECONDS and WATCHDOG_SECONDS are whole seconds" >&2; exit 2; }
baseline=${BASELINE:-}
[[ -z $baseline || -x $baseline ]] || { echo "BASELINE=$baseline is no program" >&2; exit 2; }
"$root/scripts/deps.sh" bench >/dev/null
for tool in python3 inadyn; do
    command -v "$tool" >/dev/null || { echo "$tool is needed (scripts/deps.sh bench)" >&2; exit 1; }
done
build=${WANOLOG_BENCH_BUILD:-$root/build-bench}
mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWANOLOG_TESTS=OFF >/dev/null
cmake --build "$build" --parallel 4 --target wanologd wanolog-fetch bench_coreapp bench_corefloor \
    >"$build/bench-service-build.log" 2>&1 || { cat "$build/bench-service-build.log"; exit 1; }
# A program just linked has dirty pages in the page cache, which its process's smaps counts
# as private dirty memory until they are written back.
sync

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

# An echo endpoint of our own on loopback, for all of them, and inadyn's update server.
e2e_echo_start update --body "good 203.0.113.7"
update_port=$echo_port
e2e_echo_start echo
echo_url="http://127.0.0.1:$echo_port/"

folders="unit plain"
[[ -n $baseline ]] && folders+=" base"
for folder in $folders; do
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
pss_kb() { awk '/^Pss:/ {print $2}' "/proc/$1/smaps_rollup"; }
dirty_kb() { awk '/^Private_Dirty:/ {print $2}' "/proc/$1/smaps_rollup"; }
# Context switches of every thread of the process, so far.
switches() { cat "/proc/$1"/task/*/status | awk '/^(non)?voluntary_ctxt_switches:/ {n += $2} END {print n}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}'; }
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
pb=
if [[ -n $baseline ]]; then
    e2e_spawn wanologd-base "$baseline" --data "$E2E_TMP/base"
    pb=$(program_pid "$E2E_LAST_PID") || e2e_fail "the baseline wanologd did not start"
fi
e2e_spawn coreapp "$build/bench_coreapp"
pc=$(program_pid "$E2E_LAST_PID") || e2e_fail "bench_coreapp did not start"
e2e_spawn corefloor "$build/bench_corefloor"
pf=$(program_pid "$E2E_LAST_PID") || e2e_fail "bench_corefloor did not start"
# A custom provider whose address check goes to the echo endpoint and whose update goes to
# the bench's update server.
mkdir -p "$E2E_TMP/inadyn-cache"
cat >"$E2E_TMP/inadyn.conf" <<EOT
verify-address = false
custom loopback {
    ssl = false
    checkip-server = 127.0.0.1:$echo_port
    checkip-path = /
    checkip-ssl = false
    ddns-server = 127.0.0.1:$update_port
    ddns-path = "/update?hostname=%h&myip=%i"
    ddns-response = "good"
    username = bench
    password = bench
    hostname = bench.invalid
}
EOT
e2e_spawn inadyn inadyn --foreground --no-pidfile --config "$E2E_TMP/inadyn.conf" \
    --cache-dir "$E2E_TMP/inadyn-cache"
pi=$(program_pid "$E2E_LAST_PID") || e2e_fail "inadyn did not start: $(tail -3 "$E2E_TMP/inadyn.log")"

# Settled: wanologd's start-up check is recorded, and then some quiet.
for folder in $folders; do
    e2e_wait_for test -s "$E2E_TMP/$folder/history.log" 30 ||
        e2e_fail "wanologd ($folder) made no start-up check: $(tail -3 "$E2E_TMP/wanologd.log")"
done
grep -q '^READY=1' "$E2E_TMP/notify.out" || e2e_fail "wanologd told systemd nothing"
e2e_wait_for grep -q '^GET /update?hostname=bench.invalid&myip=' "$E2E_TMP/update.req" 30 ||
    e2e_fail "inadyn sent no update: $(tail -3 "$E2E_TMP/inadyn.log")"
sleep "$settle"
for p in $pw $pp $pc $pf $pi $pb; do
    [[ -d /proc/$p ]] || e2e_fail "process $p ended early"
done
# Memory: resident, proportional, private dirty, in kB, of each.
memory() { echo "$(rss_kb "$1") $(pss_kb "$1") $(dirty_kb "$1")"; }
read -r rss_w pss_w dirty_w < <(memory "$pw")
read -r rss_p pss_p dirty_p < <(memory "$pp")
read -r rss_c pss_c dirty_c < <(memory "$pc")
read -r rss_f pss_f dirty_f < <(memory "$pf")
read -r rss_i pss_i dirty_i < <(memory "$pi")
rss_b='' pss_b='' dirty_b=''
[[ -n $pb ]] && read -r rss_b pss_b dirty_b < <(memory "$pb")
grep -q libsystemd "/proc/$pw/maps" && systemd_w=loaded || systemd_w="not loaded"
grep -q libsystemd "/proc/$pp/maps" && systemd_p=loaded || systemd_p="not loaded"

echo "Idle wake-ups over ${idle} s ..." >&2
requests0=$(wc -l <"$E2E_TMP/echo.req")
sw0=$(switches "$pw")
sp0=$(switches "$pp")
sc0=$(switches "$pc")
si0=$(switches "$pi")
[[ -n $pb ]] && sb0=$(switches "$pb")
sleep "$idle"
for p in $pw $pp $pc $pf $pi $pb; do
    [[ -d /proc/$p ]] || e2e_fail "process $p ended during the idle period"
done
wake_w=$(per_minute $(($(switches "$pw") - sw0)))
wake_p=$(per_minute $(($(switches "$pp") - sp0)))
wake_c=$(per_minute $(($(switches "$pc") - sc0)))
wake_i=$(per_minute $(($(switches "$pi") - si0)))
wake_b=
[[ -n $pb ]] && wake_b=$(per_minute $(($(switches "$pb") - sb0)))
requests=$(($(wc -l <"$E2E_TMP/echo.req") - requests0))

# met A B LIMIT: whether A is at most LIMIT times B.
met() { awk -v a="$1" -v b="$2" -v l="$3" 'BEGIN {print (a <= b * l ? "met" : "missed")}'; }
row() { printf '%-30s %10s %10s %10s %10s %10s %7s %7s %9s\n' "$@"; }
echo
row "measure" "wanologd" "by hand" "coreapp" "corefloor" "inadyn" "unit" "hand" "target"
row "resident memory (VmRSS), kB" "$rss_w" "$rss_p" "$rss_c" "$rss_f" "$rss_i" \
    "$(ratio "$rss_w" "$rss_i")" "$(ratio "$rss_p" "$rss_i")" ""
row "proportional memory (Pss), kB" "$pss_w" "$pss_p" "$pss_c" "$pss_f" "$pss_i" \
    "$(ratio "$pss_w" "$pss_i")" "$(ratio "$pss_p" "$pss_i")" "<= 1.20"
row "private dirty memory, kB" "$dirty_w" "$dirty_p" "$dirty_c" "$dirty_f" "$dirty_i" \
    "$(ratio "$dirty_w" "$dirty_i")" "$(ratio "$dirty_p" "$dirty_i")" "<= 1.10"
row "wake-ups a minute, ${idle} s idle" "$wake_w" "$wake_p" "$wake_c" "" "$wake_i" \
    "$(ratio "$wake_w" "$wake_i")" "$(ratio "$wake_p" "$wake_i")" "<= inadyn"
echo
if [[ -n $pb ]]; then
    brow() { printf '%-30s %10s %10s %10s\n' "$@"; }
    brow "by hand, against BASELINE" "this" "baseline" "ratio"
    brow "resident memory (VmRSS), kB" "$rss_p" "$rss_b" "$(ratio "$rss_p" "$rss_b")"
    brow "proportional memory (Pss), kB" "$pss_p" "$pss_b" "$(ratio "$pss_p" "$pss_b")"
    brow "private dirty memory, kB" "$dirty_p" "$dirty_b" "$(ratio "$dirty_p" "$dirty_b")"
    brow "wake-ups a minute, ${idle} s idle" "$wake_p" "$wake_b" "$(ratio "$wake_p" "$wake_b")"
    echo "baseline: $baseline"
    echo
fi
echo "unit, hand: wanologd as its unit runs it and by hand, against inadyn"
for who in unit hand; do
    if [[ $who == unit ]]; then a=$pss_w b=$dirty_w c=$wake_w; else a=$pss_p b=$dirty_p c=$wake_p; fi
    echo "targets, $who: Pss $(met "$a" "$pss_i" 1.2), private dirty $(met "$b" "$dirty_i" 1.1)," \
        "wake-ups $(met "$c" "$wake_i" 1)"
done
if ((watchdog > 0)); then
    echo "wanologd: as its unit runs it, with the watchdog of WatchdogSec=${watchdog}s (a ping every $((watchdog / 2)) s); libsystemd $systemd_w"
else
    echo "wanologd: as its unit runs it, without a watchdog; libsystemd $systemd_w"
fi
echo "by hand: wanologd without systemd; libsystemd $systemd_p"
echo "coreapp: one 60 s timer; inadyn: its default period; echo requests during the idle period: $requests"
