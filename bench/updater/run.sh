#!/usr/bin/env bash
# Speed of the updater's and model manager's downloads, each beside the same
# work done the plainest way, as a ratio (floor time / our time; 1.0 = as
# fast as the floor):
#   1. the installer checksum of a 1 GB file   vs  openssl dgst -sha256
#   2. download_update of a 500 MB installer   vs  curl -o   (loopback server)
#   3. model_manager download of a 500 MB model vs curl -o  (the same server)
# Medians of RUNS runs (default 5). Needs a build with the benches and tests:
#   ninja -C build bench_updater model_manager_testbuild
#   bench/updater/run.sh [build-dir]
set -euo pipefail
build=$(realpath "${1:-build}")
for f in "$build/bench/bench_updater" "$build/tests/model_manager_testbuild"; do
  [ -x "$f" ] || { echo "missing $f" >&2; exit 1; }
done
# On disk, not in a memory file system: the downloads are written as users' are.
work=$(mktemp -d -p "$build")
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT

mkdir -p "$work/serve"
head -c 1G /dev/urandom > "$work/installer-1g.bin"
head -c 500M /dev/urandom > "$work/serve/installer.AppImage"
cp "$work/serve/installer.AppImage" "$work/serve/model.bin"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server --bind 127.0.0.1 --directory "$work/serve" "$port" >/dev/null 2>&1 &
server=$!
until curl -s -o /dev/null "http://127.0.0.1:$port/"; do sleep 0.1; done

RUNS=${RUNS:-5} BUILD=$build WORK=$work PORT=$port python3 - <<'PY'
import hashlib, json, os, shutil, statistics, subprocess, time

build, work, port, runs = os.environ["BUILD"], os.environ["WORK"], os.environ["PORT"], int(os.environ["RUNS"])
bench = f"{build}/bench/bench_updater"
manager = f"{build}/tests/model_manager_testbuild"
base = f"http://127.0.0.1:{port}"

def digest(path, kind):
    h = hashlib.new(kind)
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            h.update(chunk)
    return h.hexdigest()

def timed(argv, env=None, before=None):
    times = []
    for _ in range(runs):
        if before:
            before()
        start = time.perf_counter()
        subprocess.run(argv, env=env, check=True, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.median(times)

def report(name, floor_name, ours, floor, size):
    print(f"{name:40} {ours:7.3f} s  {size / ours / 1e9:5.2f} GB/s   "
          f"{floor_name:22} {floor:7.3f} s  {size / floor / 1e9:5.2f} GB/s   ratio {floor / ours:4.2f}")

big = f"{work}/installer-1g.bin"
subprocess.run(["cat", big], stdout=subprocess.DEVNULL, check=True)  # warm the page cache for both
report("installer checksum, 1 GB", "openssl dgst -sha256",
       timed([bench, "hash", big]), timed(["openssl", "dgst", "-sha256", big]), os.path.getsize(big))
os.remove(big)

served = f"{work}/serve/installer.AppImage"
size = os.path.getsize(served)
sha256 = digest(served, "sha256")
out = f"{work}/curl-out.bin"
appdata = f"{work}/appdata"
def clear_downloads():
    shutil.rmtree(appdata, ignore_errors=True)
    if os.path.exists(out):
        os.remove(out)
curl = ["curl", "-s", "-o", out, f"{base}/installer.AppImage"]
env = dict(os.environ, APP_DATA_DIR=appdata)
ours = timed([bench, "download", f"{base}/installer.AppImage", sha256], env=env, before=clear_downloads)
floor = timed(curl, before=clear_downloads)
report("download_update, 500 MB", "curl -o", ours, floor, size)

model = f"{work}/serve/model.bin"
catalogue = f"{work}/catalogue.json"
with open(catalogue, "w") as f:
    json.dump({"base": {"file_name": "model.bin", "size_bytes": size, "sha1": digest(model, "sha1")}}, f)
models = f"{work}/models"
def clear_models():
    shutil.rmtree(models, ignore_errors=True)
    if os.path.exists(out):
        os.remove(out)
env = dict(os.environ, MODELS_DIR=models, QUORVANE_MODEL_SOURCE=base, QUORVANE_MODEL_CATALOGUE=catalogue)
ours = timed([manager, "download", "base", "--progress-file", f"{work}/progress.json"], env=env, before=clear_models)
floor = timed(["curl", "-s", "-o", out, f"{base}/model.bin"], before=clear_models)
report("model_manager download, 500 MB", "curl -o", ours, floor, size)
clear_models()
PY
