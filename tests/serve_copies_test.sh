#!/bin/bash
# gaugebench serve keeps its private copies in the folder it made for them.
# A panel whose background climbs out of its folder is served and quit,
# served and killed, and served and quit again: every file of the user's
# stays as it was, and so does every file where a copy named after the
# panel's paths would land. A link placed where the copies folder of a
# serve that died would be, or inside such a folder, is never followed;
# what a killed serve left is removed by the next one, as far as it bears
# the host's own names.
#
# It runs in a Wine prefix of its own (kept between runs), whose temporary
# folder no other test's serve uses: links are made from this side, since
# Wine makes none for a Windows program.
# Usage: serve_copies_test.sh GAUGEBENCH_EXE GAUGES_DIR BACKGROUND_BMP WORK_DIR PREFIX
set -u
exe=$1 gauges=$2 bmp=$3 work=$4 prefix=$5
export WINEPREFIX=$prefix WINEDEBUG=-all
fail() {
    echo "serve copies test: $*" >&2
    [ -n "${pid:-}" ] && kill -9 "$pid" 2>/dev/null
    wineserver -k >/dev/null 2>&1
    exit 1
}

if [ ! -f "$prefix/system.reg" ]; then
    wineboot --init >/dev/null 2>&1 </dev/null
    wineserver -w
fi
wineserver -p >/dev/null 2>&1 </dev/null  # one server for every run here; ended at the end
temp=$(winepath -u "$(wine cmd /c echo %TEMP% 2>/dev/null </dev/null | tr -d '\r')" 2>/dev/null)
[ -d "$temp" ] || fail "no temporary folder in $prefix (${temp:-none})"

# The user's files, and a panel whose lines climb out of its folder.
rm -rf "$work" "$temp"/gaugebench-serve-* "$temp/art"
mkdir -p "$work/home/keep" "$work/site/art" "$work/site/panels/one" || fail "cannot make $work"
echo "the user's notes" >"$work/home/notes.txt"
echo "kept" >"$work/home/keep/inside.txt"
cp "$bmp" "$work/site/art/bg.bmp" && cp "$gauges/zerpm1.gau" "$work/site/panels/one/zerpm1.gau" || fail "cannot copy"
printf '[Window00]\nfile=../../art/bg.bmp\ngauge00=zerpm1!zerpm1, 10, 10\ngauge01=zemags!zemags, 400, 10\n' \
    >"$work/site/panels/one/panel.cfg"
# Files where copies named after the panel's paths would land, from a copies
# folder TEMP/gaugebench-serve-PID/N; a link where a dead serve's folder
# would be, and a folder a dead serve left with a link, a copy of the host's
# naming, a link to a user's file under a copy's name (Wine marks no link
# to a file as one, and deleting it there deletes the file it names) and a
# file of another name in it.
mkdir -p "$temp/art" "$temp/gaugebench-serve-999998/2"
echo "not the background" >"$temp/art/bg.bmp"
ln -s "$work/home/keep" "$temp/gaugebench-serve-999999"
ln -s "$work/home" "$temp/gaugebench-serve-999998/1"
echo "a copy a killed serve left" >"$temp/gaugebench-serve-999998/2/1.gau"
ln -s "$work/home/notes.txt" "$temp/gaugebench-serve-999998/2/2.gau"
echo "not a copy" >"$temp/gaugebench-serve-999998/2/notes.txt"

# Everything that must stay as it is.
state() {
    (cd "$work" && find . | sort && find . -type f -exec sha256sum {} + | sort)
    sha256sum "$temp/art/bg.bmp"
    readlink "$temp/gaugebench-serve-999999" "$temp/gaugebench-serve-999998/1"
    sha256sum "$temp/gaugebench-serve-999998/2/notes.txt"
}
roots() { ls -d "$temp"/gaugebench-serve-* 2>/dev/null | grep -v -e '-999999$' -e '-999998$'; }

# serve in the background, once it has printed its address.
start() {
    rm -f "$work.out" "$work.err"
    wine "$exe" serve "$work/site/panels/one/panel.cfg" --gauges "$gauges" --port 0 \
        >"$work.out" 2>"$work.err" </dev/null &
    pid=$!
    for _ in $(seq 600); do
        grep -q '^http://' "$work.out" 2>/dev/null && break
        kill -0 "$pid" 2>/dev/null || fail "serve ended at its start: $(cat "$work.err")"
        sleep 0.05
    done
    port=$(sed -n 's|^http://127\.0\.0\.1:\([0-9]*\)/$|\1|p' "$work.out")
    [ -n "$port" ] || fail "serve printed no address: $(cat "$work.out" "$work.err")"
    [ ! -s "$work.err" ] || fail "serve said: $(cat "$work.err")"
}
quit() {
    exec 3<>"/dev/tcp/127.0.0.1/$port" || fail "cannot reach serve on port $port"
    printf 'POST /quit HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n' "$port" >&3
    head -n 1 <&3 | grep -q ' 200 ' || fail "/quit was refused"
    exec 3<&-
    wait "$pid"
    status=$?
    pid=
    [ "$status" -eq 0 ] || fail "serve ended with $status: $(cat "$work.err")"
}
# The host's copies of this load: N/K.gau in a folder of the host's own.
copies() { (cd "$1" && find . -mindepth 1 | sort | tr '\n' ' '); }

before=$(state)

start
[ "$(state)" = "$before" ] || fail "files changed while serving: $(diff <(echo "$before") <(state))"
[ "$(roots | wc -l)" -eq 1 ] || fail "not one copies folder while serving: $(roots)"
made=$(roots)
[ "$(copies "$made")" = "./1 ./1/1.gau ./1/2.gau " ] || fail "the copies are not the host's own names: $(copies "$made")"
quit
[ "$(state)" = "$before" ] || fail "a clean quit changed files: $(diff <(echo "$before") <(state))"
[ -z "$(roots)" ] || fail "a clean quit left its copies: $(roots)"
[ ! -e "$temp/gaugebench-serve-999998/2/1.gau" ] || fail "the copy a killed serve left is still there"

start
made=$(roots)
exec 4>&2 2>/dev/null  # not the shell's word on the job it killed
kill -9 "$pid"
wait "$pid"
exec 2>&4 4>&-
pid=
[ "$(state)" = "$before" ] || fail "a killed serve changed files: $(diff <(echo "$before") <(state))"
[ -n "$made" ] && [ -d "$made" ] || fail "a killed serve left no copies folder"

start
quit
[ ! -e "$made" ] || fail "what the killed serve left was not removed: $(copies "$made")"
[ "$(state)" = "$before" ] || fail "the next serve changed files: $(diff <(echo "$before") <(state))"

rm -rf "$temp/art" "$temp"/gaugebench-serve-* "$work.out" "$work.err"
wineserver -k >/dev/null 2>&1
exit 0
