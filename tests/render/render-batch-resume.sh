#!/bin/sh
# zi-render --skip-existing: a batch run again after it was interrupted renders exactly the files it had
# not finished and leaves the finished ones alone; an output that is not a complete render of its input
# (cut short, of another input, not audio, empty) is rendered again.
set -u
render=$1
work=$2/batch-resume
. "$(dirname "$0")/lib.sh"
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1

for i in 1 2 3 4 5 6; do
    sox -R -n -r 48000 -c 2 "r$i.wav" synth 4 pinknoise vol "0.$i" 2> /dev/null || { echo "sox failed"; exit 1; }
done
sox -R r1.wav short.wav trim 0 3 2> /dev/null || { echo "sox failed"; exit 1; }

# Block size 1 makes each file take long enough to be interrupted between two of them.
batch() { dir=$1; shift; "$render" --out-dir "$dir" --format au --block 1 --jobs 1 --json r1.wav r2.wav r3.wav r4.wav r5.wav r6.wav "$@"; }
inputs() { jq -r "select(.input and $1) | .input" "$2" | sort | tr '\n' ' '; }
batch ref > /dev/null 2>&1 || { echo "the reference batch failed"; exit 1; }

# Interrupted by Ctrl-C once the first file is out (env: a background job of a shell ignores SIGINT).
env --default-signal "$render" --out-dir out --format au --block 1 --jobs 1 r1.wav r2.wav r3.wav r4.wav r5.wav r6.wav > /dev/null 2>&1 &
pid=$!
waited=0
while [ -z "$(ls out 2> /dev/null)" ] && [ "$waited" -lt 600 ]; do
    sleep 0.1
    waited=$((waited + 1))
done
kill -s INT "$pid"
wait "$pid"
code=$?
[ "$code" -eq 130 ] || fail "the interrupted batch exited $code, not 130"
[ -z "$(leftovers)" ] || fail "the interrupted batch left $(leftovers)"
done=$(ls out | sed 's/\.au$/.wav/' | sort | tr '\n' ' ')
count=$(ls out | wc -l)
if [ "$count" -lt 1 ] || [ "$count" -ge 6 ]; then
    fail "the batch was not interrupted between its files: $count of 6 were out"
fi
ls -li --full-time out | grep -v '^total' > before.txt
echo "ok: interrupted with $count of 6 files out"

# The second run renders exactly the missing ones and skips the others, whose files it leaves alone.
expect 0 "" "--skip-existing after an interrupted batch" -- batch out --skip-existing
[ "$(inputs '.skipped' out.txt)" = "$done" ] || fail "skipped $(inputs '.skipped' out.txt), expected $done"
missing=$(for f in r1 r2 r3 r4 r5 r6; do echo "$done" | grep -qw "$f.wav" || printf '%s ' "$f.wav"; done)
[ "$(inputs '(.skipped | not)' out.txt)" = "$missing" ] || fail "rendered $(inputs '(.skipped | not)' out.txt), expected $missing"
jq -e --argjson skipped "$count" 'select(.batch) | .batch.skipped == $skipped and .batch.rendered == 6 - $skipped' out.txt > /dev/null ||
    fail "the batch's line: $(tail -n 1 out.txt)"
ls -li --full-time out | grep -xF -f before.txt | wc -l | grep -qx "$count" || fail "a skipped output was written again"
for f in ref/*; do cmp -s "$f" "out/${f#ref/}" || fail "out/${f#ref/} differs from the uninterrupted batch's"; done

# Outputs that are not complete renders of their inputs are rendered again; the complete ones skipped.
head -c 100000 ref/r1.au > out/r1.au                                                                      # cut short
"$render" short.wav out/r2.au --block 1 > /dev/null 2>&1 || fail "rendering the short file"               # another input's
echo "not audio" > out/r3.au                                                                              # not audio
: > out/r4.au                                                                                             # empty
sox -R -n -r 44100 -c 2 -e floating-point out/r5.au synth 4 pinknoise 2> /dev/null || fail "sox failed"   # another rate
expect 0 "" "--skip-existing over incomplete outputs" -- batch out --skip-existing
[ "$(inputs '(.skipped | not)' out.txt)" = "r1.wav r2.wav r3.wav r4.wav r5.wav " ] && [ "$(inputs '.skipped' out.txt)" = "r6.wav " ] ||
    fail "over incomplete outputs, rendered $(inputs '(.skipped | not)' out.txt) and skipped $(inputs '.skipped' out.txt)"
for f in ref/*; do cmp -s "$f" "out/${f#ref/}" || fail "out/${f#ref/} differs from the uninterrupted batch's"; done

finish
