#!/usr/bin/env bash
# The Windows program, run under Wine against the Linux stand-in services. Builds
# build-windows/ (scripts/build-windows.sh), then, in throw-away directories with a throw-away
# Wine prefix, checks:
#   - a full default run: status 0, every request the stand-in received accepted, and the same
#     console lines as the Linux program gives for the same configuration;
#   - accounts named in Chinese: their device-id files written once and found again on the next
#     run, the device ids unchanged, both runs in the run history (--history --csv); the skey
#     cache of a browser login (DPAPI) likewise;
#   - an OpenSSL configuration file planted for the program (OPENSSL_CONF) is not read;
#   - a configuration failure: its exact message and status 255 (-1);
#   - an unattended run with an account that needs a person: it ends by itself with status 2,
#     no message box answer given;
#   - --schedule and --unschedule: the task Wine's Task Scheduler holds for the folder, read back
#     through the same interface by kestrix_windows_tests.exe (Wine keeps the task's name,
#     description and settings, not its action and trigger: those are checked where it keeps them);
#   - the Windows unit tests (kestrix_windows_tests.exe).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/build-windows.sh

# The stand-in and the Linux program (for the comparison of console lines) come from build/.
# Always brought up to date: a stale Linux program would differ from the Windows one in its lines.
[ -f build/CMakeCache.txt ] || cmake --preset release >/dev/null
cmake --build build --target kestrix-sim kestrix -j2

wine=/usr/lib/wine/wine64
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kestrix-wine.XXXXXX")
export WINEPREFIX=$tmp/wineprefix WINEDEBUG=-all
# Every message box is answered, so that nothing waits for a person.
export KESTRIX_MESSAGE_BOX_ANSWER=cancel

source scripts/sim-checks.sh
trap end_checks EXIT
run_windows() { run_in "$1" "$wine" "$root/build-windows/kestrix.exe"; }

# The stand-in's device ids of an account (by QQ number), one a line.
device_ids_of() {
  curl -sf "$control/__sim/state" | python3 -c '
import json, sys
for a in json.load(sys.stdin)["accounts"]:
    if a["qq"] == sys.argv[1]: print("\n".join(a["device_ids"]))' "$1"
}

echo "== Windows program under Wine =="

# The Linux program first, on a stand-in of its own, for the console lines to compare with.
start_sim "$tmp/linux"
run_in "$tmp/linux" "$root/build/kestrix"
linux_status=$status

echo "-- full default run"
start_sim "$tmp/run"
run_windows "$tmp/run"
cp "$tmp/run.out" "$tmp/run-first.out"
check "status 0 (was $status)" test "$status" -eq 0
check "the run reached its end" grep -q "全部账号操作已经成功完成" "$tmp/run-first.out"
check "every request accepted by the stand-in" journal_all_accepted
if [ "$linux_status" -eq 0 ] && diff <(normalised "$tmp/linux.out") <(normalised "$tmp/run-first.out") >"$tmp/lines.diff"; then
  pass "the same console lines as the Linux program"
else
  fail "console lines differ from the Linux program's (status $linux_status):"
  head -n 40 "$tmp/lines.diff"
fi

echo "-- accounts named in Chinese, across two runs"
declare -A first_ids
for name in 账号一 账号二; do
  file="$tmp/run/.cached/.sDeviceID.$name.txt"
  check "device-id file of $name written under its Chinese name" test -f "$file"
  first_ids[$name]=$(cat "$file" 2>/dev/null || true)
done
run_windows "$tmp/run"
check "second run status 0 (was $status)" test "$status" -eq 0
check "second run knows the day's first run is done" grep -q "今日已运行过，不再尝试上报使用统计" "$tmp/run.out"
for name in 账号一 账号二; do
  check "device id of $name unchanged" test "$(cat "$tmp/run/.cached/.sDeviceID.$name.txt")" = "${first_ids[$name]}"
done
for qq in 100000001 100000002; do
  check "the stand-in saw one device id for $qq over both runs" \
    test "$(device_ids_of "$qq" | sort -u | wc -l)" -eq 1
done
# Both runs are in the run history (SQLite, its path and the names in UTF-8): one day, two runs.
run_in "$tmp/run" "$wine" "$root/build-windows/kestrix.exe" --history --csv
check "--history --csv status 0 (was $status)" test "$status" -eq 0
for name in 账号一 账号二; do
  check "the run history holds both runs of $name" grep -qE "^[0-9-]+,$name,2,[0-9]+," "$tmp/run.out"
done

echo "-- an OpenSSL configuration file planted for the program is not read"
# The Windows OpenSSL's configuration folder is a path of the build machine that any user could
# create on a Windows machine; OPENSSL_CONF names a file the same way. This one would leave
# OpenSSL no algorithm at all: read, it fails every signature and every TLS connection.
printf '%s\n' 'openssl_conf = openssl_init' '[openssl_init]' 'alg_section = evp_properties' \
  '[evp_properties]' 'default_properties = fips=yes' >"$tmp/planted-openssl.cnf"
