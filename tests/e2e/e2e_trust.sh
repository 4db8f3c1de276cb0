#!/usr/bin/env bash
# Addresses to trust, through the real wanologd and echo servers on loopback: a change two
# services on two hosts (127.0.0.1 and 127.0.0.2) agree on is recorded and acted on; one the
# second service contradicts is not, is told as one line, and is asked again about 30 s later;
# a single service's answer stands; a private address is no answer, nor a reply with a NUL
# in it, and the known address in its IPv4-mapped spelling is no change; the IPv6 watch
# (services on [::1]) records a new prefix, with WANOLOG_FAMILY=6, and no rotation inside it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
wanolog=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
wanologd=$(dirname "$wanolog")/wanologd
[[ -x $wanologd ]] || e2e_fail "no wanologd beside $wanolog"
unset DISPLAY JOURNAL_STREAM NOTIFY_SOCKET
e2e_tmp_home

folder=$E2E_TMP/data
hist=$folder/history.log
mkdir -p "$folder"
# The user's line: what it found in its environment, one file a run.
hook=$E2E_TMP/line.sh
printf '#!/bin/sh\nenv | grep ^WANOLOG_ | sort >"%s/hook.$$.tmp" && mv "%s/hook.$$.tmp" "%s/hook.$$"\n' \
    "$E2E_TMP" "$E2E_TMP" "$E2E_TMP" >"$hook"
chmod +x "$hook"
hooks() { find "$E2E_TMP" -maxdepth 1 -name 'hook.[0-9]*' ! -name '*.tmp' | sort; }
has_hooks() { [[ -n $(hooks) ]]; }

# settings IPV4-URLS [MORE-LINES...] : a fresh wanolog.ini (CR LF), known address 203.0.113.7.
settings() {
    local urls=$1
    shift
    {
        printf '%s\r\n' "[General]" "IpAddress=203.0.113.7" "IpEchoUrl=$urls" "$@"
        printf '%s\r\n' "[Action]" "IpNewExec=1" "IpNewExecLine=$hook"
    } >"$folder/wanolog.ini"
}
requests() { grep -c '^GET ' "$E2E_TMP/$1.req" || true; }

once() {
    set +e
    out=$(timeout 60 "$wanologd" --once --data "$folder" 2>"$E2E_TMP/once.err")
    rc=$?
    set -e
    err=$(cat "$E2E_TMP/once.err")
}

e2e_echo_start a --bind 127.0.0.1 --body-file "$E2E_TMP/a.body"
port_a=$echo_port
e2e_echo_start b --bind 127.0.0.2 --body-file "$E2E_TMP/b.body"
port_b=$echo_port
both="http://127.0.0.1:$port_a/ http://127.0.0.2:$port_b/"

# 1. A change the second host confirms: recorded, the line runs, the cause unchanged.
echo 198.51.100.1 >"$E2E_TMP/a.body"
echo 198.51.100.1 >"$E2E_TMP/b.body"
settings "$both"
once
((rc == 0)) || e2e_fail "confirmed change: --once ended with $rc: $err"
[[ $out == 198.51.100.1 ]] || e2e_fail "confirmed change: printed $out"
(($(requests a) == 1 && $(requests b) == 1)) ||
    e2e_fail "confirmed change: $(requests a) and $(requests b) requests"
grep -Eq $'^[0-9]{14};1;198\\.51\\.100\\.1;Startup check\r$' "$hist" ||
    e2e_fail "confirmed change: no record: $(cat -A "$hist" 2>/dev/null)"
e2e_wait_for has_hooks 10 || e2e_fail "confirmed change: the user's line did not run"
grep -qx WANOLOG_FAMILY=4 $(hooks) || e2e_fail "confirmed change: $(cat $(hooks))"
grep -qx WANOLOG_PREVIOUS_ADDRESS=203.0.113.7 $(hooks) || e2e_fail "hook: $(cat $(hooks))"
_e2e_log "confirmed change: recorded, line ran"

