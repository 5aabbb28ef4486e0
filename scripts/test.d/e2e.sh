#!/usr/bin/env bash
# End-to-end tests: the real harlum under Xvfb, driven by WebKitWebDriver (tests/e2e).
set -u
cd "$(dirname "$0")/../../tests/e2e"
stamp=node_modules/.harlum-lock
if [ ! -d node_modules ] || ! cmp -s package-lock.json "$stamp" 2>/dev/null; then
  npm ci --no-audit --no-fund --loglevel=error || { echo "0 passed, 1 failed"; exit 1; }
  cp package-lock.json "$stamp"
fi
# without the accessibility bridge: nothing here reads it, and its bus launcher outlives the run
export NO_AT_BRIDGE=1
exec dbus-run-session -- node run.mjs
