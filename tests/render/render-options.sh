#!/bin/sh
# zi-render's command line as GNU tools have it: --name value and --name=value, -- ending the options,
# --help and --version only as options of their own, every mistake in it a usage error (exit 2) found
# before any file is opened; and what learn and JSON say about the settings used.
set -u
render=$1
work=$2/options
. "$(dirname "$0")/lib.sh"
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1

sox -R -n -r 48000 -c 2 -b 16 in.wav synth 6 pinknoise tremolo 3 90 vol 0.5 2> /dev/null || { echo "sox failed"; exit 1; }

for value in "thr=--24" "thr=e5" "ratio=1-2" "thr=-24e" "thr=" "ratio=3x"; do
    expect 2 "is not a number" "--set $value" -- "$render" in.wav x.wav --set "$value"
done
expect 2 "unknown parameter 'nosuch'" "--set of an unknown parameter" -- "$render" in.wav x.wav --set nosuch=1
expect 2 "thr must be within -60.0 .. 0.0, not 5" "--set outside the range" -- "$render" in.wav x.wav --set thr=5
expect 2 "'Loud' is not a choice of style \(Clean, Vox, Opto, FET\)" "--set of a choice it does not have" -- "$render" in.wav x.wav --set style=Loud
expect 2 "use --learn" "--set learn=On" -- "$render" in.wav x.wav --set learn=On
for block in 0 -1 12x 3000000000; do
    expect 2 "block size" "--block $block" -- "$render" in.wav x.wav --block "$block"
done
expect 2 "unknown option --batch-child" "no internal options" -- "$render" --batch-child in.wav x.wav
expect 2 "--learn takes no value" "--learn=yes" -- "$render" --learn=yes in.wav
expect 2 "--suffix goes with --out-dir" "--suffix -h is a suffix, not a request for help" -- "$render" --suffix -h in.wav x.wav
for option in "--shard 1/2" "--skip-existing" "--files-from list" "--jobs 2"; do
    # shellcheck disable=SC2086 # the option and its value are two words
    expect 2 "${option%% *} goes with --out-dir" "$option without a batch" -- "$render" in.wav x.wav $option
done
for shard in 0/3 4/3 3 1/0 a/2 1/2/3 -1/2 1/1000001 " 1/2"; do
    expect 2 "--shard takes K/N" "--shard '$shard'" -- "$render" --out-dir batch in.wav --shard "$shard"
done
expect 2 "-0 goes with --files-from" "-0 without a list" -- "$render" --out-dir batch in.wav -0
expect 2 "--out-dir needs at least one IN or --files-from" "a batch of nothing" -- "$render" --out-dir batch
expect 2 "--list-presets takes no IN or OUT" "--list-presets with files" -- "$render" --list-presets in.wav
[ -e x.wav ] && fail "a usage error wrote x.wav"

# --name=value, and --help or --version wherever they stand as options.
expect 0 "" "--block=256 --set=... forms" -- "$render" --block=256 in.wav x.wav --set=style=Opto --loudness=-16 --true-peak=-2
grep -q '"style":"Opto"' out.txt || "$render" --block=256 in.wav x.wav --set=style=Opto --json | grep -q '"style":"Opto"' ||
    fail "--set=style=Opto did not set the style"
expect 0 "" "--help after other arguments" -- "$render" in.wav x.wav --help
grep -q "^usage: zi-render" out.txt || fail "--help did not print the usage"
expect 0 "" "--version" -- "$render" --version
grep -Eq "^zi-render [0-9]+\.[0-9]+\.[0-9]+$" out.txt || fail "--version: $(cat out.txt)"
mkdir -p batch
expect 0 "" "--suffix -h in a batch" -- "$render" --out-dir batch --suffix -h in.wav
[ -f batch/in-h.wav ] || fail "the batch with --suffix -h wrote $(ls batch)"
expect 0 "" "-- before a file named like an option" -- sh -c "cp in.wav ./-h.wav && '$render' -- -h.wav dashed.wav"
[ -f dashed.wav ] || fail "the file after -- was not rendered"

