#!/usr/bin/env bash
# Faults and bad input, one fresh start of the real program per case. In every case the
# program must keep running (its window still goes to the tray and comes back through the
# icon), end with status 0 on SIGTERM, keep every record already in history.log byte for
# byte, keep what it must of wanolog.ini, and show exactly the error boxes the case calls
# for (a failed probe shows none; never more than one at a time). What each case showed is
# printed as one "case" line.
#
# Every wait is on a condition: a request at the server, a failed connection in the
# kernel's counters, the helper process gone, a record in the file, a box on the screen.
#
# Cases where the settings cannot be read at all (a folder in place of wanolog.ini, a file
# in place of the data folder, a settings file of nothing but random bytes) send the probe
# to the built-in endpoints: those run in a network and mount namespace of their own
# (unshare -rmn) where the endpoints' host names point at 127.0.0.1 and a server of ours
# answers on port 80, so the new address can be found and logged (or fail to be logged).
# The read-only settings file is a read-only bind mount in a mount namespace, or an
# immutable file for root where no namespace is allowed. A case that cannot reach its
# fault fails under CI=true and is reported as skipped elsewhere.
# shellcheck disable=SC2317  # the small helpers run through e2e_wait_for
set -euo pipefail
bin=$(readlink -f "${1:?usage: e2e_faults.sh path-to-wanolog}")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_MAX_SECONDS=200
# shellcheck source=lib.sh
source "$here/lib.sh"
e2e_tmp_home
e2e_start_display
# shellcheck source=app_helpers.sh
source "$here/app_helpers.sh"
# Two sets, each within its own time budget: "server" (this script) and "files"
# (e2e_faults_files.sh runs this one with E2E_FAULTS_SET=files).
set=${E2E_FAULTS_SET:-server}
[[ $set == server ]] || E2E_NAME=e2e_faults_$set
in_ci=0
[[ ${CI:-} == true ]] && in_ci=1

# What this system allows: a network namespace with its loopback up, and in it a bind
# mount over /etc/hosts; a read-only bind mount; the immutable flag.
can_netns=0
# shellcheck disable=SC2016  # expanded by the inner shell
unshare -rmn sh -c 't=$(mktemp) && ip link set lo up && mount --bind "$t" /etc/hosts; r=$?; rm -f "$t"; exit $r' \
    2>/dev/null && can_netns=1
can_mountns=0
# shellcheck disable=SC2016
unshare -rm sh -c 'd=$(mktemp -d) && touch "$d/f" && mount --bind "$d/f" "$d/f" && mount -o remount,bind,ro "$d/f" && ! (echo x >"$d/f") 2>/dev/null; r=$?; rm -rf "$d"; exit $r' \
    2>/dev/null && can_mountns=1
can_immutable=0
t=$(mktemp) && chattr +i "$t" 2>/dev/null && ! (echo x >"$t") 2>/dev/null && can_immutable=1
chattr -i "$t" 2>/dev/null || true
rm -f "$t"

# cannot_run CASE WHY : the case cannot reach its fault here.
cannot_run() {
    ((in_ci)) && e2e_fail "$1: cannot reach the fault in CI: $2"
    echo "case $1 skipped: $2"
}

seed=$E2E_TMP/seed.log
printf '%s\r\n' "20260212071503;1;198.51.100.23;Startup check" \
    "20260219091144;2;96h0m;Check by interval" >"$seed"
html='<html><head><title>500 Internal Server Error</title></head><body>oops</body></html>'
printf '%s' "$html" >"$E2E_TMP/html"

# random_bytes SEED COUNT FILE : the same "random" bytes on every run, never ending in a
# line break.
random_bytes() {
    python3 -c 'import random, sys
b = bytearray(random.Random(int(sys.argv[1])).randbytes(int(sys.argv[2])))
b[-1] = ord("x")
open(sys.argv[3], "wb").write(b)' "$1" "$2" "$3"
}

