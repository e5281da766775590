# Shared by the scripts that run a built program against the stand-in services and compare what
# it prints (scripts/test-windows.sh, scripts/test-package.sh); sourced, not run. The sourcing
# script sets `root` (the checkout) and `tmp` (its scratch folder), sources this file, calls
# `end_checks` from its EXIT trap, and ends with `finish_checks`.

sim_pids=()
failures=0
# What the EXIT trap does whatever happened: the stand-ins end, then the Wine server of the
# prefix, which ends by itself once its last program has ended; the scratch folder goes unless
# a check failed, when its outputs are kept for reading.
end_checks() {
  local pid
  for pid in "${sim_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  /usr/lib/wine/wineserver -w 2>/dev/null || true
  [ "$failures" -ne 0 ] || rm -rf "$tmp"
}
# The last step: status 1 when a check failed, else a line saying all passed.
finish_checks() { # finish_checks WHAT
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed; outputs kept in $tmp"
    exit 1
  fi
  echo "all $1 checks passed"
}
pass() { echo "  ok: $*"; }
fail() { echo "  FAILED: $*"; failures=$((failures + 1)); }
check() { # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

# Starts kestrix-sim preparing DIR; sets $control to its control address.
start_sim() {
  local dir=$1
  mkdir -p "$dir"
  "$root/build/kestrix-sim" --dir "$dir" --quick >"$dir.sim-output.txt" 2>&1 &
  sim_pids+=($!)
  local _
  for _ in $(seq 1 300); do
    [ -f "$dir/sim.json" ] && break
    sleep 0.1
  done
  [ -f "$dir/sim.json" ] || { echo "kestrix-sim did not start:"; cat "$dir.sim-output.txt"; exit 1; }
  control=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["control_url"])' "$dir/sim.json")
}

# Runs PROGRAM... in DIR without a console; output in DIR.out, status in $status.
run_in() {
  local dir=$1
  shift
  status=0
  (cd "$dir" && timeout 300 "$@" </dev/null >"$dir.out" 2>&1) || status=$?
}

# Console lines with what differs from run to run taken out: colour codes, times, ports, device
# ids and generated skeys, the log file's name, the download pairs in their random order; Wine's
# own notes about a new prefix, and the first-run tips, which only the Windows program shows (a
# log line, then its boxes).
normalised() {
  sed -E -e 's/\x1b\[[0-9;]*m//g' -e 's/\r$//' "$1" |
    awk '/^wine: / { next }
         /show_tip_on_first_run/ { tips = 1; next }
         tips && (/^$/ || /^\+/ || /^\| /) { next }
         { tips = 0; print }' |
  sed -E \
         -e 's/[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2},[0-9]{3}/TIME/g' \
         -e 's/[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}/MINUTE/g' \
         -e 's/\.localhost:[0-9]+/.localhost:PORT/g' \
         -e 's/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/UUID/g' \
         -e 's/kestrix_MainProcess_[0-9_]+\.log/LOGFILE/g' \
         -e 's/netdisk_address_matches=.*/netdisk_address_matches=(drawn at random)/'
}

journal_all_accepted() {
  curl -sf "$control/__sim/journal" | python3 -c '
import json, sys
journal = json.load(sys.stdin)
rejected = [r for r in journal if r["rejected"]]
for r in rejected: print("    rejected:", r["target"], "-", r["rejected"])
sys.exit(0 if journal and not rejected else 1)'
}

