#!/usr/bin/env bash
# Faults and bad input, one fresh start of the real program per case. In every case the
# program must keep running (its window still goes to the tray and comes back through the
# icon), end with status 0 on SIGTERM, and keep every record already in history.log byte
# for byte. What each case showed is printed as one "case" line (the lead quotes these).
#
# Cases where the settings cannot be read at all (a folder in place of wanolog.ini, a file
# in place of the data folder) would send the probe to the built-in endpoint on the
# internet: those run in a network namespace of their own (unshare -rn) and are skipped
# when the system does not allow one. The read-only settings file is a read-only bind
# mount in a mount namespace (we may be root, for whom file modes mean nothing).
# shellcheck disable=SC2317  # the small helpers run through e2e_wait_for
set -euo pipefail
bin=$(readlink -f "${1:?usage: e2e_faults.sh path-to-wanolog}")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_MAX_SECONDS=150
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

can_netns=0
unshare -rn true 2>/dev/null && can_netns=1
can_mountns=0
# shellcheck disable=SC2016  # expanded by the inner shell
unshare -rm sh -c 'd=$(mktemp -d) && touch "$d/f" && mount --bind "$d/f" "$d/f" && mount -o remount,bind,ro "$d/f" && ! (echo x >"$d/f") 2>/dev/null; r=$?; rm -rf "$d"; exit $r' \
    2>/dev/null && can_mountns=1

seed=$E2E_TMP/seed.log
printf '%s\r\n' "20260212071503;1;198.51.100.23;Startup check" \
    "20260219091144;2;96h0m;Check by interval" >"$seed"
html='<html><head><title>500 Internal Server Error</title></head><body>oops</body></html>'
printf '%s' "$html" >"$E2E_TMP/html"

# Visible windows of the program besides the main window: error boxes. Each is answered
# with Enter (its only button); the count goes to $boxes.
boxes=0
dismiss_boxes() {
    local id
    for _ in {1..8}; do
        id=$(other_window) || return 0
        boxes=$((boxes + 1))
        [[ -n ${E2E_ARTIFACTS:-} ]] && e2e_screenshot "$E2E_ARTIFACTS/e2e_faults-$case-box$boxes.png" >/dev/null 2>&1
        timeout 10 xdotool windowactivate --sync "$id" >/dev/null 2>&1 || true
        timeout 10 xdotool key --clearmodifiers Return
        gone_id() { ! xwininfo -id "$1" 2>/dev/null | grep -q IsViewable; }
        e2e_wait_for gone_id "$id" 3 || e2e_fail "$case: an error box does not close on Enter"
        sleep 0.3
    done
    e2e_fail "$case: error boxes keep coming"
}

