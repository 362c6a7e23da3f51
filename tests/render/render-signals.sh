#!/bin/sh
# A render ended by any signal that ends a program leaves nothing behind: no temporary file beside OUT,
# no copy of standard input, no OUT; the shell sees 128 + the signal's number.
set -u
render=$1
work=$2/signals
. "$(dirname "$0")/lib.sh"
rm -rf "$work" && mkdir -p "$work/tmp" && cd "$work" || exit 1
export TMPDIR="$work/tmp"

# Long enough that no render of it ends before its signal comes, however fast the machine (--block 1: a
# block a frame).
sox -R -n -r 48000 -c 2 long.wav synth 300 pinknoise 2> /dev/null || { echo "sox failed"; exit 1; }

# A shell starts background commands with SIGINT and SIGQUIT ignored, and the renderer keeps what it
# was started with ignored ignored: env gives it the default for the case.
number() { case $1 in HUP) echo 1 ;; INT) echo 2 ;; QUIT) echo 3 ;; USR1) echo 10 ;; USR2) echo 12 ;; ALRM) echo 14 ;;
                      TERM) echo 15 ;; XFSZ) echo 25 ;; esac; }

for signal in INT TERM HUP QUIT USR1 USR2 ALRM; do
    env --default-signal "$render" long.wav signalled.wav --block 1 > /dev/null 2>&1 &
    pid=$!
    sleep 1
    kill -s "$signal" "$pid"
    wait "$pid"
    code=$?
    expected=$((128 + $(number "$signal")))
    if [ "$code" -ne "$expected" ]; then
        fail "SIG$signal: exit $code, expected $expected"
    elif [ -e signalled.wav ] || [ -n "$(leftovers)" ]; then
        fail "SIG$signal left a file behind"
    else
        echo "ok: SIG$signal cleans up and exits $code"
    fi
done

# The reader of standard output going away (SIGPIPE), with standard input kept in a working file.
cat long.wav | "$render" - - 2> /dev/null | head -c 100 > /dev/null
[ -z "$(ls -A tmp)" ] || fail "SIGPIPE left $(ls -A tmp) in TMPDIR"
"$render" long.wav - 2> /dev/null | head -c 100 > /dev/null
[ -z "$(ls -A tmp)$(leftovers)" ] || fail "SIGPIPE left a file behind"

# A file size limit (SIGXFSZ) reached while writing.
sh -c "ulimit -f 200; exec '$render' long.wav big.wav" > /dev/null 2>&1
code=$?
[ "$code" -eq $((128 + $(number XFSZ))) ] || fail "SIGXFSZ: exit $code"
[ -e big.wav ] || [ -n "$(leftovers)" ] && fail "SIGXFSZ left a file behind"

# A batch ended by a signal ends its renders the same way.
mkdir -p batch
cp long.wav other.wav
env --default-signal "$render" --out-dir batch --jobs 2 long.wav other.wav --block 1 > /dev/null 2>&1 &
pid=$!
sleep 1
kill -s TERM "$pid"
wait "$pid"
# At once: the batch waits for its renders to end and tidy up.
[ -z "$(ls -A batch)" ] || fail "a batch ended by SIGTERM left $(ls -A batch) at its exit"
pgrep -f -- "--out-dir batch" > /dev/null && fail "a render of the batch outlived it"
# Killed outright (SIGKILL, which it cannot pass on), its renders end too, and write nothing.
env --default-signal "$render" --out-dir batch --jobs 2 long.wav other.wav --block 1 > /dev/null 2>&1 &
pid=$!
sleep 1
kill -s KILL "$pid"
wait "$pid"
sleep 1
pgrep -f -- "--out-dir batch" > /dev/null && fail "renders of a batch killed outright went on"
[ -z "$(ls -A batch)" ] || fail "a batch killed outright left $(ls -A batch)"

finish
