#!/usr/bin/env bash
# Builds the release and writes the Debian package dist/zi-dovuzovodi_<version>_<arch>.deb.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --parallel "$(nproc)" --target ZIDovuzovodi_VST3 ZIDovuzovodi_LV2 ZIDovuzovodi_Standalone zi-render zi-preset-files zi-package-files
mkdir -p dist
(cd build && cpack -G DEB -B "$(pwd)/../dist" >/dev/null)
rm -rf dist/_CPack_Packages
ls dist/*.deb
