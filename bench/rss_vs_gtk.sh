#!/usr/bin/env bash
# Peak resident memory and start to first frame of the idle windowed client beside a bare
# GTK 3 window of the same size painting the same document as a picture and setting its
# texts in the same fonts (bench/bare_window.cpp; both measured by
# bench_startup: VmHWM after the first frame and one second of idling, 5 starts each). The
# peer runs twice: at GTK's defaults (which probe the display's GL visuals and so load the
# GL driver) and with that probe skipped, as the client skips it.
#
#   ratio = client / bare window        usage: bench/rss_vs_gtk.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-${BUILD_DIR:-build}}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
run=("$build/bin/bench_startup" --benchmark_filter=StartToFirstFrame
     --benchmark_format=json --benchmark_out="$out" --benchmark_out_format=json)
if [ -z "${DISPLAY:-}" ]; then run=(xvfb-run -a -s "-screen 0 1280x1024x24" "${run[@]}"); fi
"${run[@]}" >/dev/null
python3 - "$out" <<'PY'
import json, sys
b = {x["name"].split("/")[0]: x for x in json.load(open(sys.argv[1]))["benchmarks"]}
c = b["BM_ClientStartToFirstFrame"]
for name, label in (("BM_BareWindowStartToFirstFrame", "bare window, GTK defaults"),
                    ("BM_BareWindowNoGlStartToFirstFrame", "bare window, no GL probe")):
    p = b[name]
    if "error_message" in c or "error_message" in p:
        sys.exit(c.get("error_message") or p.get("error_message"))
    print("%-26s peak RSS: client %d kB, peer %d kB, ratio %.3f; first frame: client %.1f ms, "
          "peer %.1f ms, ratio %.2f" % (
              label, c["peak_rss_kib"], p["peak_rss_kib"], c["peak_rss_kib"] / p["peak_rss_kib"],
              c["real_time"], p["real_time"], c["real_time"] / p["real_time"]))
PY
