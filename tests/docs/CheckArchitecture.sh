#!/bin/sh
# SPDX-License-Identifier: MIT
# docs/architecture.md names the tree's rooms and files in backticks: each that looks like a path
# (a name with a slash, or a file name with a suffix) must exist, so that the page moves with the
# tree. Usage: CheckArchitecture.sh SOURCE_DIR
set -eu
root=$1
page="$root/docs/architecture.md"
missing=0
checked=0
for path in $(grep -o '`[^` ]*`' "$page" | tr -d '`' | grep -E '^[A-Za-z0-9_.-]+(/[A-Za-z0-9_.-]*)+$' | sort -u); do
  checked=$((checked + 1))
  if [ ! -e "$root/$path" ]; then
    echo "docs/architecture.md names $path, which is not in the tree" >&2
    missing=$((missing + 1))
  fi
done
if [ "$checked" -lt 20 ]; then
  echo "docs/architecture.md: only $checked paths found; the check no longer reads the page" >&2
  exit 1
fi
[ "$missing" -eq 0 ]
