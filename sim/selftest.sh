#!/usr/bin/env bash
# Self-test of kestrix-sim: starts it in a temporary directory, waits for sim.json, then talks
# to it as the DJC app would (curl for HTTPS, python3 for the token, openssl for sDjcSign) and
# checks the answers, the state, the journal and the injected faults; finally stops it.
#
#   sim/selftest.sh [path/to/kestrix-sim]     (default: build-sim/kestrix-sim of the tree)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
sim_exe="${1:-$here/../build-sim/kestrix-sim}"
[ -x "$sim_exe" ] || { echo "no kestrix-sim at $sim_exe (build it first)" >&2; exit 2; }

work="$(mktemp -d)"
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then kill "$sim_pid"; wait "$sim_pid" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$sim_exe" --dir "$work/wd" 2>"$work/sim.log" &
sim_pid=$!
for _ in $(seq 1 100); do
  [ -f "$work/wd/sim.json" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.log" >&2; echo "kestrix-sim ended early" >&2; exit 1; }
  sleep 0.1
done
[ -f "$work/wd/sim.json" ] || { echo "no sim.json after 10 s" >&2; exit 1; }

SIM_DIR="$work/wd" python3 - <<'PY'
import json, os, subprocess, sys, time, urllib.parse

wd = os.environ["SIM_DIR"]
sim = json.load(open(os.path.join(wd, "sim.json")))
ca, hosts, control = sim["ca_file"], sim["hosts"], sim["control_url"]
aes_key = next(l.split('"')[1] for l in open(os.path.join(wd, "deployment.toml")) if l.startswith("djc_aes_key"))
failures = []

def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what)
    if not cond: failures.append(what)

def token(skey):
    t = 5381
    for b in skey.encode():
        t = (t + b + ((t << 5) & 0x7fffffff)) & 0xffffffff
    return str(t & 0x7fffffff)

def djc_sign(qq, device):
    text = f"{qq}+{device}+{int(time.time() * 1000)}+106".encode()
    aes = subprocess.run(["openssl", "enc", "-aes-128-ecb", "-nosalt", "-K", aes_key.encode().hex()],
                         input=text, capture_output=True, check=True).stdout
    rsa = subprocess.run(["openssl", "pkeyutl", "-encrypt", "-pubin", "-keyform", "DER", "-inkey",
                          os.path.join(wd, "public_key.der"), "-pkeyopt", "rsa_padding_mode:pkcs1"],
                         input=aes, capture_output=True, check=True).stdout
    return rsa.hex()

def curl(method, url, headers=(), body=None, max_time=10):
    """(curl exit code, HTTP status, body text)"""
    cmd = ["curl", "-sS", "--compressed", "--cacert", ca, "-m", str(max_time), "-X", method,
           "-o", "-", "-w", "\n%{http_code}"]
    for k, v in headers: cmd += ["-H", f"{k}: {v}"]
    if body is not None: cmd += ["--data-binary", body]
    r = subprocess.run(cmd + [url], capture_output=True)
    out = r.stdout.decode("utf-8", "replace")
    text, _, status = out.rpartition("\n")
    return r.returncode, int(status or 0), text

def ctl(method, path, doc=None):
    cmd = ["curl", "-sS", "-X", method, control + path]
    if doc is not None: cmd += ["-H", "Content-Type: application/json", "--data-binary", json.dumps(doc)]
    return json.loads(subprocess.run(cmd, capture_output=True, check=True).stdout)

state = ctl("GET", "/__sim/state")
acc1, acc2 = state["accounts"][0], state["accounts"][1]
DEV1, DEV2 = "0d7a2b1c-1111-11eb-8000-00155d000001", "0d7a2b1c-2222-11eb-8000-00155d000002"

def app_headers(acc, device, skey=None, post=False):
    ua = ("TencentDaojucheng=v4.1.6.0&appSource=android&appVersion=106&ch=10003&sDeviceID=" + device +
          "&firmwareVersion=9&phoneBrand=Xiaomi&phoneVersion=MIX+2&displayMetrics=1080 * 2030"
          "&cpu=AArch64 Processor rev 1 (aarch64)&net=wifi&sVersionName=v4.1.6.0 Mobile GameHelper_1006/2103050005")
    h = [("User-Agent", ua), ("Charset", "UTF-8"),
         ("Referer", f"https://{hosts['daoju_site_host']}/index.shtml"),
         ("Connection", "Keep-Alive"), ("Accept-Encoding", "gzip"),
         ("Cookie", f"djc_appSource=android; djc_appVersion=106; acctype=; uin={acc['uin']}; skey={skey or acc['skey']};")]
    if post: h.append(("Content-Type", "application/x-www-form-urlencoded"))
    return h

