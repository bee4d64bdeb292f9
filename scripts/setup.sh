#!/usr/bin/env bash
# Installs what is missing on a Debian 12 machine (as root) and builds the project.
# Usage: scripts/setup.sh [build-dir [extra cmake arguments...]]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config git
  qtbase5-dev qttools5-dev qttools5-dev-tools qttranslations5-l10n qhelpgenerator-qt5 qt5-assistant
  clang libclang-rt-14-dev libbenchmark-dev
  xvfb xauth fonts-dejavu-core imagemagick openbox xdotool
  dnsmasq-base bind9-dnsutils iproute2 util-linux procps
)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build=${1:-$here/build}
shift || true
cmake -S "$here" -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
