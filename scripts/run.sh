#!/usr/bin/env bash
# Starts the application built in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
exec ./build/harlum "$@"