BALANCE = ("/cgi-bin/daoju/djcapp/v5/solo/jfcloud_flow.cgi?&appVersion=106&p_tk={p_tk}&sDeviceID={dev}"
           "&weexVersion=0.9.4&platform=android&deviceModel=MIX%202&&method=balance&page=0&osVersion=Android-28"
           "&ch=10003&sVersionName=v4.1.6.0&appSource=android")
IMSDK = ("/daoju/igw/main/?_service=app.message.imsdk.login&appVersion=106&p_tk={p_tk}&sDeviceID={dev}"
         "&sDjcSign={sign}&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android")
RULES = ("/daoju/igw/main/?_service=app.reward.sign.rule&appVersion=106&p_tk={p_tk}&sDeviceID={dev}&sDjcSign={sign}"
         "&output_format=json&&weexVersion=0.9.4&platform=android&deviceModel=MIX%202&&osVersion=Android-28"
         "&ch=10003&sVersionName=v4.1.6.0&appSource=android")
SIGN = ("/ams/ame/amesvr?ameVersion=0.3&appVersion=106&p_tk={p_tk}&sDeviceID={dev}&sServiceType=dj&iActivityId=11117"
        "&sServiceDepartment=djc&set_info=newterminals&&weexVersion=0.9.4&platform=android&deviceModel=MIX%202"
        "&&appSource=android&ch=10003&osVersion=Android-28&sVersionName=v4.1.6.0")
SIGN_BODY = ("appVersion=106&g_tk={p_tk}&iFlowId={flow}&month={month}&p_tk={p_tk}&sDeviceID={dev}&sDjcSign={sign}"
             "&sign_version=1.0&ch=10003&iActivityId=11117&osVersion=Android-28&sVersionName=v4.1.6.0"
             "&sServiceDepartment=djc&sServiceType=dj&appSource=android")
AMESVR = ("/ams/ame/amesvr?ameVersion=0.3&sSDID={sdid}&sMiloTag=AMS-MILO-166962-{flow}-{uin}-{ms}-Ab3dE9"
          "&sServiceType=xinyue&iActivityId=166962&sServiceDepartment=xinyue&isXhrPost=true")
AMESVR_BODY = ("iActivityId=166962&g_tk={p_tk}&iFlowId={flow}&package_id=&xhrPostKey=xhr_{ms}"
               "&eas_refer=http%3A%2F%2Fnoreferrer%2F%3Freqid%3D{dev}%26version%3D23&lqlevel=1&teamid=&weekDay="
               "&e_code=0&g_code=0&eas_url={eas_url}&xhr=1&sServiceDepartment=xinyue&sServiceType=xinyue"
               "&sArea=&sRoleId=&uin=&userId=&token=&sRoleName=&serverId=&skey=&nickName=&date={date}"
               "&dzid=&page=&iPackageId=")

def values(acc, dev, **extra):
    v = dict(p_tk=token(acc["skey"]), dev=dev, sign=djc_sign(acc["qq"], dev), month=time.strftime("%Y%m"),
             date=time.strftime("%Y%m%d"), ms=int(time.time() * 1000), uin=acc["uin"],
             sdid=dev.replace("-", ""))
    v.update(extra)
    return v

def balance(acc, dev=DEV1, ua_dev=None, **extra):
    _, _, text = curl("GET", f"https://{hosts['djc_app_host']}" + BALANCE.format(**values(acc, dev, **extra)),
                      app_headers(acc, ua_dev or dev))
    return json.loads(text)

def sign_flow(acc, flow, dev=DEV1, **extra):
    v = values(acc, dev, flow=flow, **extra)
    _, _, text = curl("POST", f"https://{hosts['ams_comm_host']}" + SIGN.format(**v), app_headers(acc, dev, post=True),
                      SIGN_BODY.format(**v))
    return json.loads(text)

def last_journal():
    return ctl("GET", "/__sim/journal")[-1]

