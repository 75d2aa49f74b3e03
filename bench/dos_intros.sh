#!/usr/bin/env bash
# Host CPU of intro-like DOS programs that draw every frame without waiting
# (fire: a buffer in the program's own segment copied to A000h; zoomer: a
# texture read, every pixel stored to A000h; plasma: self-modifying code;
# onfire: a fire read back from A000h itself),
# run at the same instructions a millisecond under build/bin/pcdos
# (PC_DISPLAY=none, PC_CYCLES) and under DOSBox 0.74 headless (normal core,
# fixed cycles), in the same run: time on a CPU from /proc/PID/task/*/schedstat
# over a measured stretch, as a share of one core; the median of REPEAT runs
# each, alternating, and the ratio of ours to DOSBox's.
#   bench/dos_intros.sh [SECONDS] [REPEAT] [CYCLES]   (default 5, 3, 20000;
#   build folder: $BUILD or build; pcdos: $PCDOS or the build's; other
#   programs: $PROBES, paths of .COM files)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD:-$top/build}"
pcdos="${PCDOS:-$build/bin/pcdos}"
secs=${1:-5}
repeat=${2:-3}
cycles=${3:-20000}
probes=${PROBES:-"$(printf "$build/bench/dos/%s.COM " FIRE ZOOMER PLASMA ONFIRE)"}
[[ -x "$pcdos" ]] || { echo "dos_intros.sh: build pcdos and dos_bench_probes first" >&2; exit 1; }
command -v dosbox >/dev/null || echo "dos_intros.sh: no dosbox (Debian's dosbox package): our figures only" >&2

. "$top/bench/dos_cpu.sh"
printf '[cpu]\ncore=normal\ncycles=fixed %s\n[render]\nframeskip=0\n[sdl]\nfullscreen=false\n' "$cycles" >"$work/dosbox.conf"

printf '%-12s %10s %10s %8s   (%% of a core at %s instructions/ms, median of %s)\n' program pcdos dosbox ratio "$cycles" "$repeat"
for probe in $probes; do
    name=$(basename "$probe")
    cp "$probe" "$work/$name"
    ours="" theirs=""
    for ((i = 0; i < repeat; i++)); do
        start_pcdos PC_CYCLES="$cycles" "$pcdos" "$name"
        ours+=" $(measure "$pid" 2)"
        finish
        if command -v dosbox >/dev/null; then
            start_dosbox "$name" -conf "$work/dosbox.conf"
            theirs+=" $(measure "$pid" 2)"
            finish
        fi
    done
    o=$(echo "$ours" | median)
    t=$(echo "$theirs" | median)
    r=$(awk -v o="$o" -v t="$t" 'BEGIN { if (t + 0 > 0) printf "%.2f", o / t; else print "-" }')
    printf '%-12s %9s%% %9s%% %8s   runs: pcdos%s; dosbox%s\n' "$name" "$o" "$t" "$r" "$ours" "$theirs"
done
