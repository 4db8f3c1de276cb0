#!/usr/bin/env bash
# wanologd's journal entries as the real systemd-journald takes them: a journald of the
# test's own in a mount namespace of the test's own (tmpfs on /run, so its sockets under
# /run/systemd/journal and its journal folder /run/log/journal, bound to a folder of the
# test's, are nobody else's), and the service beside it with standard error the journal
# (JOURNAL_STREAM). The entries are read back with journalctl --directory in JSON: the
# message, the priority and the WANOLOG_* fields as sent (a user's line that is no program
# among them), and, sent by the service's own code in tst_systemdwire, an entry too large for
# one datagram, which goes as a sealed memory file, with a value holding newlines in the
# binary-safe form: whole. The machine's own journal is never written.
# Exit status 77 (a skip) only where no mount namespace can be made or there is no journald.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
wanolog=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
wanologd=$(dirname "$wanolog")/wanologd
[[ -x $wanologd ]] || e2e_fail "no wanologd beside $wanolog"
wire=$(dirname "$wanolog")/tst_systemdwire
[[ -x $wire ]] || e2e_fail "no tst_systemdwire beside $wanolog (a build with WANOLOG_TESTS=ON)"
journald=/lib/systemd/systemd-journald
unset DISPLAY NOTIFY_SOCKET JOURNAL_STREAM WATCHDOG_USEC WATCHDOG_PID
e2e_tmp_home
if [[ ! -x $journald ]] || ! command -v journalctl >/dev/null; then
    echo "SKIP: $E2E_NAME: no systemd-journald or journalctl here (systemd)"
    exit 77
fi
if ! unshare -m sh -c 'mount -t tmpfs tmpfs /run' 2>/dev/null; then
    echo "SKIP: $E2E_NAME: no mount namespace here (unshare -m as root)"
    exit 77
fi

e2e_echo_start echo --body 198.51.100.23
files=$E2E_TMP/journal
mkdir -p "$files"
folder=$E2E_TMP/data
mkdir -p "$folder"
printf '%s\r\n' "[General]" "IpEchoUrl=http://127.0.0.1:$echo_port/" "[Action]" "IpNewExec=1" \
    "IpNewExecLine=https://example.invalid/" "IpNewMessage=0" >"$folder/wanolog.ini"
stream=$E2E_TMP/stream
: >"$stream"

# The namespace: journald; once its socket is there, the large entry, then the service.
# journald ends with the namespace's shell.
# shellcheck disable=SC2016  # expanded by the inner shell
e2e_spawn journaled unshare -m --propagation private sh -c '
    mount -t tmpfs tmpfs /run && mkdir -p /run/systemd/journal /run/log/journal &&
        mount --bind "$1" /run/log/journal || exit 97
    "$2" >"$5/journald.out" 2>&1 &
    jd=$!
    trap "kill -TERM \$jd" EXIT
    trap "exit 1" TERM INT
    i=0
    until [ -S /run/systemd/journal/socket ]; do
        i=$((i + 1)); [ $i -le 100 ] || exit 98; sleep 0.1
    done
    WANOLOG_TEST_JOURNAL_SOCKET=/run/systemd/journal/socket "$7" largeEntryToJournal \
        >"$5/wire.out" 2>&1 || exit 96
    JOURNAL_STREAM=$(stat -c "%d:%i" "$4") "$3" --data "$6" 2>>"$4" &
    echo $! >"$5/service.pid"
    wait $!' \
    sh "$files" "$journald" "$wanologd" "$stream" "$E2E_TMP" "$folder" "$wire"
wrapper=$E2E_LAST_PID
e2e_wait_for test -s "$E2E_TMP/service.pid" 10 ||
    e2e_fail "journald or the large entry failed: $(cat "$E2E_TMP/journald.out" "$E2E_TMP/journaled.log" "$E2E_TMP/wire.out" 2>/dev/null)"

# journalctl in JSON, the service's entries only, one object a line; --all: fields past
# 4096 bytes too.
entries() { journalctl --directory="$files" -o json --all --no-pager SYSLOG_IDENTIFIER=wanologd 2>/dev/null; }
field_of() { # EVENT FIELD: the field of the last entry of that WANOLOG_EVENT
    entries | python3 -c '
import json, sys
event, name = sys.argv[1], sys.argv[2]
found = [e for e in map(json.loads, sys.stdin) if e.get("WANOLOG_EVENT") == event]
if not found or name not in found[-1]:
    sys.exit(1)
value = found[-1][name]
sys.stdout.write(value if isinstance(value, str) else bytes(value).decode())' "$1" "$2"
}
has_events() { [[ $(field_of new MESSAGE 2>/dev/null) && $(field_of line MESSAGE 2>/dev/null) ]]; }
# journald writes what it took at once; the file is read as it stands.
e2e_wait_for has_events 20 ||
    e2e_fail "no entries in the journal: $(entries | cut -c1-300; cat "$E2E_TMP/journald.out" "$stream")"

[[ $(field_of new MESSAGE) == "New IP: 198.51.100.23 (Startup check)" ]] ||
    e2e_fail "the new address's message: $(field_of new MESSAGE)"
for pair in PRIORITY=5 WANOLOG_ADDRESS=198.51.100.23 WANOLOG_FAMILY=4 "WANOLOG_CHECK=Startup check" \
    WANOLOG_PREVIOUS_ADDRESS=; do
    [[ $(field_of new "${pair%%=*}") == "${pair#*=}" ]] ||
        e2e_fail "the new address's ${pair%%=*}: $(field_of new "${pair%%=*}")"
done
[[ $(field_of line MESSAGE) == "Cannot run https://example.invalid/: not a program" ]] ||
    e2e_fail "the line's entry: $(field_of line MESSAGE)"
[[ $(field_of line PRIORITY) == 4 ]] || e2e_fail "the line's priority: $(field_of line PRIORITY)"
entries | python3 -c '
import json, sys
for e in map(json.loads, sys.stdin):
    if e.get("MESSAGE", "").startswith("Watching ") and e.get("PRIORITY") == "6":
        sys.exit(0)
sys.exit(1)' || e2e_fail "no start-up entry: $(entries | cut -c1-300)"
# Too large for one datagram: whole, as a memory file; the newlines kept.
message=$(field_of large MESSAGE) || e2e_fail "no large entry: $(entries | cut -c1-300)"
[[ $message == "$(head -c 300000 /dev/zero | tr '\0' b)" ]] ||
    e2e_fail "the large entry's message (${#message} characters): ${message:0:100}"
[[ $(field_of large WANOLOG_TEXT | od -An -c | tr -s ' ') == " t w o \n l i n e s \n" ]] ||
    e2e_fail "the value with newlines: $(field_of large WANOLOG_TEXT | od -An -c)"
# Nothing went to standard error: the journal took every entry.
[[ ! -s $stream ]] || e2e_fail "entries went to standard error too: $(head -c 300 "$stream")"

service=$(cat "$E2E_TMP/service.pid")
if grep -E 'lib(systemd|gcrypt|lzma)' "/proc/$service/maps"; then
    e2e_fail "the service mapped libsystemd"
fi
kill -TERM "$service"
wait "$wrapper" 2>/dev/null || true
_e2e_log "journald took $(entries | wc -l) entries of the service"
e2e_pass