# --- balance, tokens, query template
r = balance(acc1)
check(r == {"ret": "0", "msg": "ok", "data": {"allin": "1234", "balance": "567"}}, "balance of 账号一: " + json.dumps(r, ensure_ascii=False))
j = last_journal()
check(j["method"] == "GET" and j["target"].startswith("/cgi-bin/daoju/djcapp/v5/solo/jfcloud_flow.cgi?&appVersion=106&p_tk=")
      and j["rejected"] == "" and j["headers"].get("Charset") == "UTF-8", "journal records the balance query as sent")
r = balance(acc1, p_tk="12345")
check(r["ret"] != "0" and "p_tk" in r["msg"] and "token" in last_journal()["rejected"], "a wrong p_tk is refused: " + r["msg"])
_, _, text = curl("GET", f"https://{hosts['djc_app_host']}" + BALANCE.replace("&method=balance&page=0", "&page=0&method=balance")
                  .format(**values(acc1, DEV1)), app_headers(acc1, DEV1))
check(json.loads(text)["ret"] != "0" and "position" in last_journal()["rejected"], "keys out of order are refused: " + last_journal()["rejected"])
r = balance(acc1, dev=DEV2, ua_dev=DEV1)
check(r["ret"] != "0" and "User-Agent" in last_journal()["rejected"], "a query device id unlike the User-Agent's is refused")

# --- gateway login event with sDjcSign
v = values(acc1, DEV1)
_, _, text = curl("GET", f"https://{hosts['djc_app_host']}" + IMSDK.format(**v), app_headers(acc1, DEV1))
check(json.loads(text).get("ret") == 0, "imsdk_login accepted with a good sDjcSign")
v = values(acc1, DEV1, sign=djc_sign(acc2["qq"], DEV1))
_, _, text = curl("GET", f"https://{hosts['djc_app_host']}" + IMSDK.format(**v), app_headers(acc1, DEV1))
check(json.loads(text).get("ret") != 0 and "sDjcSign" in last_journal()["rejected"], "an sDjcSign of another QQ number is refused")

# --- sign-in flows
r = sign_flow(acc1, "96939")
check(r["ret"] == "0" and r["flowRet"]["iRet"] == "0", "sign-in 96939 succeeds")
r = sign_flow(acc1, "96939")
check(r["ret"] != "0" and "已经签到" in r["msg"], "a second sign-in the same day is refused: " + r["msg"])
r = sign_flow(acc1, "324410")
check(r["ret"] == "0", "sign-in beans 324410 given")
r = sign_flow(acc1, "324410")
check(r["ret"] != "0", "sign-in beans given only once a day")
r = sign_flow(acc1, "96938")
check(r["ret"] == "0" and len(r["modRet"]["data"]) == 3, "96938 lists the 3 days signed this month")
v = values(acc1, DEV1)
_, _, text = curl("GET", f"https://{hosts['djc_app_host']}" + RULES.format(**v), app_headers(acc1, DEV1))
rules = json.loads(text)
check(rules["ret"] == 0 and [x["iDays"] for x in rules["data"]][:3] == [3, 7, 14], "sign_reward_rule lists the rules")
r = sign_flow(acc1, rules["data"][0]["iFlowId"])
check(r["ret"] == "0", "the 3-day reward is claimed")
r = sign_flow(acc1, rules["data"][0]["iFlowId"])
check(r["ret"] != "0", "a reward is claimed only once a month")
r = sign_flow(acc1, rules["data"][1]["iFlowId"])
check(r["ret"] != "0", "the 7-day reward needs 7 days")
r = balance(acc1)
check(r["data"] == {"allin": "1249", "balance": "582"}, "beans after sign-in: " + json.dumps(r["data"]))
r = sign_flow(acc1, "96939", month="190001")
check(r["ret"] != "0" and "month" in last_journal()["rejected"], "a sign-in body with another month is refused")

# --- AMS activity flow
def amesvr(acc, flow, eas=None, **extra):
    v = values(acc, DEV1, flow=flow, eas_url=eas or "http%3A%2F%2F" + hosts["xinyue_site_host"].replace(":", "%3A")
               + "%2Fact%2Fa20181101rights%2F", **extra)
    return curl("POST", f"https://{hosts['ams_act_host']}" + AMESVR.format(**v), app_headers(acc, DEV1, post=True),
                AMESVR_BODY.format(**v))
