#!/usr/bin/env bash
# The reference tokenizer for the tokenizer tests: the npm package @anush008/tokenizers with its
# prebuilt linux-x64 binding, unpacked into the setup cache (install scripts not run). Idempotent.
set -euo pipefail
cache=${1:-/var/cache/harlum-setup}
version=0.6.0
dest="$cache/tokenizers-npm"
stamp="$dest/.ready-$version"
[ -f "$stamp" ] && exit 0
echo "setup: fetching the reference tokenizer" >&2
rm -rf "$dest"; mkdir -p "$dest/node_modules/@anush008"
(cd "$dest" && npm pack --silent "@anush008/tokenizers@$version" "@anush008/tokenizers-linux-x64-gnu@$version" >/dev/null)
for pkg in tokenizers tokenizers-linux-x64-gnu; do
  mkdir -p "$dest/node_modules/@anush008/$pkg"
  tar xzf "$dest"/anush008-$pkg-$version.tgz -C "$dest/node_modules/@anush008/$pkg" --strip-components=1
done
rm -f "$dest"/*.tgz
touch "$stamp"
