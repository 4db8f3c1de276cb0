#!/usr/bin/env bash
# wanologd --once against an HTTPS echo server on loopback whose certificate a CA of the
# test's own signed. Against the system's CA store the certificate is not trusted: a failed
# check told like the others, nothing recorded. With that CA added to the system's store, a
# folder of certificates by subject hash without the bundle file (in a mount namespace of the
# run's own, so the machine's store is never touched), the same check gets the address and
# records it. The product has no other way to trust a CA.
# Exit status 77 (a skip) only where no mount namespace can be made.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
wanolog=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
wanologd=$(dirname "$wanolog")/wanologd
[[ -x $wanologd ]] || e2e_fail "no wanologd beside $wanolog"
[[ -x $(dirname "$wanolog")/wanolog-fetch ]] || e2e_fail "no wanolog-fetch beside $wanolog"
command -v openssl >/dev/null || e2e_fail "no openssl program (scripts/deps.sh test)"
unset DISPLAY
e2e_tmp_home

system=$E2E_CA_FOLDER
compgen -G "$system/*.0" >/dev/null || e2e_fail "no hashed CA store in $system (ca-certificates)"
ns=$(e2e_mount_ns) || ns=""
if [[ -z $ns ]]; then
    echo "SKIP: $E2E_NAME: no mount namespace here (unshare -m, unshare -rm): a CA of the test's own cannot be trusted"
    exit 77
fi

# The test's CA, and a certificate for localhost it signed.
pki=$E2E_TMP/pki
e2e_test_ca "$pki" localhost

e2e_echo_start tls --body 203.0.113.7 --tls "$pki/server.crt" "$pki/server.key"
url="https://localhost:$echo_port/"
requests() { grep -c '^GET ' "$E2E_TMP/tls.req" || true; }

folder=$E2E_TMP/data
mkdir -p "$folder"
hist=$folder/history.log
printf '%s\r\n' "[General]" "IpEchoUrl=$url" >"$folder/wanolog.ini"

# Against the system's store: a failed check, nothing recorded, no request read.
set +e
err=$(timeout 60 "$wanologd" --once --data "$folder" 2>&1 >"$E2E_TMP/untrusted.out")
rc=$?
set -e
((rc == 1)) || e2e_fail "the untrusted run ended with $rc: $err"
[[ $err == "wanologd: "*"localhost:$echo_port: "*"certificate not trusted" ]] ||
    e2e_fail "the untrusted run said: $err"
_e2e_log "untrusted: $err"
[[ ! -s $E2E_TMP/untrusted.out ]] || e2e_fail "the untrusted run printed: $(cat "$E2E_TMP/untrusted.out")"
[[ ! -s $hist ]] || e2e_fail "the untrusted run recorded: $(cat "$hist")"
(($(requests) == 0)) || e2e_fail "a request went through an untrusted connection"

# The test's CA in the system's store, for this run alone; the store has no bundle file.
[[ ! -e $pki/certs/ca-certificates.crt ]] || e2e_fail "the test's store holds a bundle"
set +e
out=$(e2e_trusting "$ns" "$pki/certs" timeout 60 "$wanologd" --once --data "$folder" \
    2>"$E2E_TMP/trusted.err")
rc=$?
set -e
((rc == 0)) || e2e_fail "the trusted run ended with $rc: $(cat "$E2E_TMP/trusted.err")"
[[ $out == 203.0.113.7 ]] || e2e_fail "the trusted run printed: $out"
grep -Eq $'^[0-9]{14};1;203\\.0\\.113\\.7;Startup check\r$' "$hist" ||
    e2e_fail "no new-address record: $(cat -A "$hist" 2>/dev/null)"
(($(requests) == 1)) || e2e_fail "the trusted run asked $(requests) times"
# The machine's own store was never changed.
if grep -qF "$(sed -n 2p "$pki/ca.crt")" "$E2E_CA_BUNDLE" "$system"/*.pem; then
    e2e_fail "the test's CA is in $system"
fi

e2e_pass
