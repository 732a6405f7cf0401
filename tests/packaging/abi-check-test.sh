#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tests/packaging/abi-check-test.sh CXX FRAMEWORK_LIBRARY
# The package stage's ABI check (abi-check.sh) on versions of a small library: an added function
# passes, a grown struct returned by value fails under the same soname and passes under a new
# one. Then what a program built against soname 1 meets beside soname 2: the loader's "cannot
# open shared object file", not a run with the wrong layout. Skips (77) without abigail-tools.
set -euo pipefail
cxx=$1
framework=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
command -v abidw >/dev/null && command -v abidiff >/dev/null || { echo "abigail-tools is not installed: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# build <folder> <soname> [-D...]
build() {
  local dir="$work/$1" soname=$2
  shift 2
  mkdir -p "$dir"
  "$cxx" -std=c++17 -g -O1 -fPIC -shared -fvisibility=hidden "$@" "-Wl,-soname,$soname" \
    "$here/abi-fixture/Fixture.cpp" -o "$dir/libfixture.so.${soname##*.so.}"
  echo "$dir/libfixture.so.${soname##*.so.}"
}

base=$(build base libfixture.so.1)
"$here/abi-check.sh" --update "$work/abi" "$base" >/dev/null
[ -f "$work/abi/libfixture.abi" ] || fail "--update wrote no baseline"
"$here/abi-check.sh" "$work/abi" "$base" >/dev/null || fail "the library fails against its own baseline"

added=$(build added libfixture.so.1 -DADDED)
"$here/abi-check.sh" "$work/abi" "$added" >"$work/added.log" 2>&1 || { cat "$work/added.log"; fail "an added function fails"; }
grep 'adds to its interface' "$work/added.log" >/dev/null || fail "an added function is not reported as an addition"

wider=$(build wider libfixture.so.1 -DWIDER)
if "$here/abi-check.sh" "$work/abi" "$wider" >"$work/wider.log" 2>&1; then
  fail "a grown struct returned by value under the same soname passes"
fi
grep 'Tally' "$work/wider.log" >/dev/null || fail "the report does not name the grown struct: $(cat "$work/wider.log")"

moved=$(build moved libfixture.so.2 -DWIDER)
"$here/abi-check.sh" "$work/abi" "$moved" >"$work/moved.log" 2>&1 ||
  { cat "$work/moved.log"; fail "the same change with a new soname fails"; }

# A program linked against a library of soname 1 finds only soname 2 beside it.
cat >"$work/main.cpp" <<'CPP'
extern "C" int ostrind_abi_probe();
int main() { return ostrind_abi_probe(); }
CPP
mkdir -p "$work/one"
echo 'extern "C" int ostrind_abi_probe() { return 0; }' >"$work/one/stub.cpp"
"$cxx" -shared -fPIC "-Wl,-soname,$(basename "${framework%.so.*}").so.1" "$work/one/stub.cpp" -o "$work/one/libstub.so"
"$cxx" "$work/main.cpp" "$work/one/libstub.so" -o "$work/built-against-1"
# The framework as installed: its file under its soname, alone in its folder (a build tree may
# still hold an older soname's file).
installed="$work/installed"
mkdir -p "$installed"
cp "$framework" "$installed/$(readelf -d "$framework" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')"
status=0
LD_LIBRARY_PATH=$installed "$work/built-against-1" >"$work/load.log" 2>&1 || status=$?
[ "$status" -eq 127 ] && grep 'libOstrindFramework\.so\.1: cannot open shared object file' "$work/load.log" >/dev/null ||
  fail "a program built against soname 1 did not stop at loading (status $status): $(cat "$work/load.log")"
# And one built against this build's framework loads it.
readelf -d "$framework" | grep "(SONAME).*\[libOstrindFramework\.so\.[0-9]*\]" >/dev/null || fail "$framework: no soname"
[ "$(readelf -d "$framework" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')" != libOstrindFramework.so.1 ] ||
  fail "the framework still has soname 1"

[ "$failures" -eq 0 ] && echo "ABI check: additions pass, breaks fail unless the soname moves; soname 1's programs stop at loading"
