#!/usr/bin/env bash
# A fuzz campaign of one target: scripts/fuzz.sh TARGET [MINUTES] [WORKERS]
# (10 minutes and 2 workers when not given). Builds build-fuzz/ as the test
# command does, starts from the target's committed corpus (fuzz/corpus/TARGET)
# and writes what it finds into a scratch folder outside the sources
# ($KT450_FUZZ_SCRATCH, else build-fuzz/campaigns/): new inputs into corpus/,
# crashes, leaks and time-outs into findings/, libFuzzer's output into log.
# The workers share one corpus (libFuzzer's fork mode), so the closing line
# counts the inputs, coverage (cov) and features (ft) of the whole campaign.
# The exit status is 1 when anything was found.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
usage="usage: scripts/fuzz.sh TARGET [MINUTES] [WORKERS]"
target=${1:?$usage}
minutes=${2:-10}
workers=${3:-2}
[[ $minutes =~ ^[1-9][0-9]*$ && $workers =~ ^[1-9][0-9]*$ ]] || { echo "$usage" >&2; exit 2; }

scripts/build-fuzz.sh -j8 >/dev/null
binary=$root/build-fuzz/fuzz/$target
if [[ ! -x $binary || ! -f $binary.options ]]; then
  echo "no fuzz target '$target'; the targets are:" >&2
  (cd build-fuzz/fuzz && ls -- *.options | sed 's/\.options$//') >&2
  exit 2
fi
read -r -a options <"$binary.options"

scratch=${KT450_FUZZ_SCRATCH:-$root/build-fuzz/campaigns}/$target-$(date +%Y%m%d-%H%M%S)
mkdir -p "$scratch/corpus" "$scratch/findings"
cd "$scratch"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
status=0
"$binary" -fork="$workers" -max_total_time=$((minutes * 60)) "${options[@]}" \
  -artifact_prefix="$scratch/findings/" "$scratch/corpus" "$root/fuzz/corpus/$target" \
  >"$scratch/log" 2>&1 || status=$?

echo "$target: $(grep -E '^#[0-9]+: cov:' "$scratch/log" | tail -n 1)"
if compgen -G "$scratch/findings/*" >/dev/null || [[ $status -ne 0 ]]; then
  echo "$target: findings (exit $status) in $scratch" >&2
  ls "$scratch/findings" >&2
  exit 1
fi
echo "$target: nothing found in $minutes minutes; new inputs in $scratch/corpus"
