#!/usr/bin/env bash
# Runs ctest in a sanitizer build folder (the first argument; the others go to
# ctest). Every sanitized process writes its report to a file of the folder,
# so that a report fails the run even from a process whose exit code no test
# looks at (the simulator, a helper a test starts); the reports are printed.
set -euo pipefail
build=$1; shift
reports=$(realpath "$build")/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="log_path=$reports/asan:halt_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="log_path=$reports/ubsan:halt_on_error=1:print_stacktrace=1"
status=0
ctest --test-dir "$build" --output-on-failure "$@" || status=$?
if compgen -G "$reports/*" >/dev/null; then
  for report in "$reports"/*; do
    echo "==== $report"
    cat "$report"
  done
  echo "sanitizer reports in $reports" >&2
  status=1
fi
exit "$status"
