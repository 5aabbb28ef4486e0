# Sourced by the benchmarks: `embed_pack_dir` installs the ONNX engine pack (the runtime from the
# setup cache) and an empty embedding pack "model.embed-bge-small" under $XDG_DATA_HOME, and
# prints the pack's content folder, where the caller puts tokenizer.json and model.onnx.
embed_pack_dir() {
  local cache=${HARLUM_SETUP_CACHE:-/var/cache/harlum-setup}
  local packs=$XDG_DATA_HOME/Harlum/packs
  mkdir -p "$packs/engine.sherpa/lib" "$packs/model.embed-bge-small/content"
  cp "$cache/onnxruntime/lib/libonnxruntime.so.1" "$packs/engine.sherpa/lib/"
  date -u +%FT%TZ >"$packs/engine.sherpa/.installed"
  date -u +%FT%TZ >"$packs/model.embed-bge-small/.installed"
  echo "$packs/model.embed-bge-small/content"
}
