#!/usr/bin/env bash
# Installs what is missing, builds the program's own libcurl (scripts/build-linux-curl.sh, once;
# later runs reuse it while Debian's curl source stays the same), then configures and builds the
# Release program into build/. The program is build/kestrix; the stand-in services are
# build/kestrix-sim.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh run test
source scripts/compiler-cache.sh
export KESTRIX_LINUX_PREFIX=${KESTRIX_LINUX_PREFIX:-/var/cache/kestrix-linux}
# Without it (no Debian source list, no mirror and no earlier build) the program is built against
# the system's libcurl, as the configure line below then says; only the release packages insist.
bash scripts/build-linux-curl.sh ||
  echo "build.sh: the program's own libcurl could not be built (see above); using the system's" >&2
# The tests and benchmarks are switched on in case the demo configured build/ without them. Of
# the configure output only the line that says which libcurl the program links is shown.
cmake --preset release -DKESTRIX_BUILD_TESTS=ON -DKESTRIX_BUILD_BENCH=ON \
  -DKESTRIX_CURL_PREFIX="$KESTRIX_LINUX_PREFIX" | { grep '^-- libcurl: ' || true; }
cmake --build --preset release -j2
