# Shared by scripts/setup.sh and scripts/setup.d/*.sh (sourced, not run). Two clones set up on
# one machine share the cache: one run works in it at a time, every file lands in it whole and
# with its final mode, and a stamp only ever follows a complete result.

# Holds the cache's lock until the calling script ends. A script started by one that already
# holds it (same cache) goes on at once.
setup_lock() {  # cache
  mkdir -p "$1"
  [ "${HARLUM_SETUP_LOCKED:-}" = "$1" ] && return 0
  exec {setup_lock_fd}>>"$1/.lock"
  if ! flock -n "$setup_lock_fd"; then
    echo "setup: waiting for another setup run to finish with $1" >&2
    flock "$setup_lock_fd"
  fi
  export HARLUM_SETUP_LOCKED="$1"
}

# Copies a file under a temporary name beside its destination, gives it its final mode and
# renames it into place.
install_file() {  # source destination mode
  local dir tmp
  dir=$(dirname "$2")
  tmp="$dir/.$(basename "$2").tmp.$$"
  mkdir -p "$dir"
  rm -rf "$tmp"
  cp "$1" "$tmp"
  chmod "$3" "$tmp"
  mv -f "$tmp" "$2"
}

# Copies a folder's content beside the destination folder and then puts it in the old one's place.
install_tree() {  # source-folder destination-folder
  local tmp="$2.tmp.$$"
  rm -rf "$tmp"
  mkdir -p "$tmp"
  cp -r "$1"/. "$tmp"/
  rm -rf "$2"
  mv "$tmp" "$2"
}

# A program that can run: a regular file, not empty, executable.
program_complete() { [ -f "$1" ] && [ -s "$1" ] && [ -x "$1" ]; }

# The llama-server build in the cache: its stamp, the program and what the tests take from
# the sources.
llama_complete() {  # destination version
  [ -f "$1/.built-$2" ] && program_complete "$1/bin/llama-server" &&
    [ -s "$1/vocab/ggml-vocab-llama-spm.gguf" ] && [ -s "$1/gguf-py/gguf/__init__.py" ]
}
