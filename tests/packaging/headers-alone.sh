#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tests/packaging/headers-alone.sh PACKAGE_DIR VERSION
# Compiles every public header of each -dev package on its own, in a root that holds only that
# package and what it depends on: our packages unpacked from PACKAGE_DIR (the package and the ones
# of ours it names, recursively), and of the system's packages the headers and pkg-config files of
# those it depends on, recursively, plus the C library's headers. The compiler is the system's,
# pointed at the root with --sysroot (it then takes its C++ library from the system and nothing of
# the system's /usr/include), and the flags come from the package's .pc file read inside the root.
# A header that needs something its package does not bring fails here.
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
  while IFS= read -r header; do
    for std in c++17 c++20; do
      # shellcheck disable=SC2086
      if ! printf '#include <%s>\n' "$header" | g++ --sysroot="$root" -std=$std "${pic[@]}" $flags -fsyntax-only -x c++ - \
        >"$work/log" 2>&1; then
        fail "$package: <$header> alone at $std: $(grep -m 1 'error' "$work/log")"
      fi
    done
    checked=$((checked + 1))
  done < <(dpkg-deb -c "$deb" | awk '{print $6}' | sed -n 's|^\./usr/include/\(MediaUtilQt6/\)\{0,1\}\(.*\.h\)$|\2|p')
done

if [ "$failures" -ne 0 ]; then
  echo "Headers alone: $failures failures" >&2
  exit 1
fi
echo "Headers alone: $checked public headers compiled alone at C++17 and C++20, each in a root of its package and its dependencies"
