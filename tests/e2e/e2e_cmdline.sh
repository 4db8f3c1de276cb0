#!/usr/bin/env bash
# The command line of the real program, with no display at all: --help and --version print
# and end with status 0, the toolkit's own options pass, and anything else ends with
# status 2 and the usage on standard error, before any window, file or folder is made.
set -euo pipefail
bin=$(readlink -f "${1:?usage: e2e_cmdline.sh path-to-wanolog}")
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
[[ -x $bin ]] || { echo "FAIL: no program at $bin" >&2; exit 1; }

version=$(sed -n 's/^project(wanolog VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[[ -n $version ]] || { echo "FAIL: no project version in CMakeLists.txt" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
passed=0

# expected status # first line of stdout (grep -E; "-": empty) # stderr likewise # arguments
cases=(
    "0#^Usage: wanolog \[--help \| --version\]\$#-#--help"
    "0#^Usage: wanolog #-#-h"
    "0#^wanolog ${version//./\\.}\$#-#--version"
    "0#^wanolog ${version//./\\.}\$#-#-platform offscreen --version"
    "0#^Usage: wanolog #-#--style=fusion --help"
    "0#^Usage: wanolog #-#--help --bogus"
    "2#-#^wanolog: unknown option: --bogus\$#--bogus"
    "2#-#^wanolog: unknown option: -x\$#-x"
    "2#-#^wanolog: unknown option: --bogus\$#--bogus --help"
    "2#-#^wanolog: unexpected argument: somefile\$#somefile"
    "2#-#^wanolog: option needs a value: -platform\$#-platform"
)

for c in "${cases[@]}"; do
    IFS='#' read -r want_rc want_out want_err argline <<<"$c"
    read -ra args <<<"$argline"
    home="$tmp/home-$passed-$failures"
    mkdir -p "$home"
    rc=0
    # No display of any kind, and a home of its own: a program that got as far as starting
    # would abort for want of a display, or leave its data folder behind.
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$home" \
        XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home" \
        timeout 20 "$bin" "${args[@]}" >"$tmp/out" 2>"$tmp/err" </dev/null || rc=$?
    why=()
    [[ $rc == "$want_rc" ]] || why+=("status $rc, expected $want_rc")
    if [[ $want_out == - ]]; then
        [[ ! -s $tmp/out ]] || why+=("standard output not empty")
    else
        head -n1 "$tmp/out" | grep -Eq -- "$want_out" || why+=("standard output does not start with /$want_out/")
    fi
    if [[ $want_err == - ]]; then
        [[ ! -s $tmp/err ]] || why+=("standard error not empty")
    else
        head -n1 "$tmp/err" | grep -Eq -- "$want_err" || why+=("standard error does not start with /$want_err/")
        grep -q '^Usage: wanolog ' "$tmp/err" || why+=("no usage on standard error")
    fi
    [[ -z $(ls -A "$home") ]] || why+=("files were made: $(cd "$home" && find . -mindepth 1 | tr '\n' ' ')")
    if ((${#why[@]})); then
        failures=$((failures + 1))
        echo "FAIL: wanolog $argline: ${why[*]}" >&2
        sed 's/^/  out: /' "$tmp/out" >&2
        sed 's/^/  err: /' "$tmp/err" >&2
    else
        passed=$((passed + 1))
        echo "ok: wanolog $argline (status $rc)"
    fi
done

# The whole help, once: every option it names is one the program takes.
env -u DISPLAY -u WAYLAND_DISPLAY "$bin" --help >"$tmp/help"
for opt in --help -h --version; do
    grep -q -- "$opt" "$tmp/help" || { echo "FAIL: --help does not name $opt" >&2; failures=$((failures + 1)); }
done

echo "e2e_cmdline: $passed cases ok, $failures failed"
((failures == 0))
