#!/usr/bin/env bash
# Installs the Debian packages that kestrix needs, by profile, so that each script asks only for
# what it uses. Safe to run again: it only calls apt-get when a package is missing.
#
#   bash scripts/install-deps.sh                 # every profile
#   bash scripts/install-deps.sh run             # build and run the program and the stand-in
#   bash scripts/install-deps.sh run test        # ... and its tests and benchmarks
#
# Profiles: run (the program and the stand-in services, and what scripts/build-linux-curl.sh
# needs to fetch, unpack and build Debian's curl source for the release program; the system's
# libcurl stays for the other builds), test (the unit and end-to-end tests, the benchmarks, the
# browser the login tests drive), fuzz (clang and its sanitizer runtime),
# windows (the mingw-w64 cross compiler, what the Windows libraries' sources need, Wine),
# package (what CPack and the packages' checks use: dpkg-shlibdeps, file, unzip).
set -euo pipefail

declare -A profile
profile[run]="build-essential cmake ninja-build pkg-config dpkg-dev xz-utils zlib1g-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libtomlplusplus-dev
  libspdlog-dev libfmt-dev libpcre2-dev libsqlite3-dev uuid-dev libzbar-dev libqrencode-dev libpng-dev
  libcpp-httplib-dev curl openssl ccache"
profile[test]="libgtest-dev libgmock-dev libbenchmark-dev chromium chromium-driver libnss3-tools
  python3"
profile[fuzz]="clang libclang-rt-dev"
profile[windows]="g++-mingw-w64-x86-64 libz-mingw-w64-dev dpkg-dev xz-utils make perl tcl
  wine64 libnss3-tools python3"
profile[package]="dpkg-dev file unzip binutils python3"

wanted=("$@")
[ ${#wanted[@]} -eq 0 ] && wanted=(run test fuzz windows package)

packages=()
for name in "${wanted[@]}"; do
  if [ -z "${profile[$name]+set}" ]; then
    echo "install-deps.sh: no profile named '$name' (run, test, fuzz, windows, package)" >&2
    exit 2
  fi
  # Every profile builds something: the run profile's tools come with each.
  read -r -a listed <<<"$(echo ${profile[run]} ${profile[$name]})"
  packages+=("${listed[@]}")
done

missing=()
declare -A seen
for p in "${packages[@]}"; do
  [ -n "${seen[$p]+set}" ] && continue
  seen[$p]=1
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
