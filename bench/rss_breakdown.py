#!/usr/bin/env python3
"""What the peak resident memory of a whole run is made of: the program's own and the libraries'.

Runs the program once against the stand-in with the accounts of bench/run_bench.py, reads
/proc/PID/smaps every few milliseconds and keeps the reading with the most resident memory. Then it
prints that reading by kind: the heap, other anonymous memory (thread stacks, the C library's
arenas), the program's binary, and each shared library, its pages written in this process
(relocations, globals) apart from the pages it shares with the page cache. The libraries that only
libcurl brings in (what a libcurl built with HTTP, TLS and zlib alone would leave out) are
summed at the end.

It is a benchmark, never a test: it prints figures and fails only when the run itself fails.

    bench/rss_breakdown.py [--build DIR] [--program EXE] [--accounts 20]
"""
import argparse
import collections
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_bench  # noqa: E402  (the stand-in's set-up is shared with the whole-run benchmark)

MAPPING = re.compile(r'^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s*(.*)$')
FIELDS = ("Rss", "Private_Dirty")


def read_smaps(pid):
    """{mapping name: Counter of the FIELDS in KiB} of the process, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/smaps", encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        return None
    mappings = collections.defaultdict(collections.Counter)
    name = None
    for line in text.splitlines():
        head = MAPPING.match(line)
        if head:
            name = head.group(1) or "[anonymous]"
            continue
        key, _, value = line.partition(":")
        if key in FIELDS and name is not None:
            mappings[name][key] += int(value.split()[0])
    return mappings


def peak_smaps(argv, cwd, env):
    """Runs the command and gives the smaps reading with the most resident memory, and the status."""
    proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, env=env)
    peak, peak_rss = {}, 0
    while proc.poll() is None:
        mappings = read_smaps(proc.pid)
        if mappings:
            rss = sum(m["Rss"] for m in mappings.values())
            if rss >= peak_rss:
                peak, peak_rss = mappings, rss
        time.sleep(0.002)
    return peak, proc.returncode


def needed(path):
    """The DT_NEEDED names of an ELF file."""
    out = subprocess.run(["readelf", "-d", path], capture_output=True, text=True, check=True).stdout
    return re.findall(r'\(NEEDED\).*\[(.*)\]', out)


def only_through_libcurl(program):
    """The real file names of the libraries that the program loads only because libcurl needs them."""
    out = subprocess.run(["ldd", program], capture_output=True, text=True, check=True).stdout
    paths = dict(re.findall(r'^\s*(\S+) => (\S+)', out, re.M))
    graph = {soname: needed(path) for soname, path in paths.items()}
    graph[None] = needed(program)

    def reachable(skip):
        seen, todo = set(), [None]
        while todo:
            for soname in graph.get(todo.pop(), []):
                if soname not in seen and soname not in skip:
                    seen.add(soname)
                    todo.append(soname)
        return seen

    curl = [s for s in graph if s and s.startswith("libcurl")]
    only = reachable(set()) - reachable(set(curl)) - set(curl)
    return {os.path.realpath(paths[s]) for s in only if s in paths}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(run_bench.ROOT, "build"))
    parser.add_argument("--program", help="the kestrix binary (default: the build's)")
    parser.add_argument("--accounts", type=int, default=20)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    program = os.path.abspath(args.program or os.path.join(build, "kestrix"))
    scratch = tempfile.mkdtemp(prefix="kestrix-rss-")
    directory = os.path.join(scratch, "run")
    os.makedirs(directory)
    sim = subprocess.Popen([os.path.join(build, "kestrix-sim"), "--dir", directory, "--quick"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        info = run_bench.wait_for(os.path.join(directory, "sim.json"))
        run_bench.prepare(directory, info, args.accounts)
        mappings, status = peak_smaps([program], directory, run_bench.quiet_desktop(scratch))
        if status != 0:
            raise RuntimeError(f"kestrix ended with {status}")
    finally:
        os.killpg(sim.pid, signal.SIGTERM)
        sim.wait(timeout=10)
        shutil.rmtree(scratch, ignore_errors=True)

    curl_only = only_through_libcurl(program)
    program_real = os.path.realpath(program)
    kib = lambda n: f"{n / 1024:8.2f}"  # noqa: E731
    rows = collections.OrderedDict((k, 0) for k in (
        "heap", "other anonymous (thread stacks, arenas)", "main stack", "the program's binary",
        "libraries: pages written in this process", "libraries: pages shared with the page cache"))
    libraries = collections.Counter()
    for name, m in mappings.items():
        if name == "[heap]":
            rows["heap"] += m["Rss"]
        elif name == "[stack]":
            rows["main stack"] += m["Rss"]
        elif name.startswith("[") or not name.startswith("/"):
            rows["other anonymous (thread stacks, arenas)"] += m["Rss"]
        elif os.path.realpath(name) == program_real:
            rows["the program's binary"] += m["Rss"]
        else:
            rows["libraries: pages written in this process"] += m["Private_Dirty"]
            rows["libraries: pages shared with the page cache"] += m["Rss"] - m["Private_Dirty"]
            libraries[os.path.realpath(name)] += m["Rss"]
    total = sum(rows.values())
    print(f"peak resident memory of a {args.accounts}-account run, MiB")
    for label, value in rows.items():
        print(f"  {label:<46}{kib(value)}")
    print(f"  {'total':<46}{kib(total)}")
    print("largest libraries, MiB")
    for path, value in libraries.most_common(12):
        print(f"  {os.path.basename(path):<46}{kib(value)}")
    in_curl_only = sum(v for p, v in libraries.items() if p in curl_only)
    print("of those libraries, MiB")
    print(f"  {f'the {len(curl_only)} that only libcurl brings in':<46}{kib(in_curl_only)}")


if __name__ == "__main__":
    main()
