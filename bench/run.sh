#!/usr/bin/env bash
# Measures Wanolog against a minimal Qt 6 tray program with a tabbed window of the same size
# (bench/minimal, built by the same toolchain), side by side in one run, and prints ratios:
#   1. start-up time to the shown window, and resident memory once shown;
#   2. start-up time with a 1 GB history.log against an empty one;
#   3. CPU time over 60 idle seconds in the tray (the minimal program runs a 1 s timer too).
# With BASELINE=path/to/an/other/wanolog (its wanolog-fetch beside it) that build is measured
# in the same runs, in turns with the others, and shown in a column of its own.
# Not a test: figures depend on the machine. Usage: bench/run.sh [runs] [idle-seconds]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-9}
idle=${2:-60}
baseline=${BASELINE:-}
[[ -z $baseline || -x $baseline ]] || { echo "BASELINE=$baseline is no program" >&2; exit 2; }
"$root/scripts/deps.sh" test >/dev/null
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWANOLOG_TESTS=OFF >/dev/null
cmake --build "$build" --parallel --target wanolog bench_minimal bench_visible >"$build/bench-build.log" 2>&1 ||
    { cat "$build/bench-build.log"; exit 1; }

# shellcheck source=../tests/e2e/lib.sh
source "$root/tests/e2e/lib.sh"
e2e_tmp_home
e2e_start_display

# An echo endpoint of our own on loopback.
e2e_echo_start echo
echo_url="http://127.0.0.1:$echo_port/"

write_ini() { ini_write "[General]" "Minimize=1" "IpAddress=203.0.113.7" "IpEchoUrl=$echo_url"; }

now_ms() { date +%s%3N; }

# start_wait NAME TITLE CMD... : starts CMD, waits for its window titled TITLE to be viewable,
# leaves the milliseconds that took in STARTUP_MS; the process stays up (pid in E2E_LAST_PID).
# The watcher (bench_visible) polls over one X connection, not by starting a process per look.
# Not to be called in $(...): the process list of the cleanup lives in this shell.
start_wait() {
    local name=$1 title=$2
    shift 2
    local t0 t1
    t0=$(now_ms)
    e2e_spawn "$name" "$@"
    t1=$("$build/bench_visible" "$title" 15000) || { echo "window $title never appeared" >&2; return 1; }
    STARTUP_MS=$((t1 - t0))
}

