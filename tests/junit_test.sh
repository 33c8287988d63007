#!/bin/sh
# gaugebench test --junit, read by a real XML parser as a CI system reads it:
# well formed, one test case per scenario, a failure with its message, and
# a scenario's name that XML must escape (& and ').
set -eu
gaugebench=$1 work=$2 panels=$3
rm -rf "$work"
mkdir -p "$work/suite"
scenario() {
  printf '{"panel": "%s/twin/panel.cfg", "steps": [{"set": {"rpm": 2400}, "updates": 2, "expect": {"readings": {"zerpm1": %s}}}]}\n' \
    "$panels" "$2" >"$work/suite/$1.test.json"
}
scenario pass 2400
scenario "fail&'s" 1
status=0
"$gaugebench" test "$work/suite" --junit "$work/junit.xml" >"$work/out.txt" 2>&1 || status=$?
[ "$status" -eq 1 ] || { echo "exit status $status, expected 1"; cat "$work/out.txt"; exit 1; }
xmllint --noout "$work/junit.xml"
count() { xmllint --xpath "$1" "$work/junit.xml"; }
[ "$(count 'count(/testsuites/testsuite/testcase)')" = 2 ] || { echo "expected 2 test cases"; exit 1; }
[ "$(count 'count(//testcase/failure)')" = 1 ] || { echo "expected 1 failure"; exit 1; }
[ "$(count 'string(//testcase[failure]/@name)')" = "fail&'s.test.json" ] || { echo "the failing case's name"; exit 1; }
count 'string(//failure/@message)' | grep -q 'steps\[0\].expect.readings.zerpm1: reads 2400 RPM, expected 1' ||
  { echo "the failure's message"; exit 1; }
[ "$(count 'string(/testsuites/@failures)')" = 1 ]
echo "junit.xml: 2 test cases, 1 failure, read by xmllint"
