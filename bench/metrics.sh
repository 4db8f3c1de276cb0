#!/usr/bin/env bash
# What the metrics file costs the service: two wanologd by hand (no systemd), side by side in
# one run, alike but for General/MetricsFile, each with an echo endpoint of its own on
# loopback and an interval check every CHECK_MINUTES, so that the idle period holds checks:
#   1. resident, proportional (Pss) and private dirty memory once both have settled;
#   2. wake-ups (the context switches of all the process's threads) over the period, per
#      minute and per check (the checks counted by each echo endpoint's requests).
# The targets: no more wake-ups per check with the file than without it (it is written in
# the wake-up of the check, never on a timer of its own), and memory within 2 %.
# The file goes to METRICS_FOLDER: by default a folder of the bench's own on tmpfs
# (/dev/shm), as the README's /run/wanolog is; a folder on a disk's file system measures
# what that costs (ext4 starts the writeback of a file renamed over another, a wait of its
# own).
# Not a test: figures depend on the machine.
# Usage: [IDLE_SECONDS=600] [SETTLE_SECONDS=10] [CHECK_MINUTES=1] [METRICS_FOLDER=DIR] bench/metrics.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
idle=${IDLE_SECONDS:-600}
settle=${SETTLE_SECONDS:-10}
minutes=${CHECK_MINUTES:-1}
[[ $idle =~ ^[1-9][0-9]*$ && $settle =~ ^[0-9]+$ && $minutes =~ ^[1-9][0-9]?$ && $minutes -le 59 ]] ||
    { echo "IDLE_SECONDS and SETTLE_SECONDS are whole seconds, CHECK_MINUTES 1 to 59" >&2; exit 2; }
command -v python3 >/dev/null || { echo "python3 is needed (scripts/deps.sh bench)" >&2; exit 1; }
build=${WANOLOG_BENCH_BUILD:-$root/build-bench}
mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWANOLOG_TESTS=OFF >/dev/null
cmake --build "$build" --parallel 4 --target wanologd wanolog-fetch \
    >"$build/bench-metrics-build.log" 2>&1 || { cat "$build/bench-metrics-build.log"; exit 1; }

export E2E_MAX_SECONDS=$((idle + settle + 300))
# shellcheck source=../tests/e2e/lib.sh
source "$root/tests/e2e/lib.sh"
e2e_tmp
unset DISPLAY http_proxy https_proxy ftp_proxy all_proxy no_proxy \
    HTTP_PROXY HTTPS_PROXY FTP_PROXY ALL_PROXY NO_PROXY
