#!/usr/bin/env bash
# Builds the page (frontend/dist) when its sources exist; the program embeds whatever is there
# (a placeholder page when nothing is).
set -euo pipefail
cd "$(dirname "$0")/../.."
[ -f frontend/package.json ] || exit 0
cd frontend
stamp=node_modules/.harlum-lock
if [ ! -d node_modules ] || ! cmp -s package-lock.json "$stamp" 2>/dev/null; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi
npm run build --silent
