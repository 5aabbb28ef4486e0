#!/usr/bin/env bash
# Builds everything with compiler warnings as errors, runs every test suite and ends with one
# line: "N passed, N failed".
# C++ suites run under CTest; further suites live in scripts/test.d/*.sh, each ending its output
# with a line "N passed, N failed" of its own.
set -u
cd "$(dirname "$0")/.."
if ! HARLUM_WERROR=ON bash scripts/build.sh; then
  echo "0 passed, 1 failed"
  exit 1
fi
mkdir -p build/test-logs
passed=0
failed=0

add_counts() {  # reads "N passed, N failed" from the last such line of a log
  local line
  line=$(grep -E '^([A-Za-z+]+: )?[0-9]+ passed, [0-9]+ failed' "$1" | tail -n1 | sed -E 's/^[A-Za-z+]+: //')
  if [ -z "$line" ]; then
    echo "suite $2 printed no result" >&2
    failed=$((failed + 1))
    return
  fi
  passed=$((passed + $(echo "$line" | sed -E 's/^([0-9]+) passed.*/\1/')))
  failed=$((failed + $(echo "$line" | sed -E 's/.* ([0-9]+) failed.*/\1/')))
}

# C++ (GoogleTest through CTest)
log=build/test-logs/ctest.log
(cd build && ctest --output-on-failure -j"${HARLUM_JOBS:-$(nproc)}" --timeout 900) >"$log" 2>&1
grep -E 'Failed|\*\*\*' "$log" | grep -v '^ *[0-9]*/[0-9]* Test' | head -n 40 || true
tail -n 30 "$log" | grep -E 'tests passed|The following tests FAILED|^\s+[0-9]+ - ' || true
total=$(grep -Eo 'tests failed out of [0-9]+' "$log" | grep -Eo '[0-9]+$' || echo 0)
nfail=$(grep -Eo '[0-9]+ tests failed out of' "$log" | grep -Eo '^[0-9]+' || echo 0)
[ -n "$total" ] || total=0
[ -n "$nfail" ] || nfail=0
echo "C++: $((total - nfail)) passed, $nfail failed" | tee build/test-logs/ctest.summary
add_counts build/test-logs/ctest.summary ctest

for f in scripts/test.d/*.sh; do
  [ -e "$f" ] || continue
  name=$(basename "$f" .sh)
  log=build/test-logs/$name.log
  bash "$f" >"$log" 2>&1
  rc=$?
  grep -E '^not ok' "$log" | head -n 20 || true  # names what failed, so a short excerpt still says
  tail -n 5 "$log"
  add_counts "$log" "$name"
  if [ $rc -ne 0 ] && ! grep -qE '^([A-Za-z+]+: )?[0-9]+ passed, [1-9][0-9]* failed' "$log"; then
    echo "suite $name exited with $rc" >&2
  fi
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