# --- error boxes: each is answered with Enter (its only button) and counted in $boxes.
boxes=0
answer_boxes() {
    local id n
    for _ in {1..8}; do
        n=$(others_count)
        ((n <= 1)) || e2e_fail "$case: $n error boxes at a time"
        id=$(other_window) || return 0
        boxes=$((boxes + 1))
        [[ -n ${E2E_ARTIFACTS:-} ]] && e2e_screenshot "$E2E_ARTIFACTS/e2e_faults-$case-box$boxes.png" >/dev/null 2>&1
        timeout 10 xdotool windowactivate --sync "$id" >/dev/null 2>&1 || true
        timeout 10 xdotool key --clearmodifiers Return
        gone_id() { ! xwininfo -id "$1" 2>/dev/null | grep -q IsViewable; }
        e2e_wait_for gone_id "$id" 3 || e2e_fail "$case: an error box does not close on Enter"
    done
    e2e_fail "$case: error boxes keep coming"
}

# Error boxes that exist but are not on the screen (a window manager iconifies a dialog
# with the window it belongs to).
hidden_boxes() {
    local id n=0
    for id in $(timeout 10 xdotool search --pid "$app_pid" 2>/dev/null); do
        xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q '_NET_WM_WINDOW_TYPE_DIALOG' || continue
        xwininfo -id "$id" 2>/dev/null | grep -q IsViewable || n=$((n + 1))
    done
    echo "$n"
}

# --- history.log before the start: its size and bytes (the last MB of a large file).
kTailBytes=1048576
save_before() {
    rm -f "$E2E_TMP/before.log" "$E2E_TMP/before.ini"
    before_size=-1
    if [[ -f $hist ]]; then
        before_size=$(stat -c %s "$hist")
        if ((before_size <= kTailBytes)); then
            cp "$hist" "$E2E_TMP/before.log"
        else
            tail -c "$kTailBytes" "$hist" >"$E2E_TMP/before.log"
        fi
    fi
    [[ -f $ini ]] && cp "$ini" "$E2E_TMP/before.ini"
    return 0
}
# Those bytes are all still where they were.
kept_prefix() {
    ((before_size >= 0)) || return 0
    [[ -f $hist ]] || return 1
    local n
    n=$(stat -c %s "$E2E_TMP/before.log")
    cmp -s -n "$n" "$E2E_TMP/before.log" \
        <(tail -c +$((before_size - n + 1)) "$hist" | head -c "$n")
}
no_new_record() {
    if ((before_size < 0)); then
        [[ ! -f $hist ]]
    else
        [[ $(stat -c %s "$hist") == "$before_size" ]] && kept_prefix
    fi
}
# Exactly one record was appended, on a line of its own: the file is the old bytes, a
# CR LF when they did not end in a line break, and the record with its CR LF.
one_new_record() {
    python3 - "$hist" "$before_size" "$E2E_TMP/before.log" "$kAddress" <<'EOF'
import os, re, sys
hist, size, before, address = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
old = open(before, "rb").read() if size > 0 else b""
with open(hist, "rb") as f:
    f.seek(max(size, 0) - len(old))
    if f.read(len(old)) != old:
        sys.exit(1)
    added = f.read()
sep = b"" if size <= 0 or old.endswith(b"\n") else b"\r\n"
record = rb"\d{14};1;" + re.escape(address.encode()) + rb";Startup check\r\n"
sys.exit(0 if re.fullmatch(re.escape(sep) + record, added) else 1)
EOF
}

# --- wanolog.ini after the program ended, by $ini_expect:
#   kept    the bytes it held are still its first bytes (the program's keys go after them:
#           [General] is the last section in every such file here); IpAddress is
#           $ini_address
#   same    not a byte changed
#   folder  still an empty folder
#   fifo    still a FIFO
#   none    no settings file (its folder cannot exist)
ini_checked() {
    case $ini_expect in
    kept)
        [[ -f $ini ]] || e2e_fail "$case: wanolog.ini is gone"
        cmp -s -n "$(stat -c %s "$E2E_TMP/before.ini")" "$E2E_TMP/before.ini" "$ini" ||
            e2e_fail "$case: what wanolog.ini held was changed: $(shown "$ini" | tail -c 300)"
        has_crlf_line "$ini" "IpAddress=$ini_address" ||
            e2e_fail "$case: IpAddress is not $ini_address: $(shown "$ini")"
        ;;
    same) cmp -s "$E2E_TMP/before.ini" "$ini" || e2e_fail "$case: wanolog.ini was changed: $(shown "$ini")" ;;
    folder) [[ -d $ini && -z $(ls -A "$ini") ]] || e2e_fail "$case: the folder in the settings' place was changed" ;;
    fifo) [[ -p $ini ]] || e2e_fail "$case: the FIFO in the settings' place was replaced" ;;
    none) [[ ! -e $ini ]] || e2e_fail "$case: a settings file appeared" ;;
    esac
}

