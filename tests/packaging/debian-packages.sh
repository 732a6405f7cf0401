#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tests/packaging/debian-packages.sh PACKAGE_DIR VERSION [SECOND_PACKAGE_DIR]
# Checks the .deb files that ./build.sh package made: their control fields and contents; that
# every ELF file in them passes hardening-check; that lintian --pedantic finds no error and no
# warning; that the man page names every option of the packaged tool's --help; that a second build
# of the same commit (SECOND_PACKAGE_DIR) gave the same bytes. Then it unpacks them into a
# temporary root and builds and runs consumers against it, for Qt 5 and Qt 6: through
# find_package, and through pkg-config at C++17 and C++20.
set -euo pipefail
# Every reader in a pipeline reads to the end (grep >/dev/null, not grep -q; sed -n 1p, not head):
# a reader that stops early leaves its writer to die of SIGPIPE, which pipefail counts as failure.
dir=$(cd "$1" && pwd)
version=$2
second=${3:+$(cd "$3" && pwd)}
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# The library packages are named after their sonames, whose version is the project's major one.
so=${version%%.*}
deb() { echo "$dir/$1_${version}_$(dpkg --print-architecture).deb"; }

lib="usr/lib/$arch"
# The files each package must hold.
declare -A holds=(
  [libostrindframework${so}]="$lib/libOstrindFramework.so.$so"
  [libostrindframework-dev]="$lib/libOstrindFramework.so usr/include/Ostrind/Framework.h $lib/cmake/OstrindFramework/OstrindFrameworkConfig.cmake $lib/pkgconfig/ostrind-framework.pc usr/share/doc/libostrindframework-dev/usage.md.gz"
  [libmediautil${so}]="$lib/libMediaUtil.so.$so"
  [libmediautil-dev]="$lib/libMediaUtil.so usr/include/MediaUtil/ImageUtils.h usr/include/MediaUtil/Version.h $lib/cmake/MediaUtil/MediaUtilConfig.cmake $lib/pkgconfig/mediautil.pc"
  [libmediautilqt6-${so}]="$lib/libMediaUtilQt6.so.$so"
  [libmediautilqt6-dev]="$lib/libMediaUtilQt6.so usr/include/MediaUtilQt6/MediaUtil/ImageUtils.h usr/include/MediaUtilQt6/MediaUtil/Version.h $lib/cmake/MediaUtilQt6/MediaUtilQt6Config.cmake $lib/pkgconfig/mediautil-qt6.pc"
  [mediautil-tools]="usr/bin/mediautil-preview usr/share/man/man1/mediautil-preview.1.gz usr/share/thumbnailers/mediautil-preview.thumbnailer usr/bin/mediautil-thumbnailer usr/share/man/man1/mediautil-thumbnailer.1.gz usr/share/thumbnailers/mediautil-thumbnailer.thumbnailer usr/share/doc/mediautil-tools/usage.md.gz usr/share/doc/mediautil-tools/README.md.gz usr/share/doc/mediautil-tools/performance.md.gz usr/share/doc/mediautil-tools/images/video-sheet.png"
  [libostrindav${so}]="$lib/libOstrindAv.so.$so $lib/ostrind-av$so/bwdif.so"
  [libostrindav-dev]="$lib/libOstrindAv.so usr/include/Ostrind/Av/Frame.h $lib/cmake/OstrindAv/OstrindAvConfig.cmake $lib/pkgconfig/ostrind-av.pc"
  [libmediautilmultimedia${so}]="$lib/libMediaUtilMultimedia.so.$so"
  [libmediautilmultimedia-dev]="$lib/libMediaUtilMultimedia.so usr/include/MediaUtil/VideoFrameUtils.h usr/include/MediaUtil/VideoFutures.h $lib/cmake/MediaUtilMultimedia/MediaUtilMultimediaTargets.cmake $lib/pkgconfig/mediautil-multimedia.pc"
  [libmediautilqt6multimedia${so}]="$lib/libMediaUtilQt6Multimedia.so.$so"
  [libmediautilqt6multimedia-dev]="$lib/libMediaUtilQt6Multimedia.so usr/include/MediaUtilQt6/MediaUtil/VideoFrameUtils.h $lib/cmake/MediaUtilQt6Multimedia/MediaUtilQt6MultimediaTargets.cmake $lib/pkgconfig/mediautil-multimedia-qt6.pc"
  [mediautil-kio-thumbnailer]="$lib/qt5/plugins/kf5/thumbcreator/mediautilthumbnail.so"
  [qml6-module-mediautil]="$lib/qt6/qml/MediaUtil/qmldir $lib/qt6/qml/MediaUtil/libMediaUtilQuick.so"
)
# What each package's Depends must name, separated by ";". Our own libraries are asked for at
# this version or later, so that an upgrade of one of them is not held back; a -dev package needs
# its library at exactly its version.
declare -A needs=(
  [libostrindframework${so}]="libavutil57;libswscale6;libyuv0;libboost-stacktrace1.81.0"
  [libostrindframework-dev]="libostrindframework${so} (= $version);libboost1.81-dev"
  [libmediautil${so}]="libostrindframework${so} (>= $version);libqt5gui5"
  [libmediautil-dev]="libmediautil${so} (= $version);libostrindframework-dev (= $version);qtbase5-dev;libgoogle-glog-dev"
  [libmediautilqt6-${so}]="libostrindframework${so} (>= $version);libqt6gui6"
  [libmediautilqt6-dev]="libmediautilqt6-${so} (= $version);libostrindframework-dev (= $version);qt6-base-dev;libgoogle-glog-dev"
  [mediautil-tools]="libmediautil${so} (>= $version);libostrindav${so} (>= $version);libqt5widgets5"
  [libostrindav${so}]="libostrindframework${so} (>= $version);libavformat59;libavcodec59;libavfilter8;libavutil57;libzimg2"
  [libostrindav-dev]="libostrindav${so} (= $version);libostrindframework-dev (= $version);pkg-config"
  [libmediautilmultimedia${so}]="libmediautil${so} (>= $version);libostrindav${so} (>= $version);libqt5multimedia5"
  [libmediautilmultimedia-dev]="libmediautilmultimedia${so} (= $version);libmediautil-dev (= $version);qtmultimedia5-dev"
  [libmediautilqt6multimedia${so}]="libmediautilqt6-${so} (>= $version);libostrindav${so} (>= $version);libqt6multimedia6"
  [libmediautilqt6multimedia-dev]="libmediautilqt6multimedia${so} (= $version);libmediautilqt6-dev (= $version);qt6-multimedia-dev"
  [mediautil-kio-thumbnailer]="libmediautil${so} (>= $version);libostrindav${so} (>= $version);libkf5kiogui5"
  [qml6-module-mediautil]="libmediautilqt6multimedia${so} (>= $version);libqt6quick6;qml6-module-qtquick"
)
synopses=""
for package in "${!holds[@]}"; do
  file=$(deb "$package")
  if [ ! -f "$file" ]; then
    fail "no package $package ($file)"
    continue
  fi
  [ "$(dpkg-deb -f "$file" Package)" = "$package" ] || fail "$package: Package field"
  [ "$(dpkg-deb -f "$file" Version)" = "$version" ] || fail "$package: Version is not $version"
  [ -z "$(dpkg-deb -f "$file" Homepage)" ] || fail "$package: a Homepage, which the project does not have"
  [ "$(dpkg-deb -f "$file" Description | wc -l)" -ge 2 ] || fail "$package: no long Description"
  synopses+="$(dpkg-deb -f "$file" Description | sed -n 1p)"$'\n'
  case $package in
    lib*) [ "$(dpkg-deb -f "$file" Multi-Arch)" = same ] || fail "$package: not Multi-Arch: same" ;;
  esac
  depends=$(dpkg-deb -f "$file" Depends)
  IFS=';' read -r -a wanted <<<"${needs[$package]}"
  for need in "${wanted[@]}"; do
    case ", $depends," in
      *", $need"[,\ \|]*) ;;
      *) fail "$package: Depends ($depends) lacks $need" ;;
    esac
  done
  # The tool reads TIFF, WebP, HEIC, AVIF, JPEG XL and camera RAW through Qt's image plugins.
  if [ "$package" = mediautil-tools ]; then
    case "$(dpkg-deb -f "$file" Recommends)" in
      *kimageformat-plugins*qt5-image-formats-plugins* | *qt5-image-formats-plugins*kimageformat-plugins*) ;;
      *) fail "$package: does not recommend the image plugins" ;;
    esac
  fi
  contents=$(dpkg-deb -c "$file" | awk '{print $6}')
  # Unpacked to files first: tar stops reading at the archive's end marker, and dpkg-deb writing
  # the padding after it into the closed pipe would die of SIGPIPE.
  control="$work/control/$package"
  mkdir -p "$work/control"
  dpkg-deb -e "$file" "$control"
  dpkg -x "$file" "$work/root"
  for path in ${holds[$package]} "usr/share/doc/$package/copyright" "usr/share/doc/$package/changelog.gz"; do
    grep -qx "\./$path" <<<"$contents" || fail "$package: does not hold $path"
  done
  case $package in
    # The shared-library packages hold nothing but their library (and the video layer's bwdif
    # module, which it loads itself); ldconfig runs by trigger.
    lib*[0-9])
      ! grep -v "/ostrind-av$so/bwdif\.so$" <<<"$contents" | grep "\.so$\|include/\|cmake/" >/dev/null ||
        fail "$package holds development files"
      grep -qx 'activate-noawait ldconfig' "$control/triggers" 2>/dev/null || fail "$package: no ldconfig trigger"
      [ ! -e "$control/postinst" ] && [ ! -e "$control/postrm" ] || fail "$package: maintainer scripts"
      ;;
  esac
  grep -q ">= $version" "$control/shlibs" 2>/dev/null ||
    case $package in lib*[0-9]) fail "$package: shlibs does not ask for >= $version" ;; esac
  copyright=$(cat "$work/root/usr/share/doc/$package/copyright")
  grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' <<<"$copyright" &&
    grep -qx 'License: Expat' <<<"$copyright" && ! grep -q '^License: MIT' <<<"$copyright" ||
    fail "$package: copyright is not DEP-5 with License: Expat"
  grep -qx 'Files: Framework/include/Ostrind/PixFmt.h' <<<"$copyright" || fail "$package: copyright has no stanza for PixFmt.h"
  ! grep -qi proprietary <<<"$copyright" || fail "$package: copyright says proprietary"
