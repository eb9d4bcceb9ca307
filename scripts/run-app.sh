#!/usr/bin/env bash
# Installs what is missing, builds, and starts the application.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/build.sh -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCHMARKS=OFF

build_dir="${QUORVEL_BUILD_DIR:-$root/build}"
app="$build_dir/app/pravonel"
if [ -x "$app" ]; then
  exec "$app" "$@"
fi
echo "Built the libraries in $build_dir; the application window is not part of this build yet."