# Presets by name in any case: every value of the table's, as --list-presets gives them, is what the
# render uses; a --set after a preset changes one value, one before it is overridden; learn replaces
# the preset's four values without a warning, and still names a --set it replaced.
"$render" --list-presets --json > presets.json || fail "--list-presets --json"
[ "$(jq -s length presets.json)" -ge 5 ] || fail "too few presets listed: $(cat presets.json)"
[ "$("$render" --list-presets | wc -l)" -eq "$(jq -s length presets.json)" ] || fail "--list-presets: a line per preset"
jq -r '.name' presets.json | while IFS= read -r name; do
    shouted=$(echo "$name" | tr '[:lower:]' '[:upper:]')
    "$render" in.wav p.wav --preset "$shouted" --json > out.txt 2> err.txt || { fail "--preset '$shouted': $(cat err.txt)"; continue; }
    jq -e --slurpfile list presets.json --arg name "$name" '.settings == ($list[] | select(.name == $name) | .settings)' out.txt > /dev/null ||
        fail "--preset '$shouted' rendered with $(jq -c .settings out.txt)"
done
"$render" in.wav p.wav --set thr=-40 --preset 'podcast voice' --set ratio=5 --json > out.txt || fail "--preset between --set"
jq -e --slurpfile list presets.json '.settings == ($list[] | select(.name == "Podcast Voice") | .settings | .ratio = 5.0)' out.txt > /dev/null ||
    fail "a --set before a preset is overridden, one after it kept: $(jq -c .settings out.txt)"
expect 0 "" "learn after a preset" -- "$render" in.wav p.wav --preset 'Podcast Voice' --learn --json
[ ! -s err.txt ] || fail "learn replacing a preset's values is no warning: $(cat err.txt)"
jq -e --slurpfile list presets.json '($list[] | select(.name == "Podcast Voice") | .settings) as $p
    | .learn.replaced == [] and .settings.style == $p.style and .settings.sc == $p.sc
    and ([.settings.thr, .settings.ratio, .settings.att, .settings.rel] == [.learn.thr, .learn.ratio, .learn.att, .learn.rel])' out.txt > /dev/null ||
    fail "learn after a preset: $(cat out.txt)"
expect 0 "" "learn after a preset and a --set" -- "$render" in.wav p.wav --preset 'Podcast Voice' --set thr=-40 --learn --json
grep -Eq "^zi-render: warning: learn replaced thr=-40 \(given with --set\)" err.txt && jq -e '.learn.replaced == ["thr"]' out.txt > /dev/null ||
    fail "learn names only the --set it replaced: $(cat err.txt out.txt)"
expect 2 "unknown preset 'Podcast'; the presets are: " "an unknown preset" -- "$render" in.wav p.wav --preset Podcast
jq -r '.name' presets.json | while IFS= read -r name; do
    grep -qF "$name" err.txt || fail "the unknown preset's message does not name $name: $(cat err.txt)"
done

# Learn says which --set values its choices replaced, on one line and in the JSON.
expect 0 "" "learn after --set" -- "$render" --learn in.wav learned.wav --set thr=-40 --set ratio=10 --set style=Vox --json
grep -Eq "^zi-render: warning: learn replaced thr=-40 ratio=10 \(given with --set\) with its own choices$" err.txt ||
    fail "no line naming what learn replaced: $(cat err.txt)"
jq -e '.learn.replaced == ["thr", "ratio"] and .settings.style == "Vox"' out.txt > /dev/null || fail "learn in JSON: $(cat out.txt)"

# One number format: a value in the JSON has the decimals its parameter's step has, in the settings and
# in what learn chose.
"$render" in.wav x.wav --json --learn > out.txt
grep -Eq '"att":[0-9]+\.[0-9]{2},' out.txt && grep -Eq '"rel":[0-9]+,' out.txt && grep -Eq '"thr":-?[0-9]+\.[0-9],' out.txt ||
    fail "numbers in the JSON: $(cat out.txt)"
[ "$(grep -o '"att":[0-9.]*' out.txt | sort -u | wc -l)" -eq 1 ] || fail "learn's att and the settings' att differ: $(cat out.txt)"

