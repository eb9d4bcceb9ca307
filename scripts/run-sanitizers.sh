#!/usr/bin/env bash
# Builds the headless test suites (model, detection, engine, the worker's
# app suite, which runs Qt without a window, and the offscreen widget suite)
# with AddressSanitizer and UndefinedBehaviorSanitizer in build-sanitize/ and
# runs them; any report fails the test it occurs in. Leaks are looked for only
# where no Qt object lives. The 3D and window suites, which need an X server,
# stay with the plain build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/quorvel-ccache}"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
build_dir="${QUORVEL_SANITIZE_DIR:-$root/build-sanitize}"
jobs="${QUORVEL_JOBS:-$(nproc)}"

# The release compiler, so that the suites' numeric tolerances hold as they
# do there. Ceres is a prebuilt library compiled without the sanitizer: Eigen
# must keep assuming malloc's alignment on both sides, or matrices freed
# inside Ceres look like heap overflows. Line tables suffice for the reports.
# Every test runs through sanitizer-retry.sh, which runs a test once more
# when, and only when, its one failure is the sanitizer tool's own crash.
# GCC leaves the float-to-integer conversion check out of "undefined"; the
# views convert coordinates to pixels, so it is asked for by name.
checks="address,undefined,float-cast-overflow"
flags="-fsanitize=$checks -fno-sanitize-recover=undefined,float-cast-overflow"
flags+=" -fno-omit-frame-pointer -DEIGEN_MALLOC_ALREADY_ALIGNED=1 -O2 -g1"
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_CXX_COMPILER=g++ -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
  -DQUORVEL_BUILD_TESTS=ON -DQUORVEL_BUILD_BENCHMARKS=OFF \
  "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=$checks" \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=$root/scripts/sanitizer-retry.sh" >/dev/null

suites=(model detection engine app gui)
build_targets=()
for s in "${suites[@]}"; do build_targets+=("test_$s"); done
cmake --build "$build_dir" --parallel "$jobs" --target "${build_targets[@]}"

runtime_dir="$(mktemp -d)"
chmod 700 "$runtime_dir"
trap 'rm -rf "$runtime_dir"' EXIT
export XDG_RUNTIME_DIR="$runtime_dir" QT_QPA_PLATFORM=offscreen
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Left to the plain suite: the Monte-Carlo checks, which repeat one solve over
# hundreds of noise redraws (the re-solve comparisons among them), and the wide-lens B-spline solves, whose
# 384-parameter derivatives live on the heap and take minutes each under the
# allocator's checks. Here one pass through each code path is what counts, and
# the other engine tests make it.
long_runs='PredictedSpread|UnbiasedRecovery|TriangulationError\.PlaneGridVisibilityAndNoisePropagation'
long_runs+='|WideLensCalibration|UncertaintyAgainstResolves'

cd "$build_dir"
# Leaks are looked for where no Qt object lives.
ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure --parallel "$jobs" --timeout 900 \
  -L '^(model|detection|engine)$' -E "$long_runs"
ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure --parallel "$jobs" --timeout 900 \
  -L '^(app|gui)$'
