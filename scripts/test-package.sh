#!/usr/bin/env bash
# The release packages of scripts/package.sh (which it runs first; the builds are reused), used
# the way a user uses them, against the Linux stand-in services:
#   - the Linux archive: unpacked, its program run in a folder that has only the configuration and
#     the stand-in's deployment settings (the public key and the game catalogue come from the
#     program's folder); its console lines are what the Windows program's are compared with;
#   - the Windows zip: unpacked under Wine into a folder whose path has spaces and Chinese
#     characters; without config.toml there it names the shipped example; with one, --check and
#     a daily run there, and again with --dir from another folder: status 0, every request
#     accepted, its version the archive's, the same console lines as the Linux program;
#   - the Debian package: installed with apt-get, then in a fresh folder: a first run that names
#     /usr/share/kestrix/config.toml.example, --check and a daily run; then purged, and nothing
#     of it left in /usr.
# Runs as root or with sudo (apt-get). Leaves the package uninstalled, whatever happens.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/package.sh
bash scripts/install-deps.sh windows package

version=$(sed -n 's/^inline constexpr const char\* now_version = "\([0-9.]*\)";$/\1/p' src/config/version.h)
zip=dist/kestrix-$version-windows-x64.zip
tgz=dist/kestrix-$version-linux-x86_64.tar.gz
deb=dist/kestrix_${version}_amd64.deb

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

wine=/usr/lib/wine/wine64
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kestrix-package-test.XXXXXX")
export WINEPREFIX=$tmp/wineprefix WINEDEBUG=-all
# Every message box is answered, so that nothing waits for a person.
export KESTRIX_MESSAGE_BOX_ANSWER=cancel

installed_by_us=0
source scripts/sim-checks.sh
cleanup() {
  end_checks
  if [ "$installed_by_us" -eq 1 ]; then
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq kestrix >/dev/null 2>&1 || true
  fi
}
trap cleanup EXIT

# A folder for a run: the stand-in's configuration and deployment settings (its hosts and CA),
# nothing else, so that the public key and the game catalogue must come from the package.
# Sets $control to that stand-in's control address.
prepare_folder() { # prepare_folder DIR
  local dir=$1
  start_sim "$dir.sim"
  mkdir -p "$dir"
  cp "$dir.sim/config.toml" "$dir.sim/deployment.toml" "$dir/"
}
all_well() { grep -qF "检查完成：一切正常" "$1"; }
announces_version() { grep -qF "ver=$version " "$1"; }
same_lines() { # same_lines OUTPUT: the Linux archive's console lines, as the Windows checks compare them
  diff <(normalised "$tmp/linux.out") <(normalised "$1") >"$tmp/lines.diff" ||
    { head -n 40 "$tmp/lines.diff"; return 1; }
}

echo "== release packages =="

echo "-- the Linux archive"
mkdir -p "$tmp/unpacked"
tar -xzf "$tgz" -C "$tmp/unpacked"
linux_program=$tmp/unpacked/kestrix-$version-linux-x86_64/kestrix
prepare_folder "$tmp/linux"
run_in "$tmp/linux" "$linux_program"
check "daily run status 0 (was $status)" test "$status" -eq 0
check "the run reached its end" grep -q "全部账号操作已经成功完成" "$tmp/linux.out"
check "every request accepted by the stand-in" journal_all_accepted
check "its version is the archive's ($version)" announces_version "$tmp/linux.out"

echo "-- the Windows zip, unpacked into a folder with spaces and Chinese characters"
downloads="$tmp/下载的 文件"
# Unpacked as Windows does: names read as UTF-8 only where the archive says they are.
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$downloads"
folder="$downloads/kestrix-$version-windows-x64"
check "the guide's Chinese name came through" test -f "$folder/使用说明.txt"
# A first double-click before any configuration, in a copy (it leaves the day's run marker).
cp -r "$folder" "$tmp/first run"
run_in "$tmp/first run" "$wine" "$tmp/first run/kestrix.exe"
check "without config.toml: status 255 (was $status)" test "$status" -eq 255
check "... and the shipped example named" grep -qF 'first run\config.toml.example 复制为' "$tmp/first run.out"
prepare_folder "$tmp/win-sim-dir"
cp "$tmp/win-sim-dir/config.toml" "$tmp/win-sim-dir/deployment.toml" "$folder/"
run_in "$folder" "$wine" "$folder/kestrix.exe" --check
check "--check in the unpacked folder: status 0 (was $status)" test "$status" -eq 0
check "--check: all well" all_well "$folder.out"
run_in "$folder" "$wine" "$folder/kestrix.exe"
check "daily run in the unpacked folder: status 0 (was $status)" test "$status" -eq 0
check "every request accepted by the stand-in" journal_all_accepted
check "its version is the zip's ($version)" announces_version "$folder.out"
check "the same console lines as the Linux program" same_lines "$folder.out"

