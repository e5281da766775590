#!/usr/bin/env bash
# Cross-builds the Windows program with mingw-w64 into build-windows/: kestrix.exe, one statically
# linked executable that needs no DLL beside it, and for scripts/test-windows.sh the Windows unit
# tests (kestrix_windows_tests.exe) and kestrix_unix_bridge.exe. OpenSSL, libcurl, PCRE2 and SQLite come from the prefix of scripts/build-windows-deps.sh (built
# on the first run, reused while the Debian versions stay the same).
set -euo pipefail
cd "$(dirname "$0")/.."

export KESTRIX_WIN_PREFIX=${KESTRIX_WIN_PREFIX:-/var/cache/kestrix-mingw}
bash scripts/install-deps.sh windows
source scripts/compiler-cache.sh
bash scripts/build-windows-deps.sh

cmake --preset windows -DKESTRIX_WIN_PREFIX="$KESTRIX_WIN_PREFIX" >/dev/null
cmake --build --preset windows -j2 --target kestrix kestrix_windows_tests kestrix_unix_bridge

# Only the system's own DLLs may be imported: anything else would have to ship beside the .exe.
imports=$(x86_64-w64-mingw32-objdump -p build-windows/kestrix.exe | sed -n 's/^\s*DLL Name: //p')
foreign=$(echo "$imports" | grep -viE '^(kernel32|user32|advapi32|shell32|ws2_32|crypt32|bcrypt|rpcrt4|msvcrt|iphlpapi|ole32|oleaut32|gdi32)\.dll$' || true)
if [ -n "$foreign" ]; then
  echo "kestrix.exe needs DLLs that Windows does not have: $foreign" >&2
  exit 1
fi
echo "built build-windows/kestrix.exe and build-windows/kestrix_windows_tests.exe"
