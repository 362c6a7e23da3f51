#!/usr/bin/env bash
# Renders every factory preset over the demo loop and over speech and prints the gain reduction each
# gives there (peak and average in dB, from zi-render --json), beside the range of peak reduction its
# description promises on the material it is for: speech for the presets made for a voice or vocals,
# the demo loop (drums and bass) for the others. Exits 1 when a preset misses its promise.
#
#   bench/preset-figures.sh [BUILD_DIR]     (default: build; needs espeak-ng, sox and jq)
#
# The speech is espeak-ng's English voice in three sentences, the second 10 dB quieter as if the speaker
# leaned back and the third 4 dB, at 48 kHz with its peak at -3 dBFS; the demo loop is zi-demo's, 8 s.
set -euo pipefail
build=${1:-build}
render="$build/render/zi-render"
for tool in "$render" "$build/tools/zi-demo" "$build/tools/build/zi-presets"; do
    [ -x "$tool" ] || { echo "preset-figures: no $tool (build first)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/tools/zi-demo" "$work/demo.wav" 8 > /dev/null
sentences=("Welcome back to the show. Today we are talking about compressors, and what they do to a voice."
           "Some words come out loud, and others almost disappear when the speaker leans back from the microphone."
           "The listener on a train should still hear every one of them, so let us begin.")
gains=(0 -10 -4)
for i in 0 1 2; do
    espeak-ng -v en-us -s 165 -w "$work/s$i.wav" "${sentences[$i]}"
    sox "$work/s$i.wav" "$work/p$i.wav" rate 48k vol "${gains[$i]}" dB
done
sox "$work/p0.wav" "$work/p1.wav" "$work/p2.wav" "$work/speech.wav" norm -3

# One preset over one file: "peak average".
figures() {
    "$render" "$1" "$work/out.wav" "${@:2}" --json | jq -r '"\(.gain_reduction_peak_db) \(.gain_reduction_average_db)"'
}

printf '| preset | demo peak | demo average | speech peak | speech average | promised (peak, on) | |\n'
printf '|---|---|---|---|---|---|---|\n'
missed=0
while IFS=$'\t' read -r name description values; do
    settings=()
    for v in $values; do
        # Learn is the renderer's --learn, never a setting; every preset has it off.
        [[ $v == learn=* ]] || settings+=(--set "$v")
    done
    read -r demoPeak demoAverage < <(figures "$work/demo.wav" "${settings[@]}")
    read -r speechPeak speechAverage < <(figures "$work/speech.wav" "${settings[@]}")

    range=$(grep -oE '[0-9.]+-[0-9.]+ dB' <<< "$description" | tail -n 1)
    low=${range%%-*}
    high=${range#*-}
    high=${high% dB}
    if grep -qiE 'voice|vocal' <<< "$description"; then
        material=speech
        peak=$speechPeak
    else
        material=demo
        peak=$demoPeak
    fi

    if [ -n "$range" ] && awk -v p="$peak" -v l="$low" -v h="$high" 'BEGIN { exit !(p >= l && p <= h) }'; then
        verdict=ok
    else
        verdict=MISSED
        missed=$((missed + 1))
    fi
    printf '| %s | %s | %s | %s | %s | %s, %s | %s |\n' "$name" "$demoPeak" "$demoAverage" "$speechPeak" "$speechAverage" \
        "${range:-none}" "$material" "$verdict"
done < <("$build/tools/build/zi-presets" list)

[ "$missed" -eq 0 ]
