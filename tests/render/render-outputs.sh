#!/bin/sh
# zi-render's outputs: every format, pipes, and the outputs that must never be replaced (folders, the
# input, FIFOs, devices, write-protected files, symbolic links). Nothing is ever left half-written.
set -u
render=$1
work=$2/outputs
. "$(dirname "$0")/lib.sh"
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1

sox -R -n -r 48000 -c 2 -b 16 in.wav synth 3 pinknoise vol 0.4 2> /dev/null || { echo "sox failed"; exit 1; }

# Formats from the extension and from --format, each decoded whole by another program.
for ext in wav w64 rf64 aiff flac au caf ogg opus mp3; do
    expect 0 "" "writes .$ext" -- "$render" in.wav "out.$ext"
    [ "$(ffprobe -v error -show_entries format=duration -of csv=p=0 "out.$ext" | cut -c1-3)" = "3.0" ] || fail ".$ext does not hold 3 s"
done
expect 0 "" "--format flac whatever the name" -- "$render" in.wav out.audio --format flac
head -c 4 out.audio | grep -q fLaC || fail "--format flac did not write FLAC"
expect 0 "" "--bits 16 in a WAV" -- "$render" in.wav out16.wav --bits 16
expect 1 "formats are" "an unknown output format" -- "$render" in.wav out.xyz
# A format or --bits that cannot be written is a usage error before anything is read (here a stream
# that never ends).
expect 2 "flac cannot hold float samples" "FLAC cannot hold float" -- timeout 20 sh -c "yes | '$render' - out.flac --bits float"
expect 2 "--format takes wav" "an unknown --format" -- timeout 20 sh -c "yes | '$render' - out.wav --format xyz"
expect 2 "--format takes wav" "an empty --format" -- "$render" in.wav out.wav --format ""
expect 2 "--bits does not apply to ogg" "--bits for Ogg" -- "$render" in.wav out.ogg --bits 16

# Standard output: a stream of AU or FLAC on a pipe; a file on standard output takes any format.
"$render" in.wav - 2> err.txt | cat > stream.au || fail "standard output: $(cat err.txt)"
[ "$(head -c 4 stream.au)" = ".snd" ] || fail "standard output is not AU"
[ "$(samples stream.au)" = "$(samples in.wav)" ] || fail "standard output does not hold every sample"
grep -q "^rendered" err.txt || fail "with the audio on standard output, the summary goes to standard error"
# FLAC on a pipe keeps the header it began with (a stream cannot take a rewritten one at its end).
"$render" in.wav - --format flac 2> /dev/null | cat > stream.flac
flac -s -t stream.flac 2> /dev/null && [ "$(samples stream.flac)" = "$(samples in.wav)" ] || fail "FLAC on a pipe does not decode whole"
# OUT named as the program's own standard output is written as "-" is: the summary stays out of the audio.
"$render" in.wav /dev/stdout 2> err.txt | cat > dev-stdout.au
[ "$(samples dev-stdout.au)" = "$(samples in.wav)" ] && grep -q "^rendered" err.txt || fail "/dev/stdout on a pipe: $(cat err.txt)"
"$render" in.wav /dev/stdout --format flac 2> /dev/null | cat > dev-stdout.flac
flac -s -t dev-stdout.flac 2> /dev/null || fail "FLAC to /dev/stdout on a pipe does not decode"
# Standard error carries the messages: the audio is not thrown away there while success is reported.
expect 1 "standard error carries this program's messages" "/dev/stderr as OUT" -- "$render" in.wav /dev/stderr
# Standard input or output closed: one line, at once.
expect 1 "cannot write standard output: Bad file descriptor" "standard output closed" -- timeout 20 sh -c "'$render' in.wav - >&-"
expect 1 "cannot read standard input: Bad file descriptor" "standard input closed" -- timeout 20 sh -c "'$render' - x.wav <&-"
expect 1 "stream .* takes only au or flac" "WAV cannot be streamed into a pipe" -- \
    sh -c "{ '$render' in.wav - --format wav; echo \$? > status; } | cat > /dev/null; exit \$(cat status)"
