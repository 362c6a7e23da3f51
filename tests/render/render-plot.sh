#!/bin/sh
# zi-render --plot: the picture of a whole render. On a made signal, quiet and then loud, the picture
# shows gain reduction in the loud part only; its size, and sizes refused; a picture beside each
# output of a batch, and the batch's collision check over them; a picture that cannot be written
# fails the render (exit 1) and leaves nothing, not even the audio.
set -u
render=$1
work=$2/plot
. "$(dirname "$0")/lib.sh"
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1

# The picture's width and height, as netpbm reads the PNG.
size() { pngtopnm "$1" 2> /dev/null | pnmfile | sed -n 's/.*, \([0-9]*\) by \([0-9]*\) .*/\1x\2/p'; }

# One character per column of the picture: 1 where the gain-reduction line (the palette's cream,
# 0xF7ECD2, all but unblended) lies between 10 % and 50 % of the height, else 0. With the threshold at
# -40 dB its dashes lie lower, and the legend and the time axis lie above and below; with no reduction
# the line runs along the plot's top edge, above the band.
reduction_columns() {
    pngtopnm "$1" | pnmtoplainpnm | awk '
        {
            for (i = 1; i <= NF; i++) {
                if (k < 4) { header[k++] = $i; if (k == 4) { w = header[1]; h = header[2]; top = int(h * 0.1); bottom = int(h * 0.5) } continue }
                c[n++] = $i
                if (n < 3) continue
                n = 0; x = p % w; y = int(p / w); p++
                if (y >= top && y <= bottom && c[0] > 200 && c[1] > 190 && c[2] > 160 && c[0] >= c[1] && c[1] >= c[2]) line[x] = 1
            }
        }
        END { for (x = 0; x < w; x++) printf "%d", (x in line) ? 1 : 0; print "" }'
}

# Of the columns from A % to B % of the width, how many per cent show the line.
share() { echo "$1" | awk -v a="$2" -v b="$3" '{ w = length($0); from = int(w * a / 100); to = int(w * b / 100); n = 0
    for (x = from; x < to; x++) n += substr($0, x + 1, 1); print int(100 * n / (to - from)) }'; }

sox -R -n -r 48000 -c 2 -b 16 quiet.wav synth 6 pinknoise vol 0.003 2> /dev/null &&
    sox -R -n -r 48000 -c 2 -b 16 loud.wav synth 6 pinknoise vol 0.5 2> /dev/null &&
    sox quiet.wav loud.wav in.wav || { echo "sox failed"; exit 1; }

# Quiet (about -55 dBFS) then loud (about -11 dBFS) for six seconds each, the threshold between them.
expect 0 "" "a render with its picture" -- "$render" in.wav out.wav --set thr=-40 --set auto=Off --plot in.png
[ -f out.wav ] && [ -f in.png ] || fail "the render or its picture is missing: $(ls)"
grep -q "^wrote $work/in.png$" out.txt || fail "the summary does not name the picture: $(cat out.txt)"
[ "$(size in.png)" = 1600x500 ] || fail "the default size is 1600x500, not $(size in.png)"
columns=$(reduction_columns in.png)
# The plot runs from about 3 % to 97 % of the width; the loud part starts half way along it.
[ "$(share "$columns" 3 48)" -eq 0 ] || fail "reduction drawn in the quiet part: $(share "$columns" 3 48) % of its columns"
[ "$(share "$columns" 55 95)" -ge 80 ] || fail "reduction missing in the loud part: only $(share "$columns" 55 95) % of its columns"
# The control: bypassed, the same signal shows no reduction anywhere.
expect 0 "" "the picture of a bypassed render" -- "$render" in.wav bypassed.wav --set thr=-40 --set auto=Off --set bypass=1 --plot bypassed.png
[ "$(share "$(reduction_columns bypassed.png)" 0 100)" -eq 0 ] || fail "a bypassed render's picture shows reduction"
# The palette's background in the corner.
[ "$(pngtopnm in.png | pamcut -left 0 -top 0 -width 1 -height 1 | pnmtoplainpnm | tail -n 1 | tr -s ' ' | sed 's/^ //;s/ $//')" = "16 19 28" ] ||
    fail "the picture's corner is not the palette's background 0x10131C"

# Sizes: given, then every size that is no size or an absurd one, refused before any work.
expect 0 "" "--plot-size 800x300" -- "$render" in.wav sized.wav --plot sized.png --plot-size 800x300
[ "$(size sized.png)" = 800x300 ] || fail "--plot-size 800x300 drew $(size sized.png)"
expect 0 "" "--plot-size=3200X1000 --plot=..." -- "$render" in.wav big.wav --plot=big.png --plot-size=3200X1000
[ "$(size big.png)" = 3200x1000 ] || fail "--plot-size 3200X1000 drew $(size big.png)"
for bad in 0x0 399x200 400x199 7681x500 1600x4321 100000x100000 1600x x500 1600 1600*500 1600x500x2 -1600x500 +1600x500 " 1600x500" abc ""; do
    expect 2 "--plot-size takes WxH in pixels, from 400x200 to 7680x4320" "--plot-size '$bad'" -- "$render" in.wav bad.wav --plot bad.png --plot-size "$bad"
