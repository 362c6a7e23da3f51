#!/bin/sh
# zi-render's tags, chapters and cover art from every input format into every output format, read back
# by a reader of the test's own (zi-tag-probe) and once by ffprobe; --no-tags and --tag; what cannot be
# carried named in one warning and in the JSON; damaged tag blocks, pictures too large to carry and
# pictures of no known kind.
set -u
export LC_ALL=C
render=$1
probe=$2
work=$3/tags
. "$(dirname "$0")/lib.sh"
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1

formats="mp3 flac ogg opus wav aiff"
holds_chapters() { case $1 in mp3 | wav | aiff) return 0 ;; esac; return 1; }

# The fixtures: 1.5 s of noise with text tags, three chapters and two pictures: a PNG cover and bytes
# of no known kind, of a picture type (200) and MIME type no player knows. ffmpeg writes what it
# can (ID3v2 with chapters and pictures in MP3 and AIFF, Vorbis comments in FLAC and Ogg, RIFF INFO in
# WAV, a FLAC PICTURE block); the probe adds what it cannot (pictures in Ogg and WAV, chapters in WAV).
sox -R -n -r 48000 -c 2 -b 16 sig.wav synth 1.5 pinknoise vol 0.3 2> /dev/null || { echo "sox failed"; exit 1; }
ffmpeg -v error -f lavfi -i testsrc=size=64x64:rate=1 -frames:v 1 cover.png || exit 1
head -c 3000 /dev/urandom > odd.bin
cat > meta.txt << 'EOF'
;FFMETADATA1
title=Épisode 12: the tags
artist=The Host
album=The Show
album_artist=The Network
date=2024
track=12
genre=Podcast
comment=Notes on the episode
composer=Someone Else

[CHAPTER]
TIMEBASE=1/1000
START=0
END=500
title=Opening
[CHAPTER]
TIMEBASE=1/1000
START=500
END=1100
title=Über the middle
[CHAPTER]
TIMEBASE=1/1000
START=1100
END=1500
title=Close
EOF
printf 'chapter ch0 0 500 Opening\nchapter ch1 500 1100 Über the middle\nchapter ch2 1100 1500 Close\n' > chapters.txt
for f in $formats; do
    case $f in
    mp3) with="-i cover.png -map 2:v -c:v copy -disposition:v attached_pic -map_chapters 1 -id3v2_version 3" ;;
    aiff) with="-i cover.png -map 2:v -c:v copy -disposition:v attached_pic -map_chapters 1 -write_id3v2 1" ;;
    flac) with="-i cover.png -map 2:v -c:v copy -disposition:v attached_pic -map_chapters -1" ;;
    *) with="-map_chapters -1" ;;
    esac
    # shellcheck disable=SC2086
    ffmpeg -v error -i sig.wav -i meta.txt $with -map 0:a -map_metadata 1 -fflags +bitexact -flags:a +bitexact "in.$f" || fail "ffmpeg could not write in.$f"
done
for f in ogg opus wav; do "$probe" picture "in.$f" cover.png image/png 3 || fail "could not add the cover to in.$f"; done
"$probe" chapters in.wav ch0:0:500:Opening "ch1:500:1100:Über the middle" ch2:1100:1500:Close || fail "could not add chapters to in.wav"
for f in $formats; do "$probe" picture "in.$f" odd.bin application/x-no-such-kind 200 || fail "could not add the odd picture to in.$f"; done

# read_into FILE NAME: what FILE holds, as the probe reads it, in NAME.txt (its text as "text KEY=VALUE"
# lines, a WAV's RIFF INFO as "info KEY=VALUE", its chapters, its pictures' kind, MIME type and size),
# and its pictures' bytes in NAME.0, NAME.1, ...
read_into() { rm -f "$2".[0-9]*; "$probe" read "$1" "$2" > "$2.txt"; }
text_of() { sed -n 's/^\(text\|info\) //p' "$1.txt" | sort -u; } # NAME: every text tag, whichever tag holds it
lines_of() { grep "^$2 " "$1.txt"; }                               # NAME chapter|picture

