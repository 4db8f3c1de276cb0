#!/usr/bin/env bash
# Seconds from the appearance of a default route to the echo server's request, as the real
# program sees a network change. One start of the program in a network namespace of its
# own; each run adds a veth pair's address and default route, waits for the request, then
# takes them away again and waits for that request too. Prints every run and the median.
# Checks by network change come at least a minute apart, so each change first waits out the
# minute after the previous request: what is measured is the settling alone (a run takes
# two minutes). Not a test: figures depend on the machine. Usage: bench/netchange.sh [runs]
# BENCH_BUILD=folder measures the program already built there instead of building one.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
script=$(readlink -f "${BASH_SOURCE[0]}")
runs=${1:-3}
if [[ ${E2E_NETNS:-} != 1 ]]; then
    "$root/scripts/deps.sh" test >/dev/null
    if [[ -z ${BENCH_BUILD:-} ]]; then
        export BENCH_BUILD="$root/build-bench"
        cmake -S "$root" -B "$BENCH_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWANOLOG_TESTS=OFF >/dev/null
        cmake --build "$BENCH_BUILD" --parallel --target wanolog wanolog-fetch \
            >"$BENCH_BUILD/bench-build.log" 2>&1 || { cat "$BENCH_BUILD/bench-build.log"; exit 1; }
    fi
    BENCH_BUILD=$(readlink -f "$BENCH_BUILD")
    export BENCH_BUILD
fi
build=$BENCH_BUILD

# shellcheck source=../tests/e2e/lib.sh
source "$root/tests/e2e/lib.sh"
e2e_own_netns "$script" "$@"
e2e_tmp_home
e2e_start_display
e2e_echo_start echo
ini_write "[General]" "Minimize=1" "IpAddress=203.0.113.7" "IpEchoUrl=http://127.0.0.1:$echo_port/"
requests() { grep -c '^GET ' "$E2E_TMP/echo.req" 2>/dev/null || true; }
at_least() { (($(requests) >= $1)); }
# The arrival time of request N (seconds since the epoch, from the server's log).
arrival() { awk -F '\t' -v n="$1" 'NR == n { print $2 }' "$E2E_TMP/echo.req"; }
# Sleeps until a minute and a second after request N.
spaced_after() {
    sleep "$(awk -v l="$(arrival "$1")" -v n="$EPOCHREALTIME" 'BEGIN { w = l + 61 - n; print (w > 0) ? w : 0 }')"
}

e2e_spawn wanolog "$build/wanolog"
e2e_wait_for at_least 1 20 || { echo "no start-up check" >&2; exit 1; }
sleep 2
ip link add wan0 type veth peer name wan1
ip link set wan1 up

delays=()
seen=$(requests)
for ((i = 1; i <= runs; i++)); do
    spaced_after "$seen"
    t0=$EPOCHREALTIME
    ip addr add 10.200.0.1/24 dev wan0
    ip link set wan0 up
    ip route add default via 10.200.0.2 dev wan0
    seen=$((seen + 1))
    e2e_wait_for at_least "$seen" 30 || { echo "run $i: no request" >&2; exit 1; }
    d=$(awk -v a="$t0" -v b="$(arrival "$seen")" 'BEGIN { printf "%.2f", b - a }')
    delays+=("$d")
    printf 'run %d: %s s\n' "$i" "$d"
    # Away again (its own check comes too, not measured), and a pause before the next run.
    ip route del default
    ip addr flush dev wan0
    ip link set wan0 down
    seen=$((seen + 1))
    e2e_wait_for at_least "$seen" 90 || { echo "run $i: no request after the route went" >&2; exit 1; }
    sleep 1
done
median=$(printf '%s\n' "${delays[@]}" | sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }')
printf 'route to request: median %s s over %d runs (target: under 10 s)\n' "$median" "$runs"
