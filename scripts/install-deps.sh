#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; does nothing when
# all of them are present. Runs apt-get update only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev libqt6opengl6-dev qt6-l10n-tools qtkeychain-qt6-dev
  python3-dev python3.11-dev
  libsuitesparse-dev
  zlib1g-dev libbz2-dev
  libjpeg62-turbo-dev libpng-dev libtiff-dev libopenexr-dev
  libxml2-dev libjsoncpp-dev libgeographiclib-dev
  libhpdf-dev libopenctm-dev liblzma-dev libglew-dev libglu1-mesa-dev
  libopenscenegraph-dev
  ocl-icd-opencl-dev opencl-headers pocl-opencl-icd
  libgtest-dev libgmock-dev libbenchmark-dev
  libproj-dev
  # EGM96 geoid heights come from its egm96_15.gtx where no grid of our own is installed.
  proj-data
  xvfb xauth x11-utils libgl1-mesa-dri
  # The monitor's display test talks to the X server itself.
  libxcb1-dev
  poppler-utils
  libassimp-dev
  # Independent readers the tests check written files with.
  assimp-utils qpdf gdal-bin libxml2-utils
  unzip python3 locales
  # The chessboard photos of the lens calibration's real-photo test (examples/data/left*.jpg).
  opencv-doc
)
if [ "${1:-}" = "--bench" ]; then
  # Peers the benchmarks compare against; never linked into the programs.
  packages+=(libopencv-dev libeigen3-dev libzip-dev libceres-dev libvlfeat-dev libflann-dev colmap libcgal-dev libpcl-dev meshlab
    libmeshoptimizer-dev libopenmesh-dev libboost-dev libopen3d-dev libnanoflann-dev libgdal-dev libcairo2-dev libtinyobjloader-dev admesh openctm-tools libzmq3-dev libembree-dev libsqlite3-dev hugin-tools enblend exiv2 libjpeg-turbo-progs libvips-tools libpolyclipping-dev imagemagick python3-numpy python3-pyproj openscenegraph)
fi
if [ "${1:-}" = "--fuzz" ]; then
  # The fuzz targets are built with clang and libFuzzer; clang needs its own OpenMP run time.
  packages+=(clang libclang-rt-14-dev libomp-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