"$render" in.wav - --format wav > stdout.wav 2> err.txt || fail "WAV to standard output that is a file: $(cat err.txt)"
[ "$(samples stdout.wav)" = "$(samples in.wav)" ] || fail "WAV on standard output (a file) is not whole"

# Refusals before any work.
expect 2 "OUT is empty" "an empty OUT (an unset variable)" -- "$render" in.wav ""
mkdir -p empty-folder
expect 1 "Is a directory" "an existing folder as OUT" -- "$render" in.wav empty-folder
[ -d empty-folder ] || fail "the folder given as OUT is gone"
cp in.wav original.wav
sum=$(cksum < original.wav)
expect 1 "the input itself" "OUT is IN" -- "$render" original.wav ./original.wav
ln -f original.wav hardlink.wav
expect 1 "the input itself" "OUT is IN through a hard link" -- "$render" original.wav hardlink.wav
[ "$(cksum < original.wav)" = "$sum" ] || fail "the original was changed"
expect 1 "no such folder" "a missing output folder" -- "$render" in.wav no/such/folder/x.wav
[ -e x.wav ] && fail "a refused render wrote x.wav"

# A FIFO another program reads is written in place, as a stream, and stays a FIFO.
mkfifo sink.au
timeout 60 cat sink.au > from-fifo.au &
expect 0 "" "a FIFO as OUT" -- "$render" in.wav sink.au
wait
[ -p sink.au ] || fail "the FIFO was replaced by a file"
[ "$(samples from-fifo.au)" = "$(samples in.wav)" ] || fail "the FIFO's reader did not get every sample"
mkfifo sink.wav
expect 1 "takes only au or flac" "WAV cannot be streamed into a FIFO" -- "$render" in.wav sink.wav
[ -p sink.wav ] || fail "the refused FIFO was replaced"
# A device that takes bytes anywhere (/dev/null) is written where it is, in any format. As root the
# test writes a private copy of the device, so a fault could not replace the system's.
null=/dev/null
[ "$(id -u)" -eq 0 ] && mknod null-device c 1 3 && null=./null-device
expect 0 "" "a null device as OUT" -- "$render" in.wav "$null" --format wav
expect 0 "" "a null device as OUT, no --format" -- "$render" in.wav "$null"
[ -c "$null" ] || fail "$null is no longer a device"
mkfifo sink2.flac
timeout 60 cat sink2.flac > from-fifo.flac &
expect 0 "" "FLAC into a FIFO" -- "$render" in.wav sink2.flac
wait
flac -s -t from-fifo.flac 2> /dev/null || fail "FLAC through a FIFO does not decode"

# A symbolic link as OUT: the file it leads to is replaced, the link stays.
mkdir -p real
echo "old" > real/target.wav
ln -s real/target.wav link.wav
expect 0 "" "a symbolic link as OUT" -- "$render" in.wav link.wav
[ -L link.wav ] && [ "$(samples real/target.wav)" = "$(samples in.wav)" ] || fail "the link was not written through: $(ls -l link.wav real)"
ln -s real/new.wav dangling.wav
expect 0 "" "a dangling symbolic link as OUT" -- "$render" in.wav dangling.wav
[ -L dangling.wav ] && [ -f real/new.wav ] || fail "the dangling link was not written through"
[ -z "$(find real -name '.zi-render-*')" ] || fail "a temporary file was left beside the link's target"

# Names as long as the file system allows.
long=$(printf 'x%.0s' $(seq 1 251))
expect 0 "" "a 255-byte OUT name" -- "$render" in.wav "$long.wav"
[ -f "$long.wav" ] || fail "the 255-byte name was not written"

