#!/usr/bin/env bash
# Builds a release build of Wanolog and starts it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/deps.sh" build
build="$root/build-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWANOLOG_TESTS=OFF >/dev/null
cmake --build "$build" --parallel
exec "$build/wanolog" "$@"
