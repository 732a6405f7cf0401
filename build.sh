#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, configures into build/, builds, and runs one job.
#   ./build.sh demo    build and run the preview tool on its built-in frame
#   ./build.sh test    build and run every test, against Qt 5 (build/) and Qt 6 (build-qt6/)
#   ./build.sh bench   build and run the benchmarks (Qt 5, then the Qt Multimedia rows with Qt 6),
#                      ending with tables of ratios and a chart of them
#   ./build.sh fuzz    build the libFuzzer targets and run each for FUZZ_SECONDS (600)
#   ./build.sh docs    make the pictures of README.md anew, into docs/images/
#   ./build.sh package build the Debian packages into build-package/ (debian/, with dpkg-buildpackage)
#                      and check the libraries' binary interface against abi/
#   ./build.sh abi     write abi/, the libraries' binary interface that the package stage checks,
#                      anew from the Qt 5 (build/) and Qt 6 (build-qt6/) builds
#   ./build.sh deps    only install the Debian packages (all of them, for every job)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang-format
  qtbase5-dev
  # the Qt 6 build; Qt 6's CMake package needs OpenGL's headers even for Qt Gui
  qt6-base-dev libgl-dev
  libboost1.81-dev libboost-stacktrace1.81-dev
  libgoogle-glog-dev libgtest-dev libgmock-dev libbenchmark-dev
  libavutil-dev libswscale-dev libyuv-dev
  # the preview tool reads video files; the video layer deinterlaces with libavfilter's bwdif
  libavformat-dev libavcodec-dev libavfilter-dev
  # the video layer's tests compare its rotation with FFmpeg's own autorotation
  ffmpeg
  # the video layer maps primaries and tone-maps HDR through zimg; its tests and benchmark
  # compare with libavfilter's zscale and tonemap
  libzimg-dev
  # the preview tool tags grey PNGs with their colour space, which needs a chunk checksum, and
  # writes PNGs with libpng itself
  zlib1g-dev libpng-dev
  # the preview tool reads and writes TIFF and WebP through Qt's plugins, and HEIC, AVIF, JPEG XL
  # and camera RAW through KDE's (Qt 5)
  qt5-image-formats-plugins qt6-image-formats-plugins kimageformat-plugins
  # the Qt Multimedia bridge; its end-to-end tests play clips through QMediaPlayer, which decodes
  # with GStreamer (Qt 5's backend, and Qt 6's default on Linux)
  qtmultimedia5-dev qt6-multimedia-dev libqt5multimedia5-plugins
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  # the KIO thumbnail plugin (Qt 5); its tests run it through KIO::PreviewJob and kio-extras'
  # thumbnail worker, as Dolphin does
  libkf5kio-dev kio-extras
  # the Dolby Vision tests judge the layer's pictures by libplacebo (FFmpeg's libplacebo filter)
  # on Mesa's CPU Vulkan driver, lavapipe; without it they judge by the clips' source alone
  mesa-vulkan-drivers
  # VP9 with alpha through GStreamer (codecalpha), which Qt 6 hands over as Format_AYUV
  gstreamer1.0-plugins-bad
  # `import MediaUtil` (Qt 6's QML); its tests load QtQuick and QtMultimedia's QML modules in a
  # QQuickView
  qt6-declarative-dev qml6-module-qtquick qml6-module-qtqml-workerscript qml6-module-qtmultimedia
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
  "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 update -q
  "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${missing[@]}"
}

# Benchmarks compare against Qt Multimedia's frame conversion; nothing else needs it.
# The KIO plugin's row compares with KDE's own video thumbnailer, ffmpegthumbs.
BENCH_PACKAGES=(qtmultimedia5-dev qt6-multimedia-dev ffmpegthumbnailer time ffmpegthumbs)
# debhelper builds the Debian packages (dpkg-shlibdeps computes their dependencies); lintian
# checks them, hardening-check (devscripts) their binaries, and autopkgtest runs debian/tests on
# them; abigail-tools' abidw and abidiff compare the libraries' binary interface with abi/; the
# public headers are compiled alone with g++ and with clang.
PACKAGE_PACKAGES=(dpkg-dev debhelper fakeroot file lintian devscripts autopkgtest abigail-tools clang)
# clang and its sanitizer and libFuzzer runtimes; llvm-14's symbolizer puts function names and
# lines into their reports.
SANITIZER_PACKAGES=(clang-14 libclang-rt-14-dev llvm-14)

JOBS=${JOBS:-$(nproc)}
BUILD_DIR=${BUILD_DIR:-build}
# The Qt 6 build of the test job.
QT6_BUILD_DIR=${QT6_BUILD_DIR:-build-qt6}