_, _, text = amesvr(acc1, "512411")
r = json.loads(text)
check(r["ret"] == "0" and r["flowRet"]["iRet"] == "0" and r["modRet"]["sOutValue3"] == "6",
      "the club information flow answers the member's level")
_, _, text = amesvr(acc1, "512411", eas="http://" + hosts["xinyue_site_host"] + "/act/a20181101rights/")
check(json.loads(text)["ret"] != "0" and "eas_url" in last_journal()["rejected"], "an eas_url not form-encoded is refused")

# --- XinYue club and Sailiyam
ACTIVITIES = {"166962": ("xinyue", "xinyue", "a20181101rights"), "339263": ("tgclub", "xinyue", "a20201023sailiyam")}
BODY_KEYS = ["iActivityId", "g_tk", "iFlowId", "package_id", "xhrPostKey", "eas_refer", "lqlevel", "teamid", "weekDay",
             "e_code", "g_code", "eas_url", "xhr", "sServiceDepartment", "sServiceType", "sArea", "sRoleId", "uin",
             "userId", "token", "sRoleName", "serverId", "skey", "nickName", "date", "dzid", "page", "iPackageId"]

def club(acc, flow, activity="166962", **fields):
    service, dept, page = ACTIVITIES[activity]
    v = values(acc, DEV1)
    body = dict.fromkeys(BODY_KEYS, "")
    body.update(iActivityId=activity, g_tk=v["p_tk"], iFlowId=flow, xhrPostKey=f"xhr_{v['ms']}",
                eas_refer=f"http%3A%2F%2Fnoreferrer%2F%3Freqid%3D{DEV1}%26version%3D23", e_code="0", g_code="0",
                eas_url="http%3A%2F%2F" + hosts["xinyue_site_host"].replace(":", "%3A") + f"%2Fact%2F{page}%2F",
                xhr="1", sServiceDepartment=dept, sServiceType=service, date=v["date"],
                lqlevel="1" if activity == "166962" else "", page="1" if activity == "339263" else "")
    body.update(fields)
    target = (f"/ams/ame/amesvr?ameVersion=0.3&sSDID={v['sdid']}&sMiloTag=AMS-MILO-{activity}-{flow}-{acc['uin']}-{v['ms']}-Ab3dE9"
              f"&sServiceType={service}&iActivityId={activity}&sServiceDepartment={dept}&isXhrPost=true")
    _, _, text = curl("POST", f"https://{hosts['ams_act_host']}" + target, app_headers(acc, DEV1, post=True),
                      "&".join(f"{k}={body[k]}" for k in BODY_KEYS))
    return json.loads(text)

r = club(acc1, "512411")
check(r["modRet"]["sOutValue1"] == "320" and r["modRet"]["sOutValue5"] == "%E7%8E%A9%E5%AE%B6100000001",
      "club information: score and the form-encoded default name of 账号一's member")
check(club(acc1, "673280")["modRet"]["sOutValue1"] == "1", "账号一 is on the whitelist")
r = club(acc1, "513581", lqlevel="6")
check(r["ret"] == "600", "a G-level gift is refused to a VIP member: " + r["msg"])
r = club(acc1, "673262", lqlevel="1")
check(r["ret"] != "0" and "lqlevel" in last_journal()["rejected"], "a claim of a VIP2 member with lqlevel 1 is refused")
check(club(acc1, "673262", lqlevel="6")["ret"] == "0", "the whitelist weekly gift is given")
check(club(acc1, "673262", lqlevel="6")["ret"] == "600", "the weekly gift is given once a week")
check(club(acc2, "513581", lqlevel="1")["ret"] == "0", "a G3 member gets the G-level weekly gift with lqlevel 1")
check(club(acc1, "512490", lqlevel="6")["ret"] == "0" and club(acc1, "512411")["modRet"]["sOutValue1"] == "324",
      "a task gives its points once a day")
