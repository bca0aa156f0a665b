#!/usr/bin/env bash
# Checks that the tracked C++ files keep the layout .clang-format describes; changes nothing.
#   check-format.sh [FOLDER...]     the files under each folder (default: every tracked one)
# Exit code 0 when every file is formatted, 1 when one is not (clang-format names the lines),
# 2 when clang-format is missing or a folder holds no tracked C++ file. CLANG_FORMAT names
# another clang-format than the one on PATH.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
clang_format="${CLANG_FORMAT:-clang-format}"
if ! command -v "$clang_format" >/dev/null 2>&1; then
  echo "check-format.sh: $clang_format not found (Debian: apt-get install clang-format)" >&2
  exit 2
fi
[ $# -gt 0 ] || set -- .
files=()
for folder in "$@"; do
  mapfile -t found < <(git ls-files -- "$folder" | grep -E '\.(c|cc|cpp|cxx|h|hh|hpp)$' || true)
  if [ ${#found[@]} -eq 0 ]; then
    echo "check-format.sh: no tracked C++ file under $folder" >&2
    exit 2
  fi
  files+=("${found[@]}")
done
if ! "$clang_format" --dry-run -Werror "${files[@]}"; then
  echo "check-format.sh: run $clang_format -i on the files above" >&2
  exit 1
fi
echo "check-format.sh: ${#files[@]} files formatted"
