#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Safe to run again: apt-get only fetches what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qt6-3d-dev
  qt6-3d-defaultgeometryloader-plugin qt6-svg-dev
  libopencv-dev libopencv-contrib-dev
  libceres-dev libeigen3-dev libcereal-dev libboost-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libapriltag-dev
  # The window tests make oversized pictures with zlib.
  zlib1g-dev
  opencv-doc
  xvfb xauth poppler-utils fonts-dejavu-core
  # The fuzz targets (scripts/run-fuzz.sh): clang, its sanitizer and libFuzzer
  # runtimes, and the symbolizer for readable reports.
  clang libclang-rt-14-dev llvm
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "All build dependencies are installed."
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get -o DPkg::Lock::Timeout=600 update
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
