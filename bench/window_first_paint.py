#!/usr/bin/env python3
"""Time from process start to the first contentful paint: the program beside a bare WebKitGTK page.

Run inside Xvfb, with both programs from a bench build (scripts/bench-window.sh does all of it):
    dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" \
        python3 bench/window_first_paint.py PROGRAM BARE_PROGRAM [RUNS]
Each program prints "first-contentful-paint EPOCH_MS" (the page's paint timing entry) on standard
output; the figure is that time minus the wall-clock time just before the process was started.
The two programs take turns, after one unmeasured warm-up run each. Idle memory is the resident
size of the program and of its WebKit processes two seconds after the paint.
"""
import os, selectors, signal, statistics, subprocess, sys, time

programs = {"program": os.path.abspath(sys.argv[1]), "bare": os.path.abspath(sys.argv[2])}
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 10

def descendants(pid):
    out = subprocess.run(["ps", "-o", "pid=", "--ppid", str(pid)], capture_output=True, text=True).stdout
    found = [int(p) for p in out.split()]
    return found + [d for child in found for d in descendants(child)]

def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            return next(int(line.split()[1]) for line in f if line.startswith("VmRSS"))
    except (FileNotFoundError, StopIteration):
        return 0

def first_paint(process, timeout=60):
    selector = selectors.DefaultSelector()
    selector.register(process.stdout, selectors.EVENT_READ)
    deadline = time.time() + timeout
    while time.time() < deadline:
        if not selector.select(deadline - time.time()):
            break
        line = process.stdout.readline()
        if not line:
            break
        if line.startswith("first-contentful-paint "):
            return float(line.split()[1])
    raise RuntimeError("no first-contentful-paint report")

def measure(program):
    started = time.time() * 1000.0
    process = subprocess.Popen([program], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        paint_ms = first_paint(process) - started
        time.sleep(2)  # idle
        helpers = descendants(process.pid)
        memory = (rss_kib(process.pid), sum(rss_kib(p) for p in helpers))
        return paint_ms, memory
    finally:
        helpers = descendants(process.pid)
        process.terminate()
        process.wait()
        for pid in helpers:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        while any(os.path.exists(f"/proc/{pid}") and rss_kib(pid) for pid in helpers):
            time.sleep(0.05)

for name, program in programs.items():
    measure(program)  # warm-up: font and file caches
results = {name: [] for name in programs}
for run in range(runs):
    order = list(programs.items()) if run % 2 == 0 else list(reversed(programs.items()))
    for name, program in order:
        results[name].append(measure(program))

for name in programs:
    paints = sorted(r[0] for r in results[name])
    program_kib, helpers_kib = results[name][-1][1]
    print(f"{name}: first paint median {statistics.median(paints):.0f} ms "
          f"({paints[0]:.0f} - {paints[-1]:.0f} ms over {runs} runs); "
          f"idle memory (last run): process {program_kib} KiB, WebKit processes {helpers_kib} KiB RSS")
ratio = statistics.median(r[0] for r in results["program"]) / statistics.median(r[0] for r in results["bare"])
pairs = statistics.median(p[0] / b[0] for p, b in zip(results["program"], results["bare"]))
fastest = min(r[0] for r in results["program"]) / min(r[0] for r in results["bare"])
print(f"ratio of medians program/bare: {ratio:.3f}; median of paired ratios: {pairs:.3f}; "
      f"ratio of the fastest runs: {fastest:.3f}")
