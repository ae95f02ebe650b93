#!/bin/sh
# Builds the two probe servers with g++ directly (not part of the product build) and drives
# each through probe_client.py on 127.0.0.1. Results go to $OUT (default /tmp/http_probe).
#   sh bench/http_probe/run.sh [SLOW_CONNECTIONS]    (default 2000)
# Needs: apt-get install libmicrohttpd-dev libcivetweb-dev
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${OUT:-/tmp/http_probe}
SLOW=${1:-2000}
mkdir -p "$OUT"
nice -n 19 g++ -std=c++23 -O1 -Wall -o "$OUT/mhd_probe" "$HERE/mhd_probe.cpp" -lmicrohttpd
nice -n 19 g++ -std=c++23 -O1 -Wall -o "$OUT/civetweb_probe" "$HERE/civetweb_probe.cpp" -lcivetweb
# The flood opens SLOW sockets at once.
ulimit -n 8192 2>/dev/null || true
# Each run starts its server, and stops it (stdin closed; killed after 20 s if it hangs).
timeout 300 python3 "$HERE/probe_client.py" mhd "$OUT/mhd_probe" 18481 "$OUT/mhd.json" --slow "$SLOW"
timeout 300 python3 "$HERE/probe_client.py" civetweb "$OUT/civetweb_probe" 18482 "$OUT/civetweb.json" --slow "$SLOW"
python3 "$HERE/summarize.py" "$OUT/mhd.json" "$OUT/civetweb.json"