data="$tmp/数据 目录"
prepare_folder "$data"
mkdir -p "$tmp/elsewhere"
run_in "$tmp/elsewhere" "$wine" "$folder/kestrix.exe" --check --dir "$data"
check "--check --dir from elsewhere: status 0 (was $status)" test "$status" -eq 0
check "--check --dir: all well" all_well "$tmp/elsewhere.out"
run_in "$tmp/elsewhere" "$wine" "$folder/kestrix.exe" --dir "$data"
check "daily run with --dir from elsewhere: status 0 (was $status)" test "$status" -eq 0
check "every request accepted by the stand-in" journal_all_accepted
check "the state went to the --dir folder" test -d "$data/logs"
check "the same console lines as the Linux program" same_lines "$tmp/elsewhere.out"

echo "-- the Debian package"
fields() { dpkg-deb -f "$deb" "$1"; }
# libcurl is in the program: OpenSSL and zlib, which it calls, stay the system's.
check "Depends names the libraries it links (libssl, zlib), not libcurl" \
  bash -c '[[ $0 == *libssl3* && $0 == *zlib1g* && $0 != *libcurl* ]]' "$(fields Depends)"
check "Recommends libzbar0 (opened with dlopen)" bash -c '[[ $0 == *libzbar0* ]]' "$(fields Recommends)"
if dpkg-query -W -f='${Status}' kestrix 2>/dev/null | grep -q 'install ok installed'; then
  echo "  kestrix is already installed on this machine: not touching it"
  fail "the package could not be tried (kestrix already installed)"
else
  marker=$tmp/before-install
  touch "$marker"
  installed_by_us=1
  (cd "$root" && $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./$deb") >"$tmp/apt.out" 2>&1 ||
    { cat "$tmp/apt.out"; fail "apt-get install ./$deb"; }
  check "kestrix on the search path is /usr/bin/kestrix" test "$(command -v kestrix)" = /usr/bin/kestrix
  mkdir -p "$tmp/fresh"
  run_in "$tmp/fresh" kestrix
  check "first run in an empty folder: status 255 (was $status)" test "$status" -eq 255
  check "... tells to start from /usr/share/kestrix/config.toml.example" \
    grep -qF "/usr/share/kestrix/config.toml.example 复制为 $tmp/fresh/config.toml" "$tmp/fresh.out"
  prepare_folder "$tmp/deb"
  run_in "$tmp/deb" kestrix --check
  check "--check in a fresh folder: status 0 (was $status)" test "$status" -eq 0
  check "--check: all well" all_well "$tmp/deb.out"
  run_in "$tmp/deb" kestrix
  check "daily run in a fresh folder: status 0 (was $status)" test "$status" -eq 0
  check "every request accepted by the stand-in" journal_all_accepted
  check "the same console lines as the Linux archive's program" same_lines "$tmp/deb.out"

  dpkg-deb -c "$deb" | awk '{ print $NF }' | sed 's|^\./|/|' >"$tmp/deb-files"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq kestrix >"$tmp/apt.out" 2>&1 ||
    { cat "$tmp/apt.out"; fail "apt-get purge kestrix"; }
  installed_by_us=0
  check "purged: dpkg knows no kestrix" bash -c '! dpkg-query -W -f="\${Status}" kestrix 2>/dev/null | grep -q installed'
  left=$( { grep -v '/$' "$tmp/deb-files" | while read -r f; do [ -e "$f" ] && echo "$f"; done
            [ -e /usr/share/kestrix ] && echo /usr/share/kestrix
            find /usr -newer "$marker" -iname '*kestrix*' 2>/dev/null; } | sort -u || true)
  check "nothing of it left in /usr${left:+ (left: $left)}" test -z "$left"
fi

finish_checks package
