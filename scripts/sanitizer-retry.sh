#!/usr/bin/env bash
# Runs one test command of the sanitizer build (ctest starts every test
# through it) and runs it once more when, and only when, its one failure is
# the sanitizer tool's own crash: LeakSanitizer's tracer can die at the exit
# of a passing test on a loaded machine ("Tracer caught signal 11 ...
# LeakSanitizer has encountered a fatal error"). A real report (a leak, an
# overflow, undefined behaviour) or a failing test is never run again.
# Usage: scripts/sanitizer-retry.sh program [arguments...]
set -u

log="$(mktemp)"
trap 'rm -f "$log"' EXIT

"$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
[ "$status" -eq 0 ] && exit 0

# The tool's own fatal error, and nothing that a finding or a test prints.
tool_crash='Sanitizer has encountered a fatal error'
findings='ERROR: AddressSanitizer|ERROR: LeakSanitizer: detected|runtime error:'
findings+='|SUMMARY: (Address|Leak|UndefinedBehavior|Thread|Memory)Sanitizer'
findings+='|WARNING: ThreadSanitizer|\[  FAILED  \]'
if grep -q "$tool_crash" "$log" && ! grep -Eq "$findings" "$log"; then
  echo "sanitizer-retry: the sanitizer's own tool failed (\"$(grep -m1 -o "[A-Za-z]*$tool_crash" "$log")\")" \
       "and nothing else was reported: running the test once more."
  "$@"
  exit $?
fi
exit "$status"
