#!/usr/bin/env bash
# Measures one settings save (SettingsFile::Save, as a new address makes it) of a large
# wanolog.ini: its time and the bytes it writes (wchar: bytes given to write(); write_bytes:
# bytes sent towards the disk, both from /proc/self/io), for two files of the same size:
# one huge value of a key the program never writes, among the program's keys, and many
# keys in a section of their own. Both are kept whole by the save.
# With BASELINE=path/to/an/other/ini_save_bench (bench/ini_save/main.cpp built against
# another revision) that build saves the same files in the same runs, in turns with this
# one, in a column of its own.
# Not a test: figures depend on the machine and its disk. The files go in TMPDIR (default
# /var/tmp: a disk, where write_bytes counts; tmpfs counts none).
# Usage: bench/ini_save.sh [runs] [megabytes]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-3}
mb=${2:-100}
baseline=${BASELINE:-}
[[ -z $baseline || -x $baseline ]] || { echo "BASELINE=$baseline is no program" >&2; exit 2; }
build=${BUILD_DIR:-$root/build-bench}
# Reuses the build folder as it is configured; only the small program is built.
[[ -f $build/build.ninja ]] ||
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWANOLOG_TESTS=OFF >/dev/null
cmake --build "$build" --target ini_save_bench >"$build/ini-save-build.log" 2>&1 ||
    { cat "$build/ini-save-build.log"; exit 1; }

tmp=$(mktemp -d "${TMPDIR:-/var/tmp}/ini_save.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

echo "Preparing two ${mb} MB settings files ..." >&2
python3 - "$tmp" "$mb" <<'PY'
import sys
folder, size = sys.argv[1], int(sys.argv[2]) * 1024 * 1024
head = (b"[General]\r\nMinimize=1\r\nIpAddress=198.51.100.1\r\nChangedLast=1/2/2026 3:04:05 AM\r\n"
        b"RunLast=1/2/2026 3:04:05 AM\r\n[Check]\r\nCheckInterval=1\r\n[Action]\r\nIpNewExec=0\r\n")
with open(folder + "/value.ini", "wb") as f:
    note = b"Note=" + b"x" * (size - len(head) - 7) + b"\r\n"
    cut = head.index(b"IpAddress")
    f.write(head[:cut] + note + head[cut:])
with open(folder + "/keys.ini", "wb") as f:
    f.write(head + b"[Notes]\r\n")
    line = b"Note%08d=" + b"n" * 48 + b"\r\n"
    for i in range((size - len(head) - 9) // len(line % 0)):
        f.write(line % i)
PY

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
field() { sed -n "s/.*\\b$1=\\([0-9.-]*\\).*/\\1/p" <<<"$2"; }
mib() { awk -v b="$1" 'BEGIN { printf "%.1f MiB", b / 1048576 }'; }

declare -A ms wchar wbytes
programs=(new)
[[ -n $baseline ]] && programs+=(baseline)
for shape in value keys; do
    for ((r = 0; r < runs; r++)); do
        for p in "${programs[@]}"; do
            exe=$build/ini_save_bench
            [[ $p == baseline ]] && exe=$baseline
            cp "$tmp/$shape.ini" "$tmp/wanolog.ini"
            sync "$tmp/wanolog.ini"
            out=$("$exe" "$tmp/wanolog.ini")
            ms[$shape.$p]+="$(field ms "$out") "
            wchar[$shape.$p]=$(field wchar "$out")
            wbytes[$shape.$p]=$(field write_bytes "$out")
        done
    done
done

printf '\nOne save of a %d MB wanolog.ini, median of %d runs\n' "$mb" "$runs"
printf '%-28s %12s %14s %14s\n' "file, build" "time" "wchar" "write_bytes"
for shape in value keys; do
    for p in "${programs[@]}"; do
        label="one huge value"
        [[ $shape == keys ]] && label="many keys"
        printf '%-28s %9s ms %14s %14s\n' "$label, $p" \
            "$(tr ' ' '\n' <<<"${ms[$shape.$p]}" | grep . | median)" \
            "$(mib "${wchar[$shape.$p]}")" "$(mib "${wbytes[$shape.$p]}")"
    done
done
