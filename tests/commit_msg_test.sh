#!/bin/sh
# scripts/hooks/commit-msg on a table of messages: the status it must give
# for each (0 taken, 1 refused).
# Usage: commit_msg_test.sh HOOK WORK_DIR
hook=$1 work=$2
mkdir -p "$work" || exit 1
x72=$(printf 'x%.0s' $(seq 72)) e72=$(printf 'é%.0s' $(seq 72))
failed=0
check() {  # check STATUS NAME MESSAGE
  printf '%b' "$3" >"$work/message"
  "$hook" "$work/message" 2>"$work/err"
  status=$?
  if [ "$status" -ne "$1" ]; then
    failed=$((failed + 1))
    echo "FAILED: $2: status $status, not $1"
    cat "$work/err"
  else
    echo "ok: $2"
  fi
}
check 0 "a short subject and a body" "Say what changed\n\nWhy it changed.\n"
check 0 "a subject alone" "Say what changed\n"
check 0 "72 characters" "$x72\n\nbody\n"
check 1 "73 characters" "${x72}x\n\nbody\n"
check 0 "72 characters of two bytes each" "$e72\n"
check 1 "73 characters of two bytes each" "${e72}é\n"
check 0 "comments and blank lines before the subject" "# Please enter the commit message\n\nSay what changed\n\nbody\n"
check 1 "a long subject after comments" "# comment\n${x72}x\n"
check 1 "a subject run on into a second line" "Say what changed and\nwhy, crammed in\n"
[ "$failed" -eq 0 ]
