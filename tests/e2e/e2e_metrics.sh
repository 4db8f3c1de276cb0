#!/usr/bin/env bash
# The metrics file of the real wanologd (General/MetricsFile) against loopback echo services
# on two hosts (127.0.0.1 and 127.0.0.2): after the start-up check, a failed check and a
# change, the file is valid for promtool and holds exactly the series it must; a real
# node_exporter with its textfile collector pointed at a folder that links to the file (as
# the README's drop-in lays it out for Debian's node_exporter), scraped over loopback, serves
# them with the file's own time; and a reader in a tight loop over 200 rewrites never sees a
# partial file.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
wanolog=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
wanologd=$(dirname "$wanolog")/wanologd
[[ -x $wanologd ]] || e2e_fail "no wanologd beside $wanolog"
for tool in promtool prometheus-node-exporter curl; do
    command -v "$tool" >/dev/null || { echo "SKIP: no $tool (scripts/deps.sh test)"; exit 77; }
done
unset DISPLAY NOTIFY_SOCKET JOURNAL_STREAM http_proxy https_proxy HTTP_PROXY HTTPS_PROXY
e2e_tmp_home

# Both services read the same answer and status, which the script changes.
echo 203.0.113.7 >"$E2E_TMP/addr"
echo 200 >"$E2E_TMP/status"
e2e_echo_start one --body-file "$E2E_TMP/addr" --status-file "$E2E_TMP/status"
one_url="http://127.0.0.1:$echo_port/"
e2e_echo_start two --bind 127.0.0.2 --body-file "$E2E_TMP/addr" --status-file "$E2E_TMP/status"
two_url="http://127.0.0.2:$echo_port/"

folder=$E2E_TMP/data
run=$E2E_TMP/run
textfiles=$E2E_TMP/textfile
mkdir -p "$folder" "$run" "$textfiles"
metrics=$run/wanolog.prom
printf '%s\r\n' "[General]" "IpEchoUrl=$one_url $two_url" "MetricsFile=$metrics" "[Check]" \
    "CheckInterval=0" >"$folder/wanolog.ini"
version=$("$wanologd" --version | awk '{print $2}')
build="wanolog_build_info{version=\"$version\"} 1"

started=$(date +%s)
e2e_spawn service "$wanologd" --data "$folder"
pid=$E2E_LAST_PID
child() { pgrep -P "$pid" -x wanologd || echo "$pid"; }

# series: the file's series, timestamps between the start and now shown as T.
series() {
    python3 - "$metrics" "$started" "$(($(date +%s) + 1))" <<'EOF'
import re, sys
path, lo, hi = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for line in open(path).read().splitlines():
    if line.startswith("#"):
        continue
    m = re.match(r'^(\S+_timestamp_seconds\{[^}]*\}) (\d+)$', line)
    if m and lo <= int(m.group(2)) <= hi:
        line = m.group(1) + " T"
    print(line)
EOF
}
# counted N RESULT: the file says N checks of that result.
counted() { grep -qx "wanolog_checks_total{family=\"4\",result=\"$2\"} $1" "$metrics" 2>/dev/null; }
# expect WHAT LINES...: the series are exactly these, and promtool finds nothing wrong.
expect() {
    local what=$1 want got lint
    shift
    want=$(printf '%s\n' "$@")
    got=$(series)
    [[ $got == "$want" ]] || e2e_fail "the series after $what:"$'\n'"$got"$'\n'"expected:"$'\n'"$want"
    lint=$(promtool check metrics <"$metrics" 2>&1) || e2e_fail "promtool after $what: $lint"
}

# The start-up check.
e2e_wait_for counted 1 address 10 || e2e_fail "no metrics after the start-up check: $(cat "$E2E_TMP/service.log")"
expect "the start-up check" \
    'wanolog_address_info{family="4",address="203.0.113.7"} 1' \
    'wanolog_address_since_timestamp_seconds{family="4"} T' \
    'wanolog_last_check_timestamp_seconds{family="4"} T' \
    'wanolog_last_check_success{family="4"} 1' \
    'wanolog_checks_total{family="4",result="address"} 1' \
    'wanolog_checks_total{family="4",result="failed"} 0' \
    'wanolog_checks_total{family="4",result="unconfirmed"} 0' \
    'wanolog_address_changes_total{family="4"} 1' \
    "$build"
mode=$(stat -c %a "$metrics")
[[ $mode == 644 ]] || e2e_fail "the file's mode is $mode"
cp "$metrics" "$E2E_TMP/sample-startup.prom"

# A failure: both services answer 503.
echo 503 >"$E2E_TMP/status"
kill -USR1 "$(child)"
e2e_wait_for counted 1 failed 10 || e2e_fail "no failed check counted: $(cat "$metrics")"
expect "a failure" \
    'wanolog_address_info{family="4",address="203.0.113.7"} 1' \
    'wanolog_address_since_timestamp_seconds{family="4"} T' \
    'wanolog_last_check_timestamp_seconds{family="4"} T' \
    'wanolog_last_check_success{family="4"} 0' \
    'wanolog_checks_total{family="4",result="address"} 1' \
    'wanolog_checks_total{family="4",result="failed"} 1' \
    'wanolog_checks_total{family="4",result="unconfirmed"} 0' \
    'wanolog_address_changes_total{family="4"} 1' \
    'wanolog_source_failures_total{source="127.0.0.1"} 1' \
    'wanolog_source_failures_total{source="127.0.0.2"} 1' \
    "$build"

