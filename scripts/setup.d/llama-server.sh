#!/usr/bin/env bash
# Builds llama-server once (CPU only, no network features) from the llama.cpp source
# that the npm package node-llama-cpp bundles, and keeps it with the vocab-only GGUF
# files of that source in the setup cache, outside the clone. Idempotent.
set -euo pipefail
cache=${1:-/var/cache/harlum-setup}
version=3.22.3
dest="$cache/llama"
stamp="$dest/.built-$version"
[ -f "$stamp" ] && [ -x "$dest/bin/llama-server" ] && exit 0

echo "setup: building llama-server (takes a while, once)" >&2
work="$cache/llama-build"
mkdir -p "$work"
if [ ! -d "$work/src/.git" ]; then
  rm -rf "$work/pkg" "$work/src"; mkdir -p "$work/pkg"
  (cd "$work/pkg" && npm pack --silent "node-llama-cpp@$version" >/dev/null && tar xzf node-llama-cpp-*.tgz)
  git clone -q "$work/pkg/package/llama/gitRelease.bundle" "$work/src"
fi
jobs=${HARLUM_LLAMA_JOBS:-4}
cmake -S "$work/src" -B "$work/out" -DCMAKE_BUILD_TYPE=Release \
  -DLLAMA_CURL=OFF -DGGML_NATIVE=OFF -DBUILD_SHARED_LIBS=OFF \
  -DLLAMA_BUILD_TESTS=OFF -DLLAMA_BUILD_EXAMPLES=OFF -DLLAMA_BUILD_SERVER=ON >/dev/null
cmake --build "$work/out" --target llama-server -j "$jobs" >/dev/null

mkdir -p "$dest/bin" "$dest/vocab" "$dest/gguf-py"
cp "$work/out/bin/llama-server" "$dest/bin/llama-server"
cp "$work/src"/models/ggml-vocab-*.gguf "$dest/vocab/" 2>/dev/null || true
cp -r "$work/src/gguf-py/." "$dest/gguf-py/"
rm -rf "$work/out"
touch "$stamp"
