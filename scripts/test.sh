#!/usr/bin/env bash
# Builds everything with compiler warnings as errors, runs every test suite and ends with one
# line: "N passed, N failed, N skipped", the tests that did not run named above it with why.
# C++ suites run under CTest; further suites live in scripts/test.d/*.sh, each ending its output
# with a line "N passed, N failed" of its own (", N skipped" after it when it can skip tests).
set -u
cd "$(dirname "$0")/.."
if ! HARLUM_WERROR=ON bash scripts/build.sh; then
  echo "0 passed, 1 failed, 0 skipped"
  exit 1
fi
mkdir -p build/test-logs
passed=0
failed=0
skipped=0
# Set-up has installed llama-server, Xvfb and PulseAudio: a test that finds one missing fails
# instead of skipping (tests/support/components.hpp). What the machine itself lacks stays a skip.
export HARLUM_REQUIRE_COMPONENTS=1

add_counts() {  # reads "N passed, N failed[, N skipped]" from the last such line of a log
  local line
  line=$(grep -E '^([A-Za-z+]+: )?[0-9]+ passed, [0-9]+ failed' "$1" | tail -n1 | sed -E 's/^[A-Za-z+]+: //')
  if [ -z "$line" ]; then
    echo "suite $2 printed no result" >&2
    failed=$((failed + 1))
    return
  fi
  passed=$((passed + $(echo "$line" | sed -E 's/^([0-9]+) passed.*/\1/')))
  failed=$((failed + $(echo "$line" | sed -E 's/^[0-9]+ passed, ([0-9]+) failed.*/\1/')))
  if [[ "$line" =~ ,\ ([0-9]+)\ skipped ]]; then skipped=$((skipped + BASH_REMATCH[1])); fi
}

# "<test>: <reason>" for every test that GoogleTest skipped, from CTest's full log: the reason
# follows the "<file>:<line>: Skipped" line, up to the test's "[  SKIPPED ]" line.
skip_reasons() {
  awk '
    /^[^ ].*:[0-9]+: Skipped$/ { grab = 1; reason = ""; next }
    grab && /^\[  SKIPPED \] [^ ]+ \(/ { print $4 ": " (reason == "" ? "(no reason given)" : reason); grab = 0; next }
    grab { reason = reason (reason == "" ? "" : " ") $0 }
  ' "$1"
}

# C++ (GoogleTest through CTest)
log=build/test-logs/ctest.log
(cd build && ctest --output-on-failure -j"${HARLUM_JOBS:-$(nproc)}" --timeout 900) >"$log" 2>&1
grep -E 'Failed|\*\*\*' "$log" | grep -v '^ *[0-9]*/[0-9]* Test' | head -n 40 || true
# the tests that failed (those skipped are named below, with their reasons)
sed -n '/^The following tests FAILED:/,/^[^[:space:]]/p' "$log" | grep -E 'The following tests FAILED|^\s+[0-9]+ - ' || true
total=$(grep -Eo 'tests failed out of [0-9]+' "$log" | grep -Eo '[0-9]+$' || echo 0)
nfail=$(grep -Eo '[0-9]+ tests failed out of' "$log" | grep -Eo '^[0-9]+' || echo 0)
[ -n "$total" ] || total=0
[ -n "$nfail" ] || nfail=0
# CTest counts a skipped test among the passed ones; it lists it under "did not run" as "(Skipped)".
mapfile -t skipped_tests < <(sed -n '/^The following tests did not run:/,/^$/p' "$log" |
  sed -nE 's/^[[:space:]]+[0-9]+ - (.*) \(Skipped\)$/\1/p')
reasons=$(skip_reasons build/Testing/Temporary/LastTest.log 2>/dev/null)
for name in "${skipped_tests[@]}"; do
  # a parameterised test's CTest name carries its parameter after "  # GetParam() = "; GoogleTest's does not
  why=$(awk -v n="${name%%  # GetParam*}: " 'index($0, n) == 1 { print substr($0, length(n) + 1); exit }' <<<"$reasons")
  echo "skipped - $name: ${why:-(no reason given)}"
done | tee build/test-logs/ctest.skipped
nskip=${#skipped_tests[@]}
echo "C++: $((total - nfail - nskip)) passed, $nfail failed, $nskip skipped" | tee build/test-logs/ctest.summary
add_counts build/test-logs/ctest.summary ctest

for f in scripts/test.d/*.sh; do
  [ -e "$f" ] || continue
  name=$(basename "$f" .sh)
  log=build/test-logs/$name.log
  bash "$f" >"$log" 2>&1
  rc=$?
  grep -E '^(not ok|skipped) ' "$log" | head -n 20 || true  # names what failed or did not run
  tail -n 5 "$log"
  add_counts "$log" "$name"
  if [ $rc -ne 0 ] && ! grep -qE '^([A-Za-z+]+: )?[0-9]+ passed, [1-9][0-9]* failed' "$log"; then
    echo "suite $name exited with $rc" >&2
  fi
done

echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
