#!/usr/bin/env bash
# The program's main job against the stand-in services: builds the program and the stand-in
# (installing only the packages those two and the program's libcurl need), starts kestrix-sim,
# prepares build/demo/ as the working directory (three accounts, one of them disabled, and the
# files shipped beside the program), runs build/kestrix there to its end, stops the stand-in and
# says where the log file is.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh run
source scripts/compiler-cache.sh
# The release program's own libcurl (scripts/build-linux-curl.sh: built once, then reused).
export KESTRIX_LINUX_PREFIX=${KESTRIX_LINUX_PREFIX:-/var/cache/kestrix-linux}
# Without it (no Debian source list, no mirror and no earlier build) the program is built against
# the system's libcurl, as the configure line below then says; only the release packages insist.
bash scripts/build-linux-curl.sh ||
  echo "demo.sh: the program's own libcurl could not be built (see above); using the system's" >&2
# A folder already configured (by the test command) keeps its settings; a fresh one leaves out
# the tests and benchmarks, whose libraries the demo does not install.
fresh=()
[ -f build/CMakeCache.txt ] || fresh=(-DKESTRIX_BUILD_TESTS=OFF -DKESTRIX_BUILD_BENCH=OFF)
cmake --preset release "${fresh[@]}" -DKESTRIX_CURL_PREFIX="$KESTRIX_LINUX_PREFIX" |
  { grep '^-- libcurl: ' || true; }
cmake --build --preset release -j2 --target kestrix kestrix-sim

demo=build/demo
rm -rf "$demo"
mkdir -p "$demo"

build/kestrix-sim --dir "$demo" >"$demo/.sim-output.txt" 2>&1 &
sim_pid=$!
stop_sim() { kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; }
trap stop_sim EXIT

for _ in $(seq 1 300); do
  [ -f "$demo/sim.json" ] && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    echo "kestrix-sim ended at start:"; cat "$demo/.sim-output.txt"; exit 1
  fi
  sleep 0.1
done
[ -f "$demo/sim.json" ] || { echo "kestrix-sim did not start"; exit 1; }

status=0
(cd "$demo" && ../kestrix) </dev/null || status=$?

stop_sim
trap - EXIT
log=$(ls -t "$demo"/logs/*.log 2>/dev/null | head -n 1 || true)
echo
echo "kestrix ended with status $status; log file: ${log:-none}"
exit $status
