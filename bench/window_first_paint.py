#!/usr/bin/env python3
"""Time from process start to the first contentful paint of the window, and idle memory.

Run inside Xvfb:  xvfb-run -a python3 bench/window_first_paint.py build/test/tests/shell/larkspire_automated
The program is started by WebKitWebDriver; the paint time is the page's own first-contentful-paint
entry (epoch milliseconds) minus the process's start time from /proc.
"""
import json, os, socket, subprocess, sys, time, urllib.request

program = os.path.abspath(sys.argv[1])
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]

def call(port, method, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=60) as answer:
        return json.load(answer)["value"]

def start_time_epoch(pid):
    ticks = os.sysconf("SC_CLK_TCK")
    with open(f"/proc/{pid}/stat") as f:
        start_ticks = int(f.read().rsplit(")", 1)[1].split()[19])
    with open("/proc/stat") as f:
        boot = next(int(line.split()[1]) for line in f if line.startswith("btime"))
    return (boot + start_ticks / ticks) * 1000.0

def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS"))

def children(pid):
    out = subprocess.run(["ps", "-o", "pid=", "--ppid", str(pid)], capture_output=True, text=True).stdout
    return [int(p) for p in out.split()]

results = []
for _ in range(runs):
    port = free_port()
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(200):
            try:
                call(port, "GET", "/status"); break
            except Exception:
                time.sleep(0.05)
        session = call(port, "POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": program, "args": []}}}})["sessionId"]
        app = next(p for p in children(driver.pid) if os.path.basename(os.readlink(f"/proc/{p}/exe")) == os.path.basename(program))
        paint = None
        for _ in range(100):
            paint = call(port, "POST", f"/session/{session}/execute/sync", {"script":
                "const e = performance.getEntriesByName('first-contentful-paint')[0];"
                "return e ? performance.timeOrigin + e.startTime : null;", "args": []})
            if paint: break
            time.sleep(0.05)
        first_paint_ms = paint - start_time_epoch(app)
        time.sleep(2)  # idle
        web = [p for p in children(app)]
        memory = {"program_kib": rss_kib(app), "web_processes_kib": sum(rss_kib(p) for p in web)}
        results.append((first_paint_ms, memory))
        call(port, "DELETE", f"/session/{session}")
    finally:
        driver.terminate(); driver.wait()

paints = sorted(r[0] for r in results)
print(f"first paint after process start: median {paints[len(paints)//2]:.0f} ms (runs: {', '.join(f'{p:.0f}' for p in paints)})")
print(f"idle memory (last run): program {results[-1][1]['program_kib']} KiB RSS, web processes {results[-1][1]['web_processes_kib']} KiB RSS")
