# Sourced by the benchmarks: `aim "what" VALUE OP LIMIT [unit]` prints the figure beside its aim
# (OP is <= or >=) and whether it is met; an empty VALUE is "not measured". bench.sh repeats
# every aim line at the end (HARLUM_BENCH_AIMS names the file that gathers them).
aim() {
  local what=$1 value=$2 op=$3 limit=$4 unit=${5:-} verdict
  if [ -z "$value" ]; then
    verdict="not measured"
  elif python3 -c "import sys; v, l = float(sys.argv[1]), float(sys.argv[3]); sys.exit(0 if (v <= l if sys.argv[2] == '<=' else v >= l) else 1)" "$value" "$op" "$limit"; then
    verdict="met"
  else
    verdict="missed"
  fi
  local line="aim: $what: ${value:-?}$unit (aim $op $limit$unit): $verdict"
  echo "$line"
  [ -n "${HARLUM_BENCH_AIMS:-}" ] && echo "$line" >>"$HARLUM_BENCH_AIMS"
  return 0
}
