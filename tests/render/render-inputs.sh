#!/bin/sh
# zi-render with the inputs users really have: every readable format by its content, streams, and files
# that are truncated, inconsistent, damaged, headerless or at rates the chain is not made for. A broken
# input is one error line that says what is wrong, exit 1, and nothing written.
set -u
render=$1
work=$2/inputs
. "$(dirname "$0")/lib.sh"
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1

# Material: 6 s of stereo at 48 kHz, and copies of it in the encodings and containers people have.
sox -R -n -r 48000 -c 2 -b 16 in.wav synth 6 pinknoise vol 0.4 2> /dev/null || { echo "sox failed"; exit 1; }
sox in.wav -e u-law ulaw.wav
sox in.wav -e a-law alaw.wav
sox in.wav -e ima-adpcm ima.wav
sox in.wav -e ms-adpcm ms.wav
sox in.wav -b 64 -e floating-point double.wav
sox in.wav in.aiff
sox in.wav in.aifc
sox in.wav in.au
sox in.wav in.flac
sox in.wav -t w64 in.w64
ffmpeg -v error -i in.wav -rf64 always -f wav in.rf64
ffmpeg -v error -i in.wav -c:a pcm_s16be in.caf
ffmpeg -v error -i in.wav in.ogg
ffmpeg -v error -i in.wav in.opus
ffmpeg -v error -i in.wav in.mp3
cp in.wav in.wave
cp in.wav noextension
cp in.flac flac-named.wav

for f in ulaw.wav alaw.wav ima.wav ms.wav double.wav in.aiff in.aifc in.au in.w64 in.rf64 in.caf in.flac in.ogg in.opus in.mp3 \
         in.wave noextension flac-named.wav; do
    expect 0 "" "reads $f by its content" -- "$render" "$f" "out-$f.wav"
done

# Cut anywhere, every container says so: what its header or pages promise against what it holds.
echo "keep me" > existing.wav
for f in in.wav ima.wav in.aiff in.aifc in.au in.w64 in.rf64 in.caf in.flac in.ogg in.opus in.mp3; do
    size=$(stat -c %s "$f")
    for percent in 3 30 60 90 99; do
        head -c $((size * percent / 100)) "$f" > "cut-$percent-$f"
        expect 1 "(truncated|damaged|cannot read)" "$f cut at $percent %" -- "$render" "cut-$percent-$f" existing.wav
    done
    # One byte short: the last frame (or page) is incomplete.
    head -c $((size - 1)) "$f" > "short-$f"
    expect 1 "(truncated|damaged)" "$f one byte short" -- "$render" "short-$f" existing.wav
done
[ "$(cat existing.wav)" = "keep me" ] || fail "a failed render changed the existing output"

head -c 300000 in.wav > truncated.wav
expect 1 "truncated: it holds [0-9.]+ s of the 6.00 s" "a truncated WAV says how much it holds" -- "$render" truncated.wav x.wav
# The data chunk cut to less than one frame.
head -c 46 in.wav > less-than-a-frame.wav
expect 1 "truncated" "a WAV with less than one frame of its data" -- "$render" less-than-a-frame.wav x.wav
# A header that claims about 4 GB of data in a 300 kB file.
cp truncated.wav huge-claim.wav
printf '\000\377\377\377' | dd of=huge-claim.wav bs=1 seek=40 conv=notrunc 2> /dev/null
expect 1 "truncated" "a header claiming 4 GB" -- "$render" huge-claim.wav x.wav
# A data size of 0 with 6 s of audio after it (a recorder that never wrote its sizes).
cp in.wav zero-size.wav
printf '\000\000\000\000' | dd of=zero-size.wav bs=1 seek=40 conv=notrunc 2> /dev/null
expect 1 "damaged: its header counts 0 bytes of audio" "a WAV whose data size says 0 with audio after it" -- "$render" zero-size.wav x.wav
# FLAC whose STREAMINFO counts 1,000 of its 288,000 samples (the count's low bytes sit at 22..25).
cp in.flac streaminfo-short.flac
printf '\000\000\003\350' | dd of=streaminfo-short.flac bs=1 seek=22 conv=notrunc 2> /dev/null
expect 1 "damaged: its header counts 0.02 s of audio, but it holds 6.00 s" "a FLAC whose STREAMINFO counts too few samples" -- \
    "$render" streaminfo-short.flac x.wav
