#!/bin/sh
# run -o never writes or removes through a link out of its folder: a
# frames folder that is a link is refused, forced or not, whatever a
# marker in the folder lists; a file of the run's that is a link is
# replaced itself, the file it points to left as it was.
# Usage: run_links_test.sh GAUGEBENCH WORK_DIR PANELS_DIR
gaugebench=$1 work=$2 panels=$3
fail() { echo "run links test: $*" >&2; exit 1; }

rm -rf "$work" && mkdir -p "$work/out" "$work/elsewhere" || fail "cannot make $work"
cd "$work" || fail "cannot enter $work"
printf '[Window00]\nfile=%s/twin/background.bmp\ngauge00=zerpm1!zerpm1, 10, 10\n' "$panels" >one.cfg
printf '{"panel": "one.cfg", "frame_every": 1, "steps": [{"updates": 2}]}' >s.json
printf 'mine' >elsewhere/0001.png
printf 'mine too' >elsewhere/notes.txt
ln -s ../elsewhere out/frames
# A marker as a run writes it, naming the frames it would find through the link.
printf '{"format": "gaugebench-run/1", "run": "x", "files": ["frames/0001.png", "frames/0002.png"]}' \
    >out/.gaugebench-run.json
for force in "" --force; do
    "$gaugebench" run s.json -q -o out $force >out.txt 2>err.txt
    status=$?
    [ $status -eq 1 ] || fail "a frames folder that is a link ($force) exited $status, not 1: $(cat err.txt)"
    grep -q "^gaugebench: out/frames: is a link; a run writes only into a folder of its own" err.txt ||
        fail "a frames folder that is a link ($force) said: $(cat err.txt)"
    [ "$(cat elsewhere/0001.png)" = mine ] && [ "$(cat elsewhere/notes.txt)" = "mine too" ] ||
        fail "files outside the output folder were changed ($force)"
    [ "$(ls elsewhere | wc -l)" -eq 2 ] || fail "files were written outside the output folder ($force): $(ls elsewhere)"
done

# The run's own folder, its last frame a link to a file elsewhere.
rm out/frames out/.gaugebench-run.json
"$gaugebench" run s.json -q -o out >out.txt 2>err.txt || fail "a first run failed: $(cat err.txt)"
rm out/panel.png && ln -s ../elsewhere/notes.txt out/panel.png
"$gaugebench" run s.json -q -o out >out.txt 2>err.txt || fail "a run over its own files failed: $(cat err.txt)"
[ "$(cat elsewhere/notes.txt)" = "mine too" ] || fail "a run wrote through a link to a file elsewhere"
[ ! -L out/panel.png ] && [ "$(head -c 4 out/panel.png | od -An -c | tr -d ' ')" = "211PNG" ] ||
    fail "the link in the output folder was not replaced by the run's own file"
exit 0
