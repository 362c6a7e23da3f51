#!/bin/sh
# zi-render --out-dir: several files with the same options, a broken one failing alone.
set -u
render=$1
demo=$2
work=$3/batch
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

cp "$demo" one.wav
sox "$demo" -r 44100 two.flac
echo "not audio at all" > broken.wav

"$render" --out-dir out one.wav broken.wav two.flac --suffix -podcast --loudness -16 --jobs 2 > out.txt 2> err.txt
code=$?
[ "$code" -eq 1 ] || fail "a batch with a broken file must exit 1, not $code"
[ -f out/one-podcast.wav ] && [ -f out/two-podcast.flac ] || fail "the two good files must be rendered: $(ls out)"
[ ! -e out/broken-podcast.wav ] || fail "nothing may be written for the broken file"
[ "$(ls out | wc -l)" -eq 2 ] || fail "exactly two files expected in out: $(ls -a out)"
[ "$(grep -c '^zi-render: broken.wav: ' err.txt)" -eq 1 ] && [ "$(wc -l < err.txt)" -eq 1 ] || fail "one error line naming broken.wav expected: $(cat err.txt)"
grep -q "^one.wav -> out/one-podcast.wav: rendered 8.00 s" out.txt || fail "no line for one.wav: $(cat out.txt)"
grep -q "^two.flac -> out/two-podcast.flac: rendered 8.00 s" out.txt || fail "no line for two.flac: $(cat out.txt)"
grep -q "^3 files: 2 rendered, 0 skipped, 1 failed; 2 at a time$" out.txt || fail "the final count is missing: $(cat out.txt)"

# Each file in a batch is exactly what a render of it alone gives.
"$render" two.flac alone.flac --loudness -16 > /dev/null
cmp -s alone.flac out/two-podcast.flac || fail "two.flac rendered in the batch differs from two.flac rendered alone"

# JSON: one object per file on standard output, learn per file, then the batch's; all good files exit 0.
"$render" --out-dir json --json --learn one.wav two.flac --jobs 3 > out.txt 2> err.txt || fail "a good JSON batch must exit 0: $(cat err.txt)"
jq -s -e '([.[:2][].input] | sort == ["one.wav", "two.flac"]) and all(.[:2][]; .learn.text | length > 0)
    and .[2] == {"batch": {"files": 2, "listed": 2, "shard": null, "rendered": 2, "skipped": 0, "failed": 0, "jobs": 3}}' out.txt > /dev/null ||
    fail "JSON batch: $(cat out.txt)"

# With --json a failed file has its object too, naming its error: standard output alone accounts for
# every file.
echo "not audio" > broken.wav
"$render" --out-dir json-failed --json one.wav broken.wav > out.txt 2> err.txt && fail "a JSON batch with a broken file must fail"
jq -s -e 'map(select(.input == "broken.wav"))[0] | (.output == "json-failed/broken.wav") and (.failed | test ("not an audio file"))' out.txt > /dev/null ||
    fail "the broken file's JSON: $(cat out.txt)"

# Two inputs that would share an output name: the one whose name sorts later fails alone, whatever
# order they are given in (machines sharing a list out must agree on it).
mkdir -p other && cp one.wav other/one.wav
for order in "one.wav other/one.wav" "other/one.wav one.wav"; do
    rm -rf same
    # shellcheck disable=SC2086 # two names
    "$render" --out-dir same $order > out.txt 2> err.txt
    [ $? -eq 1 ] && [ -f same/one.wav ] && [ "$(wc -l < err.txt)" -eq 1 ] && grep -q "other/one.wav: would write same/one.wav, as one.wav does" err.txt ||
        fail "a name clash given as '$order' must fail other/one.wav only: $(cat err.txt)"
done

# An output that would replace an input of the batch (by name or by a link to it), or another file's
# output, is refused before any render starts; the others render, and the inputs stay as they were.
mkdir -p d && cp one.wav d/a.wav && cp two.flac d/a.flac && cp one.wav d/a-c.wav
sums=$(cksum d/a.wav d/a-c.wav)
"$render" --out-dir d --format wav d/a.flac d/a.wav > out.txt 2> err.txt
[ $? -eq 1 ] && grep -q "^zi-render: d/a.flac: would write d/a.wav, which is the input d/a.wav" err.txt &&
    grep -q "^zi-render: d/a.wav: would write d/a.wav, which is itself" err.txt || fail "outputs onto inputs: $(cat err.txt)"
"$render" --out-dir d --suffix -c d/a.wav d/a-c.wav > out.txt 2> err.txt
[ $? -eq 1 ] && grep -q "^zi-render: d/a.wav: would write d/a-c.wav, which is the input d/a-c.wav" err.txt && [ -f d/a-c-c.wav ] &&
    grep -q "^2 files: 1 rendered, 0 skipped, 1 failed; [0-9]* at a time$" out.txt || fail "a suffix onto another input: $(cat out.txt err.txt)"
[ "$(cksum d/a.wav d/a-c.wav)" = "$sums" ] || fail "a batch changed its own inputs"
mkdir -p linked && ln -s ../one.wav linked/one.wav
"$render" --out-dir linked one.wav > out.txt 2> err.txt
[ $? -eq 1 ] && grep -q "would write linked/one.wav, which is itself" err.txt || fail "an output that is a link to its input: $(cat err.txt)"

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "all batch checks passed"
