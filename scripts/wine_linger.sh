#!/usr/bin/env bash
# How long a gaugebench command takes to start, and how long Wine's
# processes outlive it: waits until none of the project's prefix
# (build/wine) runs, runs the command through build/bin/gaugebench (default:
# inspect zemags) from no Wine server running and once more at once, with
# Wine's processes still there, and prints both times; then each change in
# the count of Wine processes of that prefix, in seconds after the second
# ended. Not while make test or make demo runs: they keep a server up.
set -u
cd "$(dirname "$0")/.."
prefix=$PWD/build/wine
(( $# )) || set -- inspect zemags

wine_processes() {
  local pid
  for pid in $(pgrep -f 'wineserver|\.exe|wine-preloader'); do
    { tr '\0' '\n' <"/proc/$pid/environ" | grep -qx "WINEPREFIX=$prefix"; } 2>/dev/null && echo "$pid"
  done
}

for _ in $(seq 60); do [[ -z $(wine_processes) ]] && break; sleep 0.5; done
[[ -z $(wine_processes) ]] || { echo "wine_linger: Wine processes of $prefix still run after 30 s" >&2; exit 1; }
timed() {
  local start
  start=$(date +%s.%N)
  build/bin/gaugebench "$@" >/dev/null 2>&1 </dev/null
  bc <<<"$(date +%s.%N) - $start"
}
cold=$(timed "$@")
warm=$(timed "$@")
end=$(date +%s.%N)
printf 'gaugebench %s: %.2f s from no Wine server running, %.2f s with one running\n' "$*" "$cold" "$warm"
last=-1
while :; do
  list=$(wine_processes)
  n=$(wc -w <<<"$list")
  if (( n != last )); then
    names=$(for p in $list; do ps -o comm= -p "$p"; done | sort | uniq -c | awk '{printf " %s%s", $2, ($1 > 1 ? " x" $1 : "")}')
    printf '  %4.1f s after: %d Wine processes%s\n' "$(bc <<<"$(date +%s.%N) - $end")" "$n" "${names:+:$names}"
    last=$n
  fi
  (( n == 0 )) && break
  sleep 0.1
done
