#!/bin/sh
# zi-render with the files and mistakes users really have: every readable format by its content, pipes,
# truncated and damaged files, dangerous outputs, malformed settings, signals and a full disk. Each case
# says what must happen; none may leave a half-written file or touch an existing output.
set -u
render=$1
work=$2/safety
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
leftovers() { find . -name '*.partial-*' | head -n 1; }

# expect CODE PATTERN DESCRIPTION -- COMMAND...: the exit status, and one stderr line matching PATTERN
# (or, for 0, anything), with no temporary file left.
expect() {
    code=$1 pattern=$2 what=$3
    shift 4
    "$@" > out.txt 2> err.txt
    got=$?
    if [ "$got" -ne "$code" ]; then
        fail "$what: exit $got, expected $code: $(head -c 300 err.txt)"
    elif [ "$code" -ne 0 ] && { [ "$(wc -l < err.txt)" -ne 1 ] || ! grep -Eq "^zi-render: .*$pattern" err.txt; }; then
        fail "$what: expected one line matching '$pattern', got: $(head -c 300 err.txt)"
    elif [ -n "$(leftovers)" ]; then
        fail "$what: left $(leftovers) behind"
    else
        echo "ok: $what"
    fi
}

# Material: 6 s of stereo at 48 kHz, and copies of it in the encodings and containers people have.
sox -n -r 48000 -c 2 -b 16 in.wav synth 6 pinknoise vol 0.4 2> /dev/null || { echo "sox failed"; exit 1; }
sox in.wav -e u-law ulaw.wav
sox in.wav -e a-law alaw.wav
sox in.wav -e ima-adpcm ima.wav
sox in.wav -e ms-adpcm ms.wav
sox in.wav -b 64 -e floating-point double.wav
sox in.wav in.aifc
sox in.wav in.flac
cp in.wav in.wave
cp in.wav noextension
cp in.flac flac-named.wav

for f in ulaw.wav alaw.wav ima.wav ms.wav double.wav in.aifc in.wave noextension flac-named.wav in.flac; do
    expect 0 "" "reads $f by its content" -- "$render" "$f" "out-$f.wav"
done

# Output formats from the extension, and from --format.
for ext in wav w64 rf64 aiff flac au caf ogg opus mp3; do
    expect 0 "" "writes .$ext" -- "$render" in.wav "out.$ext"
done
expect 0 "" "--format flac whatever the name" -- "$render" in.wav out.audio --format flac
head -c 4 out.audio | grep -q fLaC || fail "--format flac did not write FLAC"
expect 0 "" "--bits 16 in a WAV" -- "$render" in.wav out16.wav --bits 16
expect 1 "formats are" "an unknown output format" -- "$render" in.wav out.xyz
expect 1 "bits" "FLAC cannot hold float" -- "$render" in.wav out.flac --bits float

# Pipes: standard input (a seekable redirect and a real pipe), standard output as AU or FLAC.
expect 0 "" "standard input from a file" -- sh -c "'$render' - piped.wav < in.wav"
expect 0 "" "standard input from a pipe" -- sh -c "cat in.flac | '$render' - piped2.wav"
"$render" in.wav - > stream.au 2> err.txt || fail "standard output: $(cat err.txt)"
[ "$(head -c 4 stream.au)" = ".snd" ] || fail "standard output is not AU"
[ "$(sox stream.au -n stat 2>&1 | awk '/Samples read/ {print $3}')" = "$(sox in.wav -n stat 2>&1 | awk '/Samples read/ {print $3}')" ] \
    || fail "standard output does not hold every sample"
grep -q "^rendered" err.txt || fail "with the audio on standard output, the summary goes to standard error"
"$render" in.wav - --format flac 2> /dev/null | head -c 4 | grep -q fLaC || fail "FLAC to standard output"
expect 1 "pipe" "WAV cannot be streamed" -- "$render" in.wav - --format wav

# Truncated and damaged inputs: an error that says so, nothing written, an existing output untouched.
echo "keep me" > existing.wav
head -c 300000 in.wav > truncated.wav
expect 1 "truncated: it holds [0-9.]+ s of the 6.00 s" "a truncated WAV" -- "$render" truncated.wav existing.wav
head -c 100000 in.flac > truncated.flac
expect 1 "(truncated|damaged) at [0-9.]+ s" "a truncated FLAC" -- "$render" truncated.flac existing.wav
# A header that claims about 4 GB of data in a 300 kB file.
cp truncated.wav huge-claim.wav
printf '\000\377\377\377' | dd of=huge-claim.wav bs=1 seek=40 conv=notrunc 2> /dev/null
expect 1 "truncated" "a header claiming 4 GB" -- "$render" huge-claim.wav existing.wav
[ "$(cat existing.wav)" = "keep me" ] || fail "a failed render changed the existing output"
# A WAV declaring an encoding that is not decoded here (MPEG layer 3 inside WAV) is named as such.
{ printf 'RIFF\044\004\000\000WAVEfmt \020\000\000\000\125\000\001\000\100\037\000\000\350\003\000\000\001\000\000\000data\000\004\000\000'
  head -c 1024 /dev/zero; } > mp3-in.wav
expect 1 "encoding WAVE_FORMAT_MPEGLAYER3" "an unsupported encoding is named" -- "$render" mp3-in.wav x.wav
echo "not audio" > text.wav
expect 1 "not an audio file" "text named .wav" -- "$render" text.wav x.wav
mkdir -p folder
expect 1 "Is a directory" "a folder as input" -- "$render" folder x.wav
expect 1 "No such file or directory" "a missing input" -- "$render" missing.wav x.wav

