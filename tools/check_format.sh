#!/usr/bin/env bash
# Fails, naming each file, where a C++ file of the tree differs from what
# clang-format makes of it under the tree's .clang-format.
#   check_format.sh CLANG_FORMAT SOURCE_DIR
set -euo pipefail
format=$1
cd "$2"
mapfile -t files < <(git ls-files -- '*.cpp' '*.h' 2>/dev/null || find src tests bench -name '*.cpp' -o -name '*.h')
[ "${#files[@]}" -gt 0 ] || { echo "FAIL: no C++ file found to check"; exit 1; }
differ=()
for f in "${files[@]}"; do
  "$format" --style=file "$f" | cmp -s - "$f" || differ+=("$f")
done
if [ "${#differ[@]}" -gt 0 ]; then
  printf 'FAIL: not as %s formats it (run: %s -i FILE):\n' "$($format --version)" "$(basename "$format")"
  printf '  %s\n' "${differ[@]}"
  exit 1
fi
echo "${#files[@]} files as $($format --version | head -1) formats them"