r = club(acc1, "513818")
check(r["modRet"]["jData"]["teamid"] == "" and r["modRet"]["jData"]["result"] == 0, "no team yet")
team = club(acc1, "513512")["modRet"]["jData"]
r = club(acc2, "513803", teamid=team["teamid"])
members = [json.loads(m)["sqq"] for m in r["modRet"]["jData"]["teaminfo"]]
check(members == [acc1["qq"], acc2["qq"]], "账号二 joins the team 账号一 created: " + json.dumps(members))
check(club(acc1, "513919", teamid=team["teamid"])["modRet"]["jData"]["teamid"] == team["teamid"], "a team by its id")
check(club(acc1, "513818", teamid="1")["ret"] != "0" and "teamid" in last_journal()["rejected"], "513818 names no team")
ctl("POST", "/__sim/xinyue/dissolve", {})
check(club(acc1, "513818")["modRet"]["jData"]["teamid"] == "", "the week's dissolution empties the team")
r = club(acc1, "513803", teamid=team["teamid"])
check(r["ret"] == "700" and r["flowRet"]["iRet"] == "700", "joining a dissolved team answers iRet 700")
ctl("POST", "/__sim/xinyue/settings", {"teamid_form": "list"})
ctl("POST", "/__sim/xinyue/team", {"id": "555", "members": [acc1["qq"]]})
check(club(acc1, "513818")["modRet"]["jData"]["teamid"] == [team["teamid"], "555"], "teamid as a list ends with the current team")
ctl("POST", f"/__sim/xinyue/member/{acc2['qq']}", {"sailiyam": {"bound": False}})
check(club(acc2, "714230", activity="339263")["ret"] == "99998", "an unbound Sailiyam role answers 99998")
check(club(acc1, "714307", activity="339263", dzid=acc2["qq"])["ret"] == "0", "a friend's Sailiyam is visited")
check(club(acc1, "714251", activity="339263")["ret"] == "600", "no feeding before the cake")
check(club(acc1, "714230", activity="339263")["ret"] == "0" and club(acc1, "714251", activity="339263")["ret"] == "0",
      "the cake is taken and fed")
check(club(acc1, "714255", activity="339263")["ret"] == "0", "Sailiyam goes out to work")
check("iPackageId" not in club(acc1, "715378", activity="339263")["modRet"]["jData"], "no wage while working")
ctl("POST", "/__sim/xinyue/settings", {"work_seconds": 0})
package = club(acc1, "715378", activity="339263")["modRet"]["jData"].get("iPackageId", "")
check(package != "" and club(acc1, "714229", activity="339263", iPackageId=package)["ret"] == "0", "the wage is taken")
log = club(acc1, "715201", activity="339263")["modRet"]["jData"]["loglist"]["list"]
check([e[2] for e in log] == ["2168439", "2168440"], "the work log holds the start and the day's event")
ctl("POST", "/__sim/fault", {"host": "ams_act_host", "kind": "result_code", "member": "flowRet.iRet", "value": "700"})
r = club(acc2, "513512")
check(r["flowRet"]["iRet"] == "700" and club(acc2, "513818")["modRet"]["jData"]["teamid"] == [],
      "a result_code request leaves the club unchanged")

# --- what the services refuse: unknown activities and flows, a level where 1 is sent
ACTIVITIES["999999"] = ("xinyue", "xinyue", "a20181101rights")
r = club(acc1, "512411", activity="999999")
check(r["ret"] == "-1" and r["flowRet"]["iRet"] == "-1" and "unknown activity" in last_journal()["rejected"],
      "an unknown activity id is refused as an unknown flow: " + r["msg"])
r = club(acc1, "999999", activity="339263")
check(r["ret"] == "-1" and "unknown flow" in last_journal()["rejected"], "a flow the Sailiyam activity lacks is refused")
for flow in ["512411", "512407", "673280", "513919", "513803", "513512"]:
    extra = {"teamid": "1"} if flow in ("513919", "513803") else {}
    r = club(acc1, flow, lqlevel="6", **extra)
    check(r["ret"] != "0" and "lqlevel" in last_journal()["rejected"],
          f"flow {flow} with the member's level 6 instead of 1 is refused")
check(club(acc1, "513818", lqlevel="6")["ret"] == "0" and club(acc1, "513818", lqlevel="1")["ret"] == "0",
      "the team query takes 1 and, as the team-award phase sends it, the page level")
r = club(acc1, "513818", lqlevel="7")
check(r["ret"] != "0" and "lqlevel" in last_journal()["rejected"], "the team query with another level is refused")

# --- r of the lottery gifts: any text a script's random fraction takes
def lottery(acc, r):
    _, _, text = curl("GET", f"https://{hosts['dnf_act_host']}/mtask/lottery/?r={r}&serviceType=dnf&channelId=1&actIdList=44c24e",
                      app_headers(acc, DEV1))
    return last_journal()["rejected"]
