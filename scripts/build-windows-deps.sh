#!/usr/bin/env bash
# Builds the C libraries the Windows program links that Debian ships for Linux only (OpenSSL,
# libcurl, PCRE2, SQLite) for x86_64-w64-mingw32, static, from Debian's own source packages, into a
# prefix outside the checkout: ${KESTRIX_WIN_PREFIX:-/var/cache/kestrix-mingw}.
#
# The source packages come through a private apt directory whose deb-src entry is made from the
# machine's own Debian source list, so no host is written anywhere and the system's apt state is
# not touched. The prefix carries a stamp of the versions it was built from; a later run that
# finds the same versions reuses it.
set -Eeuo pipefail

prefix=${KESTRIX_WIN_PREFIX:-/var/cache/kestrix-mingw}
jobs=${KESTRIX_JOBS:-2}
host=x86_64-w64-mingw32
cc=$host-gcc-posix
# Raised whenever the way these libraries are configured changes, so an old prefix is rebuilt.
recipe=2
packages=(openssl curl pcre2 sqlite3)

say() { echo "[windows-deps] $*"; }

# A failure names the command and the line it stopped at, and an ending by a signal says so: a
# log that stops without a reason cannot be acted on.
trap 'say "failed (status $?) at line $LINENO: $BASH_COMMAND" >&2' ERR
for signal in HUP INT TERM; do
  trap "say 'ended by SIG$signal' >&2; exit 1" "$signal"
done

ensure_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  say "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The machine's deb822 Debian source list with every stanza turned into a deb-src one; a
# one-line sources.list is converted the same way when that is all the machine has.
write_source_list() {
  local out=$1 system=/etc/apt/sources.list.d/debian.sources
  if [ -f "$system" ]; then
    sed -E 's/^Types:.*/Types: deb-src/' "$system" >"$out/debian-src.sources"
  elif [ -f /etc/apt/sources.list ]; then
    sed -nE 's/^deb[[:space:]]+/deb-src /p' /etc/apt/sources.list >"$out/debian-src.list"
  else
    say "no Debian source list found on this machine" >&2
    exit 1
  fi
}

ensure_packages g++-mingw-w64-x86-64 libz-mingw-w64-dev dpkg-dev xz-utils make perl curl tcl

mkdir -p "$prefix"
exec 9>"$prefix/.lock"
flock 9

aptdir=$prefix/.apt
mkdir -p "$aptdir/sources.list.d" "$aptdir/lists/partial" "$aptdir/cache/archives/partial"
rm -f "$aptdir"/sources.list.d/*
: >"$aptdir/sources.list"
write_source_list "$aptdir/sources.list.d"
apt_opts=(
  -o Dir::Etc::SourceList="$aptdir/sources.list"
  -o Dir::Etc::SourceParts="$aptdir/sources.list.d"
  -o Dir::State::Lists="$aptdir/lists"
  -o Dir::Cache="$aptdir/cache"
  -o APT::Sandbox::User="$(id -un)"
  -o Acquire::Retries=3
)

if ! apt-get "${apt_opts[@]}" -qq update; then
  if ls "$aptdir"/lists/*Sources* >/dev/null 2>&1; then
    say "could not refresh the source index; using the one from the last run"
  else
    say "could not fetch the Debian source index" >&2
    exit 1
  fi
fi

# The newest version of a source package whose files the mirror actually serves: a mirror's
# index can name a security update before its pool holds the files.
source_version() {
  local name=$1 v uris
  for v in $(apt-cache "${apt_opts[@]}" showsrc --only-source "$name" 2>/dev/null |
             sed -n 's/^Version: //p' | sort -u | sort_versions_desc); do
    uris=$(apt-get "${apt_opts[@]}" source --print-uris --only-source "$name=$v" 2>/dev/null |
           sed -n "s/^'\([^']*\)'.*/\1/p")
    [ -n "$uris" ] || continue
    if all_fetchable $uris; then echo "$v"; return 0; fi
    say "source $name $v is listed but not served by the mirror; trying an older one" >&2
  done
  say "no fetchable source package $name in the Debian source index" >&2
  exit 1
}

