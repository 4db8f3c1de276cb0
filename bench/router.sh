#!/usr/bin/env bash
# The router's word, measured with Debian's miniupnpd as the gateway in network namespaces of
# this script's own (tests/e2e/router_lib.sh; nothing leaves them), the service (wanologd)
# on the LAN side, the echo server on its loopback. Not a test: figures depend on the machine.
#
#  1. Seconds from the router's WAN address change to the record in history.log:
#     a. with announcements (NAT-PMP on, the default options);
#     b. with the poll alone (UPnP only, no announcements; "Ask the router first": the
#        router is asked every 60 s), where the base build, with the default options, makes
#        no check at all: it is waited for BENCH_WAIT seconds and told as none.
#     Each for this build and the base build (BENCH_BASE: a commit, by default the one before
#     the router could be asked; BENCH_BASE_BUILD=folder takes one built already).
#  2. Requests to the echo server with "Ask the router first" and a check every 5 minutes,
#     the address unchanged, over BENCH_MINUTES minutes after the first confirmation,
#     extrapolated to a day; the same options without the box ask at each check.
# Usage: bench/router.sh [runs]     BENCH_BUILD=folder measures a build made already;
# BENCH_PARTS="2" runs the second part alone.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-3}
: "${BENCH_BASE:=641f850}" "${BENCH_WAIT:=150}" "${BENCH_MINUTES:=11}" "${BENCH_PARTS:=1 2}"
build_at() { # SOURCE FOLDER
    cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWANOLOG_TESTS=OFF >/dev/null
    cmake --build "$2" --parallel 4 --target wanologd wanolog-fetch >"$2/bench-build.log" 2>&1 ||
        { cat "$2/bench-build.log"; exit 1; }
}
if [[ ${E2E_NETNS:-} != 1 ]]; then
    "$root/scripts/deps.sh" test >/dev/null
    if [[ -z ${BENCH_BUILD:-} ]]; then
        BENCH_BUILD="$root/build-bench"
        build_at "$root" "$BENCH_BUILD"
    fi
    if [[ -z ${BENCH_BASE_BUILD:-} ]]; then
        BENCH_BASE_BUILD="$root/build-bench-base"
        rm -rf "$BENCH_BASE_BUILD.src"
        mkdir -p "$BENCH_BASE_BUILD.src"
        git -C "$root" archive "$BENCH_BASE" | tar -x -C "$BENCH_BASE_BUILD.src"
        build_at "$BENCH_BASE_BUILD.src" "$BENCH_BASE_BUILD"
    fi
    BENCH_BUILD=$(readlink -f "$BENCH_BUILD")
    BENCH_BASE_BUILD=$(readlink -f "$BENCH_BASE_BUILD")
    export BENCH_BUILD BENCH_BASE_BUILD BENCH_BASE BENCH_WAIT BENCH_MINUTES BENCH_PARTS
fi

E2E_MAX_SECONDS=7200
# shellcheck source=../tests/e2e/lib.sh
source "$root/tests/e2e/lib.sh"
# shellcheck source=../tests/e2e/router_lib.sh
source "$root/tests/e2e/router_lib.sh"
router_enter_netns "$@"
unset DISPLAY
e2e_tmp_home

wan=(81.2.69.142 81.2.70.7) # the router's WAN addresses, in turn
router_make "${wan[0]}"
printf '%s' "${wan[0]}" >"$E2E_TMP/body"
e2e_echo_start echo --body-file "$E2E_TMP/body"
requests() { grep -c '^GET ' "$E2E_TMP/echo.req" || true; }
n=0 # services started

