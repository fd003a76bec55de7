#!/usr/bin/env bash
# Formats the project's C++ sources by .clang-format. With --check it changes
# nothing and fails with the list of the files that differ.
set -euo pipefail
cd "$(dirname "$0")/.."

# Another version of clang-format lays out some lines differently, so the
# check would fail on formatted code: only version 14 is taken.
clang_format=""
for candidate in clang-format-14 clang-format; do
  if command -v "$candidate" >/dev/null &&
     "$candidate" --version | grep -q 'clang-format version 14\.'; then
    clang_format=$candidate
    break
  fi
done
if [ -z "$clang_format" ]; then
  echo "format.sh: clang-format 14 is needed (Debian package clang-format-14)" >&2
  exit 2
fi

folders=()
for folder in model device contract service sim tests bench fuzz; do
  [ -d "$folder" ] && folders+=("$folder")
done
mapfile -d '' files < <(find "${folders[@]}" \
  -type d \( -name node_modules -o -name 'build*' -o -name '.*' \) -prune -o \
  -type f \( -name '*.cpp' -o -name '*.hpp' \) -print0 | sort -z)

if [ "${1:-}" != "--check" ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$(nproc)" "$clang_format" -i --style=file
  exit 0
fi

# Each file is named on one short line of its own, so that the parallel
# checks cannot interleave their output.
differing=$(printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$(nproc)" bash -c '
  for file; do "$0" --style=file "$file" | cmp -s - "$file" || echo "$file"; done' "$clang_format" |
  sort)
if [ -n "$differing" ]; then
  echo "These files differ from .clang-format (scripts/format.sh formats them):" >&2
  echo "$differing" >&2
  exit 1
fi
