#!/usr/bin/env bash
# Host CPU of a DOS program that never waits, at the default PC_CYCLES, by
# the kind of loop (a bare `jmp $`, registers, loads, stores into data,
# stores into its own code page, code patching itself), under build/bin/pcdos
# (PC_DISPLAY=none) and, when Debian's dosbox is installed, under DOSBox
# headless with the same binary: time on a CPU from /proc/PID/task/*/schedstat
# over a measured stretch, as a share of one core.
#   bench/dos_busy.sh [SECONDS]    (default 10; build folder: $BUILD or build)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD:-$top/build}"
pcdos="$build/bin/pcdos"
probe="$build/bench/dos/SPIN.COM"
secs=${1:-10}
[[ -x "$pcdos" && -f "$probe" ]] || { echo "dos_busy.sh: build pcdos and dos_bench_probes first" >&2; exit 1; }

. "$top/bench/dos_cpu.sh"
cp "$probe" "$work/SPIN.COM"

printf '%-28s %10s %10s\n' "busy by" pcdos dosbox
for way in "j:jmp \$" "r:registers" "l:loads" "s:stores into data" "m:stores into its code page" \
           "p:code patching itself"; do
    m=${way%%:*}
    start_pcdos "$pcdos" SPIN.COM "$m"
    ours=$(measure "$pid" 1)%
    finish
    theirs="-"
    if command -v dosbox >/dev/null; then
        start_dosbox "SPIN.COM $m"
        theirs=$(measure "$pid" 1)%
        finish
    fi
    printf '%-28s %10s %10s\n' "${way#*:}" "$ours" "$theirs"
done
