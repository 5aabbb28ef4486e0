#!/usr/bin/env bash
# Pack download throughput from a loopback server: harlum's installer against curl on the same
# file, run in turn, median of three each. Prints figures only.
set -u
cd "$(dirname "$0")/../.."
root=$(pwd)
work=$(mktemp -d)
trap 'kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/files"
size_mb=${PACK_BENCH_MB:-512}
head -c "$((size_mb * 1024 * 1024))" /dev/urandom > "$work/files/bench.bin"
python3 scripts/fixtures/pack_server.py "$work/files" > "$work/port" 2>/dev/null &
server=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(head -n1 "$work/port")
url="http://127.0.0.1:$port/bench.bin"
cat > "$work/catalogue.json" <<JSON
{"version": 2, "packs": [{"id": "model.bench", "kind": "model", "label": "Bench", "description": "benchmark",
  "size_mb": $size_mb, "url": "$url", "archive": "file"}]}
JSON

python3 - "$root/build/harlum-call" "$url" "$work" "$size_mb" <<'PY'
import json, os, shutil, subprocess, sys, time
sys.path.insert(0, "scripts/bench.d/lib")
from alternate import alternate
call, url, work, size_mb = sys.argv[1:5]
mb = int(size_mb)

def curl():
    out = os.path.join(work, "curl.out")
    t = time.monotonic()
    subprocess.run(["curl", "-s", "-o", out, url], check=True)
    t = time.monotonic() - t
    os.remove(out)
    return t

def harlum():
    home = os.path.join(work, "home")
    shutil.rmtree(home, ignore_errors=True)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/data", XDG_CONFIG_HOME=home + "/config",
               XDG_CACHE_HOME=home + "/cache", HARLUM_TEST_CATALOGUE=os.path.join(work, "catalogue.json"))
    t = time.monotonic()
    p = subprocess.Popen([call, "--wait", "600", "install_pack", '{"id":"model.bench"}'], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    for line in p.stdout:
        phase = json.loads(line).get("payload", {}).get("phase")
        if phase in ("installed", "error"):
            break
    t = time.monotonic() - t
    p.kill()
    p.wait()
    if phase != "installed":
        sys.exit("harlum install failed: " + line)
    return t

h, c = alternate(3, harlum, curl)
print(f"file: {mb} MiB over 127.0.0.1")
print(f"curl:   {c:.3f} s  {mb / c:.0f} MiB/s")
print(f"harlum: {h:.3f} s  {mb / h:.0f} MiB/s (install_pack through harlum-call, start-up included; median of 3, run in turn)")
print(f"ratio harlum/curl throughput: {c / h:.2f}")
PY