# 2. A single service: its answer stands.
rm -f "$hist" "$E2E_TMP"/hook.*
echo 198.51.100.9 >"$E2E_TMP/a.body"
settings "http://127.0.0.1:$port_a/"
once
((rc == 0)) && [[ $out == 198.51.100.9 ]] || e2e_fail "single service: $rc, $out, $err"
(($(requests a) == 2 && $(requests b) == 1)) || e2e_fail "single service asked $(requests a)"
grep -Eq $'^[0-9]{14};1;198\\.51\\.100\\.9;Startup check\r$' "$hist" ||
    e2e_fail "single service: no record: $(cat -A "$hist" 2>/dev/null)"

# 3. A private address is no answer: a failed check, nothing recorded.
rm -f "$hist" "$E2E_TMP"/hook.*
echo 10.1.2.3 >"$E2E_TMP/a.body"
settings "http://127.0.0.1:$port_a/"
once
((rc == 1)) || e2e_fail "private reply: --once ended with $rc ($out)"
[[ $err == *"127.0.0.1:$port_a: not a public address: 10.1.2.3 (private)" ]] ||
    e2e_fail "private reply said: $err"
[[ ! -s $hist ]] || e2e_fail "private reply recorded: $(cat "$hist")"

# 3b. The known address in its IPv4-mapped spelling is that address: no record, no line. A
# reply with a NUL in it is no address, whatever comes before the NUL.
rm -f "$hist" "$E2E_TMP"/hook.*
printf '::ffff:cb00:7107\n' >"$E2E_TMP/a.body"
settings "http://127.0.0.1:$port_a/"
once
((rc == 0)) && [[ $out == 203.0.113.7 ]] || e2e_fail "mapped reply: $rc, $out, $err"
[[ ! -s $hist && -z $(hooks) ]] || e2e_fail "mapped reply recorded: $(cat -A "$hist" 2>/dev/null)"
printf '198.51.100.1\0tail' >"$E2E_TMP/a.body"
once
((rc == 1)) || e2e_fail "NUL reply: --once ended with $rc ($out)"
[[ $err == *"127.0.0.1:$port_a: the reply is not an address" ]] || e2e_fail "NUL reply said: $err"
[[ ! -s $hist && -z $(hooks) ]] || e2e_fail "NUL reply recorded: $(cat -A "$hist" 2>/dev/null)"
_e2e_log "mapped spelling of the known address: no record; a NUL in the reply: no address"

# 4. A contradicted change: no record and no line, one line told, asked again 30 s later.
# The service runs; by then both services say the new address, and it is recorded.
rm -f "$hist" "$E2E_TMP"/hook.*
: >"$E2E_TMP/a.req"
: >"$E2E_TMP/b.req"
echo 198.51.100.7 >"$E2E_TMP/a.body"
echo 203.0.113.7 >"$E2E_TMP/b.body"
settings "$both"
e2e_spawn service "$wanologd" --data "$folder"
service_pid=$E2E_LAST_PID
line="Unconfirmed change: 127.0.0.1:$port_a says 198.51.100.7, 127.0.0.2:$port_b says 203.0.113.7"
e2e_wait_for grep -qF "$line" "$E2E_TMP/service.log" 20 ||
    e2e_fail "no unconfirmed line: $(cat "$E2E_TMP/service.log")"
(($(grep -c 'Unconfirmed change' "$E2E_TMP/service.log") == 1)) ||
    e2e_fail "told more than once: $(cat "$E2E_TMP/service.log")"
[[ ! -s $hist ]] || e2e_fail "contradicted change recorded: $(cat "$hist")"
[[ -z $(hooks) ]] || e2e_fail "contradicted change ran the line"
echo 198.51.100.7 >"$E2E_TMP/b.body"
e2e_wait_for test -s "$hist" 45 || e2e_fail "no retry within 45 s: $(cat "$E2E_TMP/service.log")"
grep -Eq $'^[0-9]{14};1;198\\.51\\.100\\.7;Startup check\r$' "$hist" ||
    e2e_fail "retry: $(cat -A "$hist")"