# service BUILD INI-LINES... : wanologd of BUILD on a fresh folder; sets folder, service_pid.
service() {
    local build=$1
    shift
    n=$((n + 1))
    folder=$E2E_TMP/data$n
    mkdir -p "$folder"
    printf '%s\r\n' "[General]" "IpEchoUrl=http://127.0.0.1:$echo_port/ip" "$@" >"$folder/wanolog.ini"
    e2e_spawn "service$n" "$build/wanologd" --data "$folder"
    service_pid=$E2E_LAST_PID
}
stop() { kill -TERM "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null || true; }

# records ADDRESS : how many records of ADDRESS as new history.log holds.
records() { cat "$folder/history.log" 2>/dev/null | grep -c ";1;$1;" || true; }
# change_to_record LIMIT : the router's address changes; sets took to the seconds until its
# record, or "none" after LIMIT seconds.
at=0
change_to_record() {
    local old=${wan[at % 2]} new=${wan[(at + 1) % 2]} t0 deadline
    at=$((at + 1))
    printf '%s' "$new" >"$E2E_TMP/body"
    # The addresses take turns: only a record after the ones there now counts.
    local seen
    seen=$(records "$new")
    t0=$EPOCHREALTIME
    router_wan "$old" "$new"
    deadline=$(awk -v t="$t0" -v l="$1" 'BEGIN { print t + l }')
    while (($(records "$new") <= seen)); do
        if awk -v n="$EPOCHREALTIME" -v d="$deadline" 'BEGIN { exit !(n > d) }'; then
            took=none
            return
        fi
        sleep 0.01
    done
    took=$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')
}
median() {
    printf '%s\n' "$@" | awk '$1 != "none"' | sort -n |
        awk '{ a[NR] = $1 } END { if (!NR) print "none"; else print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}

# scenario NAME BUILD RUNS LIMIT INI-LINES... : RUNS changes of the router's address, a minute
# and a bit apart (checks by router come at most one a minute); its line joins results.
results=()
scenario() {
    local name=$1 build=$2 count=$3 limit=$4 i
    shift 4
    service "$build" "IpAddress=${wan[at % 2]}" "$@"
    sleep 8 # the start-up check (UPnP's discovery takes a second)
    local times=()
    for ((i = 1; i <= count; i++)); do
        change_to_record "$limit"
        times+=("$took")
        printf '  %s, run %d: %s s\n' "$name" "$i" "$took" >&2
        if ((i < count)); then sleep 62; fi
    done
    stop
    local m
    m=$(median "${times[@]}")
    [[ $m == none ]] || m="$m s"
    results+=("$(printf '%-58s median %s (%s)' "$name" "$m" "${times[*]}")")
}

if [[ " $BENCH_PARTS " == *" 1 "* ]]; then
router_start yes
scenario "announcements, this build" "$BENCH_BUILD" "$runs" 30
scenario "announcements, base build $BENCH_BASE" "$BENCH_BASE_BUILD" "$runs" 30
router_stop
router_start no
scenario "UPnP only, Ask the router first (60 s poll), this build" "$BENCH_BUILD" "$runs" 90 \
    "[Check]" "AskRouter=1"
scenario "UPnP only, defaults, base build $BENCH_BASE" "$BENCH_BASE_BUILD" 1 "$BENCH_WAIT"
router_stop
fi

# 2. Echo requests for an unchanged address, a check every 5 minutes, the router asked first.
if [[ " $BENCH_PARTS " == *" 2 "* ]]; then
router_start yes
before=$(requests)
service "$BENCH_BUILD" "[Check]" "CheckInterval=1" "CheckIntervalHou=0" "CheckIntervalMinute=5" \
    "AskRouter=1"
e2e_wait_for grep -qs ';1;' "$folder/history.log" 30 || e2e_fail "no first record: $(cat "$E2E_TMP/service$n.log")"
first=$(($(requests) - before))
t0=$EPOCHREALTIME
sleep $((BENCH_MINUTES * 60))
later=$(($(requests) - before - first))
# The interval's checks did run: the last one's cause and time, as --status tells them.
last=$("$BENCH_BUILD/wanologd" --data "$folder" --status | sed -n 's/^last check: *//p')
stop
router_stop
fi

if ((${#results[@]})); then
    echo
    echo "1. The router's address change to the record (runs $runs; none: no record within the limit)"
    printf '%s\n' "${results[@]}"
fi
[[ " $BENCH_PARTS " == *" 2 "* ]] || exit 0
echo
awk -v f="$first" -v l="$later" -v m="$BENCH_MINUTES" -v t0="$t0" 'BEGIN {
    printf "2. Echo requests, Ask the router first, every 5 minutes, the address unchanged:\n"
    printf "   %d for the first confirmation, then %d in %d minutes: %.0f a day (extrapolated)\n",
        f, l, m, l * 1440 / m
    printf "   without the box the same options ask at every check: %d a day\n", 1440 / 5 }'
echo "   the last check: $last"
