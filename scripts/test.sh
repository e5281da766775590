#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
# The preset runs two tests at a time with a time-out of 600 s each, as CI does.
ctest --preset release
