# The loop behind bench/startup/run.sh.
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

runs = int(sys.argv[1])
app = os.path.abspath("build/quorvane")
floor = os.path.abspath("build/bench/startup_floor_window")
home = tempfile.mkdtemp(prefix="qv-startup-")

env = dict(os.environ)
for key in ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
    env.pop(key, None)
env.update(HOME=home, APP_DATA_DIR=os.path.join(home, "appdata"), QV_BENCH_FIRST_PAINT="1")
if os.environ.get("QV_BENCH_NO_COMPOSITING") == "1":
    env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
else:
    env.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)


def first_screen_bytes():
    """The bytes the first screen loads: the page, its script and its style sheet."""
    dist = "web/dist"
    page = open(os.path.join(dist, "index.html"), encoding="utf-8").read()
    total = len(page.encode())
    for name in re.findall(r'(?:src|href)="/(assets/[^"]+\.(?:js|css))"', page):
        total += os.path.getsize(os.path.join(dist, name))
    return total


def floor_page():
    head = '<!doctype html>\n<html lang="en"><head><meta charset="UTF-8"><title>Library</title></head>\n'
    body = "<body><h1>Library</h1><p>No transcriptions yet.</p>\n<!-- "
    tail = " -->\n</body></html>\n"
    size = first_screen_bytes()
    filler = "x" * max(0, size - len(head) - len(body) - len(tail))
    path = os.path.join(home, "floor.html")
    with open(path, "w", encoding="utf-8") as out:
        out.write(head + body + filler + tail)
    return path, size


def children(pid, prefix):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = open(f"/proc/{entry}/stat").read()
            comm = open(f"/proc/{entry}/comm").read().strip()
        except OSError:
            continue
        if int(stat[stat.rindex(")") + 2 :].split()[1]) == pid and comm.startswith(prefix):
            found.append(int(entry))
    return found


def memory_mb(pid):
    fields = {}
    for line in open(f"/proc/{pid}/status"):
        key, _, value = line.partition(":")
        if key in ("VmRSS", "RssAnon"):
            fields[key] = int(value.split()[0]) / 1024
    return fields.get("VmRSS", 0.0), fields.get("RssAnon", 0.0)


def run(argv):
    started = time.monotonic_ns()
    child = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        painted = None
        for line in child.stderr:
            if line.startswith("first-paint-us "):
                painted = int(line.split()[1])
                break
        if painted is None:
            raise SystemExit(f"{argv[0]} ended before its first paint")
        figures = {"first paint": (painted * 1000 - started) / 1e6}
        time.sleep(1.0)
        webs = children(child.pid, "WebKitWebProces")
        host_rss, host_anon = memory_mb(child.pid)
        web_rss = sum(memory_mb(pid)[0] for pid in webs)
        figures.update({"host RSS": host_rss, "host anon": host_anon, "web process RSS": web_rss, "host + web RSS": host_rss + web_rss})
        return figures
    finally:
        # The whole group: the web and network processes go with the window.
        os.killpg(child.pid, signal.SIGTERM)
        child.wait()
        child.stderr.close()


page, size = floor_page()
programs = {"app": [app], "floor": [floor, page]}
# QV_BENCH_BASELINE=PATH adds another build of the app (kept in build/ so it finds its
# resources) to the same loop, e.g. one made before a change.
baseline = os.environ.get("QV_BENCH_BASELINE")
if baseline:
    programs["baseline"] = [os.path.abspath(baseline)]
try:
    for argv in programs.values():
        run(argv)  # warm-up: the web-view data folders, the page cache
    results = {name: [] for name in programs}
    for _ in range(runs):
        for name, argv in programs.items():
            results[name].append(run(argv))
finally:
    shutil.rmtree(home, ignore_errors=True)


def median(name, key):
    return statistics.median(r[key] for r in results[name])


print(f"static floor page: {size / 1e6:.2f} MB (the first screen's page, script and style sheet)")
print(f"{'':28}{'app':>10}{'floor':>10}{'ratio':>8}   medians of {runs}")
for key, unit in (("first paint", "ms"), ("host RSS", "MB"), ("host anon", "MB"), ("web process RSS", "MB"), ("host + web RSS", "MB")):
    a, f = median("app", key), median("floor", key)
    label = "exec -> first paint" if key == "first paint" else key
    line = f"{label + ' (' + unit + ')':28}{a:10.1f}{f:10.1f}{a / f:8.2f}"
    if baseline:
        b = median("baseline", key)
        line += f"   baseline {b:.1f} ({b / f:.2f})"
    print(line)
spread = [r["first paint"] for r in results["app"]]
print(f"app first paint min {min(spread):.1f} max {max(spread):.1f} ms; floor min "
      f"{min(r['first paint'] for r in results['floor']):.1f} max {max(r['first paint'] for r in results['floor']):.1f} ms")