# A change, confirmed by the second host.
echo 200 >"$E2E_TMP/status"
echo 198.51.100.20 >"$E2E_TMP/addr"
kill -USR1 "$(child)"
e2e_wait_for counted 2 address 10 || e2e_fail "the change was not counted: $(cat "$metrics")"
expect "a change" \
    'wanolog_address_info{family="4",address="198.51.100.20"} 1' \
    'wanolog_address_since_timestamp_seconds{family="4"} T' \
    'wanolog_last_check_timestamp_seconds{family="4"} T' \
    'wanolog_last_check_success{family="4"} 1' \
    'wanolog_checks_total{family="4",result="address"} 2' \
    'wanolog_checks_total{family="4",result="failed"} 1' \
    'wanolog_checks_total{family="4",result="unconfirmed"} 0' \
    'wanolog_address_changes_total{family="4"} 2' \
    'wanolog_source_failures_total{source="127.0.0.1"} 1' \
    'wanolog_source_failures_total{source="127.0.0.2"} 1' \
    "$build"
grep -q ';1;198.51.100.20;Manual check' "$folder/history.log" || e2e_fail "no record of the change"
cp "$metrics" "$E2E_TMP/sample-change.prom"
[[ -n ${E2E_ARTIFACTS:-} ]] && cp "$metrics" "$E2E_ARTIFACTS/wanolog.prom"

# node_exporter's textfile collector, on a loopback port of its own, serves the series
# through a link in its folder; the time it tells is the file's, not the link's.
ln -s "$metrics" "$textfiles/wanolog.prom"
touch -h -d '2020-01-01 00:00:00' "$textfiles/wanolog.prom"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
e2e_spawn node_exporter prometheus-node-exporter --web.listen-address="127.0.0.1:$port" \
    --collector.disable-defaults --collector.textfile --collector.textfile.directory="$textfiles"
scrape() { curl -sf --noproxy '*' "http://127.0.0.1:$port/metrics" >"$E2E_TMP/scrape.txt"; }
e2e_wait_for scrape 20 || e2e_fail "node_exporter did not answer: $(tail -5 "$E2E_TMP/node_exporter.log")"
for want in 'wanolog_address_info{address="198.51.100.20",family="4"} 1' \
    'wanolog_checks_total{family="4",result="address"} 2' \
    'wanolog_checks_total{family="4",result="failed"} 1' \
    'wanolog_address_changes_total{family="4"} 2' \
    'wanolog_source_failures_total{source="127.0.0.2"} 1' \
    "$build" \
    "node_textfile_mtime_seconds{file=\"$textfiles/wanolog.prom\"} " \
    'node_textfile_scrape_error 0'; do
    grep -qF "$want" "$E2E_TMP/scrape.txt" || e2e_fail "node_exporter does not serve $want: $(grep -E '^(wanolog|node_textfile)' "$E2E_TMP/scrape.txt")"
done
grep -q '^# HELP wanolog_checks_total Checks since the watcher started' "$E2E_TMP/scrape.txt" ||
    e2e_fail "node_exporter lost the HELP lines"
served=$(awk '/^node_textfile_mtime_seconds\{/ {printf "%d", $2}' "$E2E_TMP/scrape.txt")
[[ $served == "$(stat -c %Y "$metrics")" ]] ||
    e2e_fail "node_exporter tells the time $served, the file's is $(stat -c %Y "$metrics")"

# A reader in a tight loop while 200 checks rewrite the file: every read is the whole file.
cat >"$E2E_TMP/reader.py" <<'EOF'
import os, re, sys
path, stop, out, build = sys.argv[1:5]
series = re.compile(r'^[a-z_]+(\{[a-z]+="[^"\\]*"(,[a-z]+="[^"\\]*")*\})? -?[0-9]+$')
comment = re.compile(r'^# (HELP|TYPE) [a-z_]+ .+$')
reads = 0
seen = {}
while not os.path.exists(stop):
    with open(path, "rb") as f:
        data = f.read()
    reads += 1
    text = data.decode()
    lines = text.split("\n")
    whole = text.endswith(build + "\n") and all(
        series.match(l) or comment.match(l) for l in lines[:-1])
    if not whole:
        print("PARTIAL after %d reads: %r" % (reads, data), file=sys.stderr)
        sys.exit(1)
    seen[data] = None
os.makedirs(out, exist_ok=True)
for i, data in enumerate(seen):
    with open(os.path.join(out, "%04d.prom" % i), "wb") as f:
        f.write(data)
print("%d reads, %d different files" % (reads, len(seen)))
EOF
e2e_spawn reader python3 "$E2E_TMP/reader.py" "$metrics" "$E2E_TMP/stop" "$E2E_TMP/seen" "$build"
reader=$E2E_LAST_PID
for n in $(seq 3 202); do
    kill -USR1 "$(child)"
    e2e_wait_for counted "$n" address 10 || e2e_fail "check $n was not counted: $(cat "$metrics")"
done
touch "$E2E_TMP/stop"
wait "$reader" || e2e_fail "the reader saw a partial file: $(cat "$E2E_TMP/reader.log")"
seen=$(find "$E2E_TMP/seen" -name '*.prom' | wc -l)
((seen >= 2)) || e2e_fail "the reader saw no rewrite: $(cat "$E2E_TMP/reader.log")"
for f in "$E2E_TMP"/seen/*.prom; do
    promtool check metrics <"$f" >/dev/null 2>&1 || e2e_fail "promtool refuses what the reader read: $(cat "$f")"
done
# Nothing but the file is left in its folder: every temporary file was renamed.
left=$(find "$run" -mindepth 1 ! -name wanolog.prom)
[[ -z $left ]] || e2e_fail "left beside the file: $left"
_e2e_log "reader: $(cat "$E2E_TMP/reader.log"), all valid for promtool"

kill -TERM "$(child)"
wait "$pid" || e2e_fail "the service did not end with status 0: $(cat "$E2E_TMP/service.log")"
_e2e_log "the checks took $(($(date +%s) - started)) s"
e2e_pass