for r in ["0.123456789", "5e-05", "1.25e-7", "0"]:
    check(lottery(acc1, r) == "", f"r={r} is accepted")
for r in ["1.5", "1e-0", "5E-05", "abc", "-0.1", "1", "05e-05"]:
    check("r " in lottery(acc1, r), f"r={r} is refused")

# --- a fault aimed at one flow, or at any body member
ctl("POST", "/__sim/fault", {"host": "ams_act_host", "flow": "512407", "kind": "result_code", "value": "77"})
check(club(acc1, "512411")["ret"] == "0" and club(acc1, "512407")["ret"] == "77", "a fault with a flow id hits that flow only")
ctl("POST", "/__sim/fault", {"host": "ams_act_host", "body": {"iActivityId": "339263", "iFlowId": "714618"},
                             "kind": "drop_member", "member": "modRet"})
check("modRet" in club(acc1, "714618", lqlevel="6") and "modRet" not in club(acc1, "714618", activity="339263"),
      "a fault with body members hits the requests that carry all of them")
check(ctl("GET", "/__sim/faults") == [], "both faults are used up")

# --- expired skey
ctl("POST", f"/__sim/account/{acc1['qq']}", {"skey_valid": False})
r = balance(acc1)
check(r["ret"] == "-990301", "an expired skey gets the not-logged-in answer")
ctl("POST", f"/__sim/account/{acc1['qq']}", {"skey_valid": True})

# --- faults
ctl("POST", "/__sim/fault", {"host": "djc_app_host", "path": "jfcloud_flow", "kind": "result_code", "value": "-9905", "count": 2})
check(balance(acc2)["ret"] == "-9905" and balance(acc2)["ret"] == "-9905" and balance(acc2)["ret"] == "0",
      "result_code applies to exactly `count` requests")
ctl("POST", "/__sim/fault", {"host": "ams_comm_host", "path": "amesvr", "kind": "result_code", "value": "0",
                             "member": "flowRet.iRet"})
sign_flow(acc2, "96939")
check(ctl("GET", "/__sim/state")["accounts"][1]["signed_today"] is False, "a result_code request changes no state")
ctl("POST", "/__sim/fault", {"host": "*", "path": "jfcloud", "kind": "drop_member", "member": "data.balance"})
check(balance(acc2)["data"] == {"allin": "40"}, "drop_member removes the member")
ctl("POST", "/__sim/fault", {"host": "djc_app_host", "path": "", "kind": "html"})
code, status, text = curl("GET", f"https://{hosts['djc_app_host']}" + BALANCE.format(**values(acc2, DEV1)), app_headers(acc2, DEV1))
check(status == 200 and text.lstrip().startswith("<!DOCTYPE html>"), "html answers a page")
ctl("POST", "/__sim/fault", {"host": "djc_app_host", "path": "jfcloud", "kind": "http500"})
code, status, text = curl("GET", f"https://{hosts['djc_app_host']}" + BALANCE.format(**values(acc2, DEV1)), app_headers(acc2, DEV1))
check(status == 500 and json.loads(text)["ret"] == "0", "http500 keeps the JSON answer with status 500")
ctl("POST", "/__sim/fault", {"host": "djc_app_host", "path": "jfcloud", "kind": "refuse"})
code, status, text = curl("GET", f"https://{hosts['djc_app_host']}" + BALANCE.format(**values(acc2, DEV1)), app_headers(acc2, DEV1))
check(code not in (0, 28) and last_journal()["fault"] == "refuse", f"refuse is a transport failure that isn't a time-out (curl {code})")
# A kept-alive connection that dies without a byte makes an HTTP client repeat the request
# silently; the refusal must reach the client even then, and be seen once.
ctl("DELETE", "/__sim/journal")
ctl("POST", "/__sim/fault", {"host": "pages", "path": "/CHANGELOG", "kind": "refuse"})
r = subprocess.run(["curl", "-sS", "--cacert", ca, "-o", "/dev/null", "-o", "/dev/null",
                    f"https://{hosts['pages']}/README.html", f"https://{hosts['pages']}/CHANGELOG.html"], capture_output=True)
targets = [e["target"] for e in ctl("GET", "/__sim/journal")]
check(r.returncode not in (0, 28) and targets == ["/README.html", "/CHANGELOG.html"],
      f"refuse on a reused connection is seen once and fails the client (curl {r.returncode}, {targets})")
