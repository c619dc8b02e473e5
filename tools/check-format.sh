#!/usr/bin/env bash
# Fails when a C or C++ source of ours differs from what clang-format makes of it with the
# repository's .clang-format. Generated tables (a first line saying "Generated ... do not edit")
# are left out. Usage: tools/check-format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."
files=()
while IFS= read -r f; do
  [ -f "$f" ] || continue
  head -n 2 "$f" | grep -qi 'generated.*do not edit' && continue
  files+=("$f")
done < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'tests/*.c' \
           'tools/*.cpp' 'fuzz/*.cpp' 'fuzz/*.h' 'bench/*.cpp' 'bench/*.c')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
else
  clang-format --dry-run -Werror "${files[@]}"
fi
