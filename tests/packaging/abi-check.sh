#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tests/packaging/abi-check.sh [--update] ABI_DIR LIBRARY...
# Compares each shared library (built with debugging information) with the description of its
# binary interface that ABI_DIR keeps for it (<name>.abi, from abidw, name being the soname
# without .so.N: libOstrindFramework.abi), with abidiff:
#   - no change, or only added functions and variables: passes;
#   - anything else under the soname of the baseline fails, saying what changed: what abidiff
#     calls incompatible (its status bit 8: a function or variable removed) and also the changes
#     it leaves to a person to judge (bit 4 with nothing added), which is where a struct returned
#     by value that grows, or a variable whose type changed, shows: both broke 1.0.0;
#   - a change under a soname that moved passes, and says to write the baseline anew.
# A change judged harmless can be let through by a libabigail suppression file,
# ABI_DIR/suppressions.abignore, which both abidiff runs read.
# --update writes each library's description into ABI_DIR instead (./build.sh abi does that for
# every library of both Qt builds).
set -euo pipefail

update=0
if [ "${1:-}" = --update ]; then
  update=1
  shift
fi
if [ $# -lt 2 ]; then
  echo "usage: $0 [--update] ABI_DIR LIBRARY..." >&2
  exit 2
fi
abi_dir=$1
shift
for tool in abidw abidiff readelf; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is not installed (abigail-tools, binutils)" >&2; exit 2; }
done

soname_of() {
  readelf -d "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p'
}

failures=0
mkdir -p "$abi_dir"
for library in "$@"; do
  soname=$(soname_of "$library")
  if [ -z "$soname" ]; then
    echo "ABI: $library has no soname" >&2
    failures=$((failures + 1))
    continue
  fi
  name=${soname%%.so*}
  baseline="$abi_dir/$name.abi"
  if [ "$update" -eq 1 ]; then
    # No build path, no folders and no source lines: the file changes only when the interface does,
    # wherever the tree is built.
    abidw --no-corpus-path --no-show-locs --no-comp-dir-path --short-locs "$library" >"$baseline.new"
    mv "$baseline.new" "$baseline"
    echo "ABI: wrote $baseline ($soname)"
    continue
  fi
  if [ ! -f "$baseline" ]; then
    echo "ABI: no baseline $baseline for $soname (write it with $0 --update)" >&2
    failures=$((failures + 1))
    continue
  fi
  was=$(sed -n "1s/.* soname='\([^']*\)'.*/\1/p" "$baseline")
  suppressions=()
  [ -f "$abi_dir/suppressions.abignore" ] && suppressions=(--suppressions "$abi_dir/suppressions.abignore")
  status=0
  report=$(abidiff --no-show-locs "${suppressions[@]}" "$baseline" "$library" 2>&1) || status=$?
  # The same comparison with additions left out: what is left is a change to what was there.
  beyond=0
  abidiff --no-show-locs --no-added-syms "${suppressions[@]}" "$baseline" "$library" >/dev/null 2>&1 || beyond=$?
  if [ $(((status | beyond) & 3)) -ne 0 ]; then
    echo "ABI: abidiff could not compare $library with $baseline (status $status):" >&2
    echo "$report" >&2
    failures=$((failures + 1))
  elif [ $((beyond & 12)) -ne 0 ]; then
    if [ "$soname" != "$was" ]; then
      echo "ABI: $soname breaks the interface of $was, and its soname moved: write the baseline anew with $0 --update"
    else
      echo "ABI: an incompatible change to $soname, whose soname stayed (give it a new soname, or undo it):" >&2
      echo "$report" >&2
      failures=$((failures + 1))
    fi
  elif [ $((status & 4)) -ne 0 ]; then
    echo "ABI: $soname adds to its interface (compatible); $0 --update keeps the additions"
  else
    echo "ABI: $soname as its baseline"
  fi
done
[ "$failures" -eq 0 ]
