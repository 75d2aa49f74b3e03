#!/usr/bin/env bash
# Host CPU of a DOS program that sets the PIT to 18.2, 70, 250 or 1000 Hz
# and waits in HLT, its own INT 8 handler counting the ticks, under
# build/bin/pcdos (PC_DISPLAY=none) and under DOSBox 0.74 headless in the
# same run: time on a CPU from /proc/PID/task/*/schedstat over a measured
# stretch, as a share of one core (median of REPEAT runs each, alternating),
# pcdos's context switches a second, the ratio of ours to DOSBox's, and
# what one IRQ 0 costs us over the 18.2 Hz figure.
#   bench/dos_timer.sh [SECONDS] [REPEAT]   (default 5, 3; build folder: $BUILD
#   or build; pcdos: $PCDOS or the build's)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD:-$top/build}"
pcdos="${PCDOS:-$build/bin/pcdos}"
probe="${PROBE:-$build/bench/dos/TIMER.COM}"
secs=${1:-5}
repeat=${2:-3}
[[ -x "$pcdos" && -f "$probe" ]] || { echo "dos_timer.sh: build pcdos and dos_bench_probes first" >&2; exit 1; }
command -v dosbox >/dev/null || echo "dos_timer.sh: no dosbox (Debian's dosbox package): our figures only" >&2

. "$top/bench/dos_cpu.sh"
cp "$probe" "$work/TIMER.COM"
switches_of() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/ctxt_switches/ { n += $2 } END { print n }'; }
measure_switches() { # PID: "share-of-a-core switches-a-second" over the stretch, after a second to settle
    local p=$1 a b s0 s1
    sleep 1
    a=$(cpu_of "$p")
    s0=$(switches_of "$p")
    sleep "$secs"
    b=$(cpu_of "$p")
    s1=$(switches_of "$p")
    awk -v a="$a" -v b="$b" -v s="$secs" -v s0="$s0" -v s1="$s1" \
        'BEGIN { printf "%.3f %.0f\n", (b - a) * 100 / 1e9 / s, (s1 - s0) / s }'
}

printf '%-8s %9s %10s %9s %8s %12s   (%% of a core, median of %s)\n' rate pcdos switches/s dosbox ratio "us/IRQ 0" "$repeat"
base=
for way in "1:18.2" "2:70" "3:250" "4:1000"; do
    arg=${way%%:*} hz=${way#*:}
    ours="" switches="" theirs=""
    for ((i = 0; i < repeat; i++)); do
        start_pcdos "$pcdos" TIMER.COM "$arg"
        read -r c s < <(measure_switches "$pid")
        ours+=" $c" switches+=" $s"
        finish
        if command -v dosbox >/dev/null; then
            start_dosbox "TIMER.COM $arg"
            read -r c s < <(measure_switches "$pid")
            theirs+=" $c"
            finish
        fi
    done
    o=$(echo "$ours" | median)
    t=$(echo "$theirs" | median)
    sw=$(echo "$switches" | median)
    [[ -n "$base" ]] || base=$o
    r=$(awk -v o="$o" -v t="$t" 'BEGIN { if (t + 0 > 0) printf "%.2f", o / t; else print "-" }')
    per=$(awk -v o="$o" -v b="$base" -v hz="$hz" 'BEGIN { if (hz > 18.3) printf "%.1f", (o - b) / 100 * 1e6 / (hz - 18.2); else print "-" }')
    printf '%-8s %8s%% %10s %8s%% %8s %12s   runs: pcdos%s; dosbox%s\n' "$hz Hz" "$o" "$sw" "$t" "$r" "$per" "$ours" "$theirs"
done
