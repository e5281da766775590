#!/usr/bin/env python3
"""Whole-run benchmark: the real program against the stand-in services, beside a bare replay.

For each account count (2 and 20 by default) it starts kestrix-sim in a fresh directory, gives
it that many accounts, runs the whole program once (a day's first run) and reads the stand-in's
journal. Then a minimal client replays the same requests over kept-alive HTTPS connections (one
per host, Python's standard library), so that the program's own cost can be told from what any
client of these services would spend. Printed per run: wall time, CPU time (user + system), peak
RSS, requests, TCP connections per request, and the ratios of the program to the replay.

It is a benchmark, never a test: it prints figures and fails only when a run itself fails.

    bench/run_bench.py [--build DIR] [--program EXE] [--accounts 2,20] [--repeat 3]
"""
import argparse
import http.client
import json
import os
import re
import resource
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def wait_for(path, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if os.path.exists(path):
            try:
                with open(path, encoding="utf-8") as f:
                    return json.load(f)
            except (ValueError, OSError):
                pass
        time.sleep(0.05)
    raise RuntimeError(f"{path} did not appear")


def control(info, method, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(info["control_url"] + path, data=data, method=method,
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=30) as reply:
        text = reply.read()
    return json.loads(text) if text else None


def account_block(template, index):
    """The prepared config's second account, renamed to account `index` (1-based)."""
    qq = f"1{index:08d}"
    block = re.sub(r'name = "[^"]*"', f'name = "账号{index}"', template, count=1)
    block = re.sub(r'enable = \w+', 'enable = true', block, count=1)
    block = re.sub(r'uin = "[^"]*"', f'uin = "o0{qq}"', block)
    block = re.sub(r'skey = "[^"]*"', f'skey = "@Bench{index:04d}"', block)
    return block


def prepare(directory, info, accounts):
    """A scenario with `accounts` accounts and a config.toml that carries them."""
    scenario = {"accounts": [{"qq": f"1{i:08d}", "name": f"账号{i}", "skey": f"@Bench{i:04d}",
                              "balance": 500, "allin": 1000}
                             for i in range(1, accounts + 1)]}
    control(info, "POST", "/__sim/scenario", scenario)
    path = os.path.join(directory, "config.toml")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    blocks = re.split(r'(?m)^(?=\[\[account_configs\]\]$)', text)
    head, account_blocks = blocks[0], blocks[1:]
    # The sections after the last account ([common.retry], [common.xinyue]) stay at the end.
    last = account_blocks[-1]
    tail_at = re.search(r'(?m)^\[common\.', last)
    tail = last[tail_at.start():] if tail_at else ""
    template = account_blocks[1] if len(account_blocks) > 1 else account_blocks[0]
    template = re.split(r'(?m)^\[common\.', template)[0]
    template = re.sub(r'(?ms)^\[account_configs\.dnf_helper_info\].*?(?=^\[)', '', template)
    targets = ", ".join(f'"1{i:08d}"' for i in range(1, min(accounts, 2) + 1))
    head = re.sub(r'(?m)^sailiyam_visit_target_qqs = .*$', f'sailiyam_visit_target_qqs = [{targets}]', head)
    members = ", ".join(f'"1{i:08d}"' for i in range(1, min(accounts, 3) + 1))
    head = re.sub(r'(?m)^members = .*$', f'members = [{members}]', head)
    with open(path, "w", encoding="utf-8") as f:
        f.write(head + "".join(account_block(template, i) for i in range(1, accounts + 1)) + tail)


def quiet_desktop(scratch):
    """An environment in which the program opens nothing on the desktop: no display, and
    commands that do nothing in place of xdg-open and the clipboard tools, so that the figures
    are the program's own and not those of a browser it started."""
    bin_dir = os.path.join(scratch, "quiet-desktop")
    os.makedirs(bin_dir, exist_ok=True)
    for name in ("xdg-open", "xclip", "wl-copy"):
        path = os.path.join(bin_dir, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\ncat >/dev/null 2>&1 || true\nexit 0\n")
        os.chmod(path, 0o755)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["PATH"] = bin_dir + os.pathsep + env.get("PATH", "")
    return env


def high_water_kib(pid):
    """The process's peak resident set so far (VmHWM), or 0 once it is gone."""
    try:
        with open(f"/proc/{pid}/status", encoding="ascii") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def run_measured(argv, cwd, stdout, env=None):
    """Runs a command and gives (wall seconds, CPU seconds, peak RSS in KiB, exit status).

    The peak is the process's own high-water mark, read while it runs: the rusage of a child
    also counts the memory of this script at the moment it started the child."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=stdout,
                            stderr=subprocess.STDOUT, env=env)
    peak = 0
    while True:
        peak = max(peak, high_water_kib(proc.pid))
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid == proc.pid:
            break
        time.sleep(0.002)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_utime + usage.ru_stime, peak, proc.returncode


REPLAY = r'''
import http.client, json, socket, ssl, sys
journal, ca, port = json.load(open(sys.argv[1])), sys.argv[2], int(sys.argv[3])
context = ssl.create_default_context(cafile=ca)
connections = {}
opened = 0
def connect(host):
    global opened
    name = host.split(":")[0]
    conn = http.client.HTTPSConnection(name, port, context=context, timeout=30)
    raw = socket.create_connection(("127.0.0.1", port))
    raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)  # as curl does
    conn.sock = context.wrap_socket(raw, server_hostname=name)
    opened += 1
    return conn
for entry in journal:
    host = entry["host"]
    headers = {k: v for k, v in entry.get("headers", {}).items()
               if k.lower() not in ("host", "content-length", "connection", "accept-encoding")}
    body = entry.get("body") or None
    for attempt in range(2):
        conn = connections.get(host) or connect(host)
        connections[host] = conn
        try:
            conn.request(entry["method"], entry["target"], body=body.encode() if body else None,
                         headers=headers)
            conn.getresponse().read()
            break
        except (http.client.HTTPException, OSError):
            conn.close()
            connections.pop(host, None)
print(json.dumps({"requests": len(journal), "connections": opened}))
'''


def one_round(build, program_exe, accounts, scratch):
    directory = tempfile.mkdtemp(prefix=f"kestrix-bench-{accounts}-", dir=scratch)
    sim = subprocess.Popen([os.path.join(build, "kestrix-sim"), "--dir", directory, "--quick"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           start_new_session=True)
    try:
        info = wait_for(os.path.join(directory, "sim.json"))
        prepare(directory, info, accounts)
        control(info, "DELETE", "/__sim/journal")
        with open(os.path.join(directory, "run.out"), "wb") as out:
            wall, cpu, rss, status = run_measured([program_exe], directory, out,
                                                     quiet_desktop(scratch))
        if status != 0:
            raise RuntimeError(f"kestrix ended with {status}; see {directory}/run.out")
        journal = control(info, "GET", "/__sim/journal")
        entries = journal if isinstance(journal, list) else journal.get("requests", journal)
        peers = {e.get("connection") for e in entries if e.get("connection")}
        program = {"wall": wall, "cpu": cpu, "rss": rss, "requests": len(entries),
                   "connections": len(peers) if peers else None}

        journal_file = os.path.join(directory, "journal.json")
        with open(journal_file, "w", encoding="utf-8") as f:
            json.dump(entries, f)
        replay_script = os.path.join(directory, "replay.py")
        with open(replay_script, "w", encoding="utf-8") as f:
            f.write(REPLAY)
        with open(os.path.join(directory, "replay.out"), "wb") as out:
            r_wall, r_cpu, r_rss, r_status = run_measured(
                [sys.executable, replay_script, journal_file, info["ca_file"], str(info["port"])],
                directory, out)
        with open(os.path.join(directory, "replay.out"), encoding="utf-8") as f:
            replay_counts = json.loads(f.read().strip().splitlines()[-1])
        if r_status != 0:
            raise RuntimeError(f"the replay ended with {r_status}; see {directory}/replay.out")
        replay = {"wall": r_wall, "cpu": r_cpu, "rss": r_rss, "requests": replay_counts["requests"],
                  "connections": replay_counts["connections"]}
        return program, replay
    finally:
        os.killpg(sim.pid, signal.SIGTERM)
        sim.wait(timeout=10)
        shutil.rmtree(directory, ignore_errors=True)


def best_of(rounds, key):
    """The median round by the program's CPU time: steady figures on a shared machine."""
    rounds = sorted(rounds, key=lambda r: r[key]["cpu"])
    return rounds[len(rounds) // 2]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--program", help="the kestrix binary (default: the build's)")
    parser.add_argument("--accounts", default="2,20")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    # Each round runs in a scratch folder of its own: a path given relative to where the bench
    # was started would not be found from there.
    args.build = os.path.abspath(args.build)
    program_exe = os.path.abspath(args.program or os.path.join(args.build, "kestrix"))
    scratch = tempfile.mkdtemp(prefix="kestrix-bench-")
    print(f"{'run':<18}{'wall s':>8}{'CPU s':>8}{'peak MiB':>10}{'requests':>10}{'conn/req':>10}")
    try:
        for accounts in [int(a) for a in args.accounts.split(",")]:
            rounds = [dict(zip(("program", "replay"), one_round(args.build, program_exe, accounts, scratch)))
                      for _ in range(args.repeat)]
            chosen = best_of(rounds, "program")
            rows = []
            for name in ("program", "replay"):
                m = chosen[name]
                per = (f"{m['connections'] / m['requests']:.3f}"
                       if m["connections"] and m["requests"] else "n/a")
                label = f"{accounts} accounts, {'kestrix' if name == 'program' else 'replay'}"
                print(f"{label:<18}{m['wall']:>8.3f}{m['cpu']:>8.3f}{m['rss'] / 1024:>10.1f}"
                      f"{m['requests']:>10}{per:>10}")
                rows.append(m)
            p, r = rows
            print(f"{'  ratio':<18}{p['wall'] / r['wall']:>8.2f}{p['cpu'] / r['cpu']:>8.2f}"
                  f"{p['rss'] / r['rss']:>10.2f}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
