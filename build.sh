#!/usr/bin/env bash
# Installs what is missing, configures into build/, builds, and runs one job.
#   ./build.sh demo    build and run the preview tool on its built-in frame
#   ./build.sh test    build and run every test
#   ./build.sh bench   build and run the benchmarks
#   ./build.sh deps    only install the Debian packages
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qtbase5-dev
  libboost1.81-dev libboost-stacktrace1.81-dev
  libgoogle-glog-dev libgtest-dev libgmock-dev libbenchmark-dev
  libavutil-dev libswscale-dev libyuv-dev
)

install_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

JOBS=${JOBS:-$(nproc)}
BUILD_DIR=${BUILD_DIR:-build}

configure_and_build() {
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
    -DMEDIAUTIL_WERROR="${MEDIAUTIL_WERROR:-OFF}" "$@"
  cmake --build "$BUILD_DIR" -j "$JOBS"
}

cmd=${1:-}
shift || true
case "$cmd" in
  deps)
    install_packages "${PACKAGES[@]}"
    ;;
  test)
    install_packages "${PACKAGES[@]}"
    configure_and_build
    ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" "$@"
    ;;
  *)
    echo "usage: $0 {demo|test|bench|deps}" >&2
    exit 2
    ;;
esac
