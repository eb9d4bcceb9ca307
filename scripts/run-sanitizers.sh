#!/usr/bin/env bash
# Builds the libraries and tests with AddressSanitizer and UndefinedBehaviorSanitizer
# in build-sanitize/ and runs every test binary, failing on the first report.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/quorvel-ccache}"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
build_dir="${QUORVEL_SANITIZE_DIR:-$root/build-sanitize}"
jobs="${QUORVEL_JOBS:-$(nproc)}"

# Ceres is a prebuilt library compiled without the sanitizer: Eigen must keep
# assuming malloc's alignment on both sides, or matrices freed inside Ceres
# look like heap overflows.
flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -DEIGEN_MALLOC_ALREADY_ALIGNED=1"
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DQUORVEL_BUILD_BENCHMARKS=OFF \
  "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined"
cmake --build "$build_dir" --parallel "$jobs"

runtime_dir="$(mktemp -d)"
chmod 700 "$runtime_dir"
trap 'rm -rf "$runtime_dir"' EXIT
export XDG_RUNTIME_DIR="$runtime_dir" QT3D_RENDERER=opengl
export ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1
for test in "$build_dir"/tests/test_*; do
  [ -x "$test" ] || continue
  echo "== $(basename "$test")"
  xvfb-run -a -s "-screen 0 1920x1080x24" "$test" --gtest_brief=1
done
