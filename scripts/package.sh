#!/usr/bin/env bash
# Writes the Debian package zi-dovuzovodi_<version>_<arch>.deb and prints its path.
#   scripts/package.sh                      sets up, builds what the package holds, packs it into dist/
#   scripts/package.sh --built BUILD OUT    packs what the build in BUILD has made into OUT, building
#                                           nothing: the package test does this while other tests run
#                                           that build's programs
set -euo pipefail
cd "$(dirname "$0")/.."

# cpack copies what the build made into a staging folder through the install rules and packs that;
# it builds nothing itself (with Ninja, there is no pre-install build step).
pack() {
  local build out log
  build=$(cd "$1" && pwd)
  out=$(mkdir -p "$2" && cd "$2" && pwd)
  log=$(mktemp)
  if ! (cd "$build" && cpack -G DEB -B "$out") > "$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "package: cpack failed in $build (has the build made everything the package holds?)" >&2
    return 1
  fi
  rm -f "$log"
  rm -rf "$out/_CPack_Packages"
  ls "$out"/*.deb
}

if [ "${1:-}" = --built ]; then
  [ $# -eq 3 ] || { echo "usage: scripts/package.sh [--built BUILD OUT]" >&2; exit 2; }
  pack "$2" "$3"
  exit
fi

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --parallel "$(nproc)" --target zi-package-contents
pack build dist
