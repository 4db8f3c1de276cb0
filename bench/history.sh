#!/usr/bin/env bash
# Start-up load of history.log at 10 KB, 100 MB and 1 GB side by side, and the cost of
# drawing one screenful of history rows. A release build of its own.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/deps.sh" build
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWANOLOG_TESTS=OFF >/dev/null
cmake --build "$build" --parallel --target history_bench
QT_QPA_PLATFORM=offscreen "$build/history_bench" "$@"
