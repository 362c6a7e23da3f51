# What the renderer's shell tests share: a case runs a command and checks its exit status, its one
# error line and that no temporary file was left behind.

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# A temporary file of the renderer's left in the working folder.
leftovers() { find . -name '.zi-render-*' -o -name '*.partial-*' | head -n 1; }

# expect CODE PATTERN DESCRIPTION -- COMMAND...: the exit status, and one stderr line matching PATTERN
# (for 0: anything), with no temporary file left. The output and error are in out.txt and err.txt.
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

# Frames in an audio file, as an independent decoder counts them.
frames() { ffprobe -v error -select_streams a:0 -count_packets -show_entries stream=duration_ts -of csv=p=0 "$1" 2> /dev/null; }
samples() { sox "$1" -n stat 2>&1 | awk '/Samples read/ {print $3}'; }

finish() {
    echo "$failures failed"
    [ "$failures" -eq 0 ]
}
