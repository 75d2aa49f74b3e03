#!/usr/bin/env bash
# What waiting costs (PC_DISPLAY=none, driven by a script): host CPU, context
# switches of all the process's threads, and its thread count, for the
# viewer's menu waiting for a key, a still picture waiting (kbhit polled), a
# loop animation of full-screen frames, and the grabber's prompt.
#   bench/idle_bench.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
secs=${2:-8}
work=$(mktemp -d)
pid=
cleanup() {
    [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
python3 - "$work" <<'PY'
import sys, os
d = sys.argv[1]
def pic(flag, shade):
    head = bytes([319 & 255, 319 >> 8, 199, flag])
    pal = bytes((i + shade) % 64 for i in range(768))
    px = bytes(((x + y + shade) & 255) for x in range(320) for y in range(200))
    return head + pal + px
for i in range(26):
    open(os.path.join(d, "still.SC" + chr(65 + i)), "wb").write(pic(0, i))
for i in range(5):
    open(os.path.join(d, "loop.SC" + chr(65 + i)), "wb").write(pic(1 if i == 0 else 0, i * 9))
open(os.path.join(d, "picvu.lst"), "wb").write(b"still    Still\r\nloop     Loop\r\n*\r\n")
PY
ticks=$(python3 -c "print(round($secs * 1193182 / 65536))")

# Time on a CPU in ns, summed over the threads (schedstat is exact; utime and
# stime are sampled at the host's tick, too coarse for a thread that runs a
# few microseconds at a time).
cpu_of() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ n += $1 } END { print n }'; }
switches_of() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/ctxt_switches/ { n += $2 } END { print n }'; }
threads_of() { ls /proc/"$1"/task | wc -l; }

measure() { # NAME PROGRAM SCRIPT-BEFORE SCRIPT-AFTER
    local name=$1 prog=$2 before=$3 after=$4
    rm -f "$work"/start.txt "$work"/end.txt
    printf '%s\ntext start.txt\nwait %s\ntext end.txt\nwait 36\n%s\n' "$before" "$ticks" "$after" > "$work/script.txt"
    (cd "$work" && PATH="$build/bin:$PATH" PC_DISPLAY=none PC_SCRIPT=script.txt exec "$build/bin/$prog" >/dev/null) &
    pid=$!
    local limit=$((SECONDS + secs + 30))
    until [[ -e "$work/start.txt" ]]; do ((SECONDS < limit)) || { echo "$name: no start" >&2; exit 1; }; sleep 0.01; done
    local c0 s0 t0 c1 s1 t1 th
    c0=$(cpu_of $pid); s0=$(switches_of $pid); t0=$(date +%s.%N)
    until [[ -e "$work/end.txt" ]]; do ((SECONDS < limit)) || { echo "$name: no end" >&2; exit 1; }; sleep 0.01; done
    c1=$(cpu_of $pid); s1=$(switches_of $pid); t1=$(date +%s.%N); th=$(threads_of $pid)
    wait $pid || true
    pid=
    awk -v n="$name" -v c=$((c1 - c0)) -v s=$((s1 - s0)) -v a="$t0" -v b="$t1" -v th="$th" \
        'BEGIN { w = b - a; printf "%-22s %6.3f%% of a core  %6.1f switches/s  %2d threads\n", n, 100 * c / 1e9 / w, s / w, th }'
}

measure "picvu menu" picvu "waitfor text Loop" "key Esc"
measure "picvu still picture" picvu "waitfor text Loop
key Enter
waitfor mode 13
wait 2" "key Esc
waitfor mode 3
key Esc"
measure "picvu loop animation" picvu "waitfor text Loop
key Down Enter
waitfor mode 13
wait 2" "key Esc
waitfor mode 3
key Esc"
measure "snapr prompt" snapr "waitfor text Command>" ""
