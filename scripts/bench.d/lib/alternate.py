"""Runs our command and the peer's in turn, RUNS rounds after one untimed warm-up of each, and
prints the median of each side: "OURS PEER". A stretch where the machine is busy then slows
both sides alike instead of only the one that happened to run in it. Each round swaps which side
goes first, so neither always runs on a cache the other has just warmed.

  alternate.py time RUNS OURS PEER    wall seconds of each bash command
  alternate.py figure RUNS OURS PEER  the number each bash command prints (its last line)
  --cold before the mode: no warm-up, for work of many seconds that no cache shortens

A bench written in Python imports alternate() from here instead.
"""
import statistics
import subprocess
import sys
import time


def alternate(runs, ours, peer, warm_up=True):
    """Medians (ours, peer) of callables that each return one figure; one warm-up call each."""
    if warm_up:
        ours()
        peer()
    sides = ([], [])
    for i in range(runs):
        for side in ((0, 1) if i % 2 == 0 else (1, 0)):
            sides[side].append((ours, peer)[side]())
    return statistics.median(sides[0]), statistics.median(sides[1])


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
    args = sys.argv[1:]
    cold = args[0] == "--cold"
    mode, runs, ours, peer = args[1:] if cold else args
    try:
        a, b = alternate(int(runs), lambda: once(mode, ours), lambda: once(mode, peer), warm_up=not cold)
    except (RuntimeError, ValueError) as e:
        print(f"alternate: {e}", file=sys.stderr)
        sys.exit(1)
    print(f"{a:.6g} {b:.6g}")


if __name__ == "__main__":
    main()
