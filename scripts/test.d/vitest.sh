#!/usr/bin/env bash
# Runs the page's unit tests (Vitest, jsdom) with a fixed zone and locale so date and number
# formatting is reproducible; ends with "N passed, N failed, N skipped" (skipped and to-do tests
# named above it).
set -u
cd "$(dirname "$0")/../../frontend"
[ -d node_modules ] || npm ci --no-audit --no-fund >/dev/null 2>&1 || { echo "npm ci failed"; echo "0 passed, 1 failed"; exit 1; }
out=$(mktemp)
TZ=UTC LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 npx vitest run --reporter=default --reporter=json --outputFile.json="$out"
rc=$?
node -e '
const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
// a file that fails to load has no test results of its own; count it as one failure
const broken = r.testResults.filter((f) => f.status === "failed" && f.assertionResults.length === 0).length;
for (const f of r.testResults)
  for (const a of f.assertionResults.filter((a) => a.status === "failed"))
    console.log(`not ok - ${require("path").basename(f.name)}: ${a.fullName}`);
for (const f of r.testResults)
  for (const a of f.assertionResults.filter((a) => ["pending", "skipped", "todo"].includes(a.status)))
    console.log(`skipped - ${require("path").basename(f.name)}: ${a.fullName}: marked ${a.status === "todo" ? "to do" : "to skip"}`);
console.log(`Vitest: ${r.numPassedTests} passed, ${r.numFailedTests + broken} failed, ${r.numPendingTests + r.numTodoTests} skipped`);
' "$out" 2>/dev/null || { echo "Vitest: 0 passed, 1 failed, 0 skipped"; rc=1; }
rm -f "$out"
exit $rc
