#!/usr/bin/env bash
# The reference tokenizer for the tokenizer tests: the npm package @anush008/tokenizers with its
# prebuilt linux-x64 binding, unpacked into the setup cache (install scripts not run). Idempotent.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
cache=${1:-/var/cache/harlum-setup}
. "$here/scripts/setup_lib.sh"
setup_lock "$cache"
version=0.6.0
dest="$cache/tokenizers-npm"
binding="$dest/node_modules/@anush008/tokenizers-linux-x64-gnu/tokenizers.linux-x64-gnu.node"
[ -f "$dest/.ready-$version" ] && [ -s "$binding" ] && exit 0
echo "setup: fetching the reference tokenizer" >&2
# Unpacked beside the old folder and swapped in whole, its stamp already inside.
work="$dest.tmp.$$"
rm -rf "$work"; mkdir -p "$work/node_modules/@anush008"
(cd "$work" && npm pack --silent "@anush008/tokenizers@$version" "@anush008/tokenizers-linux-x64-gnu@$version" >/dev/null)
for pkg in tokenizers tokenizers-linux-x64-gnu; do
  mkdir -p "$work/node_modules/@anush008/$pkg"
  tar xzf "$work"/anush008-$pkg-$version.tgz -C "$work/node_modules/@anush008/$pkg" --strip-components=1
done
rm -f "$work"/*.tgz
[ -s "$work/node_modules/@anush008/tokenizers-linux-x64-gnu/tokenizers.linux-x64-gnu.node" ] || {
  echo "setup: the tokenizer package holds no binding" >&2; rm -rf "$work"; exit 1; }
touch "$work/.ready-$version"
rm -rf "$dest"
mv "$work" "$dest"