done
expect 2 "--plot-size goes with --plot" "--plot-size alone" -- "$render" in.wav bad.wav --plot-size 800x300
expect 2 "--plot needs a file name" "--plot without its file" -- "$render" in.wav bad.wav --plot
expect 2 "--plot is empty" "--plot ''" -- "$render" in.wav bad.wav --plot ""
expect 2 "--plot writes a file, not standard output" "--plot -" -- "$render" in.wav bad.wav --plot -
expect 2 "--plot draws a render: it needs OUT" "--plot with learn alone" -- "$render" --learn in.wav --plot bad.png
ln -s in.wav link.wav
for same in in.wav ./in.wav link.wav "$work/in.wav"; do
    expect 2 "would replace IN" "--plot $same, the input" -- "$render" in.wav bad.wav --plot "$same"
done
expect 2 "would replace OUT" "--plot, the output" -- "$render" in.wav bad.wav --plot ./bad.wav
[ ! -e bad.wav ] && [ ! -e bad.png ] || fail "a refused command wrote $(ls bad.*)"
cmp -s in.wav link.wav || fail "the input changed"

# A picture that cannot be written fails the render, and nothing is put in place: not its audio either.
# /dev/full takes the picture's bytes only to fail them, at the last moment.
mkdir -p folder.png
for target in missing/x.png folder.png /dev/full; do
    expect 1 "cannot write $target" "--plot $target" -- "$render" in.wav failed.wav --plot "$target"
    [ ! -e failed.wav ] || fail "--plot $target: the audio was put in place"
    rm -f failed.wav
done
cp out.wav kept.wav
expect 1 "cannot write /dev/full" "--plot /dev/full over an existing OUT" -- "$render" in.wav kept.wav --plot /dev/full --set thr=-10
cmp -s out.wav kept.wav || fail "a failed picture changed an existing OUT"

# A stream for OUT, learn and the loudness stage; JSON names the picture, null without one.
expect 0 "" "a picture of a streamed render with learn and loudness" -- sh -c "'$render' --learn in.wav - --loudness -16 --plot streamed.png --json > /dev/null 2> json.txt"
[ "$(size streamed.png)" = 1600x500 ] || fail "no picture of the streamed render"
jq -e '.plot == "streamed.png" and .learn.text != null' json.txt > /dev/null || fail "JSON of the streamed render: $(cat json.txt)"
"$render" in.wav none.wav --json | jq -e '.plot == null' > /dev/null || fail "JSON without --plot must have \"plot\":null"

# A batch: one picture beside each output, named after it; JSON names each.
cp in.wav one.wav && cp in.wav two.wav
expect 0 "" "a batch with --plot" -- "$render" --plot --out-dir batch one.wav two.wav --suffix -c --json
[ "$(size batch/one-c.png)" = 1600x500 ] && [ "$(size batch/two-c.png)" = 1600x500 ] || fail "a batch's pictures: $(ls batch)"
[ "$(ls batch | wc -l)" -eq 4 ] || fail "two outputs and two pictures expected: $(ls batch)"
jq -s -e '[.[:2][].plot] | sort == ["batch/one-c.png", "batch/two-c.png"]' out.txt > /dev/null || fail "a batch's JSON: $(cat out.txt)"
expect 2 "in a batch --plot takes no file name" "--plot=FILE in a batch" -- "$render" --out-dir batch --plot=x.png one.wav
# --skip-existing renders again a complete output whose picture is missing.
rm batch/two-c.png
"$render" --plot --out-dir batch one.wav two.wav --suffix -c --skip-existing > out.txt 2> err.txt ||
    fail "the batch run again: $(cat err.txt)"
grep -q "one.wav -> batch/one-c.wav: skipped" out.txt && [ -f batch/two-c.png ] || fail "--skip-existing with --plot: $(cat out.txt)"

# The collision check covers the pictures: a.flac and a.wav write a.flac and a.wav, but both a.png (the
# later name byte by byte, a.wav, is refused); an input named like a picture is never replaced.
mkdir -p d e && cp in.wav d/a.wav && sox in.wav d/a.flac && cp in.wav e/b.png
sums=$(cksum d/a.wav d/a.flac e/b.png)
"$render" --out-dir e --plot d/a.flac d/a.wav e/b.png > out.txt 2> err.txt
[ $? -eq 1 ] && grep -q "^zi-render: d/a.wav: would write e/a.png, as d/a.flac does" err.txt &&
    grep -q "^zi-render: e/b.png: would write e/b.png, which is itself" err.txt && [ "$(wc -l < err.txt)" -eq 2 ] ||
    fail "pictures in the collision check: $(cat err.txt)"
[ -f e/a.flac ] && [ -f e/a.png ] && [ ! -e e/a.wav ] && [ ! -e e/b.wav ] || fail "the batch rendered the wrong files: $(ls e)"
[ "$(cksum d/a.wav d/a.flac e/b.png)" = "$sums" ] || fail "the batch changed its inputs"

finish
