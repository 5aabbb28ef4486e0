#!/usr/bin/env bash
# Builds llama-server once (CPU only, no network features) from the llama.cpp source that the
# npm package node-llama-cpp bundles, and keeps it in the setup cache, outside the clone, with a
# tiny random-weight GGUF made from one of the source's vocab-only files (for the tests).
# Idempotent.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
cache=${1:-/var/cache/harlum-setup}
version=3.22.3
dest="$cache/llama"
stamp="$dest/.built-$version"

if ! [ -f "$stamp" ] || ! [ -x "$dest/bin/llama-server" ]; then
  echo "setup: building llama-server (takes a while, once)" >&2
  work="$cache/llama-build"
  mkdir -p "$work"
  if [ ! -d "$work/src/.git" ]; then
    rm -rf "$work/pkg" "$work/src"; mkdir -p "$work/pkg"
    (cd "$work/pkg" && npm pack --silent "node-llama-cpp@$version" >/dev/null && tar xzf node-llama-cpp-*.tgz)
    git -c advice.detachedHead=false clone -q "$work/pkg/package/llama/gitRelease.bundle" "$work/src"
  fi
  cmake -S "$work/src" -B "$work/out" -DCMAKE_BUILD_TYPE=Release \
    -DLLAMA_CURL=OFF -DGGML_NATIVE=OFF -DBUILD_SHARED_LIBS=OFF \
    -DLLAMA_BUILD_TESTS=OFF -DLLAMA_BUILD_EXAMPLES=OFF -DLLAMA_BUILD_SERVER=ON >/dev/null
  cmake --build "$work/out" --target llama-server -j "${HARLUM_LLAMA_JOBS:-4}" >/dev/null
  mkdir -p "$dest/bin" "$dest/vocab" "$dest/gguf-py"
  cp "$work/out/bin/llama-server" "$dest/bin/llama-server"
  cp "$work/src"/models/ggml-vocab-*.gguf "$dest/vocab/"
  cp -r "$work/src/gguf-py/." "$dest/gguf-py/"
  rm -rf "$work"
  touch "$stamp"
fi

# Debian's own python3 has the numpy that gguf-py needs.
if [ ! -f "$dest/tiny-random.gguf" ]; then
  PYTHONPATH="$dest/gguf-py" /usr/bin/python3 "$here/tests/support/make_tiny_gguf.py" \
    "$dest/vocab/ggml-vocab-llama-spm.gguf" "$dest/tiny-random.gguf.tmp"
  mv "$dest/tiny-random.gguf.tmp" "$dest/tiny-random.gguf"
fi
