#!/bin/bash
# zi-render's batches as job systems run them: the inputs from a list (--files-from, -0) whatever their
# names, shared out (--shard) so that N runs render every file once and exactly as one batch does, and
# as many at once by default as the process may use (--jobs under an affinity mask and a cgroup quota).
set -u
render=$1
work=$2/batch-lists
. "$(dirname "$0")/lib.sh"
rm -rf "$work" && mkdir -p "$work/sub dir" && cd "$work" || exit 1

# Names a list must carry byte for byte: spaces, a leading '-', unicode, glob and quote characters, a
# folder, and (in NUL-separated lists only) a newline. Each a different sound, length, rate or layout.
names=(take01.wav take02.wav take03.wav "with space.wav" "-lead.wav" "ünïcødé ♪.flac" "star*[?] 'q'.wav" "sub dir/deep.aiff"
       $'new\nline.wav' "back\\slash.wav")
i=0
for name in "${names[@]}"; do
    i=$((i + 1))
    sox -R -n -r $((i % 2 ? 48000 : 44100)) -c $((i % 3 ? 2 : 1)) --no-glob "./$name" synth "0.$((3 + i))" sine $((110 * i)) vol 0.6 2> /dev/null ||
        { echo "sox failed for $name"; exit 1; }
done
printf '%s\0' "${names[@]}" > all.list0
for ((i = ${#names[@]} - 1; i >= 0; i--)); do printf '%s\0' "${names[i]}"; done > reversed.list0
printf '%s\n' "${names[@]}" | grep -v '^new$' | grep -v '^line.wav$' > lines.list

# The inputs a batch's JSON names, NUL-separated and sorted, and the names given, the same way.
rendered() { jq -j 'select(.input and (.skipped | not)) | .input + "\u0000"' "$1" | sort -z; }
given() { printf '%s\0' "$@" | sort -z; }

# --files-from: every name as listed, from a file or standard input, NUL-separated or one per line.
"$render" --out-dir ref --format au --json --files-from - -0 < all.list0 > ref.json 2> err.txt || fail "-0 list on standard input: $(cat err.txt)"
cmp -s <(rendered ref.json) <(given "${names[@]}") || fail "-0 list: rendered $(rendered ref.json | tr '\0' '|')"
[ -f ref/$'new\nline.au' ] && [ -f "ref/-lead.au" ] && [ -f "ref/ünïcødé ♪.au" ] && [ -f "ref/deep.au" ] ||
    fail "-0 list: outputs missing: $(ls ref)"
"$render" --out-dir lines --format au --json --files-from lines.list > out.txt 2> err.txt || fail "a list of lines: $(cat err.txt)"
mapfile -t lined < lines.list
cmp -s <(rendered out.txt) <(given "${lined[@]}") || fail "a list of lines: rendered $(rendered out.txt | tr '\0' '|')"

# Names on the command line come first, then the list's; a blank line is no name; a list naming '-'
# means the file called '-', never standard input; an empty list renders nothing.
cp take01.wav ./-
printf 'take02.wav\n\n-\n' > dash.list
"$render" --out-dir dash --format au --json take03.wav --files-from dash.list > out.txt 2> err.txt || fail "a list naming '-': $(cat err.txt)"
[ "$(jq -r 'select(.input) | .input' out.txt | sort | tr '\n' ' ')" = "./- take02.wav take03.wav " ] && cmp -s dash/-.au ref/take01.au ||
    fail "a list naming '-': $(cat out.txt; ls dash)"
expect 0 "" "an empty list" -- "$render" --out-dir empty --files-from /dev/null
grep -q "^0 files: 0 rendered, 0 skipped, 0 failed; " out.txt || fail "an empty list: $(cat out.txt)"
expect 1 "cannot read no such.list: No such file or directory" "a list that is not there" -- "$render" --out-dir x --files-from "no such.list"
[ ! -e x ] || fail "a list that cannot be read made the output folder"

# Shards: for each N, N runs given the same names (every other one in reverse order) render each file
# exactly once, in the share XXH64 (seed 0) of its name gives it, and to the very bytes of one batch.
for n in 1 2 3 7; do
    : > "union$n"
    for ((k = 1; k <= n; k++)); do
        list=all.list0
        [ $((k % 2)) -eq 0 ] && list=reversed.list0
        "$render" --out-dir "shard$n" --format au --json --files-from "$list" -0 --shard "$k/$n" > out.txt 2> err.txt ||
            { fail "shard $k/$n: $(cat err.txt)"; continue; }
        jq -e --arg shard "$k/$n" --argjson listed ${#names[@]} 'select(.batch) | .batch.shard == $shard and .batch.listed == $listed' out.txt > /dev/null ||
            fail "shard $k/$n: the batch's line: $(tail -n 1 out.txt)"
        while IFS= read -r -d '' name; do
            printf '%s\0' "$name" >> "union$n"
            hash=$(printf '%s' "$name" | xxh64sum | cut -d ' ' -f 1)
            high=$((0x${hash:0:8})) low=$((0x${hash:8:8}))
            expected=$(((high % n * (4294967296 % n) + low % n) % n + 1))
            [ "$expected" -eq "$k" ] || fail "shard $k/$n rendered '$name', whose XXH64 puts it in share $expected"
        done < <(rendered out.txt)
    done
    cmp -s <(sort -z "union$n") <(given "${names[@]}") || fail "the $n shards rendered $(sort -z "union$n" | tr '\0' '|')"
    for out in ref/*; do
        cmp -s "$out" "shard$n/${out#ref/}" || fail "shard$n/${out#ref/} differs from the same file rendered in one batch"
    done
    echo "ok: $n shards render every file once, as one batch does"
done

# --jobs by default: the processors this process may use. One under an affinity mask of one processor.
"$render" --out-dir jobs --json take01.wav take02.wav take03.wav > out.txt 2> /dev/null &&
    taskset -c 0 "$render" --out-dir jobs1 --json take01.wav take02.wav take03.wav > out1.txt 2> /dev/null || fail "batches for --jobs"
jq -e 'select(.batch) | .batch.jobs == 1' out1.txt > /dev/null || fail "under taskset -c 0: $(tail -n 1 out1.txt)"
jq -e --argjson n "$(nproc)" 'select(.batch) | .batch.jobs >= 1 and .batch.jobs <= $n' out.txt > /dev/null || fail "--jobs by default: $(tail -n 1 out.txt)"
echo "ok: --jobs by default under taskset -c 0 is 1"

# A cgroup CPU quota of half a processor on a process that may run on two: one at a time. Needs a
# cgroup hierarchy with the cpu controller that this user may make a cgroup in (v2 or v1).
group=""
v2=$(findmnt -n -o TARGET -t cgroup2 | head -n 1)
if [ -n "$v2" ] && grep -qw cpu "$v2/cgroup.subtree_control" 2> /dev/null; then
    group="$v2/zi-render-test-$$" quota="cpu.max" value="50000 100000"
else
    v1=$(findmnt -n -o TARGET,OPTIONS -t cgroup | awk '$2 ~ /(^|,)cpu(,|$)/ { print $1; exit }')
    [ -n "$v1" ] && group="$v1/zi-render-test-$$" quota="cpu.cfs_quota_us" value="50000"
fi
if [ "$(nproc)" -ge 2 ] && [ -n "$group" ] && mkdir "$group" 2> /dev/null; then
    if echo "$value" > "$group/$quota"; then
        sh -c 'echo $$ > "$1/cgroup.procs" && exec taskset -c 0,1 "$2" --out-dir quota --json take01.wav take02.wav take03.wav' sh "$group" "$render" > out.txt 2> /dev/null ||
            fail "a batch in a cgroup"
        jq -e 'select(.batch) | .batch.jobs == 1' out.txt > /dev/null && echo "ok: --jobs by default under a quota of half a processor ($quota) is 1" ||
            fail "under a quota of half a processor ($quota): $(tail -n 1 out.txt)"
    else
        echo "skipped: $group/$quota cannot be written"
    fi
    rmdir "$group"
else
    echo "skipped: no cgroup with the cpu controller can be made here, or a single processor"
fi

finish