OPENSSL_CONF="Z:${tmp//\//\\}\\planted-openssl.cnf" run_windows "$tmp/run"
check "a run with OPENSSL_CONF planted: status 0 (was $status)" test "$status" -eq 0
check "a run with OPENSSL_CONF planted: every request accepted" journal_all_accepted

echo "-- browser login under a Chinese name: the skey cache written once, then found again"
# The Windows program drives the Linux Chromium: kestrix_unix_bridge.exe stands in for the
# Windows ChromeDriver and runs the Linux one, which finds the browser by itself (a path given
# here would reach it as a Windows path). The browser trusts the stand-in's CA through the NSS
# database of a HOME of its own.
login=$tmp/login
start_sim "$login"
old_skey=@OldSkey01
curl -sf -X POST "$control/__sim/scenario" -d '{"accounts": [{"qq": "100000001", "name": "账号一",
  "uin": "o0100000001", "skey": "'$old_skey'", "skey_valid": false, "password": "pw-Secret-8642"}]}' >/dev/null
mkdir -p "$login/home/.pki/nssdb"
certutil -d "sql:$login/home/.pki/nssdb" -N --empty-password
certutil -d "sql:$login/home/.pki/nssdb" -A -t C,, -n kestrix-sim -i "$login/sim-ca.pem"
cat >>"$login/deployment.toml" <<EOF
chromedriver_path = "$root/build-windows/kestrix_unix_bridge.exe"
chrome_path = ""
browser_extra_args = ["--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync"]
EOF
pages=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["hosts"]["pages"])' "$login/sim.json")
cat >"$login/config.toml" <<EOF
[common]
readme_page = "https://$pages/README.html"
changelog_page = "https://$pages/CHANGELOG.html"
run_in_headless_mode = true
[common.login]
max_retry_count = 2
retry_wait_time = 1
load_page_timeout = 60
load_login_iframe_timeout = 30
login_timeout = 60
login_finished_timeout = 30
[[account_configs]]
name = "账号一"
login_mode = "auto_login"
cannot_band_dnf = true
[account_configs.function_switches]
get_djc = false
get_xinyue = false
get_credit_xinyue_gift = false
get_heizuan_gift = false
get_xinyue_sailiyam = false
get_qq_video = false
get_dnf_female_mage_awaken = false
make_wish = false
[account_configs.account_info]
uin = "o0100000001"
skey = "$old_skey"
account = "100000001"
password = "pw-Secret-8642"
[account_configs.mobile_game_role_info]
game_name = "无"
EOF
login_env=(env HOME="$login/home" XDG_CONFIG_HOME="$login/home/.config"
           KESTRIX_UNIX_BRIDGE_TARGET=/usr/bin/chromedriver)
cache="$login/.cached/.saved_skey.账号一.json"
run_in "$login" "${login_env[@]}" "$wine" "$root/build-windows/kestrix.exe"
check "login run status 0 (was $status)" test "$status" -eq 0
check "the expired skey was noticed" grep -q "账号(账号一)的skey已过期，即将尝试更新skey" "$login.out"
new_skey=$(curl -sf "$control/__sim/state" | python3 -c 'import json,sys; print(json.load(sys.stdin)["accounts"][0]["skey"])')
check "the browser login renewed the skey" test "$new_skey" != "$old_skey"
check "skey cache written under the Chinese name" test -f "$cache"
check "the cached skey is protected with DPAPI bound to the machine" grep -q '"skey": "kxdpapi2:' "$cache"
check "the cached skey is not in the clear" bash -c '! grep -qF -- "$0" "$1"' "$new_skey" "$cache"
cache_text=$(cat "$cache" 2>/dev/null || true)
curl -sf -X DELETE "$control/__sim/journal" >/dev/null
run_in "$login" "${login_env[@]}" "$wine" "$root/build-windows/kestrix.exe"
check "second login run status 0 (was $status)" test "$status" -eq 0
check "the next run found no expired skey" bash -c '! grep -q "skey已过期" "$0"' "$login.out"
# The run notes when it confirmed the credential; the credential itself stays as it was.
check "the next run kept the cached credential (no new login)" python3 -c '
import json, sys
before, after = json.loads(sys.argv[1]), json.load(open(sys.argv[2], encoding="utf-8"))
for doc in (before, after):
    doc.pop("last_verified_at", None)
