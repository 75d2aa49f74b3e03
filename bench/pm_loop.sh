#!/usr/bin/env bash
# A 32-bit compute loop in protected mode (PMLOOP.COM: the program switches
# by itself, N x 10 million rounds of five register instructions), run to
# its end under build/bin/pcdos with PC_CYCLES=0 and under DOSBox 0.74
# headless at cycles=max (normal core, and the dynamic core): wall time of
# each, the median of REPEAT runs, and the instructions a second that makes.
#   bench/pm_loop.sh [N] [REPEAT]   (default 5, 3; build folder: $BUILD or build)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD:-$top/build}"
pcdos="${PCDOS:-$build/bin/pcdos}"
n=${1:-5}
repeat=${2:-3}
probe="$build/bench/dos/PMLOOP.COM"
[[ -x "$pcdos" && -f "$probe" ]] || { echo "pm_loop.sh: build pcdos and dos_bench_probes first" >&2; exit 1; }

. "$top/bench/dos_cpu.sh"
cp "$probe" "$work/PMLOOP.COM"
for core in normal dynamic; do
    printf '[cpu]\ncore=%s\ncycles=max\n[sdl]\nfullscreen=false\n' "$core" >"$work/dosbox-$core.conf"
done
seconds() { # COMMAND...: wall time of the command, in seconds
    local a b
    a=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    b=$(date +%s.%N)
    awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", b - a }'
}
instructions=$((n * 10000000 * 5))
run_pcdos() { (cd "$work" && env -u PC_SCRIPT PC_DISPLAY=none PC_CYCLES=0 "$pcdos" PMLOOP.COM "$n"); }
run_dosbox() {
    (cd "$work" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy dosbox -noconsole -conf "$work/dosbox-$1.conf" \
        -c "mount c $work" -c "c:" -c "PMLOOP.COM $n" -c "exit")
}
printf '%-22s %8s %12s   (%s rounds x 5 instructions, median of %s)\n' run seconds MIPS "$((n * 10))M" "$repeat"
report() { # NAME TIMES
    local m
    m=$(echo "$2" | median)
    printf '%-22s %8s %12s   runs:%s\n' "$1" "$m" \
        "$(awk -v i="$instructions" -v s="$m" 'BEGIN { if (s > 0) printf "%.0f", i / s / 1e6; else print "-" }')" "$2"
}
t=""
for ((i = 0; i < repeat; i++)); do t+=" $(seconds run_pcdos)"; done
report "pcdos PC_CYCLES=0" "$t"
if command -v dosbox >/dev/null; then
    for core in normal dynamic; do
        t=""
        for ((i = 0; i < repeat; i++)); do t+=" $(seconds run_dosbox "$core")"; done
        report "dosbox cycles=max $core" "$t"
    done
else
    echo "pm_loop.sh: no dosbox (Debian's dosbox package): our figures only" >&2
fi
