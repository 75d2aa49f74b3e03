#!/usr/bin/env bash
# Host CPU of build/bin/picvu (PC_DISPLAY=none, driven by a script) while a
# still picture waits and while a loop animation runs: utime + stime from
# /proc/PID/stat over a measured stretch, as a share of one core.
#   bench/picvu_cpu.sh [SECONDS]    (default 10; build folder: $BUILD or build)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin="${BUILD:-$top/build}/bin/picvu"
secs=${1:-10}
[[ -x "$bin" ]] || { echo "picvu_cpu.sh: $bin not built" >&2; exit 1; }
command -v python3 >/dev/null || { echo "picvu_cpu.sh: python3 is needed for the fixtures" >&2; exit 1; }

work=$(mktemp -d)
pid=
cleanup() {
    [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Full-screen frames: "still" has 26 still frames (A-Z, 12 ticks each, so
# one frame lasts the whole stretch), "loop" 5 frames with flag 1.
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
clk=$(getconf CLK_TCK)

cpu_of() { # utime + stime of $pid, in clock ticks
    awk '{ print $14 + $15 }' "/proc/$1/stat"
}

measure() { # NAME KEYS: select an entry, then measure while it shows
    local name=$1 keys=$2
    rm -f "$work"/start.sca "$work"/end.sca
    cat >"$work/script.txt" <<S
waitfor text Loop
key $keys
waitfor mode 13
wait 2
save start.sca
wait $ticks
save end.sca
wait 18
key Esc
waitfor mode 3
key Esc
S
    (cd "$work" && PC_DISPLAY=none PC_SCRIPT=script.txt exec "$bin") &
    pid=$!
    local limit=$((SECONDS + secs + 30))
    until [[ -e "$work/start.sca" ]]; do
        ((SECONDS < limit)) || { echo "$name: picvu did not start" >&2; exit 1; }
        sleep 0.02
    done
    local c0 t0 c1 t1
    c0=$(cpu_of "$pid"); t0=$(date +%s.%N)
    until [[ -e "$work/end.sca" ]]; do
        ((SECONDS < limit)) || { echo "$name: picvu did not finish" >&2; exit 1; }
        sleep 0.02
    done
    c1=$(cpu_of "$pid"); t1=$(date +%s.%N)
    wait "$pid" || { echo "$name: picvu ended with status $?" >&2; exit 1; }
    pid=
    awk -v n="$name" -v c="$((c1 - c0))" -v k="$clk" -v a="$t0" -v b="$t1" \
        'BEGIN { w = b - a; printf "%-6s %6.2f s  cpu %5.2f s  %5.2f%% of a core\n", n, w, c / k, 100 * c / k / w }'
}

measure still "Enter"
measure loop "Down Enter"
