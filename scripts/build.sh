#!/usr/bin/env bash
# Installs what is missing, then configures and builds the Release program into build/.
# The program is build/kestrix; the stand-in services are build/kestrix-sim.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh run test
source scripts/compiler-cache.sh
# The tests and benchmarks are switched on in case the demo configured build/ without them.
cmake --preset release -DKESTRIX_BUILD_TESTS=ON -DKESTRIX_BUILD_BENCH=ON >/dev/null
cmake --build --preset release -j2
