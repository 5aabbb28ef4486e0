#!/usr/bin/env bash
# The local HTTP interface under load and as a chat relay.
# 1. GET /v1/models with the token under keep-alive load (wrk -t4 -c32 -d5s) against a minimal
#    cpp-httplib server answering the same bytes, run in turn (median of 5 each); GET / (no token,
#    no catalogue read) for the server's own overhead. Requests per second of each and the ratios.
# 2. Chat tokens per second streamed through the interface (llama-server started by Harlum) against
#    the same request sent straight to llama-server, both with curl (run in turn, median of 5 each,
#    one server thread).
set -u
cd "$(dirname "$0")/../.."
. scripts/bench.d/lib/aim.sh
. scripts/bench.d/lib/alternate.sh
command -v wrk >/dev/null || { echo "local-api: wrk is not installed (scripts/setup.sh)"; exit 0; }
cache=${HARLUM_SETUP_CACHE:-/var/cache/harlum-setup}
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
export HOME="$work" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state" XDG_CONFIG_HOME="$work/config" \
  XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/run" LLAMA_ARG_THREADS=1 HARLUM_LOG=warn
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

server="$cache/llama/bin/llama-server"
model="$cache/llama/tiny-random.gguf"
have_llama=0
if [ -x "$server" ] && [ -f "$model" ]; then
  have_llama=1
  packs="$XDG_DATA_HOME/Harlum/packs"
  mkdir -p "$packs/engine.llama" "$packs/model.lfm25-1.2b"
  ln -s "$server" "$packs/engine.llama/llama-server"
  ln -s "$model" "$packs/model.lfm25-1.2b/tiny.gguf"
  date -u +%FT%TZ | tee "$packs/engine.llama/.installed" > "$packs/model.lfm25-1.2b/.installed"
fi

build/harlum-call --wait 600 api_apply '{"enabled":true,"port":0,"regenerate":false}' >"$work/status" 2>/dev/null &
pids+=($!)
until grep -q '"ok"' "$work/status" 2>/dev/null; do sleep 0.1; done
port=$(grep -o '"running":[0-9]*' "$work/status" | cut -d: -f2)
token=$(grep -o '"token":"[^"]*"' "$work/status" | cut -d'"' -f4)
auth="Authorization: Bearer $token"
curl -s -H "$auth" "http://127.0.0.1:$port/v1/models" >"$work/models.json"

g++ -O2 -std=c++17 -o "$work/hello" scripts/bench.d/local_api_hello.cpp $(pkg-config --cflags --libs cpp-httplib) -pthread
hello_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$work/hello" "$hello_port" "$work/models.json" &
pids+=($!)
until curl -sf "http://127.0.0.1:$hello_port/v1/models" >/dev/null; do sleep 0.1; done
cmp -s "$work/models.json" <(curl -s "http://127.0.0.1:$hello_port/v1/models") || echo "local-api: the peer's bytes differ"

rps() { wrk -t4 -c32 -d5s "$@" | awk '/Requests\/sec/ {print $2}'; }
api_models_rps() { rps -H "$auth" "http://127.0.0.1:$port/v1/models"; }
peer_models_rps() { rps -H "$auth" "http://127.0.0.1:$hello_port/v1/models"; }
export -f rps api_models_rps peer_models_rps
export auth port hello_port
read -r api_models hello_models < <(alternate_figure 5 api_models_rps peer_models_rps)
api_root=$(rps "http://127.0.0.1:$port/")
ratio() { python3 -c "import sys; a, b = float(sys.argv[1] or 0), float(sys.argv[2] or 0); print(f'{a / b:.2f}' if b else 'n/a')" "$1" "$2"; }
echo "GET /v1/models, local API: $api_models requests/s (median of 5, run in turn with the peer)"
echo "GET /v1/models, cpp-httplib peer (same bytes): $hello_models requests/s"
echo "ratio: $(ratio "$api_models" "$hello_models")"
aim "GET /v1/models requests/s, local API / cpp-httplib peer" "$(ratio "$api_models" "$hello_models" | grep -v n/a)" ">=" 0.9
echo "GET / (no token, no catalogue), local API: $api_root requests/s; ratio to the peer: $(ratio "$api_root" "$hello_models")"

[ "$have_llama" = 1 ] || { echo "local-api: llama-server not built (scripts/setup.sh): no chat figures"; aim "chat streamed through the API / straight llama-server" "" ">=" 0.9; exit 0; }

# Tokens per second of a streamed answer: lines holding "content":" over the time from the
# command's start to the last such line. Runs under 200 tokens give no figure.
rate() {
  /usr/bin/python3 -c '
import os, subprocess, sys, time
command = sys.argv[1:]
start = time.monotonic()
proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
last, n, pending = None, 0, b""
while True:
    chunk = os.read(proc.stdout.fileno(), 65536)
    if not chunk:
        break
    now = time.monotonic()
    pending += chunk
    *lines, pending = pending.split(b"\n")
    for line in lines:
        if b"\"content\":\"" in line:
            last, n = now, n + 1
proc.wait()
print(f"{n / (last - start):.0f}" if n >= 200 and last > start else "")
' "$@"
}
export -f rate

messages='[{"role":"user","content":"Tell me a long story."}]'
body="{\"model\":\"model.lfm25-1.2b\",\"messages\":$messages,\"stream\":true,\"temperature\":0.4,\"max_tokens\":2048,\"chat_template_kwargs\":{\"enable_thinking\":false}}"
direct_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$server" -m "$model" --host 127.0.0.1 --port "$direct_port" -c 4096 -ngl 99 --no-warmup >/dev/null 2>&1 &
pids+=($!)
until curl -sf "http://127.0.0.1:$direct_port/health" >/dev/null; do sleep 0.2; done
api_rate() { rate curl -sN -H "$auth" -H 'Content-Type: application/json' -d "$body" "http://127.0.0.1:$port/v1/chat/completions"; }
direct_rate() { rate curl -sN -H 'Content-Type: application/json' -d "$body" "http://127.0.0.1:$direct_port/v1/chat/completions"; }
export -f api_rate direct_rate
export auth body port direct_port
# The first request through the interface starts Harlum's llama-server: it is the untimed warm-up.
read -r api_rates direct_rates < <(alternate_figure 5 api_rate direct_rate)
echo "chat through the local API: $api_rates tokens/s (median of 5, run in turn)"
echo "straight to llama-server: $direct_rates tokens/s"
echo "ratio: $(ratio "$api_rates" "$direct_rates")"
aim "chat streamed through the API / straight llama-server (tokens/s)" "$(ratio "$api_rates" "$direct_rates" | grep -v n/a)" ">=" 0.9
