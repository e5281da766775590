#!/usr/bin/env bash
# Builds the libFuzzer targets (the "fuzz" preset, clang) and runs each for a bounded time, about
# one minute for all of them together. Every target starts from its corpus in fuzz/corpus/<name>,
# which stays read-only: new inputs go to a fresh temporary directory that is removed afterwards.
# Exits non-zero when a target finds a crash, a sanitizer report, a time-out or a memory blow-up,
# and prints the input that does it (kept in the artifact directory).
#
#   bash scripts/fuzz.sh                     # every target, about 6 s each
#   bash scripts/fuzz.sh --seconds 30 db     # only db, for 30 s
#   bash scripts/fuzz.sh --runs 1000000      # a long run: one million inputs per target
#
# Options: --seconds N (time per target), --runs N (inputs per target instead of a time),
# --jobs N (build parallelism, default 2); the remaining arguments name targets (default: all).
# KESTRIX_FUZZ_ARTIFACTS sets where failing inputs are kept (default: a directory under /tmp).
set -euo pipefail

cd "$(dirname "$0")/.."
repo=$(pwd)

seconds=6
runs=""
jobs=2
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    -*) echo "unknown option: $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done

if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

bash scripts/install-deps.sh fuzz
source scripts/compiler-cache.sh
cmake --preset fuzz >/dev/null
# Only the fuzz targets (and the libraries under them): the program itself isn't fuzzed.
build_targets=()
for target in "${targets[@]}"; do build_targets+=("fuzz_$target"); done
cmake --build --preset fuzz -j"$jobs" --target "${build_targets[@]}"

artifacts="${KESTRIX_FUZZ_ARTIFACTS:-${TMPDIR:-/tmp}/kestrix-fuzz-artifacts}"
mkdir -p "$artifacts"
artifacts=$(cd "$artifacts" && pwd)
# The targets write a file per input: in memory (/dev/shm) that is several times faster than on disk.
scratch_base="${TMPDIR:-/tmp}"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch_base=/dev/shm; fi
scratch=$(mktemp -d "$scratch_base/kestrix-fuzz-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

failed=()
for target in "${targets[@]}"; do
  exe="$repo/build-fuzz/fuzz_$target"
  seeds="$repo/fuzz/corpus/$target"
  if [ ! -x "$exe" ] || [ ! -d "$seeds" ]; then
    echo "no fuzz target or corpus named $target" >&2
    exit 2
  fi
  work="$scratch/$target"
  mkdir -p "$work"
  args=(-timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/$target-")
  if [ -n "$runs" ]; then args+=(-runs="$runs"); else args+=(-max_total_time="$seconds"); fi
  if [ -f "$repo/fuzz/$target.dict" ]; then args+=(-dict="$repo/fuzz/$target.dict"); fi

  echo "== fuzz_$target"
  log="$scratch/$target.log"
  # The writable corpus comes first: libFuzzer adds what it finds there only.
  status=0
  # Each target's scratch directory (its files, its HOME) goes under the run's own temporary one.
  mkdir -p "$scratch/tmp"
  TMPDIR="$scratch/tmp" "$exe" "${args[@]}" "$work" "$seeds" >"$log" 2>&1 || status=$?
  grep -E '^(#[0-9]+[[:space:]]+DONE|stat::|Done [0-9]+ runs)' "$log" || true
  if [ $status -ne 0 ]; then
    failed+=("$target")
    echo "fuzz_$target FAILED (status $status):"
    if ! grep -E 'ERROR|SUMMARY|what\(\)|Test unit written to' "$log" | head -20; then
      tail -5 "$log"
    fi
    for input in $(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log"); do
      echo "failing input: $input (reproduce: $exe $input)"
      head -c 512 "$input" | od -An -c | head -8
    done
    cp "$log" "$artifacts/$target.log"
    echo "full output: $artifacts/$target.log"
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzing found failures in: ${failed[*]}"
  exit 1
fi
echo "fuzzing: no failures in ${#targets[@]} targets"
