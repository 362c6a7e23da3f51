#!/bin/sh
# The README's recipes for batches at scale, run as they are written on this machine: find alone and
# with xargs -P, GNU parallel with the local machine as both hosts, and the commands of the Kubernetes
# Indexed Job and of the AWS Batch job definition once per index. Each renders every file exactly once,
# and run again renders nothing.
set -u
render=$1
source=$2
work=$3/recipes
. "$(dirname "$0")/lib.sh"
rm -rf "$work" && mkdir -p "$work/episodes/season 2" && cd "$work" || exit 1
PATH=$(dirname "$render"):$PATH
export PATH

for name in "episodes/one.wav" "episodes/two.wav" "episodes/-three.wav" "episodes/season 2/four.wav" "episodes/season 2/fünf.wav"; do
    sox -R -n -r 48000 -c 2 "$name" synth 1.5 pinknoise tremolo 3 90 vol 0.3 2> /dev/null || { echo "sox failed"; exit 1; }
done
episodes=5

# The README's line that starts with $1, with the lines its backslashes continue.
recipe() {
    line=$(awk -v start="$1" 'index($0, start) == 1 { on = 1 } on { all = all $0; if (! sub(/\\$/, "", all)) { print all; exit } }' "$source/README.md")
    [ -n "$line" ] || fail "the README has no recipe starting with '$1'"
    echo "$line"
}

# Runs a recipe twice on a fresh output folder: the first run renders each episode once, the second
# skips them all.
check() {
    what=$1
    shift
    rm -rf delivered
    for run in first second; do
        "$@" > "$run.txt" 2> err.txt || fail "$what, $run run: $(head -c 300 err.txt)"
    done
    rendered=$(grep -c ' -> delivered/.*: rendered ' first.txt)
    distinct=$(grep ' -> delivered/.*: rendered ' first.txt | sed 's/ -> .*//' | sort -u | wc -l)
    [ "$rendered" -eq "$episodes" ] && [ "$distinct" -eq "$episodes" ] && [ "$(ls delivered | wc -l)" -eq "$episodes" ] ||
        fail "$what rendered $rendered lines for $distinct episodes into $(ls delivered | wc -l) files: $(cat first.txt)"
    [ "$(grep -c ': skipped, ' second.txt)" -eq "$episodes" ] && ! grep -q ': rendered ' second.txt ||
        fail "$what run again: $(cat second.txt)"
    echo "ok: $what"
}

check "find | zi-render --files-from - -0" sh -c "$(recipe "find episodes -name '*.wav' -print0 | zi-render")"
check "find | xargs -P" sh -c "$(recipe "find episodes -name '*.wav' -print0 | xargs")"

# GNU parallel: the hosts are this machine twice, and the shared folder this one.
list=$(recipe "cd /shared/podcast && find") parallel=$(recipe "parallel --sshlogin")
local=$(echo "$list && $parallel" | sed -e "s|/shared/podcast|$work|g" -e 's|--sshlogin [^ ]*|--sshlogin 1/:,1/:|')
check "GNU parallel over two shards" sh -c "$local"
grep -q "(shard 1/2 of $episodes listed)" first.txt && grep -q "(shard 2/2 of $episodes listed)" first.txt ||
    fail "GNU parallel did not run both shards: $(cat first.txt)"

# The Job's and the job definition's commands, once per index, on a list of the episodes' names.
find episodes -name '*.wav' > episodes.list
job="$source/packaging/container/indexed-job.yaml"
completions=$(yq -r '.spec.completions' "$job")
command=$(yq -r '.spec.template.spec.containers[0] | (.command | join(" ")) + " " + (.args | join(" "))' "$job")
case $command in
    "sh -c exec zi-render "*"--shard \"\$((JOB_COMPLETION_INDEX + 1))/$completions\""*) ;;
    *) fail "the Job's command does not shard by its $completions indices: $command" ;;
esac
script=$(yq -r '.spec.template.spec.containers[0].args[0]' "$job")
check "the Kubernetes Indexed Job's $completions pods" sh -c "for index in \$(seq 0 $((completions - 1))); do
    (JOB_COMPLETION_INDEX=\$index; export JOB_COMPLETION_INDEX; sh -c '$script') || exit 1; done"

definition="$source/packaging/container/aws-batch-job.json"
size=$(recipe "aws batch submit-job" | sed -n 's/.*--array-properties size=\([0-9]*\).*/\1/p')
script=$(jq -r '.containerProperties.command | select(.[0] == "sh" and .[1] == "-c") | .[2]' "$definition")
case $script in
    "exec zi-render "*"--shard \"\$((AWS_BATCH_JOB_ARRAY_INDEX + 1))/$size\""*) ;;
    *) fail "the job definition's command does not shard by the README's array of $size: $script" ;;
esac
check "the AWS Batch array job's $size children" sh -c "for index in \$(seq 0 $((size - 1))); do
    (AWS_BATCH_JOB_ARRAY_INDEX=\$index; export AWS_BATCH_JOB_ARRAY_INDEX; sh -c '$script') || exit 1; done"

finish
