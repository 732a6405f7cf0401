#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tests/packaging/headers-alone.sh PACKAGE_DIR VERSION
# Compiles every public header of each -dev package on its own, in a root that holds only that
# package and what it depends on: our packages unpacked from PACKAGE_DIR (the package and the ones
# of ours it names, recursively), and of the system's packages the headers and pkg-config files of
# those it depends on, recursively, plus the C library's headers. The compiler is the system's,
# pointed at the root with --sysroot (it then takes its C++ library from the system and nothing of
# the system's /usr/include), and the flags come from the package's .pc file read inside the root.
# A header that needs something its package does not bring fails here, and so does one that a
# program's -Wshadow -Werror stops, with g++ or clang.
set -euo pipefail
dir=$(cd "$1" && pwd)
version=$2
arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
darch=$(dpkg --print-architecture)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# The .pc file whose flags each package's headers are compiled with; Qt 5's want -fPIC.
declare -A pc=(
  [libostrindframework-dev]=ostrind-framework
  [libmediautil-dev]=mediautil
  [libmediautilqt6-dev]=mediautil-qt6
  [libostrindav-dev]=ostrind-av
  [libmediautilmultimedia-dev]=mediautil-multimedia
  [libmediautilqt6multimedia-dev]=mediautil-multimedia-qt6
)

# closure PACKAGE...: the installed system packages these depend on, recursively (Depends and
# Pre-Depends; of alternatives the first one installed; virtual packages by an installed
# provider), one a line. Our own packages are left out: they come from PACKAGE_DIR.
closure() {
  python3 - "$@" <<'EOF'
import re, subprocess, sys
out = subprocess.run(["dpkg-query", "-W", "-f", "${Package}\t${db:Status-Abbrev}\t${Depends}, ${Pre-Depends}\t${Provides}\n"],
                     capture_output=True, text=True, check=True).stdout
installed, provides = {}, {}
for line in out.splitlines():
    name, status, depends, provided = line.split("\t")
    if not status.startswith("ii"):
        continue
    installed[name] = depends
    for virtual in provided.split(","):
        virtual = re.sub(r"\(.*?\)", "", virtual).strip()
        if virtual:
            provides.setdefault(virtual, name)
def ours(name):
    return name.startswith(("libostrind", "libmediautil", "mediautil-"))
def resolve(alternatives):
    for alternative in alternatives.split("|"):
        name = re.sub(r"\(.*?\)|\[.*?\]|<.*?>", "", alternative).strip().split(":")[0]
        if not name:
            return None
        if ours(name):
            return None
        if name in installed:
            return name
        if name in provides:
            return provides[name]
    raise SystemExit(f"not installed: {alternatives.strip()}")
seen, todo = set(), []
for field in sys.argv[1:]:
    for entry in field.split(","):
        if entry.strip():
            name = resolve(entry)
            if name:
                todo.append(name)
while todo:
    name = todo.pop()
    if name in seen:
        continue
    seen.add(name)
    for entry in installed[name].split(","):
        if entry.strip():
            found = resolve(entry)
            if found and found not in seen:
                todo.append(found)
print("\n".join(sorted(seen)))
EOF
}

# ours_closure PACKAGE: the package and the packages of ours it depends on, recursively.
ours_closure() {
  local todo=("$1") seen=" " name depends
  while [ ${#todo[@]} -ne 0 ]; do
    name=${todo[0]}
    todo=("${todo[@]:1}")
    case "$seen" in *" $name "*) continue ;; esac
    seen+="$name "
    echo "$name"
    depends=$(dpkg-deb -f "$dir/${name}_${version}_$darch.deb" Depends)
    for dep in $(tr ',' '\n' <<<"$depends" | sed 's/(.*)//; s/|.*//; s/ //g' | grep -E '^(libostrind|libmediautil)' || true); do
      todo+=("$dep")
    done
  done
}

clang=$(command -v clang++ || command -v clang++-14) || { echo "headers-alone.sh: clang++ is not installed (clang)" >&2; exit 1; }
# Each compiler with its widest shadow warning (clang's -Wshadow leaves out constructor parameters
# that shadow members, which -Wshadow-all has).
compilers=("g++ -Wshadow" "$clang -Wshadow-all")
checked=0
for package in "${!pc[@]}"; do
  deb="$dir/${package}_${version}_$darch.deb"
  [ -f "$deb" ] || { fail "no package $package"; continue; }
  root="$work/$package"
  mkdir -p "$root"
  system_depends=()
  for name in $(ours_closure "$package"); do
    dpkg -x "$dir/${name}_${version}_$darch.deb" "$root"
    system_depends+=("$(dpkg-deb -f "$dir/${name}_${version}_$darch.deb" Depends)")
  done
  # The C library's headers, as any compiler on Debian has them (build-essential).
  system=$(closure "${system_depends[@]}" libc6-dev) || { fail "$package: its dependencies are not all installed"; continue; }
  # shellcheck disable=SC2086
  dpkg -L $system 2>/dev/null | grep -E '^/usr/include/|\.pc$|/mkspecs/' |
    tar -cf - --no-recursion --ignore-failed-read -T - 2>/dev/null | tar -xf - -C "$root"
  flags=$(PKG_CONFIG_SYSROOT_DIR="$root" PKG_CONFIG_LIBDIR="$root/usr/lib/$arch/pkgconfig:$root/usr/share/pkgconfig:$root/usr/lib/pkgconfig" \
    pkg-config --cflags "${pc[$package]}") || { fail "$package: pkg-config ${pc[$package]} in its own root"; continue; }
  pic=()
  case $package in libmediautil-dev | libmediautilmultimedia-dev) pic=(-fPIC) ;; esac
  # Our headers also from a folder that is not a system one, found before the root's: a program
  # that adds them with -I (as under add_subdirectory without SYSTEM) gets their warnings, and
  # -Wshadow -Werror must not stop it. The system's headers stay system headers.
  ours="$work/$package-ours"
  mkdir -p "$ours"
  for sub in Ostrind MediaUtil MediaUtilQt6/MediaUtil; do
    [ ! -d "$root/usr/include/$sub" ] || { mkdir -p "$ours/$(dirname "$sub")" && cp -r "$root/usr/include/$sub" "$ours/$(dirname "$sub")/"; }
  done
  own=(-I"$ours")
  [ ! -d "$ours/MediaUtilQt6" ] || own=(-I"$ours/MediaUtilQt6" -I"$ours")
  while IFS= read -r header; do
    for compiler in "${compilers[@]}"; do
      for std in c++17 c++20; do
        # shellcheck disable=SC2086
        if ! printf '#include <%s>\n' "$header" | $compiler --sysroot="$root" -std=$std "${pic[@]}" \
          "${own[@]}" $flags -Werror -fsyntax-only -x c++ - >"$work/log" 2>&1; then
          fail "$package: <$header> alone with ${compiler%% *} at $std: $(grep -m 1 'error' "$work/log")"
        fi
      done
    done
    checked=$((checked + 1))
  done < <(dpkg-deb -c "$deb" | awk '{print $6}' | sed -n 's|^\./usr/include/\(MediaUtilQt6/\)\{0,1\}\(.*\.h\)$|\2|p')
done

if [ "$failures" -ne 0 ]; then
  echo "Headers alone: $failures failures" >&2
  exit 1
fi
echo "Headers alone: $checked public headers compiled alone with g++ and clang++ at C++17 and C++20 with -Wshadow -Werror, each in a root of its package and its dependencies"
