#!/usr/bin/env bash
# Builds a release build of Wanolog and starts it: the tray program where a display is
# there, and the service (wanologd) in the foreground where none is (a server reached over
# ssh). The first argument may choose either face; the rest goes to the program.
#
#   scripts/run.sh [--tray | --service] [ARGS...]
#
# WANOLOG_BUILD=DIR starts what an existing build in DIR holds, as it is (no install, no
# build): the checks run the script on the test build that way.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

face=""
case ${1:-} in
--tray) face=tray && shift ;;
--service) face=service && shift ;;
esac

if [[ -n ${WANOLOG_BUILD:-} ]]; then
    build=$WANOLOG_BUILD
else
    "$root/scripts/deps.sh" build
    build="$root/build-release"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWANOLOG_TESTS=OFF >/dev/null
    cmake --build "$build" --parallel
fi

if [[ -z $face ]]; then
    face=tray
    if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} && -z ${QT_QPA_PLATFORM:-} ]]; then
        face=service
        echo "run.sh: no display, so the watch runs as the service does, in the foreground" \
            "(Ctrl+C ends it; --tray starts the tray program instead)" >&2
    fi
fi
if [[ $face == service ]]; then
    exec "$build/wanologd" "$@"
fi
exec "$build/wanolog" "$@"