done
[ "$(sort -u <<<"$synopses" | grep -c .)" -eq "${#holds[@]}" ] || fail "packages share a synopsis:"$'\n'"$synopses"

# Hardening: every ELF file shipped, by hardening-check, and the flags it cannot see from the
# binaries, from the builds' compile commands.
if command -v hardening-check >/dev/null; then
  while IFS= read -r -d '' elf; do
    file -b "$elf" | grep '^ELF' >/dev/null || continue
    # Control-flow protection cannot show in Debian 12's binaries: glibc's crti.o and crtn.o carry
    # no CET note, so the linker drops it from every program and library. The compile commands
    # below show the flag. hardening-check also reports "only unprotected functions" when the
    # compiler could fortify no call (every size unknown), which the compile commands settle too.
    report=$(hardening-check --nocfprotection "$elf" 2>&1) && continue
    if grep -v 'Fortify Source functions: no, only unprotected functions found\|(ignored)$' <<<"$report" | grep ': no' >/dev/null; then
      fail "hardening-check: $report"
    fi
  done < <(find "$work/root" -type f -not -path '*/usr/lib/debug/*' -print0)
  builds=("$dir"/src/mediautil/build-deb-qt*/compile_commands.json)
  for commands in "${builds[@]}"; do
    [ -f "$commands" ] || { fail "no compile commands of the package build ($commands)"; continue; }
    compiles=$(grep -c '"command":' "$commands")
    for flag in -D_FORTIFY_SOURCE=3 -fstack-protector-strong -fcf-protection -ffile-prefix-map=; do
      [ "$(grep '"command":' "$commands" | grep -c -- "$flag")" -eq "$compiles" ] ||
        fail "$commands: not every compile has $flag"
    done
  done
