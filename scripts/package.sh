#!/usr/bin/env bash
# Builds the release packages into dist/, with CPack:
#   dist/kestrix-<version>-windows-x64.zip      the Windows program (build-windows/) in one folder
#                                               of that name with the files it reads beside it
#   dist/kestrix-<version>-linux-x86_64.tar.gz  the same folder with the Linux program (build/)
#   dist/kestrix_<version>_amd64.deb            /usr/bin/kestrix, the files in /usr/share/kestrix
# The version is the program's version record (src/config/version.h). The builds are brought up
# to date, not made again: after scripts/test.sh and scripts/test-windows.sh nothing is compiled.
# Before packing it checks what the update check will tell users: the newest version in
# CHANGELOG.MD must be this one. After packing it checks that the archives hold only what the
# program needs and that the programs in them are stripped and name no path of this checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh package
source scripts/compiler-cache.sh

# The version, as the update check reads the changelog: the highest "v<version> <date>".
version=$(sed -n 's/^inline constexpr const char\* now_version = "\([0-9.]*\)";$/\1/p' src/config/version.h)
[ -n "$version" ] || { echo "package.sh: no now_version in src/config/version.h" >&2; exit 1; }
announced=$(python3 - CHANGELOG.MD <<'EOF'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
versions = [tuple(int(n) for n in v.split(".")) for v in re.findall(r"(?<=[vV])[0-9.]+(?=\s+\d+\.\d+\.\d+)", text)]
print(".".join(map(str, max(versions))) if versions else "")
EOF
)
if [ "$announced" != "$version" ]; then
  echo "package.sh: the newest version in CHANGELOG.MD is '$announced', the program's is $version:" >&2
  echo "  the update check would not offer this release; add its entry (v$version <date>) first" >&2
  exit 1
fi

# The Linux program, with its own static libcurl (scripts/build-linux-curl.sh: built once, then
# reused); configured again so that a build folder set up before that libcurl was there takes it.
export KESTRIX_LINUX_PREFIX=${KESTRIX_LINUX_PREFIX:-/var/cache/kestrix-linux}
bash scripts/build-linux-curl.sh
cmake --preset release -DKESTRIX_CURL_PREFIX="$KESTRIX_LINUX_PREFIX" >/dev/null
cmake --build build --target kestrix -j2
if readelf -d build/kestrix | grep 'NEEDED.*\[libcurl' >/dev/null; then
  echo "package.sh: build/kestrix links the system's libcurl, not its own static one" \
    "(scripts/build-linux-curl.sh, KESTRIX_STATIC_CURL)" >&2
  exit 1
fi
# The Windows program (the first time through its build script, which builds its libraries).
if [ -f build-windows/CMakeCache.txt ]; then
  cmake --build build-windows --target kestrix -j2
else
  bash scripts/build-windows.sh
fi

mkdir -p dist
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrix-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

# pack BUILD_DIR GENERATOR: runs CPack there and moves what it made into dist/.
pack() {
  local build=$1 generator=$2
  rm -rf "$work/out"
  cpack --config "$build/CPackConfig.cmake" -G "$generator" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; exit 1; }
  find "$work/out" -maxdepth 1 -type f \( -name '*.zip' -o -name '*.tar.gz' -o -name '*.deb' \) \
    -exec mv -f {} dist/ \;
}
pack build-windows ZIP
pack build TGZ
pack build DEB

zip=dist/kestrix-$version-windows-x64.zip
tgz=dist/kestrix-$version-linux-x86_64.tar.gz
deb=dist/kestrix_${version}_amd64.deb
for f in "$zip" "$tgz" "$deb"; do
  [ -f "$f" ] || { echo "package.sh: $f was not made" >&2; exit 1; }
done

# What each archive holds: one folder named after the archive, with exactly these files.
shipped="config.toml.example deployment.toml public_key.der reference_data/djc_biz_list.json 使用说明.txt"
expect_listing() { # expect_listing ARCHIVE PROGRAM LISTING...
  local archive=$1 program=$2 top
  shift 2
  top=$(basename "$archive" | sed -E 's/\.(zip|tar\.gz)$//')
  local want got
  want=$(for name in "$program" $shipped; do echo "$top/$name"; done | sort)
  # Files only: whether an archive lists its folders too is the archiver's business.
  got=$(printf '%s\n' "$@" | sed 's|^\./||' | grep -v -e '^$' -e '/$' | sort)
  if [ "$want" != "$got" ]; then
    echo "package.sh: $archive holds something else than the program and its files:" >&2
    diff <(echo "$want") <(echo "$got") >&2 || true
    exit 1
  fi
}
mapfile -t listing < <(python3 -c '
import sys, zipfile
for info in zipfile.ZipFile(sys.argv[1]).infolist(): print(info.filename)' "$zip")
expect_listing "$zip" kestrix.exe "${listing[@]}"
mapfile -t listing < <(tar -tzf "$tgz")
expect_listing "$tgz" kestrix "${listing[@]}"

# Stripped: no symbol table and no debug sections in the programs packed.
rm -rf "$work/unpacked" && mkdir -p "$work/unpacked"
unzip -q "$zip" -d "$work/unpacked"
tar -xzf "$tgz" -C "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked/deb"
not_stripped() { # not_stripped PROGRAM: true when it still has a symbol table or debug sections
  case $1 in
    *.exe) x86_64-w64-mingw32-objdump -h "$1" | grep -q ' \.debug' ||
             [ -n "$(x86_64-w64-mingw32-nm "$1" 2>/dev/null | head -n 1)" ] ;;
    *) file -b "$1" | grep -q 'not stripped' || readelf -S "$1" | grep -q ' \.debug' ;;
  esac
}
for program in "$work/unpacked/kestrix-$version-windows-x64/kestrix.exe" \
               "$work/unpacked/kestrix-$version-linux-x86_64/kestrix" "$work/unpacked/deb/usr/bin/kestrix"; do
  if not_stripped "$program"; then
    echo "package.sh: $program is not stripped" >&2
    exit 1
  fi
  if strings -a "$program" | grep -qF "$root/"; then
    echo "package.sh: $program holds paths of this checkout ($root)" >&2
    exit 1
  fi
done

echo "packages in dist/ (version $version):"
ls -l "$zip" "$tgz" "$deb"
