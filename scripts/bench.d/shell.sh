#!/usr/bin/env bash
# Start-up of the desktop shell under Xvfb: time from launch to the main window being mapped and
# to its first painted frame, and memory once idle (harlum alone and with its WebKit helper
# processes). Figures only. The first run is cold for the page cache at most; the figures that
# count are the warm ones after it. The last run also saves a screenshot of the screen about every
# 100 ms from launch into build/bench-startup/ (look at them: no empty window between mapped and
# painted); taking them slows that run, so its times are not comparable.
# Memory is the proportional set size: shared libraries (WebKit maps over 100 MB of them into
# every process) are counted once across the processes instead of once per process.
# Without a session bus GTK and the status item try to start one; run it under dbus-run-session.
# Run 2 also times a second launch while the first instance runs (start to exit).
# Each round also starts a bare WebKitGTK window (webkit_peer.c), timed the same way, before
# harlum in even rounds and after it in odd ones: the start-up aims are ratios to it, since
# start-up times differ several-fold between machines.
# Once idle, every run presses the rewrite shortcut (Ctrl+Alt+Shift+E, the default) and times it to the
# palette window's painted page: from the key press (which includes the fixed 180 ms that the
# copy keystroke is given before the clipboard is read, and xdotool's own start), and from the
# program's request to show the window, as the program logs it.
set -u
cd "$(dirname "$0")/../.."
. scripts/bench.d/lib/aim.sh
runs=${HARLUM_BENCH_RUNS:-5}
warm_mapped=() warm_paint=() warm_memory=() warm_palette=() warm_palette_key=() second=""
peer_mapped=() peer_paint=()
tmp=$(mktemp -d)
gcc -O2 -o "$tmp/webkit_peer" scripts/bench.d/webkit_peer.c $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0) ||
  echo "the WebKitGTK peer did not build: no ratios"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$tmp"' EXIT
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.05; done
export DISPLAY=:$(head -n1 "$tmp/display")
# The bare WebKitGTK window of round $1, timed as harlum is. Rounds take turns at which of the
# two starts first, so neither always starts on a cache the other has just warmed.
peer_run() {
  local i=$1 start now peer p_mapped p_paint
  [ -x "$tmp/webkit_peer" ] || return 0
  : >"$tmp/peer$i"
  start=$(date +%s%N)
  HOME=$home XDG_RUNTIME_DIR=$home/run XDG_CONFIG_HOME=$home/.config "$tmp/webkit_peer" 2>"$tmp/peer$i" &
  peer=$!
  p_mapped="" p_paint=""
  for _ in $(seq 3000); do
    now=$(( ($(date +%s%N) - start) / 1000000 ))
    [ -z "$p_mapped" ] && grep -q 'peer window mapped' "$tmp/peer$i" && p_mapped=$now
    if grep -q 'peer page loaded' "$tmp/peer$i"; then p_paint=$now; break; fi
    kill -0 $peer 2>/dev/null || break
    sleep 0.005
  done
  kill -TERM $peer; wait $peer 2>/dev/null
  echo "run $i: bare WebKitGTK peer: window mapped ${p_mapped:-never} ms, page loaded ${p_paint:-never} ms"
  if [ "$i" -gt 1 ] && [ "$i" -lt "$runs" ] || [ "$runs" -le 2 ]; then
    [ -n "$p_mapped" ] && peer_mapped+=("$p_mapped")
    [ -n "$p_paint" ] && peer_paint+=("$p_paint")
  fi
}
for i in $(seq 1 "$runs"); do
  home=$tmp/home$i; mkdir -p "$home/run"; chmod 700 "$home/run"
  [ $((i % 2)) = 0 ] && peer_run "$i"
  : >"$tmp/log$i"
  start=$(date +%s%N)
  HOME=$home XDG_RUNTIME_DIR=$home/run XDG_CONFIG_HOME=$home/.config HARLUM_LOG=info,shell=debug \
    ./build/harlum 2>"$tmp/log$i" &
  pid=$!
  if [ "$i" = "$runs" ] && command -v import >/dev/null; then
    shots=build/bench-startup; rm -rf "$shots"; mkdir -p "$shots"
    # one after another, named by the time since launch, until a second after the first paint
    ( end=""
      for _ in $(seq 100); do
        t=$(( ($(date +%s%N) - start) / 1000000 ))
        import -window root -resize 50% "$shots/$(printf %05d $t)ms.png" 2>/dev/null
        [ -z "$end" ] && grep -q 'first paint' "$tmp/log$i" && end=$((t + 1000))
        [ -n "$end" ] && [ "$t" -gt "$end" ] && break
        sleep 0.1
      done ) &
    shooter=$!
  fi
  paint="" mapped=""
  for _ in $(seq 3000); do
    now=$(( ($(date +%s%N) - start) / 1000000 ))
    [ -z "$mapped" ] && grep -q 'main window mapped' "$tmp/log$i" && mapped=$now
    if grep -q 'first paint' "$tmp/log$i"; then paint=$now; break; fi
    kill -0 $pid 2>/dev/null || break
    sleep 0.005
  done
  sleep 5
  pss() { awk '/^Pss:/ {print $2}' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
  own=$(pss $pid)
  total=$own
  for c in $(pgrep -P $pid); do total=$((total + $(pss "$c"))); done
  if [ -n "${shooter:-}" ]; then
    wait "$shooter"; shooter=""
  fi
  key_paint="" palette=""
  pressed=$(date +%s%N)
  # --delay 0: by default xdotool waits between the chord's presses and releases as no hand does
  xdotool key --delay 0 ctrl+alt+shift+e 2>/dev/null
  for _ in $(seq 2000); do
    if grep -q 'window palette painted' "$tmp/log$i"; then key_paint=$(( ($(date +%s%N) - pressed) / 1000000 )); break; fi
    sleep 0.005
  done
  palette=$(grep -m1 -o 'window palette painted [0-9]* ms' "$tmp/log$i" | grep -o '[0-9]\+')
  echo "run $i: window mapped ${mapped:-never} ms, first paint ${paint:-none} ms; idle memory harlum $((own / 1024)) MB, with WebKit processes $((total / 1024)) MB; rewrite palette painted ${palette:-never} ms after the show request, ${key_paint:-never} ms after the key press"
  if [ "$i" -gt 1 ] && [ "$i" -lt "$runs" ] || [ "$runs" -le 2 ]; then
    [ -n "$mapped" ] && warm_mapped+=("$mapped")
    [ -n "$paint" ] && warm_paint+=("$paint")
    warm_memory+=($((total / 1024)))
    [ -n "$palette" ] && warm_palette+=("$palette")
    [ -n "$key_paint" ] && warm_palette_key+=("$key_paint")
  fi
  if [ "$i" = 2 ]; then
    s2=$(date +%s%N)
    HOME=$home XDG_RUNTIME_DIR=$home/run XDG_CONFIG_HOME=$home/.config HARLUM_LOG=warn \
      timeout 30 ./build/harlum >/dev/null 2>&1 && second=$(( ($(date +%s%N) - s2) / 1000000 ))
    echo "run $i: second launch, start to exit: ${second:-did not exit within 30 s} ms"
  fi
  kill -TERM $pid; wait $pid 2>/dev/null
  [ $((i % 2)) = 1 ] && peer_run "$i"
done
median() { [ $# -gt 0 ] && printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
aim "second harlum launch, start to exit, first instance running" "$second" "<=" 150 " ms"
ratio() { [ -n "$1" ] && [ -n "$2" ] && python3 -c "print(round($1 / max($2, 1), 2))"; }
h_mapped=$(median "${warm_mapped[@]}") h_paint=$(median "${warm_paint[@]}")
b_mapped=$(median "${peer_mapped[@]}") b_paint=$(median "${peer_paint[@]}")
echo "warm start (medians of the warm runs): harlum mapped ${h_mapped:-?} ms, first paint ${h_paint:-?} ms; bare WebKitGTK peer mapped ${b_mapped:-?} ms, page loaded ${b_paint:-?} ms"
aim "warm start: window mapped / bare WebKitGTK window mapped" "$(ratio "$h_mapped" "$b_mapped")" "<=" 1.1
aim "warm start: first paint / bare WebKitGTK page loaded" "$(ratio "$h_paint" "$b_paint")" "<=" 1.3
aim "idle memory, harlum with its WebKit processes (proportional)" "$(median "${warm_memory[@]}")" "<=" 250 " MB"
echo "rewrite palette: show request to painted window, first time (median of the warm runs): $(median "${warm_palette[@]}") ms"
aim "rewrite palette: key press to painted window, first time, with the copy keystroke's fixed 180 ms (median of the warm runs)" "$(median "${warm_palette_key[@]}")" "<=" 300 " ms"
