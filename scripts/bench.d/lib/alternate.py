"""Runs our command and the peer's in turn, RUNS rounds after one untimed warm-up of each, and
prints the median of each side: "OURS PEER". A stretch where the machine is busy then slows
both sides alike instead of only the one that happened to run in it. Each round swaps which side
goes first, so neither always runs on a cache the other has just warmed.

  alternate.py time RUNS OURS PEER    wall seconds of each bash command
  alternate.py figure RUNS OURS PEER  the number each bash command prints (its last line)
"""
import statistics
import subprocess
import sys
import time


def once(mode, command):
    start = time.perf_counter()
    done = subprocess.run(["bash", "-c", command], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        raise RuntimeError(f"exit status {done.returncode}: {command}")
    if mode == "time":
        return elapsed
    lines = [line for line in done.stdout.splitlines() if line.strip()]
    if not lines:
        raise RuntimeError(f"printed no figure: {command}")
    return float(lines[-1])


def main():
    mode, runs, ours, peer = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    sides = {ours: [], peer: []}
    try:
        once(mode, ours)
        once(mode, peer)
        for i in range(runs):
            for command in ((ours, peer) if i % 2 == 0 else (peer, ours)):
                sides[command].append(once(mode, command))
    except (RuntimeError, ValueError) as e:
        print(f"alternate: {e}", file=sys.stderr)
        sys.exit(1)
    print(f"{statistics.median(sides[ours]):.6g} {statistics.median(sides[peer]):.6g}")


main()