# Each input must hold what the table expects of it, or the table proves nothing.
for f in $formats; do
    read_into "in.$f" "in-$f"
    text_of "in-$f" > "expected-text.$f"
    for key in TITLE ARTIST ALBUM DATE GENRE TRACKNUMBER; do
        grep -q "^$key=" "expected-text.$f" || fail "fixture in.$f lacks $key"
    done
    [ "$(lines_of "in-$f" picture | cut -d' ' -f3,4 | tr '\n' ' ')" = "image/png $(wc -c < cover.png) application/x-no-such-kind 3000 " ] &&
        lines_of "in-$f" picture | grep -q '^picture 200 ' || fail "fixture in.$f lacks its two pictures: $(lines_of "in-$f" picture)"
    if holds_chapters "$f"; then
        lines_of "in-$f" chapter | cmp -s - chapters.txt || fail "fixture in.$f lacks its chapters: $(lines_of "in-$f" chapter)"
    fi
done

# pictures_arrive NAME WHAT INPUT: INPUT's two pictures (the cover and the odd one) in what read_into
# read as NAME, each of its kind and MIME type, byte for byte.
pictures_arrive() {
    if [ "$(lines_of "$1" picture)" != "$(lines_of "in-$3" picture)" ]; then
        fail "$2: pictures are not in.$3's: $(lines_of "$1" picture | tr '\n' ' ')"
    elif ! cmp -s "$1.0" cover.png || ! cmp -s "$1.1" odd.bin; then
        fail "$2: the pictures' bytes differ"
    fi
}

# "ok" for a part of the test in which nothing failed since `before`.
# shellcheck disable=SC2154
passed() { [ "$failures" -eq "$before" ] && echo "ok: $1"; } # (failures: lib.sh's count)

# The table: every input into every output.
before=$failures
for in in $formats; do
    for out in $formats; do
        case="$in -> $out"
        "$render" "in.$in" "out-$in.$out" --json > out.json 2> err.txt || { fail "$case: exit $?: $(head -c 300 err.txt)"; continue; }
        read_into "out-$in.$out" got
        # Every text tag of the input, with its value.
        missing=$(text_of got | comm -23 "expected-text.$in" - | tr '\n' ' ')
        [ -z "$missing" ] || fail "$case: lost $missing"
        if [ "$out" = wav ]; then
            # RIFF INFO too, for the players that read nothing else.
            sed -n 's/^info //p' got.txt | sort > got-info
            missing=$(grep -E '^(TITLE|ARTIST|ALBUM|DATE|GENRE|COMMENT|TRACKNUMBER)=' "expected-text.$in" | comm -23 - got-info | tr '\n' ' ')
            [ -z "$missing" ] || fail "$case: the RIFF INFO lacks $missing"
        fi
        pictures_arrive got "$case" "$in"
        # Chapters with their times and titles where both hold them; else named, once.
        jq -r '(.tags.dropped | tojson), .tags.carried[]' out.json > tags.txt
        dropped=$(head -n 1 tags.txt)
        if holds_chapters "$in" && ! holds_chapters "$out"; then
            lines_of got chapter > /dev/null && fail "$case: chapters in a format that cannot hold them"
            [ "$dropped" = '["chapters"]' ] || fail "$case: tags.dropped is $dropped, not [\"chapters\"]"
            [ "$(wc -l < err.txt)" -eq 1 ] && grep -q "^zi-render: warning: .*chapters" err.txt || fail "$case: not one warning naming the chapters: $(cat err.txt)"
        else
            [ "$(lines_of got chapter)" = "$(lines_of "in-$in" chapter)" ] || fail "$case: chapters differ: $(lines_of got chapter | tr '\n' '|')"
            [ "$dropped" = '[]' ] || fail "$case: tags.dropped is $dropped"
            [ -s err.txt ] && fail "$case: warned: $(cat err.txt)"
        fi
        # What the JSON says was carried is what arrived.
        tail -n +2 tags.txt | sort > carried.txt
        missing=$(cut -d= -f1 "expected-text.$in" | sort -u | comm -23 - carried.txt | tr '\n' ' ')
        [ -z "$missing" ] || fail "$case: tags.carried lacks $missing"
    done
done
passed "every input format into every output format"

