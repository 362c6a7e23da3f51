#!/bin/sh
# Instructions per stereo frame inside the engine's process call, counted by callgrind, for every
# character with colour off and at 50 %: the table the engine's cost is judged by.
#   bench/instructions.sh [build/bench/zi-engine-run]
set -eu
run=${1:-build/bench/zi-engine-run}
frames=480000
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

count() {
    valgrind --tool=callgrind --callgrind-out-file="$work/out" --toggle-collect='CompEngine::process*' \
        "$run" "$1" "$2" > /dev/null 2> "$work/log"
    total=$(awk '/Collected :/ { print $NF }' "$work/log")
    awk -v t="$total" -v f="$frames" 'BEGIN { printf "%.0f", t / f }'
}

echo "| style | colour 0 % | colour 50 % |"
echo "|---|---|---|"
style=0
for name in Clean Vox Opto FET; do
    echo "| $name | $(count $style 0) | $(count $style 50) |"
    style=$((style + 1))
done