# Refusals before any work.
expect 2 "OUT is empty" "an empty OUT (an unset variable)" -- "$render" in.wav ""
expect 2 "IN is empty" "an empty IN" -- "$render" "" x.wav
mkdir -p empty-folder
expect 1 "Is a directory" "an existing folder as OUT" -- "$render" in.wav empty-folder
[ -d empty-folder ] || fail "the folder given as OUT is gone"
cp in.wav original.wav
sum=$(cksum < original.wav)
expect 1 "the input itself" "OUT is IN" -- "$render" original.wav ./original.wav
ln -f original.wav hardlink.wav
expect 1 "the input itself" "OUT is IN through a hard link" -- "$render" original.wav hardlink.wav
[ "$(cksum < original.wav)" = "$sum" ] || fail "the original was changed"
for value in "thr=--24" "thr=e5" "ratio=1-2" "thr=-24e" "thr=" "ratio=3x"; do
    expect 1 "is not a number" "--set $value" -- "$render" in.wav x.wav --set "$value"
done
expect 2 "use --learn" "--set learn=On" -- "$render" in.wav x.wav --set learn=On
for block in 0 -1 12x 3000000000; do
    expect 2 "block size" "--block $block" -- "$render" in.wav x.wav --block "$block"
done
expect 1 "no such folder" "a missing output folder" -- "$render" in.wav no/such/folder/x.wav
[ -e x.wav ] && fail "a refused render wrote x.wav"

# Clipping: integer output counts and says, float output stays silent.
expect 0 "" "hot 24-bit FLAC" -- "$render" in.wav hot.flac --set makeup=24 --set auto=On
grep -Eq "^zi-render: warning: [0-9]+ samples beyond full scale \(peak \+?[0-9.]+ dBFS\)" err.txt || fail "no clipping warning: $(cat err.txt)"
expect 0 "" "hot float WAV" -- "$render" in.wav hot.wav --set makeup=24
[ -s err.txt ] && fail "float output warned: $(cat err.txt)"

# Replacing an output keeps its permission bits.
cp in.wav kept.wav && chmod 640 kept.wav
expect 0 "" "replaces an existing output" -- "$render" in.wav kept.wav
[ "$(stat -c %a kept.wav)" = "640" ] || fail "permission bits changed to $(stat -c %a kept.wav)"

# Learn: exactly what the capture needs at the file's rate (5001 frames of 48 samples at 48 kHz).
sox -n -r 48000 -c 1 five.wav synth 240000s sine 200 2> /dev/null
sox -n -r 48000 -c 1 enough.wav synth 240048s sine 200 2> /dev/null
expect 1 "learn needs at least 5.001 s \(240048 samples at 48000 Hz\); five.wav has 240000" "learn on exactly 5 s" -- "$render" --learn five.wav
expect 0 "" "learn on 5 s and one frame" -- "$render" --learn enough.wav
"$render" --learn enough.wav - > learned.au 2> err.txt || fail "learn to standard output: $(cat err.txt)"
[ "$(head -c 4 learned.au)" = ".snd" ] && grep -q "^learn: " err.txt || fail "with the audio on standard output, the learn result must go to standard error"

# Signals: a long render ended by SIGINT, SIGTERM or SIGHUP leaves neither a temporary file nor OUT.
sox -n -r 48000 -c 2 long.wav synth 60 pinknoise 2> /dev/null
for signal in INT TERM HUP; do
    "$render" long.wav signalled.wav --block 1 > /dev/null 2>&1 &
    pid=$!
    sleep 1
    kill -s "$signal" "$pid"
    wait "$pid"
    code=$?
    number=$(kill -l "$signal" 2> /dev/null || echo 0)
    case "$signal" in INT) number=2 ;; TERM) number=15 ;; HUP) number=1 ;; esac
    if [ "$code" -ne $((128 + number)) ]; then
        fail "SIG$signal: exit $code, expected $((128 + number))"
    elif [ -e signalled.wav ] || [ -n "$(leftovers)" ]; then
        fail "SIG$signal left a file behind"
    else
        echo "ok: SIG$signal cleans up and exits $code"
    fi
done

# A full disk: an output larger than a 1 MiB file system fails, and leaves the old output as it was.
if [ "$(id -u)" -eq 0 ]; then
    mkdir -p small
    if mount -t tmpfs -o size=1m tmpfs small 2> /dev/null; then
        echo "keep me" > small/out.wav
        expect 1 "No space left on device" "a full disk" -- "$render" in.wav small/out.wav
        # Just over the free space: only the last writes and the header update at the end can fail.
        free=$(df -B1 --output=avail small | tail -n 1)
        sox -n -r 48000 -c 2 -b 16 just-over.wav synth "$(( (free + 4096) / 8 ))s" pinknoise 2> /dev/null
        expect 1 "No space left on device" "a disk just too full" -- "$render" just-over.wav small/out.wav
        [ "$(cat small/out.wav)" = "keep me" ] || fail "a full disk replaced the existing output"
        [ "$(ls small | wc -l)" -eq 1 ] || fail "a full disk left $(ls small | tr '\n' ' ')"
        umount small
    else
        echo "skipped: the full-disk case (cannot mount a tmpfs here)"
    fi
else
    echo "skipped: the full-disk case needs root to mount a small file system"
fi

echo "$failures failed"
[ "$failures" -eq 0 ]
