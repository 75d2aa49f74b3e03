#!/usr/bin/env bash
# Threads of the grabber over 20 scripted captures of picvu showing a demo
# picture: the most seen while each capture is made (sampled every 2 ms).
#   bench/snapr_threads.sh [BUILD_DIR]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$build/bin/mkdemo" "$dir" >/dev/null
letters=(A B C D E F G H I J K L M N O P Q R S T)
{
    printf 'waitfor text Command>\ntype picvu\\r\nwaitfor mode 03\nwait 5\nkey Down Down Enter\nwaitfor mode 13\nwait 5\n'
    for l in "${letters[@]}"; do printf 'key Grave Esc\nwaitfor file PICTURES.SC%s\nwait 2\n' "$l"; done
    printf 'key Esc\nwait 5\nkey Esc\n'
} > "$dir/script"
cd "$dir"
PATH="$build/bin:$PATH" PC_DISPLAY=none PC_SCRIPT=script COMSPEC=/bin/sh "$build/bin/snapr" >/dev/null 2>&1 &
pid=$!
declare -A most
done_letters=0
while kill -0 $pid 2>/dev/null; do
    n=$(ls /proc/$pid/task 2>/dev/null | wc -l)
    l=${letters[$done_letters]:-}
    [[ -n $l ]] || break
    (( n > ${most[$l]:-0} )) && most[$l]=$n
    if [[ -f PICTURES.SC$l ]]; then done_letters=$((done_letters + 1)); fi
    sleep 0.002
done
wait $pid 2>/dev/null || true
printf 'snapr threads during captures A..T:'
for l in "${letters[@]}"; do printf ' %s' "${most[$l]:-?}"; done
echo
