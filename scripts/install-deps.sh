#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, only those that are missing.
set -euo pipefail
# locales: the sources localedef makes the test's ru_RU.UTF-8 locale from. python3-debugpy: what the
# debug_port setting starts, which the tests attach to. clang-format: test.sh checks the layout.
# python3-pandas: the JSON members read tables into DataFrames and write them; their tests use it.
packages=(cmake make g++ python3 python3-dev libgtest-dev libbenchmark-dev python3-numpy python3-pandas python3-debugpy dpkg-dev mypy locales clang-format)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
