# Sourced by the scripts that build a library from Debian's own source package
# (scripts/build-windows-deps.sh, scripts/build-linux-curl.sh): what they share to find, fetch and
# unpack a source package. The caller defines say() and runs under `set -Eeuo pipefail`.
#
# The source packages come through a private apt directory whose deb-src entry is made from the
# machine's own Debian source list, so no host is written anywhere and the system's apt state is
# not touched. Of each package the newest version the mirror serves is taken.

# A failure names the command and the line it stopped at, and an ending by a signal says so: a
# log that stops without a reason cannot be acted on.
report_failures() {
  trap 'say "failed (status $?) at line $LINENO: $BASH_COMMAND" >&2' ERR
  local signal
  for signal in HUP INT TERM; do
    trap "say 'ended by SIG$signal' >&2; exit 1" "$signal"
  done
}

# Installs those of the named Debian packages that are missing.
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
    return 1
  fi
}

# debian_source_index APTDIR: sets apt_opts to use the private apt directory APTDIR and refreshes
# its source index. When the mirror can't be reached the index of the last run is used; returns 1
# when there is none.
debian_source_index() {
  local aptdir=$1
  mkdir -p "$aptdir/sources.list.d" "$aptdir/lists/partial" "$aptdir/cache/archives/partial" ||
    return 1
  rm -f "$aptdir"/sources.list.d/*
  : >"$aptdir/sources.list"
  write_source_list "$aptdir/sources.list.d" || return 1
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
      return 1
    fi
  fi
}

# The newest version of a source package whose files the mirror actually serves: a mirror's
# index can name a security update before its pool holds the files. Returns 1 when there is none.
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
  return 1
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

# The project's own changes to a library's source: scripts/patches/NAME-*.patch, in name order.
own_patches() {
  local dir
  dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/patches
  compgen -G "$dir/$1-*.patch" | sort || true
}

# source_key NAME VERSION: what a prefix's stamp records of a library's source: the Debian version,
# and the name and digest of each of the project's patches to it, so that a changed patch builds
# the library again.
source_key() {
  local key=$2 patch
  while read -r patch; do
    [ -n "$patch" ] || continue
    key+=" +$(basename "$patch" .patch)@$(sha256sum "$patch" | cut -c1-12)"
  done < <(own_patches "$1")
  echo "$key"
}

# unpack_source NAME VERSION DIR [FOLDER...]: downloads the source package into DIR, unpacks it
# (Debian's patches applied, then the project's own, see own_patches) into DIR/NAME and prints
# that path. A patch of the project's that no longer applies (a new Debian version changed the
# lines it changes) stops the build: the patch needs to be made again for that source. On a failure the log of the
# download and unpacking is shown, with the free space of DIR and the FOLDERs the build writes
# to: a full disk leaves an empty log.
unpack_source() {
  local name=$1 version=$2 dir=$3
  shift 3
  (cd "$dir" && apt-get "${apt_opts[@]}" -q source --download-only "$name=$version" &&
   dpkg-source -x "${name}_${version}.dsc" "$name") >"$dir/$name-unpack.log" 2>&1 ||
    { say "fetching or unpacking the source of $name failed:" >&2
      tail -n 40 "$dir/$name-unpack.log" >&2
      df -h "$dir" "$@" >&2 || true
      return 1; }
  local patch
  while read -r patch; do
    [ -n "$patch" ] || continue
    patch -d "$dir/$name" -p1 --forward --batch --quiet <"$patch" >"$dir/$name-patch.log" 2>&1 ||
      { say "$(basename "$patch") does not apply to $name $version:" >&2
        cat "$dir/$name-patch.log" >&2
        return 1; }
  done < <(own_patches "$name")
  echo "$dir/$name"
}