# Once, another reader: ffprobe sees the same tags, chapters and cover in what the renderer wrote.
before=$failures
for out in $formats; do
    f=out-mp3.$out
    ffprobe -v error -show_chapters -show_format -show_streams -of flat "$f" > ffprobe.txt 2> /dev/null
    grep -qi 'tags\.title="Épisode 12: the tags"' ffprobe.txt || fail "ffprobe: $f has no title"
    grep -qi 'tags\.artist="The Host"' ffprobe.txt || fail "ffprobe: $f has no artist"
    grep -q 'codec_name="png"' ffprobe.txt && grep -q 'disposition.attached_pic=1' ffprobe.txt || fail "ffprobe: $f has no attached cover"
    if holds_chapters "$out"; then
        [ "$(grep -E '^chapters\.chapter\.[0-9]+\.(start|end)=' ffprobe.txt | cut -d= -f2 | tr '\n' ' ')" = "0 500 500 1100 1100 1500 " ] &&
            grep -q 'chapters.chapter.1.tags.title="Über the middle"' ffprobe.txt || fail "ffprobe: $f's chapters differ"
    fi
done
passed "ffprobe agrees"

# --no-tags and --tag: (options, input, output, what the output's text must be; KEEP for the input's).
while IFS='|' read -r options in out want; do
    # shellcheck disable=SC2086
    "$render" "in.$in" "opt.$out" $options --json > out.json 2> err.txt || { fail "$options: exit $?"; continue; }
    if [ "$want" = KEEP ]; then
        want=$(grep -v -E '^(TITLE|ARTIST)=' "expected-text.$in" | { cat; echo 'TITLE=New-title'; echo 'X-EPISODE=ü-12'; } | sort | tr '\n' ';')
    fi
    before=$failures
    read_into "opt.$out" got
    [ "$(text_of got | tr '\n' ';')" = "$want" ] || fail "$options ($in -> $out): text is '$(text_of got | tr '\n' ';')', expected '$want'"
    case $options in
    --no-tags*) [ -z "$(lines_of got 'chapter\|picture')" ] || fail "$options: chapters or pictures were carried" ;;
    *) pictures_arrive got "$options" "$in" ;;
    esac
    passed "$options ($in -> $out)"
done << 'EOF'
--no-tags|mp3|mp3|
--no-tags|flac|wav|
--no-tags --tag TITLE=Only|flac|mp3|TITLE=Only;
--tag title=New-title --tag ARTIST= --tag X-Episode=ü-12|mp3|flac|KEEP
--tag TITLE=New-title --tag artist= --tag X-EPISODE=ü-12|flac|aiff|KEEP
EOF

# Formats TagLib writes no tags into: the audio, and one warning naming everything left behind.
before=$failures
for out in w64 rf64 caf au; do
    "$render" in.mp3 "plain.$out" --json > out.json 2> err.txt || { fail "mp3 -> $out: exit $?: $(cat err.txt)"; continue; }
    [ "$(wc -l < err.txt)" -eq 1 ] && grep -q "^zi-render: warning: .*TITLE.*chapters, cover art" err.txt || fail "mp3 -> $out: not one warning naming all: $(cat err.txt)"
    [ "$(jq -c .tags.carried out.json)" = '[]' ] && jq -e '.tags.dropped | index("TITLE") and index("chapters") and index("cover art")' out.json > /dev/null ||
        fail "mp3 -> $out: tags in the JSON: $(jq -c .tags out.json)"
    [ "$(ffprobe -v error -show_entries format=duration -of csv=p=0 "plain.$out" | cut -c1-3)" = "1.5" ] || fail "mp3 -> $out: the audio is not whole"
done
passed "formats without tags"

