#!/usr/bin/env bash
# tests/packaging/debian-packages.sh PACKAGE_DIR VERSION
# Checks the .deb files that ./build.sh package made: their control fields and contents, then
# unpacks them into a temporary root and builds and runs the consumer project against it through
# find_package and pkg-config, for Qt 5 and Qt 6; lintian, where installed, must find no error.
set -euo pipefail
dir=$(cd "$1" && pwd)
version=$2
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

deb() { echo "$dir/$1_${version}_$(dpkg --print-architecture).deb"; }

# The files each package must hold.
declare -A holds=(
  [libostrindframework1]="usr/lib/$arch/libOstrindFramework.so.1"
  [libostrindframework-dev]="usr/lib/$arch/libOstrindFramework.so usr/include/Ostrind/Framework.h usr/include/MediaUtil/ImageUtils.h usr/lib/$arch/cmake/OstrindFramework/OstrindFrameworkConfig.cmake"
  [libmediautil1]="usr/lib/$arch/libMediaUtil.so.1"
  [libmediautil-dev]="usr/lib/$arch/libMediaUtil.so usr/lib/$arch/cmake/MediaUtil/MediaUtilConfig.cmake usr/lib/$arch/pkgconfig/mediautil.pc"
  [libmediautilqt6-1]="usr/lib/$arch/libMediaUtilQt6.so.1"
  [libmediautilqt6-dev]="usr/lib/$arch/libMediaUtilQt6.so usr/lib/$arch/cmake/MediaUtilQt6/MediaUtilQt6Config.cmake usr/lib/$arch/pkgconfig/mediautil-qt6.pc"
  [mediautil-tools]="usr/bin/mediautil-preview"
  [libostrindav1]="usr/lib/$arch/libOstrindAv.so.1"
  [libostrindav-dev]="usr/lib/$arch/libOstrindAv.so usr/include/Ostrind/Av/Frame.h usr/lib/$arch/cmake/OstrindAv/OstrindAvConfig.cmake usr/lib/$arch/pkgconfig/ostrind-av.pc"
)
# What each package's Depends must name, separated by ";".
declare -A needs=(
  [libostrindframework1]="libavutil57;libswscale6;libyuv0;libboost-stacktrace1.81.0"
  [libostrindframework-dev]="libostrindframework1 (= $version)"
  [libmediautil1]="libostrindframework1 (= $version);libqt5gui5"
  [libmediautil-dev]="libmediautil1 (= $version);libostrindframework-dev (= $version);qtbase5-dev"
  [libmediautilqt6-1]="libostrindframework1 (= $version);libqt6gui6"
  [libmediautilqt6-dev]="libmediautilqt6-1 (= $version);libostrindframework-dev (= $version);qt6-base-dev"
  [mediautil-tools]="libmediautil1 (= $version);libqt5widgets5"
  [libostrindav1]="libostrindframework1 (= $version);libavutil57"
  [libostrindav-dev]="libostrindav1 (= $version);libostrindframework-dev (= $version);libavutil-dev"
)

for package in "${!holds[@]}"; do
  file=$(deb "$package")
  if [ ! -f "$file" ]; then
    fail "no package $package ($file)"
    continue
  fi
  [ "$(dpkg-deb -f "$file" Package)" = "$package" ] || fail "$package: Package field"
  [ "$(dpkg-deb -f "$file" Version)" = "$version" ] || fail "$package: Version is not $version"
  [ -n "$(dpkg-deb -f "$file" Maintainer)" ] || fail "$package: no Maintainer"
  [ "$(dpkg-deb -f "$file" Description | wc -l)" -ge 2 ] || fail "$package: no long Description"
  depends=$(dpkg-deb -f "$file" Depends)
  IFS=';' read -r -a wanted <<<"${needs[$package]}"
  for need in "${wanted[@]}"; do
    case ", $depends," in
      *", $need"[,\ \|]*) ;;
      *) fail "$package: Depends ($depends) lacks $need" ;;
    esac
  done
  contents=$(dpkg-deb -c "$file" | awk '{print $6}')
  for path in ${holds[$package]} "usr/share/doc/$package/copyright"; do
    grep -qx "\./$path" <<<"$contents" || fail "$package: does not hold $path"
  done
  # The shared-library packages hold nothing but their library.
  case $package in
    lib*[0-9]) ! grep -q "\.so$\|include/\|cmake/" <<<"$contents" || fail "$package holds development files" ;;
  esac
  dpkg -x "$file" "$work/root"
done

# A consumer of each package, built against the unpacked root. The packaged libraries carry no run
# path, so the loader is told where they are, as it would find them under /usr.
libdir="$work/root/usr/lib/$arch"
for pair in MediaUtil:mediautil MediaUtilQt6:mediautil-qt6; do
  package=${pair%%:*}
  pc=${pair#*:}
  build="$work/$package"
  cmake -S "$source_dir/tests/consumer" -B "$build" -DCMAKE_PREFIX_PATH="$work/root/usr" \
    -DMEDIAUTIL_PACKAGE="$package" >"$work/log" 2>&1 || { cat "$work/log"; fail "$package: configure"; continue; }
  cmake --build "$build" >"$work/log" 2>&1 || { cat "$work/log"; fail "$package: build"; continue; }
  LD_LIBRARY_PATH="$libdir" "$build/consumer" || fail "$package: the find_package consumer failed"
  pic=()
  [ "$package" = MediaUtil ] && pic=(-fPIC)
  # shellcheck disable=SC2046
  c++ "${pic[@]}" "$source_dir/tests/consumer/main.cpp" $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs "$pc") \
    -o "$build/pc-consumer" || { fail "$package: pkg-config build"; continue; }
  LD_LIBRARY_PATH="$libdir" "$build/pc-consumer" || fail "$package: the pkg-config consumer failed"
done
LD_LIBRARY_PATH="$libdir" QT_QPA_PLATFORM=offscreen "$work/root/usr/bin/mediautil-preview" --version >/dev/null ||
  fail "the packaged mediautil-preview does not run"

if command -v lintian >/dev/null; then
  # Errors fail; warnings are listed.
  report=$(lintian --tag-display-limit 0 "$dir"/*.deb 2>&1 || true)
  grep '^W: ' <<<"$report" || true
  if grep -q '^E: ' <<<"$report"; then
    grep '^E: ' <<<"$report" >&2
    fail "lintian reports errors"
  fi
else
  echo "lintian is not installed: its checks were skipped"
fi

if [ "$failures" -ne 0 ]; then
  echo "Debian packages: $failures failures" >&2
  exit 1
fi
echo "Debian packages: $(ls "$dir"/*.deb | wc -l) packages checked, consumers built and run against them"
