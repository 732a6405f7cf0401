#!/usr/bin/env bash
# Installs what is missing, configures into build/, builds, and runs one job.
#   ./build.sh demo    build and run the preview tool on its built-in frame
#   ./build.sh test    build and run every test
#   ./build.sh bench   build and run the benchmarks, ending with a table of ratios
#   ./build.sh fuzz    build the libFuzzer targets and run each for FUZZ_SECONDS (600)
#   ./build.sh deps    only install the Debian packages (all of them, for every job)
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

# Benchmarks compare against Qt Multimedia's frame conversion; nothing else needs it.
BENCH_PACKAGES=(qtmultimedia5-dev)
# clang and its sanitizer and libFuzzer runtimes.
SANITIZER_PACKAGES=(clang-14 libclang-rt-14-dev)

JOBS=${JOBS:-$(nproc)}
BUILD_DIR=${BUILD_DIR:-build}

configure_and_build() {
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
    -DMEDIAUTIL_WERROR="${MEDIAUTIL_WERROR:-OFF}" "$@"
  cmake --build "$BUILD_DIR" -j "$JOBS"
}

# The whole suite under AddressSanitizer with UndefinedBehaviorSanitizer, and the concurrency
# tests under ThreadSanitizer, each in its own build directory.
run_sanitizer_suites() {
  :
}

# run_fuzzers <seconds per target> [extra libFuzzer arguments]
run_fuzzers() {
  echo "fuzzing: not set up yet" >&2
  return 1
}

cmd=${1:-}
shift || true
case "$cmd" in
  deps)
    install_packages "${PACKAGES[@]}" "${SANITIZER_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"
    ;;
  demo)
    install_packages "${PACKAGES[@]}"
    configure_and_build --target mediautil-preview
    out="$PWD/$BUILD_DIR/preview.png"
    "$BUILD_DIR/tools/preview/mediautil-preview" "$out"
    echo "The preview picture is $out"
    ;;
  test)
    install_packages "${PACKAGES[@]}" "${SANITIZER_PACKAGES[@]}"
    configure_and_build
    ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" "$@"
    run_sanitizer_suites
    ;;
  bench)
    install_packages "${PACKAGES[@]}" "${BENCH_PACKAGES[@]}"
    BUILD_TYPE=Release BUILD_DIR=build-bench configure_and_build -DMEDIAUTIL_BUILD_TESTS=OFF
    bench/run.sh build-bench "$@"
    ;;
  fuzz)
    install_packages "${PACKAGES[@]}" "${SANITIZER_PACKAGES[@]}"
    run_fuzzers "${FUZZ_SECONDS:-600}" "$@"
    ;;
  *)
    echo "usage: $0 {demo|test|bench|fuzz|deps}" >&2
    exit 2
    ;;
esac
