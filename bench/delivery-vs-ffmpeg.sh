#!/bin/sh
# zi-render's deliveries against ffmpeg's, as whole commands on one stereo file, in turns:
#   plain     zi-render IN OUT.wav                        (the compressor and its summary)
#   acomp     ffmpeg -af acompressor to the same 32-bit float WAV
#   loudness  zi-render IN OUT.wav --loudness -16         (and the true-peak limiter)
#   loudnorm  ffmpeg's loudnorm in its two passes (measure, then apply the measured values)
#   peak      zi-render IN OUT.wav --true-peak -1         (the limiter alone)
# Prints the median CPU (user + system) and wall seconds and the peak memory of each, and the ratios
# the renderer's goals are set in. zi-render's wall time includes flushing its output to disk.
#   bench/delivery-vs-ffmpeg.sh build/render/zi-render [MINUTES] [RUNS]
set -eu
render=$(realpath "$1")
minutes=${2:-10}
runs=${3:-5}
work=${TMPDIR:-/tmp}/zi-delivery-bench
mkdir -p "$work" && cd "$work"

# Speech-like material over a low drone: band-limited noise in syllables, 24-bit stereo at 48 kHz.
in=speech-$minutes.wav
[ -f "$in" ] || sox -R -n -r 48000 -c 2 -b 24 "$in" synth "$((minutes * 60))" pinknoise sinc 150-6000 tremolo 3.5 90 vol 0.5 \
    synth "$((minutes * 60))" sine mix 110 vol 0.6 2> /dev/null

# Each process a command runs is timed (T), its times added up.
T() { /usr/bin/time -f "%U %S %e %M" -a -o time.txt "$@"; }

plain() { T "$render" "$in" plain.wav > /dev/null; }
acomp() { T ffmpeg -v error -y -i "$in" -af acompressor -c:a pcm_f32le acomp.wav; }
loudness() { T "$render" "$in" loudness.wav --loudness -16 > /dev/null; }
peak() { T "$render" "$in" peak.wav --true-peak -1 > /dev/null; }
loudnorm() {
    T ffmpeg -hide_banner -nostats -i "$in" -af loudnorm=I=-16:TP=-1:LRA=11:print_format=json -f null - 2> measured.txt
    value() { sed -n "s/.*\"$1\" : \"\\([^\"]*\\)\".*/\\1/p" measured.txt; }
    T ffmpeg -v error -y -i "$in" -af "loudnorm=I=-16:TP=-1:LRA=11:measured_I=$(value input_i):measured_TP=$(value input_tp):measured_LRA=$(value input_lra):measured_thresh=$(value input_thresh):offset=$(value target_offset):linear=true" \
        -ar 48000 -c:a pcm_f32le loudnorm.wav
}

# One run of a command: its "cpu wall peak-kB" appended to its file.
timed() {
    : > time.txt
    "$1"
    awk '{ cpu += $1 + $2; wall += $3; if ($4 > peak) peak = $4 } END { printf "%.3f %.3f %d\n", cpu, wall, peak }' time.txt >> "$1.times"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column() { awk -v c="$2" '{ print $c }' "$1.times" | median; }

commands="plain acomp loudness loudnorm peak"
for c in $commands; do : > "$c.times"; done
plain # the input in the file cache
i=0
while [ "$i" -lt "$runs" ]; do
    for c in $commands; do timed "$c"; done
    i=$((i + 1))
done

printf "%d minutes of stereo, %d runs each, medians\n" "$minutes" "$runs"
for c in $commands; do
    printf "%-9s cpu %7.2f s  wall %7.2f s  peak %6d kB\n" "$c" "$(column "$c" 1)" "$(column "$c" 2)" "$(column "$c" 3)"
done
ratio() { awk -v a="$(column "$1" "$3")" -v b="$(column "$2" "$3")" 'BEGIN { printf "%.2f", a / b }'; }
printf "plain / acomp:        cpu %s  wall %s\n" "$(ratio plain acomp 1)" "$(ratio plain acomp 2)"
printf "loudness / plain:     cpu %s  wall %s\n" "$(ratio loudness plain 1)" "$(ratio loudness plain 2)"
printf "loudness / loudnorm:  cpu %s  wall %s\n" "$(ratio loudness loudnorm 1)" "$(ratio loudness loudnorm 2)"
