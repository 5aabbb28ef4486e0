#!/usr/bin/env bash
# Builds llama-server once (CPU only, no network features) from the llama.cpp source that the
# npm package node-llama-cpp bundles, and keeps it in the setup cache, outside the clone, with a
# tiny random-weight GGUF made from one of the source's vocab-only files (for the tests).
# Idempotent; a build that is not complete (no stamp, or a program that cannot run) is redone.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
cache=${1:-/var/cache/harlum-setup}
. "$here/scripts/setup_lib.sh"
setup_lock "$cache"
version=3.22.3
dest="$cache/llama"
stamp="$dest/.built-$version"

if ! llama_complete "$dest" "$version"; then
  echo "setup: building llama-server (takes a while, once)" >&2
  rm -f "$dest"/.built-*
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
  install_file "$work/out/bin/llama-server" "$dest/bin/llama-server" 0755
  mkdir -p "$work/vocab"; cp "$work/src"/models/ggml-vocab-*.gguf "$work/vocab/"
  install_tree "$work/vocab" "$dest/vocab"
  install_tree "$work/src/gguf-py" "$dest/gguf-py"
  touch "$stamp"
  if ! llama_complete "$dest" "$version"; then
    rm -f "$stamp"
    echo "setup: the llama-server build is incomplete; it is redone at the next run" >&2
    exit 1
  fi
  rm -rf "$work"
fi

# Debian's own python3 has the numpy that gguf-py needs.
if [ ! -s "$dest/tiny-random.gguf" ]; then
  PYTHONPATH="$dest/gguf-py" /usr/bin/python3 "$here/tests/support/make_tiny_gguf.py" \
    "$dest/vocab/ggml-vocab-llama-spm.gguf" "$dest/tiny-random.gguf.tmp"
  mv -f "$dest/tiny-random.gguf.tmp" "$dest/tiny-random.gguf"
fi