stop() { kill -TERM "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }
# e2e_spawn runs the program under timeout(1): the program is its child.
program_pid() { pgrep -P "$1" | head -n 1; }
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
# CPU time in nanoseconds (all threads) from the scheduler's own count.
cpu_ns() { awk '{print $1}' "/proc/$1/schedstat"; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }

# measure NAME TITLE CMD... : median start-up ms and median RSS kB over $runs runs, taken in
# turns with the other programs by the caller.
declare -A start_ms rss
sample() {
    local key=$1 title=$2
    shift 2
    local pid
    start_wait "$key" "$title" "$@"
    pid=$E2E_LAST_PID
    sleep 2
    start_ms[$key]+="$STARTUP_MS "
    rss[$key]+="$(rss_kb "$(program_pid "$pid")") "
    stop "$pid"
    sleep 1 # let the display server, window manager and panel settle before the next start
}

echo "Preparing a 1 GB history.log (sparse, real lines at its end) ..." >&2
big=$E2E_TMP/history-1g.log
truncate -s 1G "$big"
for ((i = 0; i < 300; i++)); do
    printf '20261201%02d%02d00;1;203.0.113.%d;Check by interval\r\n' $((i % 24)) $((i % 60)) $((i % 255))
done >>"$big"

for ((r = 0; r < runs; r++)); do
    write_ini
    rm -f "$hist"
    sample empty Wanolog "$build/wanolog"
    sample minimal Minimal "$build/bench_minimal"
    if [[ -n $baseline ]]; then
        write_ini
        rm -f "$hist"
        sample base Wanolog "$baseline"
        write_ini
        ln -sf "$big" "$hist"
        sample basebig Wanolog "$baseline"
    fi
    write_ini
    ln -sf "$big" "$hist"
    sample big Wanolog "$build/wanolog"
done
rm -f "$hist"

echo "start-up samples (ms): empty ${start_ms[empty]}/ 1 GB ${start_ms[big]}/ reference ${start_ms[minimal]}" >&2
[[ -z $baseline ]] || echo "baseline samples (ms): empty ${start_ms[base]}/ 1 GB ${start_ms[basebig]}" >&2
m_empty=$(tr ' ' '\n' <<<"${start_ms[empty]}" | grep . | median)
m_big=$(tr ' ' '\n' <<<"${start_ms[big]}" | grep . | median)
m_min=$(tr ' ' '\n' <<<"${start_ms[minimal]}" | grep . | median)
r_wan=$(tr ' ' '\n' <<<"${rss[empty]}" | grep . | median)
r_min=$(tr ' ' '\n' <<<"${rss[minimal]}" | grep . | median)
if [[ -n $baseline ]]; then
    m_base=$(tr ' ' '\n' <<<"${start_ms[base]}" | grep . | median)
    m_basebig=$(tr ' ' '\n' <<<"${start_ms[basebig]}" | grep . | median)
    r_base=$(tr ' ' '\n' <<<"${rss[base]}" | grep . | median)
fi

echo "Idle CPU over ${idle} s (Wanolog in the tray after its start-up check) ..." >&2
write_ini
start_wait idle-w Wanolog "$build/wanolog"
pw=$E2E_LAST_PID
start_wait idle-m Minimal "$build/bench_minimal"
pm=$E2E_LAST_PID
if [[ -n $baseline ]]; then
    # Its window has the same title: it starts once ours has gone to the tray.
    e2e_wait_for bash -c "! xdotool search --onlyvisible --name '^Wanolog\$' >/dev/null" 30 ||
        e2e_fail "Wanolog did not go to the tray"
    # A home of its own: one program per data folder.
    basehome=$E2E_TMP/basehome
    mkdir -p "$basehome/Documents/wanolog"
    cp "$ini" "$basehome/Documents/wanolog/"
    start_wait idle-b Wanolog env HOME="$basehome" XDG_CONFIG_HOME="$basehome/.config" \
        XDG_DATA_HOME="$basehome/.local/share" "$baseline"
    pb=$E2E_LAST_PID
fi
# Wanolog hides itself 5 s after the start-up reply.
e2e_wait_for bash -c "! xdotool search --onlyvisible --name '^Wanolog\$' >/dev/null" 30 ||
    e2e_fail "Wanolog did not go to the tray"
sleep 2
cpw=$(program_pid "$pw")
cpm=$(program_pid "$pm")
cw0=$(cpu_ns "$cpw")
cm0=$(cpu_ns "$cpm")
[[ -n $baseline ]] && { cpb=$(program_pid "$pb"); cb0=$(cpu_ns "$cpb"); }
sleep "$idle"
cw1=$(cpu_ns "$cpw")
cm1=$(cpu_ns "$cpm")
cpu_w=$(awk -v t=$((cw1 - cw0)) 'BEGIN {printf "%.1f", t / 1e6}')
cpu_m=$(awk -v t=$((cm1 - cm0)) 'BEGIN {printf "%.1f", t / 1e6}')
stop "$pw"
stop "$pm"
if [[ -n $baseline ]]; then
    cb1=$(cpu_ns "$cpb")
    cpu_b=$(awk -v t=$((cb1 - cb0)) 'BEGIN {printf "%.1f", t / 1e6}')
    stop "$pb"
fi

printf '\n%-44s %12s %12s %8s %8s\n' "measure (median of $runs runs)" "Wanolog" "reference" "ratio" "target"
printf '%-44s %10s ms %10s ms %8s %8s\n' "start-up to the shown window" "$m_empty" "$m_min" "$(ratio "$m_empty" "$m_min")" "<= 1.15"
printf '%-44s %10s kB %10s kB %8s %8s\n' "resident memory, window shown" "$r_wan" "$r_min" "$(ratio "$r_wan" "$r_min")" "<= 1.25"
printf '%-44s %10s ms %10s ms %8s %8s\n' "start-up, 1 GB history.log vs empty" "$m_big" "$m_empty" "$(ratio "$m_big" "$m_empty")" "<= 1.10"
printf '%-44s %10s ms %10s ms %8s %8s\n' "CPU time over ${idle} s idle in the tray" "$cpu_w" "$cpu_m" "$(awk -v a="$cpu_w" -v b="$cpu_m" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print (a > 0 ? "inf" : "1.00")}')" "<= 1.50"
if [[ -n $baseline ]]; then
    printf '\n%-44s %12s %12s %8s\n' "baseline $baseline" "baseline" "reference" "ratio"
    printf '%-44s %10s ms %10s ms %8s\n' "start-up to the shown window" "$m_base" "$m_min" "$(ratio "$m_base" "$m_min")"
    printf '%-44s %10s kB %10s kB %8s\n' "resident memory, window shown" "$r_base" "$r_min" "$(ratio "$r_base" "$r_min")"
    printf '%-44s %10s ms %10s ms %8s\n' "start-up, 1 GB history.log vs empty" "$m_basebig" "$m_base" "$(ratio "$m_basebig" "$m_base")"
    printf '%-44s %10s ms %10s ms %8s\n' "CPU time over ${idle} s idle in the tray" "$cpu_b" "$cpu_m" "$(awk -v a="$cpu_b" -v b="$cpu_m" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print (a > 0 ? "inf" : "1.00")}')"
fi
