#!/usr/bin/env bash
# The sanitizer build's test wrapper against fake tests: one rerun for the
# tool's own crash alone, none for a real report or a failing test.
set -u
wrapper="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/sanitizer-retry.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

tracer_crash='Tracer caught signal 11: addr=0x0 pc=0x4a3b sp=0x7f00
==4242==LeakSanitizer has encountered a fatal error.'
leak='==4242==ERROR: LeakSanitizer: detected memory leaks
SUMMARY: AddressSanitizer: 64 byte(s) leaked in 1 allocation(s).'

# A fake test: run k (1, 2, ...) prints output[k] and exits with status[k].
fake() {
  local name=$1
  shift
  local script="$work/$name"
  {
    echo '#!/usr/bin/env bash'
    echo "count=\$(( \$(cat '$work/$name.runs' 2>/dev/null || echo 0) + 1 ))"
    echo "echo \$count > '$work/$name.runs'"
    local k=1
    while [ $# -gt 0 ]; do
      printf 'if [ $count -eq %d ]; then cat <<'"'"'OUT'"'"'\n%s\nOUT\nexit %d; fi\n' "$k" "$1" "$2"
      shift 2
      k=$((k + 1))
    done
    echo 'exit 99'
  } > "$script"
  chmod +x "$script"
  echo "$script"
}

# expect name wrapper-status runs log-must-contain(or empty) fake-arguments...
expect() {
  local name=$1 status=$2 runs=$3 says=$4
  shift 4
  local program
  program=$(fake "$name" "$@")
  local output
  output=$("$wrapper" "$program" 2>&1)
  local got=$?
  local ran
  ran=$(cat "$work/$name.runs")
  if [ "$got" -ne "$status" ] || [ "$ran" -ne "$runs" ]; then
    echo "FAIL $name: status $got (expected $status), runs $ran (expected $runs)"
    failures=$((failures + 1))
  elif [ -n "$says" ] && ! grep -q "$says" <<< "$output"; then
    echo "FAIL $name: the log does not say \"$says\""
    failures=$((failures + 1))
  elif [ -z "$says" ] && grep -q "sanitizer-retry" <<< "$output"; then
    echo "FAIL $name: the log speaks of a rerun that should not happen"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

passed='[  PASSED  ] 3 tests.'
failed='[  FAILED  ] Suite.Case'
expect passing 0 1 "" "$passed" 0
expect failing 1 1 "" "$failed" 1
expect tracer-crash-then-pass 0 2 "running the test once more" \
  "$passed
$tracer_crash" 1 "$passed" 0
expect tracer-crash-twice 1 2 "running the test once more" \
  "$tracer_crash" 1 "$tracer_crash" 1
expect leak-and-tracer-crash 1 1 "" "$leak
$tracer_crash" 1
expect failed-test-and-tracer-crash 1 1 "" "$failed
$tracer_crash" 1
expect undefined-behaviour 1 1 "" "x.cpp:3:5: runtime error: signed integer overflow" 1
expect crash-without-tool-error 139 1 "" "Segmentation fault" 139

[ "$failures" -eq 0 ]
