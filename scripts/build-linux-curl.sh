#!/usr/bin/env bash
# Builds the libcurl the Linux release program links: static, from Debian's own curl source package
# (the newest version the mirror serves, Debian's patches applied), over the system's OpenSSL and
# zlib and nothing else, into a prefix outside the checkout:
# ${KESTRIX_LINUX_PREFIX:-/var/cache/kestrix-linux} (lib/libcurl.a, include/curl/,
# lib/pkgconfig/libcurl.pc). As the Windows program's libcurl (scripts/build-windows-deps.sh), it
# speaks HTTP and HTTPS, and SMTP for the run summary's e-mail (core/mail_client.cpp); every other
# protocol and every other library is left out. Debian's libcurl4 brings 26 shared libraries into
# the process (GnuTLS, Kerberos, LDAP, libssh2, librtmp, nettle, p11-kit, ...) that the program
# never calls: about 4 MiB of a run's peak memory.
#
# The source package is found and fetched as scripts/debian-sources.sh says, which also applies
# the project's own patches (scripts/patches/curl-*.patch: request building without a call per
# byte, TLS read-ahead, no poll right after a request). The prefix carries a stamp of the recipe, the compiler, the system's
# OpenSSL and zlib and the curl version it was built from; a later run that finds the same reuses
# it at once, and one that finds a newer curl source builds it again. When the mirror can't be reached, a prefix already built is reused.
set -Eeuo pipefail

prefix=${KESTRIX_LINUX_PREFIX:-/var/cache/kestrix-linux}
jobs=${KESTRIX_JOBS:-2}
# Raised whenever the way libcurl is configured changes, so an old prefix is rebuilt.
recipe=1

say() { echo "[linux-curl] $*"; }

source "$(dirname "$0")/debian-sources.sh"
report_failures

ensure_packages gcc make pkg-config dpkg-dev xz-utils libssl-dev zlib1g-dev curl

mkdir -p "$prefix"
exec 9>"$prefix/.lock"
flock 9

stamp=$prefix/.stamp
base_text="recipe=$recipe"$'\n'"compiler=$(gcc -dumpfullversion)"
base_text+=$'\n'"openssl=$(pkg-config --modversion openssl)"$'\n'"zlib=$(pkg-config --modversion zlib)"
built() { [ -f "$prefix/lib/libcurl.a" ] && [ -f "$stamp" ]; }
reuse_unchecked() {
  say "reusing $prefix ($(sed -n 's/^curl=/curl /p' "$stamp"), not compared with the mirror)"
  exit 0
}

if ! debian_source_index "$prefix/.apt"; then
  built && reuse_unchecked
  exit 1
fi
if ! curl_version=$(source_version curl); then
  built && reuse_unchecked
  exit 1
fi
curl_key=$(source_key curl "$curl_version")
stamp_text=$base_text$'\n'"curl=$curl_key"

if built && [ "$(cat "$stamp")" = "$stamp_text" ]; then
  say "reusing $prefix (curl $curl_key)"
  exit 0
fi

say "building curl $curl_key into $prefix"
start=$SECONDS
rm -rf "$stamp" "$prefix/include" "$prefix/lib" "$prefix/share"
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrix-linux-src.XXXXXX")
trap 'rm -rf "$work"' EXIT
src=$(unpack_source curl "$curl_version" "$work" "$prefix")

# The build flags of Debian's own curl package (every hardening option), without the debug
# information: the library goes into a stripped program.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CFLAGS_MAINT_STRIP=-g
cflags=$(cd "$src" && dpkg-buildflags --get CFLAGS)
cppflags=$(cd "$src" && dpkg-buildflags --get CPPFLAGS)
configure_flags=(
  --prefix="$prefix" --disable-shared --enable-static --disable-dependency-tracking
  --with-openssl --with-zlib
  # Debian's own certificate places: the program reads them through curl_version_info().
  --with-ca-bundle=/etc/ssl/certs/ca-certificates.crt --with-ca-path=/etc/ssl/certs
  --enable-threaded-resolver
  --without-libpsl --without-zstd --without-brotli --without-libidn2 --without-nghttp2
  --without-ngtcp2 --without-nghttp3 --without-quiche --without-msh3 --without-hyper
  --without-libssh2 --without-libssh --without-wolfssh --without-librtmp --without-libgsasl
  --without-gssapi --disable-ldap --disable-ldaps
  --disable-ftp --disable-file --disable-dict --disable-gopher --disable-imap --disable-pop3
  --disable-rtsp --disable-telnet --disable-tftp --disable-mqtt --disable-smb
  --disable-manual
)
(cd "$src" &&
 ./configure "${configure_flags[@]}" CFLAGS="$cflags" CPPFLAGS="$cppflags" \
     >"$work/curl.log" 2>&1 &&
 make -j"$jobs" -C lib >>"$work/curl.log" 2>&1 &&
 make -C lib install >>"$work/curl.log" 2>&1 &&
 make -C include install >>"$work/curl.log" 2>&1 &&
 make install-pkgconfigDATA >>"$work/curl.log" 2>&1) ||
  { tail -n 40 "$work/curl.log"; exit 1; }
# libtool's description of the archive: nothing here links through libtool.
rm -f "$prefix/lib/libcurl.la"
echo "$stamp_text" >"$stamp"
say "done in $((SECONDS - start)) s: $(sed -n 's/^supported_protocols=//p' "$prefix/lib/pkgconfig/libcurl.pc")"
