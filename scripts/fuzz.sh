#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into build-fuzz/ and runs each for a
# bounded time on a copy of its seed corpus. Exits non-zero on any crash or sanitizer report.
# Usage: scripts/fuzz.sh [seconds per target]   (default: $FUZZ_SECONDS, else 60)
# Crash inputs are kept in build-fuzz/artifacts/<target>/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-${FUZZ_SECONDS:-60}}
if ! [[ $seconds =~ ^[0-9]+$ ]] || ((seconds < 1)); then
    echo "fuzz.sh: seconds per target must be a positive whole number, got '$seconds'" >&2
    exit 2
fi
if ! command -v clang++ >/dev/null; then
    echo "fuzz.sh: clang++ not found; run scripts/deps.sh test" >&2
    exit 2
fi

build="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root/fuzz" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --parallel 2

# Scratch space for the corpus copies and the files the targets write; tmpfs when there is
# one, since the INI target replaces its file for every input.
scratch_base=${TMPDIR:-/tmp}
if [[ -d /dev/shm && -w /dev/shm ]]; then scratch_base=/dev/shm; fi
work=$(mktemp -d "$scratch_base/wanolog-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# target:max input length; the tail loader needs inputs beyond its 10240-byte window.
targets=(historyline:4096 inifile:8192 historytail:32768 echoreply:128 routerword:1200)
failed=0
summary=()
for entry in "${targets[@]}"; do
    name=${entry%%:*}
    max_len=${entry#*:}
    corpus="$work/$name/corpus"
    artifacts="$build/artifacts/$name"
    mkdir -p "$corpus" "$artifacts"
    cp -R "$root/fuzz/corpus/$name/." "$corpus/"
    log="$work/$name/log"
    rc=0
    TMPDIR="$work/$name" "$build/fuzz_$name" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -max_len="$max_len" -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1 || rc=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
    if ((rc == 0)) && ! grep -qE '^(==[0-9]+==ERROR|SUMMARY: )|runtime error:' "$log"; then
        result=ok
    else
        result="FAILED (exit $rc)"
        failed=1
        echo "---- fuzz_$name log (last 60 lines) ----" >&2
        tail -n 60 "$log" >&2
        echo "---- crash inputs, if any: $artifacts ----" >&2
    fi
    summary+=("$(printf 'fuzz_%-12s runs=%-10s result=%s' "$name" "${runs:-?}" "$result")")
done
printf '%s\n' "${summary[@]}"
exit "$failed"