configure_and_build() {
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
    -DMEDIAUTIL_WERROR="${MEDIAUTIL_WERROR:-OFF}" "$@"
  cmake --build "$BUILD_DIR" -j "$JOBS"
}

# The whole suite under AddressSanitizer with UndefinedBehaviorSanitizer, and the concurrency
# tests under ThreadSanitizer, each in its own build directory.
run_sanitizer_suites() {
  local started=$SECONDS
  local clang=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
    -DMEDIAUTIL_WERROR="${MEDIAUTIL_WERROR:-OFF}" -DMEDIAUTIL_BUILD_BENCHMARKS=OFF -DMEDIAUTIL_BUILD_TOOLS=ON)
  # Any report, leaks included, ends the program with a failure and a full stack. An impossible
  # allocation gives null, as the C library's would, so that std::bad_alloc paths can be tested.
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1:detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
  # The sanitizers find llvm-symbolizer on PATH; after the rest, so that clang-14 stays /usr/bin/clang-14.
  export PATH="$PATH:/usr/lib/llvm-14/bin"
  # Third-party leaks only; see the file.
  export LSAN_OPTIONS="suppressions=$PWD/tests/hardening/lsan.supp:print_suppressions=0"

  # ASan with UBSan, the whole suite, the preview tool's tests included. The fuzz targets share this instrumented build, so CI gets
  # its bounded fuzzing run without a build of its own. The packaging tests build and run an
  # uninstrumented consumer against the installed libraries, which cannot load an ASan build.
  cmake -S . -B build-asan "${clang[@]}" -DMEDIAUTIL_SANITIZE=address -DMEDIAUTIL_FUZZ=ON
  cmake --build build-asan -j "$JOBS"
  ctest --test-dir build-asan --output-on-failure -j "$JOBS" -LE packaging
  FUZZ_BUILD_DIR=build-asan run_fuzzers "${CI_FUZZ_SECONDS:-60}"

  # TSan, the concurrency tests (the library's, the block cache's, ForDisplay's) and all of the
  # worker pool's: the rest of the suite runs on one thread. Left to the other builds, as TSan does
  # not follow a fork from a process with threads: the pool's fork test and the exit and fork
  # storms (mediautil_hardening_process).
  cmake -S . -B build-tsan "${clang[@]}" -DMEDIAUTIL_SANITIZE=thread
  cmake --build build-tsan -j "$JOBS" --target mediautil_hardening_concurrency framework_tests effects_tests av_display_tests
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/hardening/tsan.supp" \
    ctest --test-dir build-tsan --output-on-failure -j "$JOBS" -R '^Concurrency|^Recycling|^Banding|^Pool' \
    -E '^PoolForkTest\.'
  echo "Sanitizer stage: $((SECONDS - started)) s"
}

