# Sourced by the benchmarks: points HOME and every XDG folder into the scratch folder $1, so
# that a run reads and writes nothing of the user's own.
scratch_home() {
  export HOME="$1" XDG_CONFIG_HOME="$1/.config" XDG_DATA_HOME="$1/.local/share" XDG_STATE_HOME="$1/.local/state" \
    XDG_CACHE_HOME="$1/.cache" XDG_RUNTIME_DIR="$1/run" HARLUM_LOG=warn
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
}
