#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then the headless
# suites under the sanitizers and the fuzz targets (run-sanitizers.sh,
# run-fuzz.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/build.sh -DQUORVEL_BUILD_TESTS=ON

build_dir="${QUORVEL_BUILD_DIR:-$root/build}"
jobs="${QUORVEL_JOBS:-$(nproc)}"

# Widget tests render offscreen; 3D views need a real GL context, so the
# whole run sits under a virtual X server.
runtime_dir="$(mktemp -d)"
chmod 700 "$runtime_dir"
trap 'rm -rf "$runtime_dir"' EXIT
export XDG_RUNTIME_DIR="$runtime_dir"
export QT3D_RENDERER=opengl

(
  cd "$build_dir"
  xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --output-on-failure --parallel "$jobs" --timeout 900
)

# The headless suites again under the sanitizers (build-sanitize/), then every
# fuzz target over its seed corpus and for a short fuzzing time (build-fuzz/).
bash scripts/run-sanitizers.sh
bash scripts/run-fuzz.sh "${QUORVEL_FUZZ_SECONDS:-30}"
