#!/bin/sh
# Delivery loudness on a 10-minute stereo file, as whole commands: zi-render --loudness -16 (the
# compressor, the loudness stage and the true-peak limiter) against ffmpeg's loudnorm in its two
# passes (measure, then apply with the measured values), each run RUNS times; prints the median wall
# time of each and their ratio.
#   bench/loudness-vs-ffmpeg.sh build/render/zi-render [RUNS]
set -eu
render=$(realpath "$1")
runs=${2:-5}
work=${TMPDIR:-/tmp}/zi-loudness-bench
mkdir -p "$work" && cd "$work"

# Speech-like material: band-limited noise in syllables, 24-bit stereo at 48 kHz.
[ -f ten.wav ] || sox -n -r 48000 -c 2 -b 24 ten.wav synth 600 pinknoise sinc 150-6000 tremolo 3.5 90 vol 0.5

ours() { "$render" ten.wav ours.wav --loudness -16 > /dev/null; }

ffmpeg_two_passes() {
    measured=$(ffmpeg -hide_banner -nostats -i ten.wav -af loudnorm=I=-16:TP=-1:LRA=11:print_format=json -f null - 2>&1 |
        sed -n '/^{/,/^}/p')
    value() { echo "$measured" | sed -n "s/.*\"$1\" : \"\\([^\"]*\\)\".*/\\1/p"; }
    ffmpeg -hide_banner -nostats -y -i ten.wav -af "loudnorm=I=-16:TP=-1:LRA=11:measured_I=$(value input_i):measured_TP=$(value input_tp):measured_LRA=$(value input_lra):measured_thresh=$(value input_thresh):offset=$(value target_offset):linear=true" \
        -ar 48000 -c:a pcm_f32le theirs.wav 2> /dev/null
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
seconds() { date +%s.%N; }

: > ours.times
: > theirs.times
ours # warm the file cache
i=0
while [ "$i" -lt "$runs" ]; do
    t0=$(seconds); ours; t1=$(seconds); ffmpeg_two_passes; t2=$(seconds)
    awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }' >> ours.times
    awk -v a="$t1" -v b="$t2" 'BEGIN { print b - a }' >> theirs.times
    i=$((i + 1))
done

a=$(median < ours.times) b=$(median < theirs.times)
printf "zi-render --loudness -16:         median %.2f s over %d runs\n" "$a" "$runs"
printf "ffmpeg loudnorm, two passes:      median %.2f s over %d runs\n" "$b" "$runs"
printf "ratio zi-render / ffmpeg:         %.2f\n" "$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }')"