first=$(awk -F'\t' 'NR == 1 { print $2 }' "$E2E_TMP/a.req")
second=$(awk -F'\t' 'NR == 2 { print $2 }' "$E2E_TMP/a.req")
gap=$(python3 -c "print(round($second - $first))")
((gap >= 28 && gap <= 40)) || e2e_fail "the retry came after $gap s"
_e2e_log "contradicted change: one line, retried after $gap s, then recorded"
kill -TERM "$service_pid"
e2e_wait_for bash -c "! kill -0 $service_pid 2>/dev/null" 10 || e2e_fail "the service did not end"

# 5. The IPv6 prefix: a first prefix, a rotation inside it, a new prefix.
e2e_echo_start v6 --bind ::1 --body-file "$E2E_TMP/v6.body"
port6=$echo_port
echo 203.0.113.7 >"$E2E_TMP/a.body"
v6settings() {
    settings "http://127.0.0.1:$port_a/" "IpEchoUrl6=http://[::1]:$port6/" "$@"
    printf '%s\r\n' "[Check]" "WatchIpv6=1" >>"$folder/wanolog.ini"
}
rm -f "$hist" "$E2E_TMP"/hook.*
echo 2001:db8:1:2::a >"$E2E_TMP/v6.body"
v6settings
once
((rc == 0)) || e2e_fail "IPv6: --once ended with $rc: $err"
[[ $out == $'203.0.113.7\n2001:db8:1:2::/64' ]] || e2e_fail "IPv6: printed $out"
grep -Eq $'^[0-9]{14};1;2001:db8:1:2::/64;Startup check\r$' "$hist" ||
    e2e_fail "IPv6: no record of the prefix: $(cat -A "$hist" 2>/dev/null)"
grep -q $'^Ipv6Prefix=2001:db8:1:2::/64\r$' "$folder/wanolog.ini" ||
    e2e_fail "IPv6: not kept: $(cat -A "$folder/wanolog.ini")"
e2e_wait_for has_hooks 10 || e2e_fail "IPv6: the user's line did not run"
grep -qx WANOLOG_FAMILY=6 $(hooks) && grep -qx 'WANOLOG_ADDRESS=2001:db8:1:2::/64' $(hooks) ||
    e2e_fail "IPv6: the line found $(cat $(hooks))"

echo 2001:db8:1:2:9:8:7:6 >"$E2E_TMP/v6.body"
once
((rc == 0)) || e2e_fail "IPv6 rotation: --once ended with $rc: $err"
(($(wc -l <"$hist") == 1)) || e2e_fail "IPv6 rotation recorded: $(cat "$hist")"

echo 2001:db8:1:3::1 >"$E2E_TMP/v6.body"
once
((rc == 0)) || e2e_fail "IPv6 new prefix: --once ended with $rc: $err"
(($(wc -l <"$hist") == 2)) && tail -1 "$hist" | grep -Eq $'^[0-9]{14};1;2001:db8:1:3::/64;Startup check\r$' ||
    e2e_fail "IPv6 new prefix: $(cat -A "$hist")"
(($(requests v6) == 3)) || e2e_fail "IPv6: $(requests v6) requests"
# --status tells the prefix and since when.
status=$("$wanologd" --data "$folder" --status --json) || e2e_fail "--status failed: $status"
python3 -c 'import json, sys; s = json.loads(sys.argv[1]); sys.exit(not (s["prefix6"] == "2001:db8:1:3::/64" and s["prefix6Since"]))' "$status" ||
    e2e_fail "--status --json said: $status"
"$wanologd" --data "$folder" --status | grep -q '^prefix: *2001:db8:1:3::/64, since ' ||
    e2e_fail "--status said: $("$wanologd" --data "$folder" --status)"
_e2e_log "IPv6: first prefix and a new one recorded, the rotation not"

e2e_pass
