#!/bin/sh
# build/bin/gaugebench, the Linux wrapper, as a user reaches it: through a
# link to a link, from a folder of their own (its name with a space), with
# relative paths and a WINEPREFIX of their own in the environment. It must
# find the program, its prefix and the gauges from its own place, and pass
# output, errors and exit statuses through.
# Usage: wrapper_test.sh WRAPPER WORK_DIR
wrapper=$1 work=$2
fail() { echo "wrapper test: $*" >&2; exit 1; }

rm -rf "$work" && mkdir -p "$work/links" "$work/elsewhere/sub dir" || fail "cannot make $work"
ln -s "$wrapper" "$work/links/gaugebench" && ln -s ../links/gaugebench "$work/elsewhere/gb" || fail "cannot link"
cd "$work/elsewhere/sub dir" || fail "cannot enter $work/elsewhere/sub dir"
export WINEPREFIX=/nonexistent/prefix
unset GAUGEBENCH_GAUGES

../gb render zerpm1 --set rpm=2450 -o out.png >out.txt 2>err.txt
status=$?
[ $status -eq 0 ] || fail "render through two links exited $status: $(cat err.txt)"
[ "$(head -c 4 out.png | od -An -c | tr -d ' ')" = "211PNG" ] || fail "no PNG written to the current folder"
grep -q "out.png" out.txt || fail "render said nothing of out.png: $(cat out.txt)"
[ ! -e /nonexistent ] || fail "the user's WINEPREFIX was used"

../gb render zenothing -o x.png >out.txt 2>err.txt
status=$?
[ $status -eq 1 ] || fail "a missing module exited $status, not 1"
grep -q "^gaugebench render: .*zenothing" err.txt || fail "a missing module said: $(cat err.txt)"
[ ! -s out.txt ] || fail "a missing module printed on stdout: $(cat out.txt)"

../gb no-such-command >out.txt 2>err.txt
status=$?
[ $status -eq 2 ] || fail "an unknown command exited $status, not 2"
exit 0
