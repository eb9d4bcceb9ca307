#!/usr/bin/env bash
# Installs what is missing, configures and builds the project in build/.
# Usage: scripts/build.sh [extra CMake arguments...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh

# The compiler cache lives outside the clone, so fresh clones on one machine
# share it.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/quorvel-ccache}"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"

build_dir="${QUORVEL_BUILD_DIR:-$root/build}"
jobs="${QUORVEL_JOBS:-$(nproc)}"

cmake -S "$root" -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
  "$@"
cmake --build "$build_dir" --parallel "$jobs"
