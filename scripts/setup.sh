#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need.
# Idempotent: when everything is present it only asks dpkg and returns.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache mold pkg-config clang libclang-rt-dev clang-format
  # the framework, and the headers it needs on Linux
  juce-modules-source
  libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev
  libfreetype-dev libfontconfig1-dev libasound2-dev libgl-dev libjack-jackd2-dev
  libflac-dev libpng-dev libjpeg-dev fonts-dejavu-core
  # audio files in the renderer, their tags; xxHash for the shares of its batches
  libsndfile1-dev libmpg123-dev libebur128-dev libtag1-dev libxxhash-dev
  # tests, benchmark and format checks
  libgtest-dev libgmock-dev libbenchmark-dev lilv-utils lv2-dev xvfb x11-utils x11-apps netpbm attr
  # the Debian package and its checks
  dpkg-dev fakeroot lintian desktop-file-utils man-db
  # demo material for the renderer; independent loudness checks of its output; speech for the presets' figures
  sox ffmpeg jq espeak-ng
  # the renderer's batches at scale: the README's recipes (GNU parallel, a Kubernetes manifest read with yq)
  # and an independent xxHash for their shares
  parallel yq xxhash
)

missing=()
# One query for the whole list: asking dpkg package by package takes seconds. dpkg-query fails when
# it has never heard of one of them, as on a fresh machine; what it prints for the others still counts.
installed=" $( (dpkg-query -W -f='${db:Status-Status}:${Package} ' "${packages[@]}" 2>/dev/null || true) | tr ' ' '\n' |
  sed -n 's/^installed://p' | tr '\n' ' ') "
for p in "${packages[@]}"; do
  [[ "$installed" == *" $p "* ]] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO=sudo
  else
    echo "setup: these packages are missing and this is not root: ${missing[*]}" >&2
    exit 1
  fi
else
  SUDO=
fi

echo "setup: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
