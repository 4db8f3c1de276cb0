#!/usr/bin/env bash
# The service, and the tests of the engine and the layers under it, need no display: none of
# the given programs may load Qt Gui or Qt Widgets.
set -uo pipefail
status=0
for program in "$@"; do
    if ldd "$program" | grep -E 'libQt6(Gui|Widgets)\.so'; then
        echo "FAIL: $(basename "$program") loads Qt Gui or Widgets" >&2
        status=1
    fi
done
((status == 0)) && echo "ok: $# programs load neither Qt Gui nor Qt Widgets"
exit $status
