#!/bin/sh
# Redraws the reference pictures of tests/golden/ from states.txt with gaugebench render.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
grep -v '^#' "$root/tests/golden/states.txt" | while read -r picture module options; do
  [ -n "$picture" ] || continue
  # shellcheck disable=SC2086
  "$root/build/bin/gaugebench" render "$root/build/Gauges/$module.gau" $options -o "$root/tests/golden/$picture" </dev/null
done
