#!/usr/bin/env bash
# Prints which library folders include which, with the number of include lines, and fails when
# a folder includes one at its own level or above it, or names a library header without its
# folder. The levels, bottom first; a folder may include only folders of lower levels:
#   0 host-sdk   1 support   2 conversion, python   3 services   4 bridge   5 component
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

declare -A level=([host-sdk]=0 [support]=1 [conversion]=2 [python]=2 [services]=3 [bridge]=4 [component]=5)
folders=(component bridge services python conversion support host-sdk)

failed=0
for from in "${folders[@]}"; do
  declare -A count=()
  while IFS= read -r line; do
    file="${line%%:*}"
    target="$(sed -E 's/^[^"]*"([^"]+)".*/\1/' <<<"${line#*:}")"
    if [[ "$target" == */* ]]; then
      to="${target%%/*}"
    elif [ -e "host-sdk/$target" ]; then
      to=host-sdk
    else
      for f in "${folders[@]}"; do
        if [ -e "$f/$target" ]; then
          echo "include-graph: $file includes \"$target\" without its folder (\"$f/$target\")" >&2
          failed=1
        fi
      done
      continue
    fi
    [ -n "${level[$to]+set}" ] || continue  # not a library folder
    [ "$to" = "$from" ] && continue
    count[$to]=$(( ${count[$to]:-0} + 1 ))
    if [ "${level[$to]}" -ge "${level[$from]}" ]; then
      echo "include-graph: $file includes \"$target\": $to is not below $from" >&2
      failed=1
    fi
  done < <(grep -H '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$from"/*.h "$from"/*.cpp 2>/dev/null || true)
  edges=""
  for to in "${folders[@]}"; do
    [ -n "${count[$to]+set}" ] && edges+="${edges:+, }$to (${count[$to]})"
  done
  echo "$from -> ${edges:-nothing}"
  unset count
done
exit "$failed"
