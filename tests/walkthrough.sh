#!/bin/sh
# Runs the README's walkthrough of a gauge of one's own as written: in the
# section "Adding a gauge of your own", every ```sh walkthrough block runs,
# in order, in one shell started at the top of the checkout, and every
# block whose fence names a file (```cmake CMakeLists.txt) is written to
# that file in the folder the shell is in by then. $HOME is a fresh folder
# outside the checkout, where the walkthrough makes its own. A failing
# command fails the test; so do a walkthrough that builds nothing and a
# module whose version resource does not carry the company and version
# given to add_gauge.
# Usage: walkthrough.sh SOURCE_DIR
src=$1
home=$(mktemp -d "${TMPDIR:-/tmp}/walkthrough.XXXXXX") || exit 1
trap 'rm -rf "$home"' EXIT
script=$home/walkthrough.sh
awk '
  /^## / { inside = ($0 == "## Adding a gauge of your own"); next }
  !inside { next }
  match($0, /^ *```/) {
    fence = substr($0, RSTART + RLENGTH); indent = RLENGTH - 3
    if (mode != "") { if (mode == "file") print "WALKTHROUGH_FILE_END"; mode = ""; next }
    if (fence == "sh walkthrough") { mode = "sh"; next }
    if (split(fence, word, " ") == 2) { mode = "file"; print "cat > \x27" word[2] "\x27 <<\x27WALKTHROUGH_FILE_END\x27"; next }
    mode = "other"; next
  }
  mode == "sh" || mode == "file" { print substr($0, indent + 1) }
' "$src/README.md" >"$script" || exit 1
grep -q '^cmake --build' "$script" || { echo "walkthrough: README.md has no walkthrough that builds" >&2; exit 1; }
cd "$src" || exit 1
HOME=$home sh -ex "$script" || { echo "walkthrough: failed" >&2; exit 1; }
gau=$home/mygauge/build/mygauge.gau
[ -f "$home/mygauge/mygauge.png" ] || { echo "walkthrough: no picture" >&2; exit 1; }
version=$("$src/build/bin/gaugebench" inspect --json "$gau") || exit 1
for want in '"CompanyName": "Your Name"' '0.1.0.0'; do
  echo "$version" | grep -q "$want" || { echo "walkthrough: $gau's version resource lacks $want" >&2; exit 1; }
done
echo "walkthrough: built, checked and drew $gau from outside the checkout"