unset NOTIFY_SOCKET JOURNAL_STREAM WATCHDOG_USEC WATCHDOG_PID
export HOME=$E2E_TMP/home
mkdir -p "$HOME"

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
switches() { cat "/proc/$1"/task/*/status | awk '/^(non)?voluntary_ctxt_switches:/ {n += $2} END {print n}'; }
# The voluntary ones alone: the process waited (a wake-up of its own), not the scheduler's
# preemption, which the machine's load adds.
voluntary() { cat "/proc/$1"/task/*/status | awk '/^voluntary_ctxt_switches:/ {n += $2} END {print n}'; }
requests() { grep -c '^GET ' "$E2E_TMP/$1.req" || true; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.3f", a / b; else print "-"}'; }

if [[ -n ${METRICS_FOLDER:-} ]]; then
    metrics_folder=$METRICS_FOLDER
else
    metrics_folder=$(mktemp -d /dev/shm/wanolog-bench.XXXXXX)
    e2e_at_exit rm -rf "$metrics_folder"
fi
mkdir -p "$metrics_folder"
metrics_file=$metrics_folder/wanolog.prom
declare -A pid
for who in plain metrics; do
    e2e_echo_start "echo-$who"
    mkdir -p "$E2E_TMP/$who"
    general=("[General]" "IpEchoUrl=http://127.0.0.1:$echo_port/")
    [[ $who == plain ]] || general+=("MetricsFile=$metrics_file")
    printf '%s\r\n' "${general[@]}" "[Check]" "CheckInterval=1" "CheckIntervalHou=0" \
        "CheckIntervalMinute=$minutes" >"$E2E_TMP/$who/wanolog.ini"
done
for who in plain metrics; do
    e2e_spawn "wanologd-$who" "$build/wanologd" --data "$E2E_TMP/$who"
    pid[$who]=$(program_pid "$E2E_LAST_PID") || e2e_fail "wanologd ($who) did not start"
done
for who in plain metrics; do
    e2e_wait_for test -s "$E2E_TMP/$who/history.log" 30 ||
        e2e_fail "wanologd ($who) made no start-up check: $(tail -3 "$E2E_TMP/wanologd-$who.log")"
done
e2e_wait_for test -s "$metrics_file" 10 || e2e_fail "no metrics file"
sleep "$settle"
declare -A rss pss dirty sw0 vo0 rq0 woke waited checks
for who in plain metrics; do
    rss[$who]=$(rss_kb "${pid[$who]}") pss[$who]=$(pss_kb "${pid[$who]}")
    dirty[$who]=$(dirty_kb "${pid[$who]}")
    sw0[$who]=$(switches "${pid[$who]}") vo0[$who]=$(voluntary "${pid[$who]}")
    rq0[$who]=$(requests "echo-$who")
done
echo "Idle over ${idle} s, a check every $minutes min ..." >&2
sleep "$idle"
for who in plain metrics; do
    [[ -d /proc/${pid[$who]} ]] || e2e_fail "wanologd ($who) ended during the idle period"
    woke[$who]=$(($(switches "${pid[$who]}") - sw0[$who]))
    waited[$who]=$(($(voluntary "${pid[$who]}") - vo0[$who]))
    checks[$who]=$(($(requests "echo-$who") - rq0[$who]))
done
# Memory after the idle period too: the file's writes must not make it grow.
declare -A dirty_end
for who in plain metrics; do dirty_end[$who]=$(dirty_kb "${pid[$who]}"); done

row() { printf '%-36s %12s %12s %8s\n' "$@"; }
per_check() { awk -v w="$1" -v c="$2" 'BEGIN {if (c > 0) printf "%.1f", w / c; else print "-"}'; }
per_minute() { awk -v n="$1" -v s="$idle" 'BEGIN {printf "%.1f", n * 60 / s}'; }
echo
row "measure" "without" "with file" "ratio"
row "resident memory (VmRSS), kB" "${rss[plain]}" "${rss[metrics]}" "$(ratio "${rss[metrics]}" "${rss[plain]}")"
row "proportional memory (Pss), kB" "${pss[plain]}" "${pss[metrics]}" "$(ratio "${pss[metrics]}" "${pss[plain]}")"
row "private dirty memory, kB" "${dirty[plain]}" "${dirty[metrics]}" "$(ratio "${dirty[metrics]}" "${dirty[plain]}")"
row "private dirty after the idle, kB" "${dirty_end[plain]}" "${dirty_end[metrics]}" \
    "$(ratio "${dirty_end[metrics]}" "${dirty_end[plain]}")"
row "checks in ${idle} s" "${checks[plain]}" "${checks[metrics]}" ""
row "wake-ups a minute" "$(per_minute "${woke[plain]}")" "$(per_minute "${woke[metrics]}")" \
    "$(ratio "${woke[metrics]}" "${woke[plain]}")"
row "wake-ups a check" "$(per_check "${woke[plain]}" "${checks[plain]}")" \
    "$(per_check "${woke[metrics]}" "${checks[metrics]}")" ""
row "  of them voluntary (its own waits)" "$(per_check "${waited[plain]}" "${checks[plain]}")" \
    "$(per_check "${waited[metrics]}" "${checks[metrics]}")" ""
echo
echo "without, with file: wanologd by hand, alike but for General/MetricsFile"
echo "the file: $metrics_file ($(stat -f -c %T "$metrics_folder"))"
