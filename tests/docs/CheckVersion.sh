#!/bin/sh
# SPDX-License-Identifier: MIT
# Every version the documents quote for MEDIAUTIL_VERSION_STRING is the one the built header
# defines, and the pages quote none that the header does not. Usage: CheckVersion.sh SOURCE_DIR VERSION_H
set -eu
root=$1
header=$2
version=$(sed -n 's/^#define MEDIAUTIL_VERSION_STRING "\(.*\)"$/\1/p' "$header")
if [ -z "$version" ]; then
  echo "$header defines no MEDIAUTIL_VERSION_STRING" >&2
  exit 1
fi
status=0
for page in "$root/README.md" "$root/docs/usage.md"; do
  # The version quoted right after the macro's name, on its line or the next.
  for quoted in $(tr '\n' ' ' < "$page" | grep -o 'MEDIAUTIL_VERSION_STRING`\{0,1\} *([^)]*)' | grep -o '"[0-9][0-9.]*"' | tr -d '"'); do
    if [ "$quoted" != "$version" ]; then
      echo "${page#"$root"/} says MEDIAUTIL_VERSION_STRING is $quoted; the header says $version" >&2
      status=1
    fi
  done
done
exit "$status"
