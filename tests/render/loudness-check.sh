#!/bin/sh
# The renderer's loudness stage against an independent meter: ffmpeg's ebur128 filter (BS.1770, true
# peak by its own 4x oversampling) measures what zi-render delivers. For each material and target:
# ffmpeg finds the output at the target within 0.1 LU and its true peak at or under -1 dBTP, and
# zi-render's own figures agree with ffmpeg's within 0.1 LU and 0.1 dB.
set -u
render=$1
demo=$2
work=$3/loudness
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# Material, 8 s each at 48 kHz: speech-like (band-limited noise in syllables, mono), full-band noise
# with its top octave rolled off,
# two tones, the speech 30 dB quieter, and the demo's drums 6 dB hotter than full scale (float).
sox -R -n -r 48000 -c 1 -e float -b 32 speech.wav synth 8 pinknoise sinc 200-4000 tremolo 4 100 vol 0.6 2> /dev/null
sox -R -n -r 48000 -c 2 -e float -b 32 noise.wav synth 8 whitenoise lowpass 12000 lowpass 12000 vol 0.4 2> /dev/null
sox -R -n -r 48000 -c 2 -e float -b 32 tones.wav synth 8 sine 440 sine 3000 vol 0.25 2> /dev/null
sox -R speech.wav quiet.wav vol 0.0316 2> /dev/null
sox -R "$demo" -e float -b 32 loud.wav vol 2 2> /dev/null

# ffmpeg's reading of a file: integrated loudness (LUFS) and true peak (dBTP), the last frame's values.
measure() {
    ffmpeg -hide_banner -nostats -i "$1" -af "ebur128=peak=true:metadata=1,ametadata=mode=print:file=-" -f null - 2> /dev/null |
        awk -F= '/lavfi.r128.I=/ { i = $2 } /lavfi.r128.true_peak=/ { if ($2 + 0 > tp) tp = $2 + 0 }
                 END { printf "%s %.3f\n", i, (tp > 0 ? 20 * log(tp) / log(10) : -999) }'
}

# A field of zi-render's JSON object (null where nothing was measured).
field() { jq -r ".$1"; }

# within A B TOLERANCE: |A - B| <= TOLERANCE
within() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d <= t) }'; }
atMost() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; }

for material in speech noise tones quiet loud; do
    for target in -16 -19 -23; do
        what="$material at $target LUFS"
        if ! "$render" "$material.wav" "$material$target.wav" --loudness "$target" --json > report.json 2> err.txt; then
            fail "$what: zi-render failed: $(cat err.txt)"
            continue
        fi
        set -- $(measure "$material$target.wav")
        ffI=$1 ffTp=$2
        ourI=$(field lufs_out < report.json) ourTp=$(field true_peak_dbtp < report.json)
        if ! within "$ffI" "$target" 0.1; then
            fail "$what: ffmpeg measures $ffI LUFS"
        elif ! atMost "$ffTp" -1.0; then
            fail "$what: ffmpeg measures a true peak of $ffTp dBTP"
        elif ! within "$ourI" "$ffI" 0.1 || ! within "$ourTp" "$ffTp" 0.1; then
            fail "$what: zi-render says $ourI LUFS, $ourTp dBTP; ffmpeg $ffI LUFS, $ffTp dBTP"
        else
            echo "ok: $what: ffmpeg $ffI LUFS, $ffTp dBTP; zi-render $ourI LUFS, $ourTp dBTP"
        fi
    done
done

# The input's loudness, too, and silence reported as nothing measured rather than a number.
"$render" speech.wav plain.wav --json > report.json
set -- $(measure speech.wav)
within "$(field lufs_in < report.json)" "$1" 0.2 || fail "input loudness: zi-render $(field lufs_in < report.json), ffmpeg $1"
sox -R -n -r 48000 -c 2 silence.wav trim 0 3
"$render" silence.wav silent.wav --loudness -16 --json > report.json 2> err.txt || fail "silence: $(cat err.txt)"
[ "$(field lufs_out < report.json)" = null ] && [ "$(field lufs_in < report.json)" = null ] || fail "silence must measure as null, not a number"
grep -q "no loudness to measure" err.txt || fail "silence: the warning that no gain was applied is missing"
"$render" silence.wav silent.wav > summary.txt
grep -q "loudness in -inf LUFS, out -inf LUFS" summary.txt || fail "silence in the summary: $(cat summary.txt)"

# On standard output the gain is settled before anything is written: the stream is at the target too.
"$render" loud.wav - --loudness -16 --format flac 2> err.txt > piped.flac || fail "--loudness to standard output: $(cat err.txt)"
set -- $(measure piped.flac)
within "$1" -16 0.5 && atMost "$2" -1.0 || fail "--loudness to standard output: ffmpeg measures $1 LUFS, $2 dBTP"
grep -q "^rendered" err.txt || fail "--loudness to standard output: the summary must go to standard error"

# The learn result and the loudness stage in one command.
"$render" --learn "$demo" learned.wav --loudness -16 --json > report.json || fail "--learn with --loudness failed"
jq -e '(.learn.text | length > 0) and ((.lufs_out + 16) | fabs <= 0.5)' report.json > /dev/null ||
    fail "--learn with --loudness: $(cat report.json)"

# A target is met within 0.1 LU wherever the limiter can get there without taking more than 4 LU off the
# loudness, and refused with one line where it cannot: never delivered off its mark without a word.
# The demo's drums as mono at 8 and 16 kHz under a -2 dBTP ceiling need heavy limiting.
for rate in 8000 16000; do
    sox -R "$demo" -r "$rate" -c 1 "drums$rate.wav" 2> /dev/null
done
if "$render" drums8000.wav drums8000-11.wav --loudness -11 --true-peak -2 > /dev/null 2> err.txt; then
    set -- $(measure drums8000-11.wav)
    within "$1" -11 0.1 && atMost "$2" -2.0 || fail "-11 LUFS under -2 dBTP at 8 kHz: ffmpeg measures $1 LUFS, $2 dBTP"
else
    fail "-11 LUFS under -2 dBTP at 8 kHz was refused: $(cat err.txt)"
fi
for case in "drums16000.wav -9 -2" "speech.wav -5 -1"; do
    set -- $case
    rm -f unreachable.wav
    "$render" "$1" unreachable.wav --loudness "$2" --true-peak "$3" > /dev/null 2> err.txt
    code=$?
    if [ "$code" -ne 1 ] || [ "$(wc -l < err.txt)" -ne 1 ] || ! grep -q "^zi-render: cannot reach $2.0 LUFS under a true-peak ceiling of $3.0 dBTP unless the limiter takes more than 4 LU" err.txt; then
        fail "$1 at $2 LUFS under $3 dBTP must be refused in one line: exit $code, $(cat err.txt)"
    elif [ -e unreachable.wav ]; then
        fail "$1 at $2 LUFS: a refused target wrote its output"
    fi
done

# A quiet recording raised a long way says so.
"$render" quiet.wav raised.wav --loudness -16 > /dev/null 2> err.txt || fail "the quiet speech: $(cat err.txt)"
grep -q "^zi-render: warning: quiet.wav was raised by +[0-9.]* dB to reach -16.0 LUFS" err.txt || fail "no word about raising quiet.wav: $(cat err.txt)"

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "all loudness checks passed"
