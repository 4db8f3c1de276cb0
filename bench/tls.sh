#!/usr/bin/env bash
# What an HTTPS request costs the helper, wanolog-fetch, against a plain HTTP one: RUNS
# requests of each (interleaved, after one warm-up each) to two echo servers on loopback, one
# plain and one speaking TLS with a certificate for localhost that a CA of the run's own
# signed (RSA 2048). The CA is trusted as the product trusts any: through the system's store,
# the folder of certificates by subject hash, here the system's certificates plus that CA
# (hashed again, no bundle file) mounted over it in a mount namespace of the run's own, so the
# TLS figures include looking the issuer up in a store as large as the system's. Per
# request: the wall time from start to exit, the CPU time (user + system) and the peak resident memory of the
# helper (GNU time's %M: a parent as large as Python would leave its own peak in the child's
# ru_maxrss across the exec); the median and the largest of each are printed.
# Not a test: figures depend on the machine.
# Usage: [RUNS=20] bench/tls.sh   (WANOLOG_BENCH_BUILD: the Release build folder, build-bench)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${RUNS:-20}
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "RUNS is a whole number above 0" >&2; exit 2; }
"$root/scripts/deps.sh" bench >/dev/null
for tool in python3 openssl unshare /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "$tool is needed (scripts/deps.sh bench)" >&2; exit 1; }
done
build=${WANOLOG_BENCH_BUILD:-$root/build-bench}
mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWANOLOG_TESTS=OFF >/dev/null
cmake --build "$build" -j1 --target wanolog-fetch >"$build/bench-tls-build.log" 2>&1 ||
    { cat "$build/bench-tls-build.log"; exit 1; }
fetch=$build/wanolog-fetch

# Nothing started here outlives the run.
export E2E_MAX_SECONDS=$((runs * 20 + 120))
# shellcheck source=../tests/e2e/lib.sh
source "$root/tests/e2e/lib.sh"
e2e_tmp
compgen -G "$E2E_CA_FOLDER/*.0" >/dev/null ||
    { echo "no hashed CA store in $E2E_CA_FOLDER (ca-certificates)" >&2; exit 1; }
ns=$(e2e_mount_ns) ||
    { echo "no mount namespace here (unshare -m, -rm) to trust the test CA in" >&2; exit 1; }
unset http_proxy https_proxy ftp_proxy all_proxy no_proxy \
    HTTP_PROXY HTTPS_PROXY FTP_PROXY ALL_PROXY NO_PROXY

pki=$E2E_TMP/pki
e2e_test_ca "$pki" localhost

e2e_echo_start plain --body 203.0.113.7
plain_url="http://localhost:$echo_port/"
e2e_echo_start tls --body 203.0.113.7 --tls "$pki/server.crt" "$pki/server.key"
tls_url="https://localhost:$echo_port/"

measure=$E2E_TMP/measure.py
cat >"$measure" <<'PY'
import os, statistics, subprocess, sys, time

fetch, runs, plain, tls, tmp = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
peak_file = os.path.join(tmp, "peak")

def once(url):
    start = time.perf_counter()
    p = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak_file, fetch, "30000", "-1", "4"],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    p.stdin.write(url.encode())
    p.stdin.close()
    out, err = p.stdout.read(), p.stderr.read()  # the reason is one short line at most
    # Reaped here, with the usage of time and the helper (communicate() would reap it first).
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    p.stdout.close(), p.stderr.close()
    wall = (time.perf_counter() - start) * 1000
    if p.returncode != 0 or out != b"203.0.113.7":
        sys.exit("%s: %r %r" % (url, out, err))
    with open(peak_file) as f:
        peak = int(f.read().split()[-1])
    return wall, (usage.ru_utime + usage.ru_stime) * 1000, peak

got = {"plain": [], "tls": []}
once(plain), once(tls)  # warm-up: the files in the page cache
for _ in range(runs):
    got["plain"].append(once(plain))
    got["tls"].append(once(tls))

print("wanolog-fetch, %d requests each, loopback, interleaved" % runs)
print("%-6s %12s %10s %12s %10s %14s %10s" % ("", "wall median", "wall max", "CPU median",
                                             "CPU max", "max RSS median", "RSS max"))
for name, url in (("plain", plain), ("https", tls)):
    rows = got["plain" if name == "plain" else "tls"]
    wall, cpu, rss = zip(*rows)
    print("%-6s %9.1f ms %7.1f ms %9.1f ms %7.1f ms %11d KB %7d KB" % (
        name, statistics.median(wall), max(wall), statistics.median(cpu), max(cpu),
        statistics.median(rss), max(rss)))
pw, tw = (statistics.median(r[0] for r in got[k]) for k in ("plain", "tls"))
pr, tr = (statistics.median(r[2] for r in got[k]) for k in ("plain", "tls"))
pc, tc = (statistics.median(r[1] for r in got[k]) for k in ("plain", "tls"))
print("TLS costs %+.1f ms of wall time, %+.1f ms of CPU and %+d KB of peak memory per request"
      " (medians; targets: CPU <= +6 ms, peak memory <= +1024 KB)" % (tw - pw, tc - pc, tr - pr))
print("a check with a confirmation (two requests): %.1f ms of CPU over HTTPS, %.1f ms plain"
      % (2 * tc, 2 * pc))
PY

e2e_trusting "$ns" "$pki/certs" python3 "$measure" "$fetch" "$runs" "$plain_url" "$tls_url" "$E2E_TMP"