else
  fail "hardening-check (devscripts) is not installed"
fi

# The same commit gives the same packages, also built in a folder whose path is longer.
if [ -n "$second" ]; then
  (cd "$dir" && sha256sum -- *.deb) >"$work/first.sums"
  (cd "$second" && sha256sum -- *.deb) >"$work/second.sums"
  diff "$work/first.sums" "$work/second.sums" >&2 || fail "two builds of one commit differ"
  echo "Reproducible: $(wc -l <"$work/first.sums") packages byte-identical in two builds, in paths of different length"
fi

# The .changes lies beside the files it names.
changes=("$dir"/*.changes)
if [ -f "${changes[0]}" ]; then
  for named in $(sed -n '/^Files:/,/^[^ ]/s/^ [0-9a-f]\{32\} [0-9]* [^ ]* [^ ]* //p' "${changes[0]}"); do
    [ -f "$dir/$named" ] || fail "$(basename "${changes[0]}") names $named, which is not beside it"
  done
else
  fail "no .changes beside the .deb files"
fi
ls "$dir"/*.buildinfo >/dev/null 2>&1 || fail "no .buildinfo beside the .deb files"

# Every public header compiles alone where only its package and its dependencies are.
"$source_dir/tests/packaging/headers-alone.sh" "$dir" "$version" || fail "a public header needs what its package does not bring"

# The man page against the packaged tool.
libdir="$work/root/$lib"
# Dated with this version's CHANGELOG.md entry.
released=$(sed -n "s/^## $version - \([0-9-]*\)\$/\1/p" "$source_dir/CHANGELOG.md")
for tool in mediautil-preview mediautil-thumbnailer; do
  LD_LIBRARY_PATH="$libdir" QT_QPA_PLATFORM=offscreen cmake "-DTOOL=$work/root/usr/bin/$tool" \
    "-DMAN_PAGE=$work/root/usr/share/man/man1/$tool.1.gz" "-DVERSION=$version" "-DDATE=$released" \
    -P "$source_dir/tests/packaging/CheckManPage.cmake" || fail "the man page does not match $tool --help, or is not of $version"
done

# The .pc files name /usr as it is, so pkg-config leaves out the system folders. To build against
# the unpacked root, copies of ours name the root instead (Qt's stay as they are installed).
mkdir -p "$work/pc"
for pc in "$libdir"/pkgconfig/*.pc; do
  grep -qx 'prefix=/usr' "$pc" || fail "$(basename "$pc"): prefix is not /usr"
  sed "s|^prefix=/usr\$|prefix=$work/root/usr|" "$pc" >"$work/pc/$(basename "$pc")"
done
for pc in mediautil mediautil-qt6 ostrind-framework; do
  flags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs "$pc") || { fail "pkg-config $pc"; continue; }
  ! grep -qE -- '(^| )-(I/usr/include|L/usr/lib)( |/'"$arch"'( |$)|$)' <<<"$flags" || fail "$pc gives system folders: $flags"
  ! grep -q -- '-std=' <<<"$flags" || fail "$pc gives a C++ standard: $flags"
done
PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --print-requires mediautil | grep '^ostrind-framework' >/dev/null ||
  fail "mediautil.pc does not require ostrind-framework"

# Consumers of each package, built against the unpacked root. The packaged libraries carry no run
# path, so the loader is told where they are, as it would find them under /usr.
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
  for std in c++17 c++20; do
    # shellcheck disable=SC2046
    c++ -std=$std "${pic[@]}" "$source_dir/tests/consumer/main.cpp" $(PKG_CONFIG_PATH="$work/pc" pkg-config --cflags --libs "$pc") \
      -o "$build/pc-consumer-$std" || { fail "$package: pkg-config build at $std"; continue; }
    LD_LIBRARY_PATH="$libdir" "$build/pc-consumer-$std" || fail "$package: the $std pkg-config consumer failed"
  done
done
# shellcheck disable=SC2046
c++ -std=c++20 "-DEXPECTED_VERSION=\"$version\"" "$source_dir/tests/packaging/VersionCheck.cpp" \
  $(PKG_CONFIG_PATH="$work/pc" pkg-config --cflags mediautil) -o "$work/version-check" &&
  "$work/version-check" || fail "<MediaUtil/Version.h> is not $version"
LD_LIBRARY_PATH="$libdir" QT_QPA_PLATFORM=offscreen "$work/root/usr/bin/mediautil-preview" --version >/dev/null ||
  fail "the packaged mediautil-preview does not run"

# Lintian, pedantic, on the .changes (and so on the .buildinfo and every .deb it names): no error
# and no warning; the informational and pedantic tags are listed.
if command -v lintian >/dev/null; then
  report=$(lintian --pedantic --display-info --tag-display-limit 0 "$dir"/*.changes 2>&1 | grep -v 'running with root privileges' || true)
  grep '^[IP]: ' <<<"$report" || true
  if grep -q '^[EW]: ' <<<"$report"; then
    grep '^[EW]: ' <<<"$report" >&2
    fail "lintian reports errors or warnings"
  fi
else
  fail "lintian is not installed"
fi

# debian/tests, by autopkgtest's own runner on this machine (null: the packages are installed
# here, with what the tests depend on). The packages it installs that were not installed before
# are removed again afterwards.
if command -v autopkgtest >/dev/null; then
  mkdir -p "$work/source"
  (cd "$dir/src/mediautil" && tar --exclude='./build-deb-*' -cf - .) | tar -xf - -C "$work/source"
  (cd "$work/source" && dh_clean)
  ours=$(for file in "$dir"/*.deb; do dpkg-deb -f "$file" Package; done)
  before=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' $ours 2>/dev/null | awk '$1 == "ii" {print $2}' || true)
  gain=()
  [ "$(id -u)" -eq 0 ] || gain=(--gain-root=sudo)
  status=0
  autopkgtest "${gain[@]}" --output-dir "$work/autopkgtest" "$dir"/*.deb "$work/source" -- null >"$work/autopkgtest.log" 2>&1 ||
    status=$?
  grep -E '^[^ ]+ +(PASS|FAIL|SKIP|FLAKY|NEUTRAL)' "$work/autopkgtest.log" || true
  # Each test by its name: lines of the tests' own output may also end in PASS.
  for test in $(sed -n 's/^Tests: *//p' "$dir/src/mediautil/debian/tests/control"); do
    grep -E "^$test +PASS\$" "$work/autopkgtest.log" >/dev/null || fail "autopkgtest: $test did not pass"
  done
  [ "$status" -eq 0 ] || { tail -n 40 "$work/autopkgtest.log" >&2; fail "autopkgtest exited with $status"; }
  added=$(for package in $ours; do grep -qx "$package" <<<"$before" || echo "$package"; done)
  root=()
  [ "$(id -u)" -eq 0 ] || root=(sudo)
  # shellcheck disable=SC2086
  [ -z "$added" ] || "${root[@]}" dpkg --purge $added >/dev/null 2>&1 || true
else
  fail "autopkgtest is not installed"
fi

if [ "$failures" -ne 0 ]; then
  echo "Debian packages: $failures failures" >&2
  exit 1
fi
echo "Debian packages: $(ls "$dir"/*.deb | wc -l) packages checked, consumers built and run against them"
