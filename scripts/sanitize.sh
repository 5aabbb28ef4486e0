#!/usr/bin/env bash
# Builds the programs and the C++ suites with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-sanitize/ and runs the suites under CTest. Ends with one line: "N passed, N failed,
# N skipped".
# Not part of `make test`: the instrumented build is slower and compiled separately.
# Extra CTest arguments pass through, e.g. `scripts/sanitize.sh -R Process`.
set -u
cd "$(dirname "$0")/.."
for f in scripts/build.d/*.sh; do [ -e "$f" ] && bash "$f" >/dev/null; done
out=build-sanitize
mkdir -p "$out/test-logs"
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$PWD")}" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
if ! cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >"$out/configure.log" 2>&1; then
  tail -n 30 "$out/configure.log"
  echo "0 passed, 1 failed"
  exit 1
fi
if ! cmake --build "$out" -j"${HARLUM_JOBS:-$(nproc)}" >"$out/build.log" 2>&1; then
  grep -E 'error|Error' -A5 "$out/build.log" | head -n 80
  echo "build failed: see $out/build.log" >&2
  echo "0 passed, 1 failed"
  exit 1
fi

# A report fails the program that makes it: ASan and LeakSanitizer exit with 1, UBSan stops at
# its first report. Child programs (harlum-call, harlum, trellick) are instrumented too.
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp"

log=$out/test-logs/ctest.log
(cd "$out" && ctest --output-on-failure -j"${HARLUM_JOBS:-$(nproc)}" --timeout 1800 "$@") >"$log" 2>&1
grep -E '^(==[0-9]+==ERROR|SUMMARY: |.*runtime error: )' "$log" | sort | uniq -c | head -n 40 || true
tail -n 40 "$log" | grep -E 'tests passed|The following tests FAILED|^\s+[0-9]+ - ' || true
total=$(grep -Eo 'tests failed out of [0-9]+' "$log" | grep -Eo '[0-9]+$' || true)
nfail=$(grep -Eo '[0-9]+ tests failed out of' "$log" | grep -Eo '^[0-9]+' || true)
[ -n "$total" ] || total=0
[ -n "$nfail" ] || nfail=0
# CTest counts a skipped test among the passed ones and names it under "did not run".
nskip=$(sed -n '/^The following tests did not run:/,/^$/p' "$log" | grep -cE '\(Skipped\)$' || true)
[ -n "$nskip" ] || nskip=0
sed -n '/^The following tests did not run:/,/^$/p' "$log" | sed -nE 's/^[[:space:]]+[0-9]+ - (.*) \(Skipped\)$/skipped - \1/p'
echo "log: $log"
echo "$((total - nfail - nskip)) passed, $nfail failed, $nskip skipped"
[ "$nfail" -eq 0 ] && [ "$total" -gt 0 ]
