#!/usr/bin/env bash
# Whole-process figures of the virtual PC: host CPU of a busy-waiting and of a
# blocked program, resident memory, time to the first screen, tick accuracy.
#   bench/machine_bench.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
build=${1:-build}
secs=${2:-10}
load=$(cd "$build/bench" && pwd)/pcload
hz=$(getconf CLK_TCK)
export PC_DISPLAY=none

cpu_of() { # pid -> utime+stime in ticks of the host clock
    awk '{print $14 + $15}' "/proc/$1/stat"
}
rss_of() { awk '/VmHWM/ {print $2}' "/proc/$1/status"; }

measure() { # label, command...
    local label=$1; shift
    "$@" & local pid=$!
    sleep 1
    local c0; c0=$(cpu_of $pid)
    sleep "$secs"
    local c1; c1=$(cpu_of $pid)
    local rss; rss=$(rss_of $pid)
    kill $pid 2>/dev/null || true
    wait $pid 2>/dev/null || true
    awk -v l="$label" -v c=$((c1 - c0)) -v hz="$hz" -v s="$secs" -v r="$rss" \
        'BEGIN { printf "%-28s %6.2f%% of a core, peak RSS %.1f MB\n", l, 100 * c / hz / s, r / 1024 }'
}

measure "busy-wait on kbhit" "$load" busy $((secs + 5))
measure "blocked in getch" "$load" getch

# Time from start to the first screen: a script waits for the text.
script=$(mktemp)
trap 'rm -f "$script"' EXIT
printf 'waitfor text first screen\nkey Esc\n' > "$script"
start=$(date +%s%N)
PC_SCRIPT=$script "$load" screen
end=$(date +%s%N)
echo "start to first screen and exit: $(( (end - start) / 1000000 )) ms"

"$load" ticks "${TICK_SECONDS:-60}"

# A key event reaching a handler in another process than the machine's devices.
dir=$(mktemp -d)
trap 'rm -f "$script"; rm -rf "$dir"' EXIT
{ for i in $(seq 200); do echo "key a"; echo "wait 1"; done; } > "$dir/keys"
(cd "$dir" && PC_SCRIPT=keys "$load" latency 200 && cat latency.txt)
