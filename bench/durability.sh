#!/usr/bin/env bash
# What the syncs of an event's files cost (bench/durability/main.cpp): one new address's
# record and settings save, with the syncs the program makes now and without the two it
# gained (the record's fdatasync, the folder's fsync), side by side in one run. A release
# build of its own. Not a test: the figures depend on the machine and its disk.
# Usage: bench/durability.sh [folder on a disk] [events]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
[[ -f $build/build.ninja ]] ||
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWANOLOG_TESTS=OFF >/dev/null
cmake --build "$build" --target durability_bench >"$build/durability-build.log" 2>&1 ||
    { cat "$build/durability-build.log"; exit 1; }
"$build/durability_bench" "$@"
