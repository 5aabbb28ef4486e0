#!/usr/bin/env bash
# Photo upscaling: Harlum's photo_upscale on a 1400 by 1400 photo (81 tiles of 192) against a
# plain peer (ort_tiles.c) that does the same work on ONNX Runtime and libpng in the same run:
# reads the PNG, runs the same tiles with 4 threads, places them and writes the 4x PNG. The model is a stand-in of realistic cost made here with
# python3-onnx (three 3x3 convolutions of 32-64 channels and a x4 depth-to-space, random
# weights), or the file HARLUM_BENCH_UPSCALE_MODEL names. Figures only.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/bench.d/lib/aim.sh
root=$(pwd)
cache=${HARLUM_SETUP_CACHE:-/var/cache/harlum-setup}
CALL=$root/build/harlum-call
work=$(mktemp -d /tmp/harlum-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share \
  XDG_STATE_HOME=$work/home/.local/state XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/run HARLUM_LOG=warn
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
packs=$XDG_DATA_HOME/Harlum/packs
mkdir -p "$packs/engine.sherpa/lib" "$packs/model.upscale"
cp "$cache/onnxruntime/lib/libonnxruntime.so.1" "$packs/engine.sherpa/lib/"
date -u +%FT%TZ >"$packs/engine.sherpa/.installed"
model=$packs/model.upscale/realesrgan_x4plus.onnx
if [ -n "${HARLUM_BENCH_UPSCALE_MODEL:-}" ]; then
  cp "$HARLUM_BENCH_UPSCALE_MODEL" "$model"
  echo "model: $HARLUM_BENCH_UPSCALE_MODEL"
else
  /usr/bin/python3 tests/support/make_photo_model.py upscale-bench "$model"
  echo "model: generated stand-in (convolutions 3-64-32-48, depth-to-space x4)"
fi
date -u +%FT%TZ >"$packs/model.upscale/.installed"
/usr/bin/python3 - "$work/photo.png" <<'PY'
import struct, sys, zlib
w = h = 1400
rows = b"".join(b"\0" + bytes(((x * 7 + y * 3 + c * 40) % 256) for x in range(w) for c in range(3)) for y in range(h))
def chunk(t, d):
    return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                              + chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))
PY
gcc -O2 -I"$cache/onnxruntime/include" scripts/bench.d/ort_tiles.c -o "$work/ort_tiles" -ldl -lpng
tile=$(/usr/bin/python3 -c '
import onnx, sys
d = onnx.load(sys.argv[1], load_external_data=False).graph.input[0].type.tensor_type.shape.dim
v = [x.dim_value for x in d]
print(min(v[2], v[3]) if len(v) == 4 and v[2] >= 1 and v[3] >= 1 else 192)' "$model")
read -r load_s raw_s tiles < <("$work/ort_tiles" "$packs/engine.sherpa/lib/libonnxruntime.so.1" "$model" "$tile" \
  "$work/photo.png" "$work/peer.png")
start=$(date +%s.%N)
answer=$($CALL photo_upscale "{\"image\":\"$work/photo.png\"}" 2>&1)
end=$(date +%s.%N)
echo "photo_upscale: $answer" | cut -c1-200
awk -v load="$load_s" -v raw="$raw_s" -v n="$tiles" -v s="$start" -v e="$end" 'BEGIN {
  h = e - s; work = h - load;
  printf "session load (peer): %.2f s\n", load;
  printf "peer (read PNG, %d tiles, write PNG): %.2f s\n", n, raw;
  printf "Harlum photo_upscale: %.2f s whole process; less the session load %.2f s\n", h, work;
  printf "speed Harlum / peer: %.2f\n", raw / work }'
aim "photo upscale speed, Harlum / ONNX Runtime and libpng peer (read, tiles, write)" "$(awk -v load="$load_s" -v raw="$raw_s" -v s="$start" -v e="$end" 'BEGIN { t = e - s - load; if (t > 0) printf "%.2f", raw / t }')" ">=" 0.9