# --- the probe's helper process and the kernel's count of failed connections
helper_running() { pgrep -P "$app_pid" -x wanolog-fetch >/dev/null; }
helper_gone() { ! helper_running; }
tcp_attempt_fails() {
    awk '/^Tcp:/ { if (!h) { for (i = 1; i <= NF; i++) if ($i == "AttemptFails") c = i; h = 1 } else print $c }' \
        "/proc/${1:-self}/net/snmp"
}
first_request() { [[ $(requests "$E2E_TMP/echo-$case.req") -ge 1 ]]; }
served() { grep -q '^served ' "$E2E_TMP/echo-$case.log"; }

# --- the built-in endpoints, inside the program's own network and mount namespace: their
# host names resolve to 127.0.0.1, where this server answers every GET over HTTPS with
# $kAddress; its certificate is signed by a CA of the test's own, which the namespace adds
# to the system's store (the machine's own store is never touched).
pki=$E2E_TMP/pki
e2e_test_ca "$pki" api.ipify.org checkip.amazonaws.com icanhazip.com
cat >"$E2E_TMP/builtin.py" <<'EOF'
import http.server, ssl, sys
ready, log, body, cert, key = sys.argv[1], sys.argv[2], sys.argv[3].encode(), sys.argv[4], sys.argv[5]
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    def do_GET(self):
        with open(log, "a") as f:
            f.write("%s\t%s\n" % (self.requestline, self.headers.get("Host", "")))
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 443), Handler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
server.socket = ctx.wrap_socket(server.socket, server_side=True)
open(ready, "w").write("443\n")
server.serve_forever()
EOF
printf '127.0.0.1 localhost\n127.0.0.1 api.ipify.org checkip.amazonaws.com icanhazip.com\n' >"$E2E_TMP/hosts"
builtin_prefix() {
    rm -f "$E2E_TMP/builtin.ready" "$E2E_TMP/builtin.pid"
    : >"$E2E_TMP/builtin.req"
    # shellcheck disable=SC2016  # expanded by the inner shell
    prefix=(unshare -rmn sh -c 'ip link set lo up && mount --bind "$1" /etc/hosts &&
mount --bind "$7" /etc/ssl/certs || exit 97
python3 "$2" "$3" "$4" "$5" "$8" "$9" >/dev/null 2>&1 &
echo $! >"$6"
i=0
until [ -s "$3" ]; do i=$((i + 1)); [ $i -le 100 ] || exit 98; sleep 0.1; done
shift 9
exec "$@"' sh "$E2E_TMP/hosts" "$E2E_TMP/builtin.py" "$E2E_TMP/builtin.ready" "$E2E_TMP/builtin.req" \
        "$kAddress" "$E2E_TMP/builtin.pid" "$pki/certs" "$pki/server.crt" "$pki/server.key")
}
builtin_request() { grep -q '^GET / HTTP/1.0' "$E2E_TMP/builtin.req"; }
builtin_stop() {
    [[ -s $E2E_TMP/builtin.pid ]] && kill -TERM "$(cat "$E2E_TMP/builtin.pid")" 2>/dev/null
    rm -f "$E2E_TMP/builtin.pid"
}
e2e_at_exit builtin_stop

# run_case NAME SERVER-ARGS : runs the program once; setup_NAME prepares the files (it may
# set "prefix" to run the program in a namespace), check_NAME looks at the outcome and sets
# expect_boxes, ini_expect and ini_address where they differ from the defaults.
run_case() {
    case=$1
    local server=$2 t0 t1
    rm -rf "$data"
    mkdir -p "$data"
    cp "$seed" "$hist"
    prefix=()
    boxes=0
    expect_boxes=0
    ini_expect=kept
    ini_address=0.0.0.0
    note=""
    # shellcheck disable=SC2086  # the server's options, split on blanks
    e2e_echo_start "echo-$case" $server
    ini_write "[General]" "Minimize=0" "IpEchoUrl=http://127.0.0.1:$echo_port/ip"
    "setup_$case"
    save_before
    t0=$EPOCHREALTIME
    if ((${#prefix[@]})); then
        e2e_spawn "$case" "${prefix[@]}" "$bin"
        app_tpid=$E2E_LAST_PID
        app_name=$case
        e2e_wait_for _app_child 10 || e2e_fail "$case: the program did not start"
        app_pid=$(_app_child)
    else
        app_start "$case"
    fi
    app_wait_window "$case"
    t1=$EPOCHREALTIME
    window_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", b - a }')
    "check_$case"
    answer_boxes
    app_alive || e2e_fail "$case: the program ended: $(tail -5 "$E2E_TMP/$case.log")"
    # The settings may not be readable: then the window goes to the tray by itself.
    if main_hidden; then
        e2e_tray_icon_click 3 && e2e_wait_for main_shown 5 || e2e_fail "$case: the window does not come back from the tray"
        main_id=$(main_window)
    fi
    app_responsive || e2e_fail "$case: the window does not go to the tray and back"
    # Everything queued before has been handled by now: a box for it would be up, or
    # hidden away with the window on its way to the tray: those count too.
    answer_boxes
    boxes=$((boxes + $(hidden_boxes)))
    ((boxes == expect_boxes)) || e2e_fail "$case: $boxes error boxes, not $expect_boxes"
    kept_prefix || e2e_fail "$case: records already in history.log were changed"
    app_stop
    ((app_rc == 0)) || e2e_fail "$case: exit status $app_rc: $(tail -20 "$E2E_TMP/$case.log")"
    kept_prefix || e2e_fail "$case: records already in history.log were changed at exit"
    ini_checked
    chattr -i "$ini" 2>/dev/null || true
    builtin_stop
    e2e_echo_stop
    printf 'case %-12s window after %ss; %s; requests %s; error boxes %s; ini %s; exit %s\n' \
        "$case" "$window_s" "$note" "$(requests "$E2E_TMP/echo-$case.req")" "$boxes" \
        "$ini_expect" "$app_rc"
}

# --- the echo server refuses every connection (in a network namespace of the program's
# own where possible, so the kernel's count of failed connections is the program's alone)
setup_refuse() {
    attempts_base=0
    if ((can_netns)); then
        # shellcheck disable=SC2016
        prefix=(unshare -rn sh -c 'ip link set lo up && exec "$@"' sh)
    else
        attempts_base=$(tcp_attempt_fails)
    fi
}
refused() { (($(tcp_attempt_fails "$app_pid") > attempts_base)); }
check_refuse() {
    e2e_wait_for refused 10 || e2e_fail "refuse: no connection was tried"
    e2e_wait_for helper_gone 5 || e2e_fail "refuse: the helper is still running"
    answer_boxes
    app_responsive || e2e_fail "refuse: the window does not go to the tray and back"
    no_new_record || e2e_fail "refuse: a record was written: $(tail -n1 "$hist")"
    note="$(($(tcp_attempt_fails "$app_pid") - attempts_base)) connections refused, told as a failed check"
}

# --- the echo server accepts and never answers (the time-out is 30 s: not waited for)
setup_hang() { :; }
check_hang() {
    e2e_wait_for first_request 10 || e2e_fail "hang: no request"
    helper_running || e2e_fail "hang: the helper is not waiting for the answer"
    answer_boxes
    app_responsive || e2e_fail "hang: the window does not go to the tray and back"
    helper_running || e2e_fail "hang: the helper did not wait"
    no_new_record || e2e_fail "hang: a record was written"
    note="the request still open while the window went to the tray and back"
}

# --- 500 with an error page (a short body would count as an address, whatever the status)
setup_http500() { :; }
check_http500() {
    e2e_wait_for served 10 || e2e_fail "http500: no request answered"
    e2e_wait_for helper_gone 5 || e2e_fail "http500: the helper is still running"
    answer_boxes
    app_responsive || e2e_fail "http500: the window does not go to the tray and back"
    no_new_record || e2e_fail "http500: a record was written: $(tail -n1 "$hist")"
    has_text "$E2E_TMP/echo-$case.req" "GET /ip HTTP/1.0" || e2e_fail "http500: not a GET of /ip"
    note="the 500 page taken for no address"
}

# --- a 100 MB body
setup_big() { :; }
check_big() {
    e2e_wait_for first_request 10 || e2e_fail "big: no request"
    e2e_wait_for helper_gone 10 || e2e_fail "big: the helper is still reading"
    e2e_wait_for test -s "$E2E_TMP/big.count" 5 || e2e_fail "big: the server counted nothing"
    answer_boxes
    app_responsive || e2e_fail "big: the window does not go to the tray and back"
    no_new_record || e2e_fail "big: a record was written"
    local sent
    sent=$(cat "$E2E_TMP/big.count")
    ((sent < 10 * 1024 * 1024)) || e2e_fail "big: the program took $sent bytes"
    note="server sent $sent bytes of 104857600"
}

# --- redirects without end: each probe is a GET of /ip and 5 redirects followed, no more
# Every probe so far came whole: a GET of /ip, then 5 of the redirect paths.
probes_whole() {
    helper_gone || return 1
    awk -F'\t' '
        /^GET \/ip / { if (n && n != 6) bad = 1; n = 1; probes++; next }
        /^GET \/loop\// { if (!n) bad = 1; n++; next }
        { bad = 1 }
        END { if (n != 6) bad = 1; exit bad || !probes }' "$E2E_TMP/echo-$case.req" || return 1
    helper_gone
}
setup_redirect() { :; }
check_redirect() {
    e2e_wait_for first_request 10 || e2e_fail "redirect: no request"
    e2e_wait_for probes_whole 10 ||
        e2e_fail "redirect: not a request and 5 redirects per probe: $(cut -f1 "$E2E_TMP/echo-$case.req" | tr '\n' '|')"
    answer_boxes
    app_responsive || e2e_fail "redirect: the window does not go to the tray and back"
    no_new_record || e2e_fail "redirect: a record was written"
    note="$(grep -c '^GET /ip ' "$E2E_TMP/echo-$case.req") probes of 6 GETs each"
}

# --- history.log is a folder: it can be neither read at start-up nor written
setup_histdir() {
    rm -f "$hist"
    mkdir "$hist"
}
check_histdir() {
    # The failed read shows a box and ends the start-up work: no start-up check.
    e2e_wait_for other_shown 10 || e2e_fail "histdir: the failed read was not shown"
    answer_boxes
    # "check now" finds the new address, which cannot be logged: a box of its own.
    check_now
    e2e_wait_for first_request 10 || e2e_fail "histdir: no request after check now"
    e2e_wait_for other_shown 10 || e2e_fail "histdir: the failed write was not shown"
    answer_boxes
    # By now a start-up check would have asked first.
    [[ $(requests "$E2E_TMP/echo-$case.req") == 1 ]] ||
        e2e_fail "histdir: a start-up check ran after the failed read: $(cut -f1 "$E2E_TMP/echo-$case.req" | tr '\n' '|')"
    [[ -d $hist ]] || e2e_fail "histdir: the folder was replaced"
    expect_boxes=2
    ini_address=$kAddress
    note="a box for the failed read (no start-up check), one for the failed write after check now"
}

# --- wanolog.ini cannot be written: read-only (a bind mount, or the immutable flag),
# readable, history writable
setup_inireadonly() {
    if ((can_mountns)); then
        # shellcheck disable=SC2016
        prefix=(unshare -rm sh -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" "$1" && shift && exec "$@"' sh "$ini")
    else
        chattr +i "$ini"
        e2e_at_exit "chattr -i '$ini' 2>/dev/null"
    fi
}
check_inireadonly() {
    e2e_wait_for first_request 10 || e2e_fail "inireadonly: no request"
    e2e_wait_for one_new_record 10 || e2e_fail "inireadonly: the record was not logged: $(tail -n1 "$hist")"
    e2e_wait_for other_shown 10 || e2e_fail "inireadonly: the failed save was not shown"
    expect_boxes=1
    ini_expect=same
    note="record logged, the failed save shown"
}

# --- wanolog.ini is a folder: no settings at all, the built-in endpoints
setup_inidir() {
    rm -f "$ini"
    mkdir "$ini"
    builtin_prefix
}
check_inidir() {
    e2e_wait_for builtin_request 10 || e2e_fail "inidir: the built-in endpoint was not asked"
    e2e_wait_for one_new_record 10 || e2e_fail "inidir: the record was not logged: $(shown "$hist")"
    e2e_wait_for other_shown 10 || e2e_fail "inidir: the failed save was not shown"
    expect_boxes=1
    ini_expect=folder
    note="the built-in endpoint asked, record logged, the failed save shown"
}

# --- the data folder cannot be created: a file stands in its place
setup_datafile() {
    rm -rf "$data"
    printf 'not a folder\n' >"$data"
    builtin_prefix
}
check_datafile() {
    e2e_wait_for builtin_request 10 || e2e_fail "datafile: the built-in endpoint was not asked"
    e2e_wait_for other_shown 10 || e2e_fail "datafile: the failed write was not shown"
    [[ -f $data && $(cat "$data") == "not a folder" ]] || e2e_fail "datafile: the file in the folder's place was changed"
    expect_boxes=1
    ini_expect=none
    note="the built-in endpoint asked, the failed write shown"
}

# --- a history.log of 1 GB (sparse) with real records at its end
setup_hist1g() {
    truncate -s 1G "$hist"
    cat "$seed" >>"$hist"
}
check_hist1g() {
    awk -v s="$window_s" 'BEGIN { exit !(s < 5) }' || e2e_fail "hist1g: the window took $window_s s"
    e2e_wait_for one_new_record 15 || e2e_fail "hist1g: no record appended: $(tail -c 200 "$hist" | tr -d '\0')"
    ini_address=$kAddress
    note="record appended after the 1 GB"
}

# --- a history.log of 20000 random bytes, then three lines with impossible stamps (30 Feb,
# month 13, month 99: the last without a line break). Random text reads as records with
# default fields; the three stamps cannot be read.
setup_histrandom() {
    random_bytes 15 20000 "$hist"
    printf '\r\n20190230120000;1;9.9.9.9;Test\r\n20191332000000;1;9.9.9.9;Test\r\n99999999' >>"$hist"
}
check_histrandom() {
    # Three bad lines among the newest five, one box; the start-up check and the record do
    # not wait for it (nobody answers it before they are seen).
    e2e_wait_for first_request 5 || e2e_fail "histrandom: no request within 5 s of the window"
    e2e_wait_for one_new_record 10 ||
        e2e_fail "histrandom: not one record on a line of its own: $(tail -c 80 "$hist" | od -An -c | tr -s ' ' | tail -3)"
    e2e_wait_for other_shown 10 || e2e_fail "histrandom: the bad lines were not shown"
    expect_boxes=1
    ini_address=$kAddress
    note="one box for three bad lines; the record after CR LF on a line of its own"
}

# --- a settings file of random bytes, with the endpoint in a last valid section
setup_inirandom() {
    random_bytes 16 20000 "$ini"
    printf '\r\n[General]\r\nMinimize=0\r\nIpEchoUrl=http://127.0.0.1:%s/ip\r\n' "$echo_port" >>"$ini"
}
check_inirandom() {
    e2e_wait_for first_request 10 || e2e_fail "inirandom: no request"
    e2e_wait_for one_new_record 10 || e2e_fail "inirandom: no record"
    e2e_wait_for has_crlf_line "$ini" "IpAddress=$kAddress" 10 || e2e_fail "inirandom: the settings were not written"
    ini_address=$kAddress
    note="record logged, settings written around the random lines"
}

# --- a settings file of nothing but random bytes: the built-in defaults and endpoints
setup_inigarbage() {
    random_bytes 17 20000 "$ini"
    builtin_prefix
}
check_inigarbage() {
    e2e_wait_for builtin_request 10 || e2e_fail "inigarbage: the built-in endpoint was not asked"
    e2e_wait_for one_new_record 10 || e2e_fail "inigarbage: no record"
    e2e_wait_for has_crlf_line "$ini" "IpAddress=$kAddress" 10 || e2e_fail "inigarbage: the settings were not written"
    ini_address=$kAddress
    note="ran on the built-in defaults; settings written around the random lines"
}

# --- history.log is a FIFO: never waited on, refused for the read at start-up and for the
# write alike, each told in a box
setup_histfifo() {
    rm -f "$hist"
    mkfifo "$hist"
}
check_histfifo() {
    local t0=$EPOCHREALTIME
    e2e_wait_for other_shown 10 || e2e_fail "histfifo: the failed read was not shown"
    local read_s
    read_s=$(awk -v a="$t0" -v b="$EPOCHREALTIME" -v w="$window_s" 'BEGIN { printf "%.1f", w + b - a }')
    awk -v s="$read_s" 'BEGIN { exit !(s < 5) }' || e2e_fail "histfifo: the failed read was shown after $read_s s"
    answer_boxes
    check_now
    e2e_wait_for first_request 10 || e2e_fail "histfifo: no request after check now"
    e2e_wait_for other_shown 10 || e2e_fail "histfifo: the failed write was not shown"
    answer_boxes
    [[ -p $hist ]] || e2e_fail "histfifo: the FIFO was replaced"
    expect_boxes=2
    ini_address=$kAddress
    note="the failed read shown ${read_s}s after the start, the failed write after check now"
}

# --- wanolog.ini is a FIFO: never opened, so the start goes on at once on the built-in
# settings and endpoints; the save is refused and shown, and the FIFO stays
setup_inififo() {
    rm -f "$ini"
    mkfifo "$ini"
    builtin_prefix
}
check_inififo() {
    awk -v s="$window_s" 'BEGIN { exit !(s < 5) }' || e2e_fail "inififo: the window took $window_s s"
    e2e_wait_for builtin_request 10 || e2e_fail "inififo: the built-in endpoint was not asked"
    e2e_wait_for one_new_record 10 || e2e_fail "inififo: the record was not logged: $(shown "$hist")"
    e2e_wait_for other_shown 10 || e2e_fail "inififo: the failed save was not shown"
    expect_boxes=1
    ini_expect=fifo
    note="the built-in endpoint asked, record logged, the failed save shown"
}

# --- the service installed in a folder whose name is not UTF-8 finds its helper: one check
# with --once gives the address. Not a case of the window: no run_case.
badfolder_once() {
    local root=$E2E_TMP/$'bad\xff' out rc=0
    mkdir -p "$root/bin" "$E2E_TMP/badfolder-data"
    cp "$(dirname "$bin")/wanologd" "$(dirname "$bin")/wanolog-fetch" "$root/bin/"
    e2e_echo_start echo-badfolder
    printf '[General]\r\nIpEchoUrl=http://127.0.0.1:%s/ip\r\n' "$echo_port" >"$E2E_TMP/badfolder-data/wanolog.ini"
    out=$(timeout 20 "$root/bin/wanologd" --once --data "$E2E_TMP/badfolder-data" 2>"$E2E_TMP/badfolder.err") || rc=$?
    e2e_echo_stop
    rm -rf "$root"
    ((rc == 0)) && [[ $out == "$kAddress" ]] ||
        e2e_fail "badfolder: wanologd --once from a folder not in UTF-8 gave status $rc: $out $(cat "$E2E_TMP/badfolder.err")"
    echo "case badfolder    wanologd --once from a folder not in UTF-8: $out"
}

start=$SECONDS
if [[ $set == server ]]; then
    run_case refuse "--mode refuse"
    run_case hang "--mode hang"
    run_case http500 "--status 500 --body-file $E2E_TMP/html"
    run_case big "--mode big --count-file $E2E_TMP/big.count"
    run_case redirect "--mode redirect-loop"
else
    run_case histdir ""
    if ((can_mountns || can_immutable)); then
        run_case inireadonly ""
    else
        cannot_run inireadonly "no mount namespace and no immutable flag"
    fi
    for c in inidir datafile inigarbage; do
        if ((can_netns)); then
            run_case "$c" ""
        else
            cannot_run "$c" "no network namespace for the built-in endpoints"
        fi
    done
    run_case hist1g ""
    run_case histrandom ""
    run_case inirandom ""
    run_case histfifo ""
    if ((can_netns)); then
        run_case inififo ""
    else
        cannot_run inififo "no network namespace for the built-in endpoints"
    fi
    badfolder_once
fi
printf 'took %d s\n' $((SECONDS - start))
e2e_pass