# An Ogg page whose checksum fails (a byte of its audio changed).
cp in.ogg bad-page.ogg
printf 'X' | dd of=bad-page.ogg bs=1 seek=$(($(stat -c %s in.ogg) / 2)) conv=notrunc 2> /dev/null
expect 1 "damaged after [0-9.]+ s: page [0-9]+ fails its checksum" "an Ogg page with a failed checksum" -- "$render" bad-page.ogg x.wav
[ -e x.wav ] && fail "a refused input wrote x.wav"

# A damaged MP3 is one line naming the cause, without the decoder's own chatter.
for cut in 100 300 1000 5000; do
    head -c "$cut" in.mp3 > "mp3-$cut.mp3"
    expect 1 "(truncated|cannot read)" "an MP3 cut at byte $cut" -- "$render" "mp3-$cut.mp3" x.wav
done
grep -q "possibly a pipe" err.txt && fail "the MP3 message speaks of pipes: $(cat err.txt)"

# MP3s whose first frame or Xing header tells a wrong length (VBR without one, CBR without one, two
# files joined with cat) are read to their last frame, as ffmpeg decodes them; junk in the middle of
# one is damage, at the time it starts.
ffmpeg -v error -i in.wav -c:a libmp3lame -q:a 4 -write_xing 0 vbr-no-xing.mp3
ffmpeg -v error -i in.wav -c:a libmp3lame -b:a 128k -write_xing 0 cbr-no-xing.mp3
cat in.mp3 in.mp3 > joined.mp3
for f in vbr-no-xing.mp3 cbr-no-xing.mp3 joined.mp3; do
    expect 0 "" "$f read to its end" -- "$render" "$f" "out-$f.wav"
    ours=$(samples "out-$f.wav") theirs=$(($(ffmpeg -v error -i "$f" -f f32le - | wc -c) / 4))
    [ $((ours - theirs)) -le 4608 ] && [ $((theirs - ours)) -le 4608 ] || fail "$f: $((ours / 2)) frames read, ffmpeg decodes $((theirs / 2))"
done
# Without a Xing header, an MP3 cut short ends inside its last frame, which says how long it is.
size=$(stat -c %s cbr-no-xing.mp3)
for cut in 1000 $((size / 2)) $((size - 1)); do
    head -c "$cut" cbr-no-xing.mp3 > "cut-$cut-no-xing.mp3"
    expect 1 "truncated: it holds .* its frames promise" "an MP3 without a Xing header cut at byte $cut" -- "$render" "cut-$cut-no-xing.mp3" x.wav
done
head -c 100000 in.mp3 > junk-inside.mp3 && head -c 8000 /dev/urandom >> junk-inside.mp3 && tail -c +108001 in.mp3 >> junk-inside.mp3
expect 1 "damaged at [0-9.]+ s" "an MP3 with junk inside" -- "$render" junk-inside.mp3 x.wav

# Two files joined end to end (cat a b > ab), which decoders read only the first of: refused in every
# container, chained Ogg and Opus streams too.
for f in in.wav in.rf64 in.w64 in.aiff in.au in.caf in.flac in.ogg in.opus; do
    cat "$f" "$f" > "twice-$f"
    expect 1 "(another audio file follows|second stream follows|not FLAC frames)" "$f joined to itself" -- "$render" "twice-$f" x.wav
done

# Containers that end inside their header, or hold more than their header counts.
for n in 38 42; do
    head -c "$n" in.wav > "header-$n.wav"
    expect 1 "(cut short|cannot read)" "a WAV cut inside its header at byte $n" -- "$render" "header-$n.wav" x.wav
done
{ cat in.w64; head -c 30000 /dev/urandom; } > trailing.w64
expect 1 "damaged: its header counts [0-9]+ bytes of audio, but 30000 more" "a W64 with bytes after its audio" -- "$render" trailing.w64 x.wav
sox in.wav -t caf - 2> /dev/null | cat > unfinished.caf
expect 1 "(header counts no audio|another audio file follows)" "a CAF whose header was never finished (sox through a pipe)" -- "$render" unfinished.caf x.wav

