#!/bin/sh
# Runs every command line of README.md's ```sh blocks, as written, from a
# folder set up like the top of the checkout (its files and folders linked
# in), so that what the examples write lands there and not in the checkout.
# A line that exits other than 0 fails the test; so does a README without
# such lines.
# Usage: readme_examples.sh SOURCE_DIR WORK_DIR
src=$1 work=$2
rm -rf "$work" && mkdir -p "$work" || exit 1
for f in "$src"/*; do ln -s "$f" "$work/" || exit 1; done
lines=$(awk '/^```sh$/ { inside = 1; next } /^```/ { inside = 0 } inside && NF && !/^[ \t]*#/' "$src/README.md")
[ -n "$lines" ] || { echo "readme: README.md has no command lines in sh blocks" >&2; exit 1; }
cd "$work" || exit 1
count=0 failed=0
while IFS= read -r line; do
  count=$((count + 1))
  sh -c "$line" >out.txt 2>err.txt </dev/null
  status=$?
  if [ "$status" -eq 0 ]; then
    echo "ok: $line"
  else
    failed=$((failed + 1))
    echo "FAILED (exit $status): $line"
    head -20 out.txt err.txt
  fi
done <<LINES
$lines
LINES
echo "$count command lines run, $failed failed"
[ "$failed" -eq 0 ]
