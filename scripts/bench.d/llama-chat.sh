#!/usr/bin/env bash
# Streaming speed of a chat through Harlum (harlum-call chat: llama-server started by Harlum,
# tokens relayed as "chat-token" events) against the same request sent straight to llama-server
# with curl. Uses the real llama-server and the tiny random-weight model of the setup cache, one
# server thread for both, run in turn. Prints tokens per second of each (median of 5) and their ratio.
set -u
cd "$(dirname "$0")/../.."
. scripts/bench.d/lib/alternate.sh
cache=${HARLUM_SETUP_CACHE:-/var/cache/harlum-setup}
server="$cache/llama/bin/llama-server"
model="$cache/llama/tiny-random.gguf"
if [ ! -x "$server" ] || [ ! -f "$model" ]; then echo "llama-chat: llama-server not built (scripts/setup.sh)"; exit 0; fi

work=$(mktemp -d)
trap 'kill "${direct_pid:-}" 2>/dev/null; rm -rf "$work"' EXIT
export HOME="$work" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state" XDG_CONFIG_HOME="$work/config" \
  XDG_CACHE_HOME="$work/cache" LLAMA_ARG_THREADS=1
packs="$XDG_DATA_HOME/Harlum/packs"
mkdir -p "$packs/engine.llama" "$packs/model.lfm25-1.2b"
ln -s "$server" "$packs/engine.llama/llama-server"
ln -s "$model" "$packs/model.lfm25-1.2b/tiny.gguf"
date -u +%FT%TZ | tee "$packs/engine.llama/.installed" > "$packs/model.lfm25-1.2b/.installed"

# Runs a command and prints its tokens per second: the output lines holding the pattern (first
# argument) over the time from the start (the first line holding the second argument, else the
# command's start) to the last such line. A random model may stop early: runs under 200 tokens
# give no figure.
rate() {
  /usr/bin/python3 -c '
import os, subprocess, sys, time
pattern, start_pattern, command = sys.argv[1].encode(), sys.argv[2].encode(), sys.argv[3:]
start = None if start_pattern else time.monotonic()
proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
last, n, pending = None, 0, b""
while True:
    chunk = os.read(proc.stdout.fileno(), 65536)  # unbuffered: each line is timed as it arrives
    if not chunk:
        break
    now = time.monotonic()
    pending += chunk
    *lines, pending = pending.split(b"\n")
    for line in lines:
        if start is None and start_pattern in line:
            start = now
        elif pattern in line and start is not None:
            last, n = now, n + 1
proc.wait()
print(f"{n / (last - start):.0f}" if n >= 200 and last > start else "")
' "$@"
}

export -f rate

messages='[{"role":"user","content":"Tell me a long story."}]'
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$server" -m "$model" --host 127.0.0.1 --port "$port" -c 4096 -ngl 99 --no-warmup >/dev/null 2>&1 &
direct_pid=$!
until curl -sf "http://127.0.0.1:$port/health" >/dev/null; do sleep 0.2; done
body="{\"model\":\"model.lfm25-1.2b\",\"messages\":$messages,\"stream\":true,\"temperature\":0.4000000059604645,\"max_tokens\":2048,\"chat_template_kwargs\":{\"enable_thinking\":false}}"
harlum_rate() {
  rate '"chat-token"' '"engine-state"' build/harlum-call chat "{\"requestId\":\"b$RANDOM\",\"model\":\"model.lfm25-1.2b\",\"messages\":$messages}"
}
direct_rate() { rate '"content":"' '' curl -sN "http://127.0.0.1:$port/v1/chat/completions" -H 'Content-Type: application/json' -d "$body"; }
export -f harlum_rate direct_rate
export messages port body
read -r harlum_rates direct_rates < <(alternate_figure 5 harlum_rate direct_rate)

echo "chat through Harlum: $harlum_rates tokens/s (median of 5, run in turn)"
echo "straight to llama-server (curl): $direct_rates tokens/s"
echo "ratio: $(ratio_of "$harlum_rates" "$direct_rates")"
