#!/usr/bin/env bash
# The transport's requests per second against curl's on the same devservice, same run:
# bench_transport (200 requests at a time over the shared connection) and
# `curl --parallel --parallel-max 8` (8 = the transport's transfers per server) fetching the
# same URL N times. Prints both figures and the ratio.
#
#   bash bench/transport_vs_curl.sh [BUILD_DIR] [N]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
count=${2:-4000}
bin="$build/bin"
for program in devservice bench_transport; do
  [ -x "$bin/$program" ] || { echo "missing $bin/$program: build it first" >&2; exit 1; }
done
command -v curl >/dev/null || { echo "curl is not installed" >&2; exit 1; }

work=$(mktemp -d)
service_pid=""
cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$bin/devservice" --write-service-ini "$work/service.ini" >"$work/devservice.log" 2>&1 &
service_pid=$!
for _ in $(seq 100); do [ -s "$work/service.ini" ] && break; sleep 0.1; done
[ -s "$work/service.ini" ] || { echo "devservice did not start" >&2; cat "$work/devservice.log" >&2; exit 1; }
host=$(sed -n 's/^account=//p' "$work/service.ini")
url="http://$host/report/appstart?isFirst=0"

# The transport.
TAVOLOWIFI_SERVICE_INI="$work/service.ini" "$bin/bench_transport" \
  --benchmark_filter='BM_TransportSharedConnection/200' --benchmark_min_time=2 \
  --benchmark_format=json >"$work/bench.json" 2>/dev/null
transport_rps=$(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print("%.0f" % [b for b in d["benchmarks"] if b.get("run_type","iteration")=="iteration"][0]["items_per_second"])' "$work/bench.json")

# curl, same URL, same server, the same number of transfers at a time per server.
for _ in $(seq "$count"); do printf 'url = "%s"\noutput = "/dev/null"\n' "$url"; done >"$work/urls.cfg"
start=$(date +%s%N)
curl --silent --no-progress-meter --parallel --parallel-max 8 -H "X-CLIENT-ID:" -K "$work/urls.cfg"
end=$(date +%s%N)
curl_rps=$(python3 -c 'import sys; n,ns=int(sys.argv[1]),int(sys.argv[2]); print("%.0f" % (n/(ns/1e9)))' "$count" "$((end - start))")

ratio=$(python3 -c 'import sys; print("%.2f" % (float(sys.argv[1])/float(sys.argv[2])))' "$transport_rps" "$curl_rps")
echo "transport: $transport_rps requests/s (batches of 200, shared connection, answers parsed and delivered)"
echo "curl:      $curl_rps requests/s (--parallel --parallel-max 8, $count requests)"
echo "ratio transport/curl: $ratio"
