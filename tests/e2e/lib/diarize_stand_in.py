#!/usr/bin/python3
# Stand-in for the speech engine pack's speaker diarization program, which cannot be had here.
# It takes the same command line (models and clustering options, then a 16-bit mono WAV) and
# prints the same turn lines, "<start> -- <end> speaker_<nn>". Turns are the stretches of sound
# between pauses of half a second; a turn's speaker is told apart by its rough frequency (as
# sox's "stat" reckons it), which separates flite's "slt" voice (below 500 Hz) from its "kal" voice.
import array
import math
import sys
import wave

FRAME = 0.02
PAUSE = 0.5
SPLIT_RATE = 500.0


def main() -> int:
    path = sys.argv[-1]
    with wave.open(path, "rb") as w:
        rate = w.getframerate()
        if w.getnchannels() != 1 or w.getsampwidth() != 2:
            print(f"unsupported wave file: {path}", file=sys.stderr)
            return 1
        samples = array.array("h", w.readframes(w.getnframes()))
    step = int(rate * FRAME)
    loud = []
    for i in range(0, len(samples), step):
        frame = samples[i:i + step]
        energy = sum(s * s for s in frame) / max(1, len(frame))
        loud.append(energy > 300.0 ** 2)
    spans = []
    start = None
    quiet = 0
    for n, on in enumerate(loud + [False] * int(PAUSE / FRAME + 1)):
        if on:
            if start is None:
                start = n
            quiet = 0
        elif start is not None:
            quiet += 1
            if quiet * FRAME >= PAUSE:
                spans.append((start, n - quiet + 1))
                start = None
    print("Started", file=sys.stderr)
    for a, b in spans:
        part = samples[a * step:b * step]
        change = sum((y - x) ** 2 for x, y in zip(part, part[1:]))
        power = sum(x * x for x in part) or 1
        rough = math.sqrt(change / power) * rate / (2 * math.pi)
        speaker = 0 if rough < SPLIT_RATE else 1
        print(f"{a * FRAME:.3f} -- {b * FRAME:.3f} speaker_{speaker:02d}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
