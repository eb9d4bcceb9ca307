#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/ and runs each over its committed
# seed corpus (fuzz/corpus/<name>), then fuzzes it for a bounded time; all
# targets at once.
# New inputs go to a scratch corpus, never into the committed one; a finding
# (crash, sanitizer report, leak, time-out) fails the script and leaves the
# reproducing input in build-fuzz/findings/.
#
# Usage: scripts/run-fuzz.sh [seconds per target (default 30)] [target names...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh

seconds="${1:-30}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(project_file calibration_parameters camera_model option_parser base64)
fi

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/quorvel-ccache}"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
build_dir="${QUORVEL_FUZZ_DIR:-$root/build-fuzz}"
jobs="${QUORVEL_JOBS:-$(nproc)}"

# Every library is compiled with libFuzzer's coverage and the sanitizers.
# Ceres is prebuilt without the sanitizer: Eigen must keep assuming malloc's
# alignment on both sides (see run-sanitizers.sh). The ignore list names what
# third-party headers do that the sanitizers report but that is sound here.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
flags+=" -fno-omit-frame-pointer -DEIGEN_MALLOC_ALREADY_ALIGNED=1 -O2 -gline-tables-only"
flags+=" -fsanitize-ignorelist=$root/fuzz/sanitizer-ignore.txt"
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
  -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCHMARKS=OFF -DQUORVEL_BUILD_FUZZERS=ON \
  "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" >/dev/null
build_targets=()
for t in "${targets[@]}"; do build_targets+=("fuzz_$t"); done
cmake --build "$build_dir" --parallel "$jobs" --target "${build_targets[@]}"

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1
export QT_QPA_PLATFORM=offscreen
mkdir -p "$build_dir/findings" "$build_dir/corpus"

# The targets run side by side, one process each; every one reads its seed
# corpus first, then mutates for the given time.
pids=()
for t in "${targets[@]}"; do
  scratch="$build_dir/corpus/$t"
  mkdir -p "$scratch"
  "$build_dir/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=65536 -dict="$root/fuzz/tokens.dict" -print_final_stats=1 \
      -artifact_prefix="$build_dir/findings/${t}-" "$scratch" "$root/fuzz/corpus/$t" \
      > "$build_dir/findings/$t.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  t="${targets[$i]}"
  if wait "${pids[$i]}"; then
    runs="$(grep -E '^stat::number_of_executed_units' "$build_dir/findings/$t.log" | tail -1 | awk '{print $2}')"
    echo "fuzz_$t: ${runs:-?} runs in ${seconds} s, no finding"
  else
    echo "fuzz_$t: finding, see $build_dir/findings/$t.log"
    tail -40 "$build_dir/findings/$t.log"
    status=1
  fi
done
exit $status
