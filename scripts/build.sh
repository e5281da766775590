#!/usr/bin/env bash
# Installs what is missing, then configures and builds the Release program into build/.
# The program is build/kestrix; the stand-in services are build/kestrix-sim.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j2
