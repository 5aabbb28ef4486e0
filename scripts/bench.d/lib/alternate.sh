# Sourced by the benchmarks that set our figure beside a peer's. Both sides run in turn, round by
# round, and each gets its median (scripts/bench.d/lib/alternate.py):
#   read -r ours peer < <(alternate_time RUNS "our command" "peer command")    wall seconds
#   read -r ours peer < <(alternate_figure RUNS "our command" "peer command")  the printed number
# `alternate_time --cold RUNS ...` leaves out the warm-up, for runs of many seconds.
# The commands run under bash -c: shell functions they use must be exported (export -f).
# On a failure both are empty and the reason is on standard error.
_alternate_lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
alternate_time() {
  if [ "${1:-}" = --cold ]; then shift; python3 "$_alternate_lib/alternate.py" --cold time "$@" || echo " "
  else python3 "$_alternate_lib/alternate.py" time "$@" || echo " "; fi
}
alternate_figure() { python3 "$_alternate_lib/alternate.py" figure "$@" || echo " "; }
# "A s vs B s, ratio R" (or the same with UNIT) for two figures; empty when either is missing.
ratio_line() {
  python3 -c "import sys; a, b, u = sys.argv[1], sys.argv[2], sys.argv[3]
print(f'{float(a):.3f}{u} vs {float(b):.3f}{u}, ratio {float(a) / float(b):.2f}' if a and b and float(b) else 'not measured')" "$1" "$2" "${3:- s}"
}
# OURS / PEER rounded to two places, or nothing (an aim then reads "not measured").
ratio_of() {
  python3 -c "import sys; a, b = sys.argv[1], sys.argv[2]
print(round(float(a) / float(b), 2) if a and b and float(b) else '')" "$1" "$2"
}
