#!/bin/sh
# SPDX-License-Identifier: MIT
# tests/tool/RunUsageBlock.sh TOOL_DIR USAGE_MD
# Runs the preview tool's command block of docs/usage.md as a reader would, top to bottom in an
# empty folder, with the built tool first on PATH: every line must succeed.
set -eu
tool_dir=$1
usage=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk '/^Each line below runs as it stands/ {found = 1} found && /^```sh$/ {inside = 1; next}
     inside && /^```$/ {exit} inside {print}' "$usage" >"$work/block.sh"
[ -s "$work/block.sh" ] || { echo "no command block in $usage" >&2; exit 1; }
cd "$work"
PATH="$tool_dir:$PATH" QT_QPA_PLATFORM=offscreen sh -eu block.sh >/dev/null
echo "the $(grep -c . block.sh) lines of the block ran"