# --channels: a mono input delivered as two identical channels, a stereo one as the average of its two
# (with a word where the two are far apart), the loudness target met in the layout delivered.
sox -R -n -r 48000 -c 1 mono.wav synth 6 pinknoise tremolo 3 90 vol 0.5 2> /dev/null
expect 0 "" "--channels 2 from mono" -- "$render" mono.wav twin.wav --channels 2 --set bypass=Bypass --json
[ "$(soxi -c twin.wav 2> /dev/null)" = 2 ] && [ "$(sox twin.wav -n remix 1,2v-1 stat 2>&1 | awk '/Maximum amplitude/ {print $3}')" = "0.000000" ] ||
    fail "--channels 2 did not deliver two identical channels"
jq -e '.channels_in == 1 and .channels_out == 2' out.txt > /dev/null || fail "--channels 2 in JSON: $(cat out.txt)"
sox -R -n -r 48000 -c 2 -b 16 stereo.wav synth 6 pinknoise sine 300 vol 0.4 2> /dev/null
expect 0 "" "--channels 1 from stereo" -- "$render" stereo.wav single.wav --channels 1 --set bypass=Bypass
[ "$(soxi -c single.wav 2> /dev/null)" = 1 ] || fail "--channels 1 did not deliver mono"
sox stereo.wav -e float -b 32 averaged.wav remix 1v0.5,2v0.5 2> /dev/null
[ "$(sox -m single.wav -v -1 averaged.wav -n stat 2>&1 | awk '/Maximum amplitude/ {print $3}')" = "0.000000" ] ||
    fail "--channels 1 is not the average of the two channels"
grep -q "^zi-render: warning: the channels of stereo.wav differ" err.txt || fail "no word that the stereo channels differ: $(cat err.txt)"
# Nearly and exactly opposite channels: said, with the difference over their sum, or that they cancel.
sox mono.wav near-opposite.wav remix 1 1v-0.9 2> /dev/null
expect 0 "" "--channels 1 from nearly opposite channels" -- "$render" near-opposite.wav near-mono.wav --channels 1
grep -q "differ (their difference is [0-9.]* dB over their sum)" err.txt || fail "nearly opposite channels: $(cat err.txt)"
sox mono.wav opposite.wav remix 1 1i 2> /dev/null
expect 0 "" "--channels 1 from opposite channels" -- "$render" opposite.wav opposite-mono.wav --channels 1
grep -q "cancel out" err.txt || fail "no word that opposite channels cancel: $(cat err.txt)"
sox mono.wav alike.wav remix 1 1 2> /dev/null
expect 0 "" "--channels 1 from two identical channels" -- "$render" alike.wav alike-mono.wav --channels 1
[ -s err.txt ] && fail "identical channels were warned about: $(cat err.txt)"
"$render" mono.wav podcast.wav --channels 2 --loudness -16 > out.txt 2> err.txt || fail "--channels 2 --loudness -16: $(cat err.txt)"
grep -q "loudness in .* LUFS (mono), out -16.0 LUFS (stereo)" out.txt || fail "the summary does not say which layout was measured: $(cat out.txt)"
measured=$(ffmpeg -nostdin -hide_banner -nostats -i podcast.wav -af ebur128 -f null - 2>&1 | awk '/^ +I:/ { i = $2 } END { print i }')
awk -v m="$measured" 'BEGIN { exit !(m >= -16.1 && m <= -15.9) }' || fail "--channels 2 --loudness -16: ffmpeg measures $measured LUFS"
expect 2 "--channels must be a whole number from 1 to 2" "--channels 3" -- "$render" in.wav x.wav --channels 3

# A file name that is not UTF-8 is held exactly in the JSON (bytes outside UTF-8 as \udcXX).
name=$(printf 'bad-\377\376.wav')
"$render" in.wav "$name" --json > out.txt 2> err.txt || fail "a non-UTF-8 name: $(cat err.txt)"
grep -qF '"output":"bad-\udcff\udcfe.wav"' out.txt || fail "the name in the JSON: $(cat out.txt)"
[ -f "$name" ] || fail "the non-UTF-8 name was not written"

finish