sort_versions_desc() {
  local versions=() v i j
  while read -r v; do versions+=("$v"); done
  for ((i = 0; i < ${#versions[@]}; i++)); do
    for ((j = i + 1; j < ${#versions[@]}; j++)); do
      if dpkg --compare-versions "${versions[j]}" gt "${versions[i]}"; then
        v=${versions[i]}; versions[i]=${versions[j]}; versions[j]=$v
      fi
    done
  done
  printf '%s\n' "${versions[@]}"
}

all_fetchable() {
  local u
  for u in "$@"; do curl -fsIL --max-time 30 -o /dev/null "$u" || return 1; done
}

declare -A version
stamp_text="recipe=$recipe"$'\n'"compiler=$($cc -dumpfullversion)"
for p in "${packages[@]}"; do
  version[$p]=$(source_version "$p")
  stamp_text+=$'\n'"$p=${version[$p]}"
done

stamp=$prefix/.stamp
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$stamp_text" ]; then
  say "reusing $prefix (built from $(echo "$stamp_text" | tail -n +3 | tr '\n' ' '))"
  exit 0
fi

say "building into $prefix: $(echo "$stamp_text" | tail -n +3 | tr '\n' ' ')"
rm -f "$stamp"
# A library already built with this recipe, compiler and version is kept (a run that stopped
# half-way goes on where it stopped); one built otherwise starts the prefix afresh.
base_text=$(echo "$stamp_text" | head -n 2)
library_done() { [ "$(cat "$prefix/.built-$1" 2>/dev/null)" = "$base_text"$'\n'"$1=${version[$1]}" ]; }
mark_done() { echo "$base_text"$'\n'"$1=${version[$1]}" >"$prefix/.built-$1"; }
if ! library_done openssl; then
  rm -rf "$prefix/include" "$prefix/lib" "$prefix/bin" "$prefix/share" "$prefix/ssl" "$prefix"/.built-*
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrix-mingw-src.XXXXXX")
trap 'rm -rf "$work"' EXIT

# On a failure the log of the download and unpacking is shown, with the free space of the
# folders written to: a full disk leaves an empty log.
unpack() {
  local p=$1
  (cd "$work" && apt-get "${apt_opts[@]}" -q source --download-only "$p=${version[$p]}" &&
   dpkg-source -x "${p}_${version[$p]}.dsc" "$p") >"$work/$p-unpack.log" 2>&1 ||
    { say "fetching or unpacking the source of $p failed:" >&2
      tail -n 40 "$work/$p-unpack.log" >&2
      df -h "$work" "$prefix" >&2 || true
      exit 1; }
  echo "$work/$p"
}

# Host libraries must never leak into a cross build through pkg-config.
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
export PKG_CONFIG_PATH=
cross_tools=(CC="$cc" AR=$host-ar RANLIB=$host-ranlib RC=$host-windres)

build_openssl() {
  local src
  src=$(unpack openssl)
  say "openssl ${version[openssl]}"
  (cd "$src" &&
   env "${cross_tools[@]}" ./Configure mingw64 no-shared no-tests \
       --prefix="$prefix" --libdir=lib >"$work/openssl.log" 2>&1 &&
   make -j"$jobs" build_libs >>"$work/openssl.log" 2>&1 &&
   make install_dev >>"$work/openssl.log" 2>&1) || { tail -n 40 "$work/openssl.log"; exit 1; }
}

build_curl() {
  local src
  src=$(unpack curl)
  say "curl ${version[curl]}"
  # Without the Windows system libraries in LIBS, configure cannot link the static OpenSSL.
  (cd "$src" &&
   ./configure --host=$host --prefix="$prefix" --with-openssl="$prefix" \
       --with-zlib=/usr/$host --disable-shared --enable-static --without-libpsl \
       --without-zstd --without-brotli --without-libidn2 --without-nghttp2 --without-libssh2 \
       --without-librtmp --disable-ldap --disable-manual --disable-docs \
       "${cross_tools[@]}" LIBS="-lws2_32 -lcrypt32 -lbcrypt -luser32 -ladvapi32" \
       >"$work/curl.log" 2>&1 &&
   make -j"$jobs" -C lib >>"$work/curl.log" 2>&1 &&
   make -C lib install >>"$work/curl.log" 2>&1 &&
   make -C include install >>"$work/curl.log" 2>&1 &&
   make install-pkgconfigDATA install-binSCRIPTS >>"$work/curl.log" 2>&1) ||
    { tail -n 40 "$work/curl.log"; exit 1; }
}

build_pcre2() {
  local src
  src=$(unpack pcre2)
  say "pcre2 ${version[pcre2]}"
  (cd "$src" &&
   ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static \
       --enable-pcre2-8 --disable-pcre2-16 --disable-pcre2-32 \
       --disable-pcre2grep-libz --disable-pcre2grep-libbz2 "${cross_tools[@]}" \
       >"$work/pcre2.log" 2>&1 &&
   make -j"$jobs" libpcre2-8.la libpcre2-posix.la >>"$work/pcre2.log" 2>&1 &&
   make install-libLTLIBRARIES install-includeHEADERS install-nodist_includeHEADERS \
       install-pkgconfigDATA >>"$work/pcre2.log" 2>&1) || { tail -n 40 "$work/pcre2.log"; exit 1; }
}

# Debian's sqlite3 source is the canonical tree, not the amalgamation: its build makes sqlite3.c
# with tclsh and small generators compiled for this machine, and that one file is then compiled
# for mingw into a static library. No shell, no Tcl extension, no readline: only the library.
build_sqlite3() {
  local src flags
  src=$(unpack sqlite3)
  say "sqlite3 ${version[sqlite3]}"
  flags="-O2 -DSQLITE_THREADSAFE=1 -DSQLITE_DEFAULT_WAL_SYNCHRONOUS=1 -DSQLITE_OMIT_LOAD_EXTENSION"
  (cd "$src" &&
   ./configure --disable-tcl --disable-readline >"$work/sqlite3.log" 2>&1 &&
   make sqlite3.c sqlite3.h >>"$work/sqlite3.log" 2>&1 &&
   $cc $flags -c sqlite3.c -o sqlite3.o >>"$work/sqlite3.log" 2>&1 &&
   rm -f "$prefix/lib/libsqlite3.a" &&
   $host-ar rcs "$prefix/lib/libsqlite3.a" sqlite3.o &&
   install -m 0644 sqlite3.h sqlite3ext.h "$prefix/include/" &&
   mkdir -p "$prefix/lib/pkgconfig" &&
   printf '%s\n' "prefix=$prefix" 'libdir=${prefix}/lib' 'includedir=${prefix}/include' '' \
       'Name: SQLite' 'Description: SQL database engine' "Version: ${version[sqlite3]%%-*}" \
       'Libs: -L${libdir} -lsqlite3' 'Cflags: -I${includedir}' >"$prefix/lib/pkgconfig/sqlite3.pc") ||
    { tail -n 40 "$work/sqlite3.log"; exit 1; }
}

start=$SECONDS
rebuild=false
for p in "${packages[@]}"; do
  # libcurl is linked against this OpenSSL: a new OpenSSL means a new libcurl.
  if $rebuild && [ "$p" = curl ] || ! library_done "$p"; then
    "build_$p"
    mark_done "$p"
    [ "$p" = openssl ] && rebuild=true
  fi
done
echo "$stamp_text" >"$stamp"
say "done in $((SECONDS - start)) s"
