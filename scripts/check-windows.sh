#!/usr/bin/env bash
# Compiles every Windows-only source file with the mingw-w64 cross compiler, so the Windows side
# of the platform layer keeps building while development happens on Linux.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh windows
cxx=x86_64-w64-mingw32-g++-posix
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0
for f in src/*/*_windows.cpp; do
  echo "compiling $f"
  if ! "$cxx" -std=c++20 -Wall -Wextra -Isrc -c "$f" -o "$out/$(basename "$f" .cpp).o"; then
    status=1
  fi
done
exit $status