# A damaged tag block in a sound file: the audio rendered as it is without tags, one warning, nothing
# half-read. (name, input): an ID3v2 tag whose size leads past the end or into its own frames, a FLAC
# Vorbis comment block too long, a FLAC picture block too short.
flac_block() { # the offset of the first metadata block of type $2 in the FLAC $1
    at=4
    # shellcheck disable=SC2046 # the header's four bytes as four arguments
    while set -- "$1" "$2" $(od -An -tu1 -j "$at" -N4 "$1") && [ $# -eq 6 ]; do
        [ $(($3 & 127)) -eq "$2" ] && { echo "$at"; return 0; }
        [ "$3" -ge 128 ] && return 1
        at=$((at + 4 + $4 * 65536 + $5 * 256 + $6))
    done
    return 1
}
put() { printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc 2> /dev/null; } # put FILE OFFSET BYTES (octal escapes)
same_audio() { sox -V1 "$1" -t f32 a.raw && sox -V1 "$2" -t f32 b.raw && cmp -s a.raw b.raw; } # (the WAV's PEAK chunk has a time)
length_of_block() { od -An -tu1 -j $(($2 + 1)) -N3 "$1" | awk '{print $1 * 65536 + $2 * 256 + $3}'; }
octal3() { printf '\\%03o\\%03o\\%03o' $(($1 >> 16 & 255)) $(($1 >> 8 & 255)) $(($1 & 255)); }
while read -r name in; do
    cp "in.$in" "$name.$in"
    case $name in
    id3-past-end) put "$name.$in" 6 '\177\177\177\177' ;;
    id3-into-frames) put "$name.$in" 6 '\000\000\000\144' ;;
    vorbis-comment-long) at=$(flac_block "$name.$in" 4) && put "$name.$in" $((at + 1)) "$(octal3 $(($(length_of_block "$name.$in" "$at") + 1000)))" ;;
    picture-short) at=$(flac_block "$name.$in" 6) && put "$name.$in" $((at + 1)) "$(octal3 $(($(length_of_block "$name.$in" "$at") - 7)))" ;;
    esac
    cmp -s "$name.$in" "in.$in" && fail "$name: the fixture was not damaged"
    "$render" "in.$in" "untagged-$name.wav" --no-tags > /dev/null 2>&1
    "$render" "$name.$in" "damaged-$name.wav" --json > out.json 2> err.txt
    status=$?
    read_into "damaged-$name.wav" got
    if [ "$status" -ne 0 ]; then
        fail "$name: exit $status: $(cat err.txt)"
    elif [ "$(wc -l < err.txt)" -ne 1 ] || ! grep -q "^zi-render: warning: $name.$in: its tags could not be read" err.txt; then
        fail "$name: not one warning that the tags could not be read: $(cat err.txt)"
    elif [ -s got.txt ] || [ "$(jq -c .tags out.json)" != '{"carried":[],"dropped":[]}' ]; then
        fail "$name: something of the damaged tags was carried: $(jq -c .tags out.json) $(head -n 3 got.txt)"
    elif ! same_audio "damaged-$name.wav" "untagged-$name.wav"; then
        fail "$name: the audio differs from the intact file's rendered without tags"
    else
        echo "ok: $name"
    fi
done << 'EOF'
id3-past-end mp3
id3-into-frames mp3
vorbis-comment-long flac
picture-short flac
EOF

# Pictures past what a format holds: (size in bytes, output, the warning expected) for an MP3 input.
# Over 16 MiB is never carried; a FLAC block holds under 16 MiB, so a picture of 16 MiB exactly goes
# into an MP3 but not into a FLAC (whose warning names the chapters too). Either way the cover and the
# odd picture arrive, and the output reads back.
while read -r size out warning; do
    case="a picture of $size bytes, mp3 -> $out"
    before=$failures
    if [ ! -f "large-$size.mp3" ]; then
        head -c "$size" /dev/urandom > "large-$size.bin"
        cp in.mp3 "large-$size.mp3"
        "$probe" picture "large-$size.mp3" "large-$size.bin" image/jpeg 3 || { fail "$case: could not add the picture"; continue; }
    fi
    "$render" "large-$size.mp3" "large-out.$out" --json > out.json 2> err.txt || { fail "$case: exit $?: $(cat err.txt)"; continue; }
    read_into "large-out.$out" got
    if [ "$warning" = - ]; then
        [ -s err.txt ] && fail "$case: warned: $(cat err.txt)"
        cmp -s got.2 "large-$size.bin" || fail "$case: the picture was not carried whole"
    else
        [ "$(wc -l < err.txt)" -eq 1 ] && grep -q "^zi-render: warning: .*$warning" err.txt || fail "$case: not one warning '$warning': $(cat err.txt)"
        jq -e '.tags.dropped | index("cover art")' out.json > /dev/null || fail "$case: the picture left out is not in tags.dropped"
        pictures_arrive got "$case" mp3
    fi
    "$render" "large-out.$out" reread.wav > /dev/null 2> err.txt || fail "$case: the output does not read back: $(cat err.txt)"
    passed "$case"
done << 'EOF'
17825792 mp3 larger than 16 MiB
16777216 mp3 -
16777216 flac cannot hold chapters, cover art
EOF

finish
