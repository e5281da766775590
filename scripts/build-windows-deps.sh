#!/usr/bin/env bash
# Builds the C libraries the Windows program links that Debian ships for Linux only (OpenSSL,
# libcurl, PCRE2, SQLite) for x86_64-w64-mingw32, static, from Debian's own source packages, into a
# prefix outside the checkout: ${KESTRIX_WIN_PREFIX:-/var/cache/kestrix-mingw}.
#
# The source packages are found, fetched and patched (scripts/patches) as scripts/debian-sources.sh
# says. The prefix carries a stamp of the versions (and patches) it was built from; a later run that
# finds the same reuses it.
set -Eeuo pipefail

prefix=${KESTRIX_WIN_PREFIX:-/var/cache/kestrix-mingw}
jobs=${KESTRIX_JOBS:-2}
host=x86_64-w64-mingw32
cc=$host-gcc-posix
# Raised whenever the way these libraries are configured changes, so an old prefix is rebuilt.
recipe=2
packages=(openssl curl pcre2 sqlite3)

say() { echo "[windows-deps] $*"; }

source "$(dirname "$0")/debian-sources.sh"
report_failures

ensure_packages g++-mingw-w64-x86-64 libz-mingw-w64-dev dpkg-dev xz-utils make perl curl tcl

mkdir -p "$prefix"
exec 9>"$prefix/.lock"
flock 9

debian_source_index "$prefix/.apt" || exit 1

declare -A version key
stamp_text="recipe=$recipe"$'\n'"compiler=$($cc -dumpfullversion)"
for p in "${packages[@]}"; do
  version[$p]=$(source_version "$p")
  key[$p]=$(source_key "$p" "${version[$p]}")
  stamp_text+=$'\n'"$p=${key[$p]}"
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
library_done() { [ "$(cat "$prefix/.built-$1" 2>/dev/null)" = "$base_text"$'\n'"$1=${key[$1]}" ]; }
mark_done() { echo "$base_text"$'\n'"$1=${key[$1]}" >"$prefix/.built-$1"; }
if ! library_done openssl; then
  rm -rf "$prefix/include" "$prefix/lib" "$prefix/bin" "$prefix/share" "$prefix/ssl" "$prefix"/.built-*
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrix-mingw-src.XXXXXX")
trap 'rm -rf "$work"' EXIT

unpack() { unpack_source "$1" "${version[$1]}" "$work" "$prefix"; }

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
  say "curl ${key[curl]}"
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
