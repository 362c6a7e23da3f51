#!/bin/sh
# A full disk, for every format zi-render writes, at many lengths around the space that is free: each
# render either succeeds with a whole file another decoder reads to the end, or fails saying the disk
# is full, leaving the old OUT as it was and nothing else. Needs root, to mount a small file system.
set -u
render=$1
work=$2/full-disk
. "$(dirname "$0")/lib.sh"

if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: a full disk needs root to mount a small file system"
    exit 77
fi
rm -rf "$work" && mkdir -p "$work/small" && cd "$work" || exit 1
mount -t tmpfs -o size=128k tmpfs small 2> /dev/null || { echo "skipped: cannot mount a tmpfs here"; exit 77; }
trap 'umount "$work/small"' EXIT

# Noise compresses least, so every encoder writes at its fullest.
sox -R -n -r 48000 -c 2 -b 16 noise.wav synth 60 whitenoise gain -6 2> /dev/null || { echo "sox failed"; exit 1; }

# Decoded bytes of 32-bit float, and whether the decoder met anything wrong on the way.
decoded() { ffmpeg -v error -xerror -i "$1" -f f32le - 2> decode-errors.txt | wc -c; }

table="format   at 0.90 0.96 0.98 0.99 0.995 1.0 1.005 1.01 1.02 1.04 1.10 of the free space"
for ext in wav w64 rf64 aiff flac au caf ogg opus mp3; do
    # What a second of this format takes, from 4 s written where there is room.
    sox noise.wav probe-in.wav trim 0 4
    "$render" probe-in.wav "probe.$ext" > /dev/null 2>&1 || { fail "$ext: the probe render failed"; continue; }
    perSecond=$(($(stat -c %s "probe.$ext") / 4))

    row="$(printf '%-8s' "$ext")"
    for permille in 900 960 980 990 995 1000 1005 1010 1020 1040 1100; do
        rm -rf small/* small/.[!.]*
        echo "keep me" > "small/out.$ext"
        free=$(df -B1 --output=avail small | tail -n 1)
        frames=$((free * permille / 1000 * 48000 / perSecond))
        sox noise.wav in.wav trim 0 "${frames}s"

        "$render" in.wav "small/out.$ext" > out.txt 2> err.txt
        code=$?
        left=$(ls -A small)
        if [ "$code" -eq 0 ]; then
            want=$((frames * 2 * 4))
            got=$(decoded "small/out.$ext")
            case $ext in
                ogg|opus|mp3) whole=$(awk -v a="$got" -v b="$want" 'BEGIN { d = a - b; if (d < 0) d = -d; print (d <= 0.06 * 48000 * 8) }') ;;
                *) whole=$([ "$got" -eq "$want" ] && echo 1 || echo 0) ;;
            esac
            if [ "$whole" -ne 1 ] || [ -s decode-errors.txt ]; then
                fail "$ext at $frames frames: reported success, but the file decodes to $got of $want bytes: $(head -c 200 decode-errors.txt)"
                row="$row BROKEN"
            else
                row="$row written"
            fi
        elif [ "$code" -eq 1 ] && grep -q "^zi-render: cannot write small/out.$ext: No space left on device$" err.txt && [ "$(wc -l < err.txt)" -eq 1 ]; then
            if [ "$(cat "small/out.$ext")" != "keep me" ] || [ "$left" != "out.$ext" ]; then
                fail "$ext at $frames frames: the disk was full and left: $left"
                row="$row LEFT"
            else
                row="$row full"
            fi
        else
            fail "$ext at $frames frames: exit $code: $(head -c 200 err.txt)"
            row="$row exit-$code"
        fi
    done
    table="$table
$row"
done

echo "$table"
finish
