#!/usr/bin/env bash
# The page's linter (ESLint with the TypeScript and React hooks rules, frontend/eslint.config.js):
# one check that passes when no file has a problem; each problem is a "not ok" line. Ends with
# "lint: N passed, N failed".
set -u
cd "$(dirname "$0")/../../frontend"
stamp=node_modules/.harlum-lock
if [ ! -d node_modules ] || ! cmp -s package-lock.json "$stamp" 2>/dev/null; then
  npm ci --no-audit --no-fund --loglevel=error || { echo "lint: 0 passed, 1 failed"; exit 1; }
  cp package-lock.json "$stamp"
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
npx eslint --max-warnings=0 --format json --output-file "$out" .
rc=$?
node -e '
const files = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
let problems = 0;
for (const f of files)
  for (const m of f.messages) {
    problems++;
    console.log(`not ok - ${require("path").relative(process.cwd(), f.filePath)}:${m.line}:${m.column} ${m.message} (${m.ruleId ?? "parse"})`);
  }
console.log(problems === 0 ? "lint: 1 passed, 0 failed" : `${problems} problem${problems === 1 ? "" : "s"}\nlint: 0 passed, 1 failed`);
' "$out" || { echo "lint: 0 passed, 1 failed"; exit 1; }
[ $rc -eq 0 ] || [ $rc -eq 1 ] || { echo "eslint exited with $rc"; echo "lint: 0 passed, 1 failed"; exit 1; }
exit $rc