sys.exit(0 if before == after and "last_verified_at" in json.load(open(sys.argv[2], encoding="utf-8")) else 1)
' "$cache_text" "$cache"
curl -sf "$control/__sim/journal" >"$tmp/login-journal.json"
check "the next run sent the cached skey, accepted, and no login" python3 -c '
import json, sys
journal = json.load(open(sys.argv[1]))
with_skey = [r for r in journal if "skey=" in r["headers"].get("Cookie", "")]
sys.exit(0 if with_skey and all("skey=" + sys.argv[2] in r["headers"]["Cookie"] and not r["rejected"]
                                 for r in with_skey)
         and not any("/ptlogin/" in r["target"] for r in journal) else 1)' "$tmp/login-journal.json" "$new_skey"

echo "-- configuration failure"
mkdir -p "$tmp/bad"
cp -r "$tmp/run/deployment.toml" "$tmp/run/public_key.der" "$tmp/run/reference_data" "$tmp/bad/"
printf '[[account_configs]]\nname = "账号一"\n[[account_configs]]\nname = "账号一"\n' >"$tmp/bad/config.toml"
run_windows "$tmp/bad"
check "status 255 (was $status)" test "$status" -eq 255
check "the duplicate name's message" grep -qF "第2个账号的名称 账号一 与第1个账号的名称重复，请调整为不同的名字" "$tmp/bad.out"
check "the configuration message" grep -qF "配置有误，请根据提示信息修改" "$tmp/bad.out"

echo "-- unattended run with an expired by-hand skey: ends by itself"
start_sim "$tmp/unattended"
curl -sf -X POST "$control/__sim/account/100000001" -d '{"skey_valid": false}' >/dev/null
status=0
(cd "$tmp/unattended" && env -u KESTRIX_MESSAGE_BOX_ANSWER timeout 240 "$wine" "$root/build-windows/kestrix.exe" \
  --unattended </dev/null >"$tmp/unattended.out" 2>&1) || status=$?
check "status 2 without any key or box answer (was $status)" test "$status" -eq 2
check "the account that needs a person is named" \
  grep -qF "账号(账号一)需要人工处理，本次运行中跳过该账号：skey已过期，手动模式的skey只能由人更新" "$tmp/unattended.out"
check "the other account did its work" grep -qF "开始处理第2个账户(账号二)" "$tmp/unattended.out"

echo "-- daily schedule in the Task Scheduler"
sched="$tmp/计划 目录 one"
mkdir -p "$sched"
: >"$sched/config.toml"
# The task as kestrix_windows_tests.exe reads it back for the folder it runs in.
scheduled_task_is() { # scheduled_task_is HH:MM|none
  (cd "$sched" && KESTRIX_EXPECT_SCHEDULE=$1 "$wine" "$root/build-windows/kestrix_windows_tests.exe" \
    --gtest_filter='ScheduleWindows.ProgramRegisteredTaskOfThisFolder' >"$tmp/task-check.out" 2>&1) ||
    { cat "$tmp/task-check.out"; return 1; }
}
mkdir -p "$tmp/elsewhere"
run_in "$tmp/elsewhere" "$wine" "$root/build-windows/kestrix.exe" --schedule 06:30 --dir "$sched"
check "--schedule 06:30 status 0 (was $status)" test "$status" -eq 0
check "it says where to look" grep -qF "taskschd.msc" "$tmp/elsewhere.out"
check "the task runs kestrix.exe with --unattended --dir \"<folder>\" daily at 06:30" scheduled_task_is 06:30
run_in "$sched" "$wine" "$root/build-windows/kestrix.exe" --schedule 06:30
check "registering again: status 0 (was $status)" test "$status" -eq 0
check "registering again replaced the task" grep -qF "替换了该目录原有的任务" "$sched.out"
check "still one task for the folder" scheduled_task_is 06:30
# Wine's interface can't list a folder's tasks; its task folder can be.
kestrix_tasks() { find "$WINEPREFIX/drive_c/windows/system32/tasks" -maxdepth 1 -name 'kestrix-*' | wc -l; }
check "one kestrix task in the Task Scheduler's folder (was $(kestrix_tasks))" test "$(kestrix_tasks)" -eq 1
run_in "$sched" "$wine" "$root/build-windows/kestrix.exe" --schedule 24:00
check "--schedule 24:00 refused with 255 (was $status)" test "$status" -eq 255
run_in "$sched" "$wine" "$root/build-windows/kestrix.exe" --unschedule
check "--unschedule status 0 (was $status)" test "$status" -eq 0
check "--unschedule says what it removed" grep -qF "已取消目录" "$sched.out"
check "no task left for the folder" scheduled_task_is none
check "no kestrix task left in the Task Scheduler's folder" test "$(kestrix_tasks)" -eq 0

echo "-- Windows unit tests"
status=0
"$wine" build-windows/kestrix_windows_tests.exe >"$tmp/unit.out" 2>&1 || status=$?
if [ "$status" -eq 0 ]; then
  pass "$(grep -E '^\[  PASSED  \]' "$tmp/unit.out" | tr -s ' ')"
else
  fail "kestrix_windows_tests.exe (status $status)"
  cat "$tmp/unit.out"
fi

finish_checks Windows