ctl("POST", "/__sim/fault", {"host": "djc_app_host", "path": "jfcloud", "kind": "timeout", "seconds": 3})
start = time.time()
code, status, text = curl("GET", f"https://{hosts['djc_app_host']}" + BALANCE.format(**values(acc2, DEV1)), app_headers(acc2, DEV1), max_time=1)
check(code == 28, f"timeout makes the client time out (curl {code})")
check(balance(acc2)["ret"] == "0", "the fault is used up after one request")
check(ctl("GET", "/__sim/faults") == [], "no fault left armed")
ctl("POST", "/__sim/fault", {"host": "djc_app_host", "kind": "refuse", "count": 5})
ctl("DELETE", "/__sim/faults")
check(balance(acc2)["ret"] == "0", "DELETE /__sim/faults disarms every fault")

# --- counter store
def deployment_value(key):
    return next(l.split('"')[1] for l in open(os.path.join(wd, "deployment.toml")) if l.startswith(key + " "))
LC = [("X-LC-Id", deployment_value("counter_app_id")), ("X-LC-Key", deployment_value("counter_app_key"))]
LC_JSON = LC + [("Content-Type", "application/json")]
CLASS = hosts["counter_service_host"] + "/1.1/classes/CounterClass"
def where(cond, extra=""):
    return CLASS + "?where=" + urllib.parse.quote(json.dumps(cond), safe="") + extra

_, status, text = curl("POST", CLASS, LC_JSON, json.dumps({"name": "user_count/a.b-1", "time_period": "all", "count": 0}))
obj = json.loads(text)
check(status == 201 and len(obj["objectId"]) == 24 and obj["createdAt"].endswith("Z"), "an object is created: " + text)
curl("POST", CLASS, LC_JSON, json.dumps({"name": "user_count/aXb-2", "time_period": "all", "count": 0}))
for _ in range(2):
    _, status, _ = curl("PUT", CLASS + "/" + obj["objectId"], LC_JSON, json.dumps({"count": {"__op": "Increment", "amount": 1}}))
_, _, text = curl("GET", where({"name": "user_count/a.b-1", "time_period": "all"}), LC)
check(status == 200 and json.loads(text)["results"][0]["count"] == 2, "two increments add two: " + text)
_, _, text = curl("GET", where({"name": {"$regex": "^user_count/a\\.b"}, "time_period": "all"}, "&count=1&limit=0"), LC)
check(json.loads(text) == {"results": [], "count": 1}, "a prefix condition counts the escaped prefix only: " + text)
_, status, text = curl("GET", where({}), [("X-LC-Id", LC[0][1]), ("X-LC-Key", "x" * 24)])
check(status == 401 and json.loads(text)["code"] == 401 and last_journal()["rejected"] != "", "a wrong key is refused with 401")
_, status, text = curl("PUT", CLASS + "/" + "0" * 24, LC_JSON, json.dumps({"count": {"__op": "Increment", "amount": 1}}))
check(status == 404 and json.loads(text)["code"] == 101, "an unknown object is 404 with code 101")

# --- pages
_, _, text = curl("GET", f"https://{hosts['pages']}/CHANGELOG-badversion.html")
check("v4.3.0. 2020.11.18" in text, "the bad-version changelog has a dot before the date")
gbk = subprocess.run(["curl", "-sS", "--cacert", ca, f"https://{hosts['pages']}/README-gbk.html"], capture_output=True).stdout
check("提取码: a1b2" in gbk.decode("gbk"), "the GBK readme decodes as GBK")

# --- scenario
ctl("POST", "/__sim/scenario", {"accounts": [{"qq": "123456", "skey": "@abc", "balance": 7}], "sign_beans": 3})
st = ctl("GET", "/__sim/state")
check([a["qq"] for a in st["accounts"]] == ["123456"] and st["accounts"][0]["uin"] == "o0000123456"
      and st["sign_beans"] == 3, "a scenario replaces the whole state")
check(balance(dict(qq="123456", uin="o0000123456", skey="@abc"))["data"]["balance"] == "7", "the scenario's account is known")
bad = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "-X", "POST", control + "/__sim/scenario",
                      "--data-binary", '{"accounts": [{"qq": "1", "balanec": 3}]}'], capture_output=True).stdout
check(bad == b"400", "a scenario with an unknown key is refused with 400")