# Files that are not audio, whatever their name says: headerless formats are never guessed from names.
head -c 20000 /dev/urandom > random.gsm
cp random.gsm random.vox
cp random.gsm random.au
cp random.gsm random.raw
: > empty.au
for f in random.gsm random.vox random.au random.raw empty.au; do
    expect 1 "not an audio file" "$f is refused" -- "$render" "$f" x.wav
done
# A WAV declaring an encoding that is not decoded here (MPEG layer 3 inside WAV) is named as such.
{ printf 'RIFF\044\004\000\000WAVEfmt \020\000\000\000\125\000\001\000\100\037\000\000\350\003\000\000\001\000\000\000data\000\004\000\000'
  head -c 1024 /dev/zero; } > mp3-in.wav
expect 1 "encoding WAVE_FORMAT_MPEGLAYER3" "an unsupported encoding is named" -- "$render" mp3-in.wav x.wav
echo "not audio" > text.wav
expect 1 "not an audio file" "text named .wav" -- "$render" text.wav x.wav
mkdir -p folder
expect 1 "Is a directory" "a folder as input" -- "$render" folder x.wav
expect 1 "No such file or directory" "a missing input" -- "$render" missing.wav x.wav

# Sample rates: the ends of the range the whole chain is tested at render, learn and reach a loudness;
# past them, one line before OUT is opened.
for rate in 8000 768000; do
    sox -R -n -r "$rate" -c 1 -b 16 "rate-$rate.wav" synth 5.2 pinknoise sinc 100-3000 tremolo 5 80 vol 0.5 2> /dev/null
    expect 0 "" "renders at $rate Hz" -- "$render" --learn "rate-$rate.wav" "out-$rate.wav" --loudness -16
    [ "$(samples "out-$rate.wav")" = "$(samples "rate-$rate.wav")" ] || fail "at $rate Hz the output is not as long as the input"
done
sox -R -n -r 8000 -c 1 -b 16 one-second.wav synth 1 sine 100 2> /dev/null
for rate in 16 17 7999 768001 4000000; do
    # A WAV header can say any rate: bytes 24..27, little endian.
    cp one-second.wav "odd-$rate.wav"
    perl -e 'print pack ("V", $ARGV[0])' "$rate" | dd of="odd-$rate.wav" bs=1 seek=24 conv=notrunc 2> /dev/null
    expect 1 "sample rate of $rate Hz is outside 8000 .. 768000 Hz" "refuses $rate Hz" -- "$render" "odd-$rate.wav" x.wav
done
[ -e x.wav ] && fail "a refused rate wrote x.wav"

# Streams: a WAV that ffmpeg streams says "unknown length" and is read whole; the same bytes saved to
# a file are a header never finished. Any FIFO or device takes the route of standard input.
expect 0 "" "a WAV streamed by ffmpeg" -- sh -c "ffmpeg -v error -i in.flac -f wav - | '$render' - streamed.wav"
[ "$(samples streamed.wav)" = "$(samples in.wav)" ] || fail "the streamed WAV was not read whole"
ffmpeg -v error -i in.flac -f wav - > saved-stream.wav
expect 1 "says its length is unknown" "a saved stream's unfinished header" -- "$render" saved-stream.wav x.wav
expect 0 "" "/dev/stdin on a FLAC pipe" -- sh -c "cat in.flac | '$render' /dev/stdin dev-stdin.wav"
mkfifo in.fifo
(cat in.mp3 > in.fifo &)
expect 0 "" "a FIFO as IN" -- "$render" in.fifo from-fifo.wav
expect 0 "" "standard input from a file" -- sh -c "'$render' - piped.wav < in.wav"
expect 0 "" "standard input from a pipe" -- sh -c "cat in.flac | '$render' - piped2.wav"
expect 0 "" "a stream whose first bytes come one at a time" -- sh -c "{ head -c 1 in.wav; sleep 0.2; tail -c +2 in.wav; } | '$render' - piped3.wav"
# A device that never ends and is not audio is refused at its first bytes, not copied until the disk is full.
expect 1 "not an audio file" "/dev/zero as IN" -- timeout 20 "$render" /dev/zero x.wav

finish
