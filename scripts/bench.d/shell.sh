#!/usr/bin/env bash
# Start-up of the desktop shell under Xvfb: time from launch to the main window's first painted
# frame, and memory once idle (harlum alone and with its WebKit helper processes). Figures only.
set -u
cd "$(dirname "$0")/../.."
runs=${HARLUM_BENCH_RUNS:-5}
tmp=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$tmp"' EXIT
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.05; done
export DISPLAY=:$(head -n1 "$tmp/display")
for i in $(seq 1 "$runs"); do
  home=$tmp/home$i; mkdir -p "$home/run"; chmod 700 "$home/run"
  start=$(date +%s%N)
  HOME=$home XDG_RUNTIME_DIR=$home/run XDG_CONFIG_HOME=$home/.config HARLUM_LOG=info,shell=debug \
    ./build/harlum 2>"$tmp/log$i" &
  pid=$!
  paint=""
  for _ in $(seq 3000); do
    if grep -q 'first paint' "$tmp/log$i"; then paint=$(( ($(date +%s%N) - start) / 1000000 )); break; fi
    kill -0 $pid 2>/dev/null || break
    sleep 0.005
  done
  sleep 5
  own=$(awk '/VmRSS/ {print $2}' /proc/$pid/status 2>/dev/null || echo 0)
  total=$own
  for c in $(pgrep -P $pid); do total=$((total + $(awk '/VmRSS/ {print $2}' /proc/$c/status 2>/dev/null || echo 0))); done
  echo "run $i: first paint ${paint:-none} ms; idle memory harlum $((own / 1024)) MB, with WebKit processes $((total / 1024)) MB"
  kill -TERM $pid; wait $pid 2>/dev/null
done