# history.log before the start: its size, lines and bytes (the last MB of a large file).
kTailBytes=1048576
save_before() {
    rm -f "$E2E_TMP/before.log"
    before_size=-1
    before_lines=0
    [[ -f $hist ]] || return 0
    before_size=$(stat -c %s "$hist")
    before_lines=$(wc -l <"$hist")
    if ((before_size <= kTailBytes)); then
        cp "$hist" "$E2E_TMP/before.log"
    else
        tail -c "$kTailBytes" "$hist" >"$E2E_TMP/before.log"
    fi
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

# run_case NAME SERVER-ARGS : runs the program once; setup_NAME prepares the files (it may
# set "prefix" to run the program in a namespace), check_NAME looks at the outcome.
run_case() {
    case=$1
    local server=$2 t0 t1
    rm -rf "$data"
    mkdir -p "$data"
    cp "$seed" "$hist"
    prefix=()
    boxes=0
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
    dismiss_boxes
    app_alive || e2e_fail "$case: the program ended: $(tail -5 "$E2E_TMP/$case.log")"
    app_responsive || e2e_fail "$case: the window does not go to the tray and back"
    kept_prefix || e2e_fail "$case: records already in history.log were changed"
    local added=0
    if [[ -f $hist ]] && ((before_size >= 0)); then
        added=$(($(wc -l <"$hist") - before_lines))
    fi
    app_stop
    ((app_rc == 0)) || e2e_fail "$case: exit status $app_rc: $(tail -20 "$E2E_TMP/$case.log")"
    kept_prefix || e2e_fail "$case: records already in history.log were changed at exit"
    e2e_echo_stop
    printf 'case %-12s window after %ss; %s; requests %s; history +%s lines; error boxes %s; ini %s; exit %s; stderr: %s\n' \
        "$case" "$window_s" "${note:-}" "$(requests "$E2E_TMP/echo-$case.req")" "$added" "$boxes" \
        "$(if [[ -d $ini ]]; then echo folder; elif [[ -f $ini ]]; then echo "$(wc -c <"$ini") bytes"; else echo none; fi)" \
        "$app_rc" "$(grep -v '^$' "$E2E_TMP/$case.log" | tail -n1 | cut -c1-160)"
    note=""
}

no_new_record() { [[ $(stat -c %s "$hist") == "$before_size" ]]; }
# Exactly one record was appended: the file is the old bytes and one record line.
one_new_record() {
    local rec="yyyymmddhhnnss;1;$kAddress;Startup check"$'\r'
    [[ $(stat -c %s "$hist") == $((before_size + ${#rec} + 1)) ]] &&
        tail -c $((${#rec} + 1)) "$hist" | LC_ALL=C grep -Eqx "[0-9]{14};1;$kAddress;Startup check"$'\r'
}
first_request() { [[ $(requests "$E2E_TMP/echo-$case.req") -ge 1 ]]; }
# quiet_for SECONDS : no record is added for that long.
quiet_for() {
    local end=$((SECONDS + $1))
    while ((SECONDS < end)); do
        no_new_record || e2e_fail "$case: a record was written: $(tail -n1 "$hist")"
        sleep 0.5
    done
}

# --- the echo server refuses every connection
setup_refuse() { :; }
check_refuse() {
    quiet_for 3
    note="connections refused, nothing shown"
}

# --- the echo server accepts and never answers (the time-out is 30 s: not waited for)
setup_hang() { :; }
check_hang() {
    e2e_wait_for first_request 10 || e2e_fail "hang: no request"
    quiet_for 2
    note="the request still open while the window went to the tray and back"
}

# --- 500 with an error page (a short body would count as an address, whatever the status)
setup_http500() { :; }
check_http500() {
    e2e_wait_for first_request 10 || e2e_fail "http500: no request"
    quiet_for 3
    note="$(requests "$E2E_TMP/echo-$case.req") GETs in 3 s (the start-up check is retried each tick)"
}

# --- a 100 MB body
setup_big() { :; }
check_big() {
    e2e_wait_for first_request 10 || e2e_fail "big: no request"
    quiet_for 3
    local sent
    e2e_wait_for test -s "$E2E_TMP/big.count" 5 || e2e_fail "big: the server counted nothing"
    sent=$(cat "$E2E_TMP/big.count")
    ((sent < 10 * 1024 * 1024)) || e2e_fail "big: the program took $sent bytes"
    note="server sent $sent bytes of 104857600 (last request)"
}

# --- redirects without end
setup_redirect() { :; }
check_redirect() {
    e2e_wait_for first_request 10 || e2e_fail "redirect: no request"
    quiet_for 3
    note="$(requests "$E2E_TMP/echo-$case.req") GETs in 3 s (a request and 5 redirects per probe, retried each tick)"
}

# --- history.log is a folder: the new address cannot be recorded
setup_histdir() {
    rm -f "$hist"
    mkdir "$hist"
}
check_histdir() {
    # Reading the log at start-up fails first: a box, and the start-up check waits for it.
    e2e_wait_for other_shown 10 || e2e_fail "histdir: the failed read was not shown"
    dismiss_boxes
    # That ends the start-up work: no start-up check. "check now" finds the new address.
    sleep 1.5
    [[ $(requests "$E2E_TMP/echo-$case.req") == 0 ]] ||
        e2e_fail "histdir: a start-up check ran after the failed read"
    check_now
    e2e_wait_for first_request 10 || e2e_fail "histdir: no request"
    e2e_wait_for other_shown 10 || e2e_fail "histdir: the failed write was not shown"
    [[ -d $hist ]] || e2e_fail "histdir: the folder was replaced"
    note="a box for the failed read at start-up (no start-up check then), one for the failed write after check now"
}

# --- wanolog.ini cannot be written: read-only (a bind mount), readable, history writable
setup_inireadonly() {
    # shellcheck disable=SC2016
    prefix=(unshare -rm sh -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" "$1" && shift && exec "$@"' sh "$ini")
}
check_inireadonly() {
    e2e_wait_for first_request 10 || e2e_fail "inireadonly: no request"
    e2e_wait_for one_new_record 10 || e2e_fail "inireadonly: the record was not logged: $(tail -n1 "$hist")"
    e2e_wait_for other_shown 10 || e2e_fail "inireadonly: the failed save was not shown"
    note="record logged, error box shown"
}

# --- wanolog.ini is a folder (no settings at all; own network namespace)
setup_inidir() {
    rm -f "$ini"
    mkdir "$ini"
    prefix=(unshare -rn)
}
check_inidir() {
    sleep 3
    no_new_record || e2e_fail "inidir: a record was written"
    [[ -d $ini ]] || e2e_fail "inidir: the folder was replaced"
    note="no record (no network in the namespace)"
}

# --- the data folder cannot be created: a file stands in its place (own network namespace)
setup_datafile() {
    rm -rf "$data"
    printf 'not a folder\n' >"$data"
    prefix=(unshare -rn)
}
check_datafile() {
    sleep 3
    [[ -f $data ]] || e2e_fail "datafile: the file in the folder's place was changed"
    [[ $(cat "$data") == "not a folder" ]] || e2e_fail "datafile: the file was written to"
    note="ran without a data folder"
}

# --- a history.log of 1 GB (sparse) with real records at its end
setup_hist1g() {
    truncate -s 1G "$hist"
    cat "$seed" >>"$hist"
}
check_hist1g() {
    awk -v s="$window_s" 'BEGIN { exit !(s < 5) }' || e2e_fail "hist1g: the window took $window_s s"
    e2e_wait_for one_new_record 15 || e2e_fail "hist1g: no record appended: $(tail -c 200 "$hist" | tr -d '\0')"
    note="record appended after the 1 GB"
}

# --- a history.log of random bytes
setup_histrandom() { head -c 20000 /dev/urandom >"$hist"; }
check_histrandom() {
    e2e_wait_for first_request 15 || e2e_fail "histrandom: no request"
    local end=$((SECONDS + 10))
    # Error boxes for bad lines may come first; the record follows.
    until one_new_record; do
        ((SECONDS < end)) || e2e_fail "histrandom: no record appended"
        dismiss_boxes
        sleep 0.3
    done
    # With no line break at the end of the old bytes, the record continues their last line.
    if [[ $(tail -c 1 "$E2E_TMP/before.log" | od -An -tx1) == *0a ]]; then
        note="record appended on a line of its own"
    else
        note="record appended to the last (unterminated) random line"
    fi
}

# --- a settings file of random bytes, with the endpoint in a last valid section
setup_inirandom() {
    head -c 20000 /dev/urandom >"$ini"
    printf '\r\n[General]\r\nMinimize=0\r\nIpEchoUrl=http://127.0.0.1:%s/ip\r\n' "$echo_port" >>"$ini"
}
check_inirandom() {
    e2e_wait_for first_request 10 || e2e_fail "inirandom: no request"
    e2e_wait_for one_new_record 10 || e2e_fail "inirandom: no record"
    e2e_wait_for has_crlf_line "$ini" "IpAddress=$kAddress" 10 || e2e_fail "inirandom: the settings were not written"
    note="record logged, settings written"
}

# --- a settings file of nothing but random bytes (own network namespace: no endpoint)
setup_inigarbage() {
    head -c 20000 /dev/urandom >"$ini"
    cp "$ini" "$E2E_TMP/garbage.ini"
    prefix=(unshare -rn)
}
check_inigarbage() {
    sleep 2
    no_new_record || e2e_fail "inigarbage: a record was written"
    note="ran on the built-in defaults"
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
if ((can_mountns)); then run_case inireadonly ""; else echo "case inireadonly   skipped: no mount namespace"; fi
if ((can_netns)); then
    run_case inidir ""
    run_case datafile ""
    run_case inigarbage ""
else
    echo "case inidir        skipped: no network namespace"
    echo "case datafile      skipped: no network namespace"
    echo "case inigarbage    skipped: no network namespace"
fi
run_case hist1g ""
run_case histrandom ""
run_case inirandom ""
fi
printf 'took %d s\n' $((SECONDS - start))
e2e_pass
