#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, only those that are missing.
#   install-deps.sh           everything the tests, benchmarks and packages need
#   install-deps.sh --demo    only what the library and tarvo-host need to build and run the demo
set -euo pipefail
# What the library and tarvo-host are built from; libedit-dev: tarvo-host's line editing.
demo=(cmake make g++ python3 python3-dev libedit-dev)
# locales: the sources localedef makes the test's ru_RU.UTF-8 locale from. python3-debugpy: what the
# debug_port setting starts, which the tests attach to. clang-format: test.sh checks the layout.
# python3-pandas: the JSON members read tables into DataFrames and write them; their tests use it.
# dpkg-dev and file: what cpack's dpkg-shlibdeps step runs. lintian: the test of the .deb.
tests=(libgtest-dev libbenchmark-dev python3-numpy python3-pandas python3-debugpy dpkg-dev file mypy locales clang-format lintian)
case "${1:-}" in
  --demo) packages=("${demo[@]}") ;;
  "") packages=("${demo[@]}" "${tests[@]}") ;;
  *) echo "usage: install-deps.sh [--demo]" >&2; exit 2 ;;
esac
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