# A write-protected OUT is refused before any work, as cp refuses it, even where its folder is writable.
if [ "$(id -u)" -eq 0 ] && command -v setpriv > /dev/null && setpriv --reuid=nobody --regid=nogroup --clear-groups test -x "$render"; then
    mkdir -p shared && chmod 777 shared
    echo "root's" > shared/protected.wav && chmod 444 shared/protected.wav
    cp in.wav shared/in.wav && chmod 644 shared/in.wav
    expect 1 "Permission denied" "a write-protected OUT of another user" -- \
        setpriv --reuid=nobody --regid=nogroup --clear-groups "$render" shared/in.wav shared/protected.wav
    [ "$(cat shared/protected.wav)" = "root's" ] || fail "the write-protected OUT was replaced"
else
    echo "skipped: the write-protected case needs root and setpriv, and a renderer that nobody may run"
fi

# Clipping: integer output counts and says, float output stays silent.
expect 0 "" "hot 24-bit FLAC" -- "$render" in.wav hot.flac --set makeup=24 --set auto=On
grep -Eq "^zi-render: warning: [0-9]+ samples beyond full scale \(peak \+?[0-9.]+ dBFS\)" err.txt || fail "no clipping warning: $(cat err.txt)"
expect 0 "" "hot float WAV" -- "$render" in.wav hot.wav --set makeup=24
[ -s err.txt ] && fail "float output warned: $(cat err.txt)"
# Float samples far past full scale (1e8, 1e30) into the lossy encoders: clipped, said, and the file
# decodes at full scale (their encoders abort or write silence on such values).
for level in 1e8 1e30; do
    # One second of a 300 Hz sine at that level, as a plain 32-bit float WAV.
    perl -e 'my @s = map { $ARGV[0] * sin ($_ * 0.0393) } 0 .. 95999; my $d = pack "f<*", @s;
             print "RIFF", pack ("V", 36 + length $d), "WAVEfmt ", pack ("VvvVVvv", 16, 3, 2, 48000, 384000, 8, 32),
                   "data", pack ("V", length $d), $d' "$level" > "huge-$level.wav"
    for ext in mp3 ogg opus; do
        expect 0 "" "$level into .$ext" -- "$render" "huge-$level.wav" "huge-$level.$ext"
        grep -q "beyond full scale" err.txt || fail "$level into .$ext: no clipping warning"
        peak=$(ffmpeg -nostats -i "huge-$level.$ext" -af volumedetect -f null - 2>&1 | awk '/max_volume/ {print $5}')
        [ "$peak" = "0.0" ] || [ "$peak" = "-0.0" ] || fail "$level into .$ext decodes with a peak of $peak dB, not full scale"
    done
done

# A summary standard output cannot take (a full disk) fails the render before OUT is replaced.
echo "old" > before-summary.wav
expect 1 "cannot write standard output: No space left on device" "the summary to a full standard output" -- \
    sh -c "'$render' in.wav before-summary.wav > /dev/full"
[ "$(cat before-summary.wav)" = "old" ] || fail "OUT was replaced although its summary could not be written"

# Replacing an output keeps its permission bits, and as root its owner and extended attributes, as
# writing into it (cp) would.
cp in.wav kept.wav && chmod 640 kept.wav
if [ "$(id -u)" -eq 0 ] && command -v setfattr > /dev/null; then
    chown nobody:nogroup kept.wav && setfattr -n user.origin -v studio kept.wav
fi
expect 0 "" "replaces an existing output" -- "$render" in.wav kept.wav
[ "$(stat -c %a kept.wav)" = "640" ] || fail "permission bits changed to $(stat -c %a kept.wav)"
if [ "$(id -u)" -eq 0 ] && command -v setfattr > /dev/null; then
    [ "$(stat -c %U:%G kept.wav)" = "nobody:nogroup" ] || fail "the owner changed to $(stat -c %U:%G kept.wav)"
    [ "$(getfattr --only-values -n user.origin kept.wav 2> /dev/null)" = "studio" ] || fail "the extended attribute was dropped"
fi

finish
