#!/bin/sh
# The Standalone build in a real window under a virtual display: it must open at the size the
# window-size file remembers (85 % here), and its picture is captured to PNG for a look.
# usage: window-check.sh STANDALONE OUT.png
set -u
app=$1
out=$2

for tool in Xvfb xwininfo xwd xwdtopnm pnmtopng; do
    command -v "$tool" > /dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
done

home=$(mktemp -d)
display=":$((100 + $$ % 400))"
cleanup() {
    [ -n "${app_pid:-}" ] && kill "$app_pid" 2> /dev/null
    [ -n "${x_pid:-}" ] && kill "$x_pid" 2> /dev/null
    wait 2> /dev/null
    rm -rf "$home"
}
trap cleanup EXIT

mkdir -p "$home/.config/Application Support/Quorvel Audio"
printf 85 > "$home/.config/Application Support/Quorvel Audio/window-size.txt"

Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp > /dev/null 2>&1 &
x_pid=$!
for _ in $(seq 1 50); do DISPLAY=$display xwininfo -root > /dev/null 2>&1 && break; sleep 0.1; done

HOME=$home XDG_CONFIG_HOME= DISPLAY=$display "$app" > /dev/null 2>&1 &
app_pid=$!

window=""
for _ in $(seq 1 100); do
    window=$(DISPLAY=$display xwininfo -root -tree 2> /dev/null | grep '"ZI Dovuzovodi"' | head -n 1 | awk '{print $1}')
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "no window named ZI Dovuzovodi appeared"; exit 1; }

sleep 1 # let it paint
info=$(DISPLAY=$display xwininfo -id "$window")
width=$(echo "$info" | awk '/Width:/ {print $2}')
height=$(echo "$info" | awk '/Height:/ {print $2}')
DISPLAY=$display xwd -id "$window" -silent | xwdtopnm 2> /dev/null | pnmtopng > "$out" 2> /dev/null

echo "window $window: ${width} x ${height}, captured to $out"
# The editor at 85 % is 751 x 449 (at 100 % it would be 884 x 524); the Standalone frame adds a
# border of a pixel or two, its title bar and the muted-input notice.
[ "$width" -ge 751 ] && [ "$width" -le 757 ] || { echo "expected the 85 % editor's width 751 inside the frame"; exit 1; }
[ "$height" -ge 449 ] && [ "$height" -lt 524 ] || { echo "expected the 85 % editor's height 449 inside the frame"; exit 1; }
[ -s "$out" ] || { echo "nothing captured"; exit 1; }
