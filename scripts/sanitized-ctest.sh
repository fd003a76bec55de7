#!/usr/bin/env bash
# Runs ctest in a sanitizer build folder (the first argument; the others go to
# ctest). Every sanitized process writes its report to a file of the folder,
# so that a report fails the run even from a process whose exit code no test
# looks at (the simulator, a helper a test starts); the reports are printed.
#
# A report is written when its process ends, so the run is judged only once
# every process it started has ended: each carries a mark of this run in its
# environment, and what still runs 2 s after ctest returns is named, asked to
# stop with SIGTERM and waited for (10 s); its leak check and reports then
# count as any other. A process that does not end in time is killed with
# SIGKILL: its leak check is lost, which fails the run.
set -euo pipefail
build=$1; shift
reports=$(realpath "$build")/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="log_path=$reports/asan:halt_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="log_path=$reports/ubsan:halt_on_error=1:print_stacktrace=1"
mark="KT450_SANITIZED_RUN=$$-$(date +%s%N)"
export "${mark?}"

# The processes of this run that still run (this script and its shells aside).
left_running() {
  local environ pid
  for environ in $(grep -lzxF "$mark" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${environ#/proc/}; pid=${pid%/environ}
    [[ $pid == "$$" || $pid == "$BASHPID" ]] || echo "$pid"
  done
}

# Waits up to `$1` seconds for the processes of this run to end.
wait_for_end() {
  local deadline=$((SECONDS + $1))
  until [[ -z $(left_running) ]]; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

status=0
ctest --test-dir "$build" --output-on-failure "$@" || status=$?

if ! wait_for_end 2; then
  for pid in $(left_running); do
    echo "still running after the tests: $pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)" >&2
    kill -TERM "$pid" 2>/dev/null || true
  done
  if ! wait_for_end 10; then
    for pid in $(left_running); do
      echo "killed with SIGKILL, its leak check lost: $pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)" >&2
      kill -KILL "$pid" 2>/dev/null || true
    done
    status=1
  fi
fi

if compgen -G "$reports/*" >/dev/null; then
  for report in "$reports"/*; do
    echo "==== $report"
    cat "$report"
  done
  echo "sanitizer reports in $reports" >&2
  status=1
fi
exit "$status"
