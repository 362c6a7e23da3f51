#!/bin/sh
# The manual page of zi-render says what `zi-render --help` says: the same options, and every parameter
# with the same range and default; and every preset `zi-render --list-presets` names, with its description.
set -u
render=$1
page=$2

help=$("$render" --help) || { echo "zi-render --help failed"; exit 1; }
status=0

help_options=$(echo "$help" | grep -oE '(^|[ [|])--?[a-z][a-z-]*' | grep -oE -- '--?[a-z][a-z-]*' | sort -u)
# Options the page describes, outside its examples (which may show other programs' options).
# ("-inf" is the value the summary shows for silence, not an option.)
page_options=$(sed '/^\.SH EXAMPLES/,/^\.SH SEE ALSO/d' "$page" | sed 's/\\-/-/g' | grep -oE -- '(^|[^A-Za-z0-9-])--?[a-z][a-z-]*' |
    grep -oE -- '--?[a-z][a-z-]*' | grep -vx -- '-inf' | sort -u)
for option in $help_options; do
    echo "$page_options" | grep -qx -- "$option" || { echo "the manual page does not describe $option"; status=1; }
done
for option in $page_options; do
    echo "$help_options" | grep -qx -- "$option" || { echo "the manual page describes $option, which --help does not know"; status=1; }
done

# Parameter lines: two spaces, the id in 8 columns, the name in 11, then range and default. The page's
# table has the same three cells separated by tabs.
rows=$(echo "$help" | sed -n '/^Parameters:/,$p' | tail -n +2 | awk '{
    id = substr($0, 3, 8); name = substr($0, 11, 11); rest = substr($0, 22)
    gsub(/ +$/, "", id); gsub(/ +$/, "", name)
    printf "%s\t%s\t%s\n", id, name, rest }')
[ -n "$rows" ] || { echo "no parameters in --help"; exit 1; }
echo "$rows" | while IFS= read -r row; do
    grep -qxF "$row" "$page" || { echo "the manual page's parameter table lacks: $row"; exit 1; }
done || status=1

# The page's PRESETS: each preset's name, then its description on the next line, as --list-presets
# gives them.
presets=$("$render" --list-presets --json | jq -r '[.name, .description] | @tsv') || { echo "zi-render --list-presets failed"; exit 1; }
[ -n "$presets" ] || { echo "no presets listed"; exit 1; }
echo "$presets" | while IFS="$(printf '\t')" read -r name description; do
    [ "$(grep -A1 -xF ".B $name" "$page" | sed -n 2p)" = "$description" ] ||
        { echo "the manual page's PRESETS lack: $name, $description"; exit 1; }
done || status=1

[ "$status" -eq 0 ] && echo "the manual page matches --help ($(echo "$rows" | wc -l) parameters, $(echo "$help_options" | wc -w) options, $(echo "$presets" | wc -l) presets)"
exit "$status"