# run_fuzzers <seconds per target> [extra libFuzzer arguments]
# Builds the libFuzzer targets in $FUZZ_BUILD_DIR (build-fuzz) and runs them one after the other,
# from the committed seeds plus the corpus that earlier runs in that build have grown. Crash
# inputs land in <build>/fuzz-work/<target>/artifacts; every target runs, and any crash fails.
run_fuzzers() {
  local seconds=$1
  shift
  local dir=${FUZZ_BUILD_DIR:-build-fuzz}
  export PATH="$PATH:/usr/lib/llvm-14/bin"
  local targets=(fuzz_image_to_frame fuzz_frame_to_image fuzz_square_pixels fuzz_tool_input)
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
    -DCMAKE_CXX_COMPILER=clang++-14 -DMEDIAUTIL_WERROR="${MEDIAUTIL_WERROR:-OFF}" -DMEDIAUTIL_FUZZ=ON \
    -DMEDIAUTIL_BUILD_BENCHMARKS=OFF -DMEDIAUTIL_BUILD_TOOLS=ON
  cmake --build "$dir" -j "$JOBS" --target "${targets[@]}"
  local target failed=()
  for target in "${targets[@]}"; do
    local work="$dir/fuzz-work/$target"
    mkdir -p "$work/corpus" "$work/artifacts"
    echo "== $target, $seconds s"
    ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}" \
      UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}" \
      LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/hardening/lsan.supp:print_suppressions=0}" \
      "$dir/tests/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
      "$@" "$work/corpus" "tests/fuzz/corpus/$target" || failed+=("$target")
  done
  if [ ${#failed[@]} -ne 0 ]; then
    echo "Fuzzing found faults in: ${failed[*]} (inputs in $dir/fuzz-work/<target>/artifacts)" >&2
    return 1
  fi
}

project_version() {
  sed -n 's/^project(MediaUtil VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt
}

# build_packages [again]: the Debian packages that debian/ describes, built by dpkg-buildpackage
# with debhelper (Qt 5 and Qt 6 builds from one source), their .deb files (-dbgsym ones too), the
# .changes and the .buildinfo put together in build-package/. dpkg-buildpackage writes beside the
# source folder, so the build runs in a copy of the tree in build-package/src/mediautil: every
# file but version control's and what .gitignore names (build folders, pictures the demo wrote),
# so that a release tree without git builds the same. SOURCE_DATE_EPOCH is the date of the
# changelog's newest entry, as dpkg's own tools take it, so that builds of one version give the
# same files. "again" builds a copy of that copy in a folder whose path is longer, into
# build-package/again/: the package test compares the two, so nothing of the build's path may
# stay in the packages.
build_packages() {
  local out="$PWD/build-package" version maintainer
  local src="$out/src/mediautil" work="$PWD/build-package/src"
  version=$(project_version)
  if [ "${1:-}" = again ]; then
    [ -d "$src/debian" ] || { echo "build_packages again: build the packages once first" >&2; return 1; }
    work="$out/again/src-in-a-longer-folder"
    rm -rf "$out/again"
    mkdir -p "$work/mediautil"
    (cd "$src" && tar --exclude=./debian/tmp --exclude='./build-deb-*' --exclude='./debian/.debhelper' -cf - .) |
      tar -xf - -C "$work/mediautil"
    src="$work/mediautil"
    out="$out/again"
  else
    rm -rf "$out"
    mkdir -p "$src"
    tar --exclude-vcs --exclude=./build --exclude='./build-*' --exclude='./preview*.png' --exclude='*.swp' -cf - . | tar -xf - -C "$src"
    # Debian's changelog comes from CHANGELOG.md, whose newest entry must be this version. The
    # packages' Maintainer is whoever builds them (Debian's DEBFULLNAME and DEBEMAIL), else the
    # one debian/control names.
    local newest
    newest=$(sed -n 's/^## \([^ ]*\) - .*/\1/p' CHANGELOG.md | sed -n 1p)
    if [ "$newest" != "$version" ]; then
      echo "CHANGELOG.md: the newest entry is ${newest:-missing}, the project is $version" >&2
      return 1
    fi
    if [ -n "${DEBEMAIL:-}" ]; then
      maintainer="${DEBFULLNAME:-MediaUtil maintainer} <$DEBEMAIL>"
      sed -i "s|^Maintainer: .*\$|Maintainer: $maintainer|" "$src/debian/control"
    else
      maintainer=$(sed -n 's/^Maintainer: //p' debian/control)
    fi
    debian/make-changelog CHANGELOG.md "$maintainer" >"$src/debian/changelog"
  fi
  mkdir -p "$out"
  rm -f "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo
  (cd "$src" &&
    SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -STimestamp) DEB_BUILD_OPTIONS="parallel=$JOBS" \
      dpkg-buildpackage -b -us -uc)
  # The packaged libraries, before they are stripped, against the binary interface kept for their
  # soname: an incompatible change that keeps the soname stops here.
  if [ "${1:-}" != again ]; then
    # shellcheck disable=SC2046
    tests/packaging/abi-check.sh abi $(abi_libraries "$src/debian/tmp/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)")
  fi
  # The .changes names the .deb files and the .buildinfo beside it: lintian and dput read them
  # together.
  mv "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$out"/
  ls -l "$out"/*.deb "$out"/*.changes
}

# abi_libraries <folder>: the real files of our shared libraries in a folder (lib*.so.<version>).
abi_libraries() {
  local version name
  version=$(project_version)
  for name in OstrindFramework OstrindAv MediaUtil MediaUtilQt6 MediaUtilMultimedia MediaUtilQt6Multimedia; do
    [ ! -f "$1/lib$name.so.$version" ] || echo "$1/lib$name.so.$version"
  done
}

cmd=${1:-}
shift || true
case "$cmd" in
  deps)
    install_packages "${PACKAGES[@]}" "${SANITIZER_PACKAGES[@]}" "${BENCH_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"
    ;;
  demo)
    install_packages "${PACKAGES[@]}"
    # Configure as every job does, but build only what cmake --install installs (the libraries
    # and the tools), not the tests and the benchmarks.
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
      -DMEDIAUTIL_WERROR="${MEDIAUTIL_WERROR:-OFF}"
    cmake --build "$BUILD_DIR" -j "$JOBS" --target mediautil-installed
    # Without arguments the tool writes preview.png where it runs; a lone argument naming an
    # existing file would be taken as its input.
    (cd "$BUILD_DIR" && tools/preview/mediautil-preview --overwrite)
    echo "The preview picture is $(cd "$BUILD_DIR" && pwd)/preview.png"
    ;;
  test)
    install_packages "${PACKAGES[@]}" "${SANITIZER_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"
    echo "== Qt 5 suite ($BUILD_DIR)"
    configure_and_build -DMEDIAUTIL_QT_VERSION=5
    ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" "$@"
    # The Qt 6 suite also installs the Qt 5 build beside its own and consumes both packages.
    echo "== Qt 6 suite ($QT6_BUILD_DIR)"
    BUILD_DIR=$QT6_BUILD_DIR configure_and_build -DMEDIAUTIL_QT_VERSION=6 \
      -DMEDIAUTIL_COMPANION_BUILD_DIR="$PWD/$BUILD_DIR"
    ctest --test-dir "$QT6_BUILD_DIR" --output-on-failure -j "$JOBS" "$@"
    echo "== Debian packages (build-package)"
    build_packages
    build_packages again
    tests/packaging/debian-packages.sh build-package "$(project_version)" build-package/again
    run_sanitizer_suites
    ;;
  docs)
    install_packages "${PACKAGES[@]}"
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
      -DMEDIAUTIL_WERROR="${MEDIAUTIL_WERROR:-OFF}"
    cmake --build "$BUILD_DIR" -j "$JOBS" --target mediautil-doc-images
    "$BUILD_DIR/tests/docs/mediautil-doc-images" write docs/images
    echo "Pictures written to docs/images/"
    ;;
  package)
    install_packages "${PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"
    build_packages
    echo "Install them with: sudo apt install ./build-package/*.deb"
    ;;
  abi)
    install_packages "${PACKAGES[@]}" abigail-tools
    # Every library of both Qt builds, with their debugging information: the baseline of the
    # package stage's check. Run after a change to the interface that keeps it compatible (new
    # functions), or with a new soname.
    for qt in 5 6; do
      dir=$BUILD_DIR
      [ "$qt" = 6 ] && dir=$QT6_BUILD_DIR
      cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMEDIAUTIL_QT_VERSION=$qt \
        -DMEDIAUTIL_WERROR="${MEDIAUTIL_WERROR:-OFF}" >/dev/null
      targets=(OstrindFramework MediaUtil)
      # The video layer and the Multimedia bridge where they were configured.
      [ ! -d "$dir/Av" ] || targets+=(OstrindAv)
      [ ! -d "$dir/MediaUtil/Multimedia" ] || targets+=(MediaUtilMultimedia)
      cmake --build "$dir" -j "$JOBS" --target "${targets[@]}"
      libraries=()
      for folder in Framework Av MediaUtil MediaUtil/Multimedia; do
        while IFS= read -r file; do libraries+=("$file"); done < <(abi_libraries "$dir/$folder")
      done
      tests/packaging/abi-check.sh --update abi "${libraries[@]}"
    done
    ;;
  bench)
    install_packages "${PACKAGES[@]}" "${BENCH_PACKAGES[@]}"
    BUILD_TYPE=Release BUILD_DIR=build-bench configure_and_build -DMEDIAUTIL_BUILD_TESTS=OFF
    BUILD_TYPE=Release BUILD_DIR=build-bench-qt6 configure_and_build -DMEDIAUTIL_BUILD_TESTS=OFF \
      -DMEDIAUTIL_QT_VERSION=6
    bench/run.sh build-bench "$@"
    echo
    # Against Qt 6 Multimedia: rows 4 and 5 again, from the Qt 6 build.
    QT_ROWS_ONLY=1 bench/run.sh build-bench-qt6 "$@"
    # One chart of every judged row, both Qt versions.
    cat build-bench/bench-results/chart.tsv build-bench-qt6/bench-results/chart.tsv |
      build-bench/bench/mediautil-bench-chart build-bench/bench-results/performance.png
    echo "Chart of both runs: build-bench/bench-results/performance.png"
    ;;
  fuzz)
    install_packages "${PACKAGES[@]}" "${SANITIZER_PACKAGES[@]}"
    run_fuzzers "${FUZZ_SECONDS:-600}" "$@"
    ;;
  *)
    echo "usage: $0 {demo|test|bench|fuzz|docs|package|deps}" >&2
    exit 2
    ;;
esac
