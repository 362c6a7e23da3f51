#!/bin/sh
# Loudness proven on the EBU's own test signals, made here as their documents describe them (EBU Tech
# 3341 for integrated loudness, Tech 3342 for loudness range): 1 kHz sines at given levels and lengths,
# in stereo, at 44.1, 48 and 96 kHz. zi-render, compressor bypassed, must read what the documents give
# (integrated within 0.1 LU, range within 1 LU), and deliver each at -23 and -16 LUFS within 0.1 LU as
# ffmpeg's ebur128 filter measures it, true peak at or under the ceiling.
set -u
render=$1
work=$2/ebu
. "$(dirname "$0")/lib.sh"
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1

# A sequence of 1 kHz sine segments "dBFS:seconds ..." at a rate, stereo, 32-bit float.
sines() {
    out=$1 rate=$2
    shift 2
    parts=""
    i=0
    for segment in "$@"; do
        level=${segment%%:*} seconds=${segment#*:}
        sox -R -n -r "$rate" -c 2 -e float -b 32 "part$i.wav" synth "$seconds" sine 1000 gain "$level" 2> /dev/null
        parts="$parts part$i.wav"
        i=$((i + 1))
    done
    sox $parts "$out" 2> /dev/null
    rm -f part*.wav
}

within() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d <= t) }'; }
atMost() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; }
measure() {
    ffmpeg -nostdin -hide_banner -nostats -i "$1" -af "ebur128=peak=true:metadata=1,ametadata=mode=print:file=-" -f null - 2> /dev/null |
        awk -F= '/lavfi.r128.I=/ { i = $2 } /lavfi.r128.true_peak=/ { if ($2 + 0 > tp) tp = $2 + 0 }
                 END { printf "%s %.3f\n", i, (tp > 0 ? 20 * log(tp) / log(10) : -999) }'
}

# name | what is read (I: integrated loudness, LRA: loudness range) | the value | the segments
cases="3341-1|I|-23|-23:20
3341-2|I|-33|-33:20
3341-3|I|-23|-36:10 -23:60 -36:10
3341-4|I|-23|-72:10 -36:10 -23:60 -36:10 -72:10
3341-5|I|-23|-26:20.1 -20:20.1 -26:20.1
3342-1|LRA|10|-20:20 -30:20
3342-2|LRA|5|-20:20 -15:20
3342-3|LRA|20|-40:20 -20:20
3342-4|LRA|15|-50:20 -35:20 -20:20 -35:20 -50:20"

for rate in 44100 48000 96000; do
    echo "$cases" | while IFS='|' read -r name what value segments; do
        sines "$name-$rate.wav" "$rate" $segments
        what_case="Tech $name at $rate Hz"
        if ! "$render" "$name-$rate.wav" bypassed.wav --set bypass=Bypass --json > report.json 2> err.txt; then
            fail "$what_case: $(cat err.txt)"
            continue
        fi
        if [ "$what" = I ]; then
            read=$(jq -r .lufs_in report.json) tolerance=0.1
        else
            read=$(jq -r .loudness_range_lu report.json) tolerance=1
        fi
        within "$read" "$value" "$tolerance" && echo "ok: $what_case: $what $read (expected $value)" ||
            fail "$what_case: $what $read, expected $value within $tolerance"

        for target in -23 -16; do
            "$render" "$name-$rate.wav" "delivered.wav" --set bypass=Bypass --loudness "$target" > /dev/null 2> err.txt ||
                { fail "$what_case at $target LUFS: $(cat err.txt)"; continue; }
            set -- $(measure delivered.wav)
            within "$1" "$target" 0.1 && atMost "$2" -1.0 && echo "ok: $what_case delivered at $target LUFS: ffmpeg $1 LUFS, $2 dBTP" ||
                fail "$what_case delivered at $target LUFS: ffmpeg measures $1 LUFS, $2 dBTP"
        done
    done
done 2>&1 | tee results.txt
failures=$(grep -c "^FAILED" results.txt)
finish