# --- state documents: each dump loads again to the same dump, and a bad member is named
ctl("POST", "/__sim/account/123456", {"signed_today": True, "claimed_sign_rewards": ["96941"], "device_ids": ["d"],
    "djc": {"roles": ["lol"], "wishes": [{"sKeyId": "5", "iGoodsId": 24075, "request": {"a": 1}}],
            "done_today": ["gift"], "exchanged": ["753"]}})
ctl("POST", "/__sim/xinyue/member/123456", {"xytype": 5, "items": {"used_refresh": 4}, "weekly_gifts": ["513581"],
    "team_reward_taken": True, "sailiyam": {"work": "done", "wages_this_month": 2, "cake_taken": True,
                                            "visited_today": ["100000001"], "work_log": [["1105", "09:30", "x"]]}})
ctl("POST", "/__sim/xinyue/team", {"members": ["123456", "100000002"], "member_scores": {"123456": 3}, "score": 3})
ctl("POST", "/__sim/activities/account/123456", {"female_mage": {"token": "t", "draw_grants": ["3"]},
    "lottery": {"taken": ["44c24e"]}, "video": {"daily": ["125888"], "once": ["125890"]}})
for get, post in (("/__sim/state", "/__sim/scenario"), ("/__sim/xinyue", "/__sim/xinyue"),
                  ("/__sim/activities", "/__sim/activities")):
    dump = ctl("GET", get)
    loaded = ctl("POST", post, dump)
    check(loaded == {"ok": True} and ctl("GET", get) == dump, f"{get} loads again through {post} to the same dump")
before = [ctl("GET", g) for g in ("/__sim/state", "/__sim/xinyue", "/__sim/activities")]
for path, doc, error in [
        ("/__sim/account/123456", {"balance": "x"}, "balance: expected an integer"),
        ("/__sim/account/123456", {"name": "n", "djc": {"wishes": [{"sKeyId": "1", "bizName": {}}]}},
         "djc.wishes.bizName: expected a text"),
        ("/__sim/account/123456", {"qq": "0123457"}, "qq: the QQ number of an account can't change"),
        ("/__sim/scenario", {"sign_rules": [{"iFlowId": "1", "nope": 1}]}, "sign_rules.nope: unknown key"),
        ("/__sim/scenario", {"djc": {"wish_goods": []}}, "djc.wish_goods: expected an object"),
        ("/__sim/xinyue/member/123456", {"items": {"used_refresh": True}}, "items.used_refresh: expected an integer"),
        ("/__sim/xinyue/member/123456", {"sailiyam": {"work": "idle", "cake_fed": 1}},
         "sailiyam.cake_fed: expected true or false"),
        ("/__sim/xinyue/member/123456", {"xytype": 0}, "xytype: levels begin at 1"),
        ("/__sim/xinyue/settings", {"team_goal": 5, "nope": 1}, "settings.nope: unknown key"),
        ("/__sim/xinyue/team", {"members": ["123456"], "member_scores": {"123456": "a"}},
         "member_scores.123456: expected an integer"),
        ("/__sim/activities/account/123456", {"video": {"once": "x"}}, "video.once: expected an array"),
        ("/__sim/activities/account/123456", {"nope": {}}, "account.nope: unknown key")]:
    got = ctl("POST", path, doc)
    check(got == {"ok": False, "error": error}, f"{path} {json.dumps(doc)} is refused naming the member: {got}")
check([ctl("GET", g) for g in ("/__sim/state", "/__sim/xinyue", "/__sim/activities")] == before,
      "a refused document changes nothing")
ctl("DELETE", "/__sim/journal")
check(ctl("GET", "/__sim/journal") == [], "the journal can be cleared")

print(f"\n{len(failures)} failure(s)")
sys.exit(1 if failures else 0)
PY

curl -sS -X POST -d "{}" "$(python3 -c "import json,sys;print(json.load(open(sys.argv[1]))['control_url'])" "$work/wd/sim.json")/__sim/shutdown" >/dev/null
for _ in $(seq 1 100); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$sim_pid" 2>/dev/null; then echo "FAIL kestrix-sim still runs 10 s after /__sim/shutdown" >&2; exit 1; fi
wait "$sim_pid" && echo "ok   kestrix-sim stopped cleanly" || { echo "FAIL kestrix-sim exit status $?" >&2; exit 1; }
sim_pid=""
