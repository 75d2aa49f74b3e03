#!/usr/bin/env bash
# Host CPU of a DOS program waiting (the BIOS tick loop, INT 16h 01h polls,
# 3DAh polls, HLT, a flag loop, a bare `jmp $`) under build/bin/pcdos
# (PC_DISPLAY=none) and, when Debian's dosbox is installed, under DOSBox
# headless (SDL_VIDEODRIVER=dummy) with the same binary in the same run:
# time on a CPU from /proc/PID/task/*/schedstat (exact, where utime and
# stime are sampled at the host's tick) over a measured stretch, as a share
# of one core.
#   bench/dos_wait.sh [SECONDS]    (default 10; build folder: $BUILD or build)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD:-$top/build}"
pcdos="$build/bin/pcdos"
probe="$build/bench/dos/IDLE.COM"
secs=${1:-10}
[[ -x "$pcdos" && -f "$probe" ]] || { echo "dos_wait.sh: build pcdos and dos_bench_probes first" >&2; exit 1; }

. "$top/bench/dos_cpu.sh"
cp "$probe" "$work/IDLE.COM"

printf '%-22s %10s %10s\n' "waiting by" pcdos dosbox
for way in "t:the BIOS tick loop" "k:INT 16h 01h polls" "r:3DAh polls" "h:HLT" "f:a flag loop" "j:jmp \$"; do
    m=${way%%:*}
    start_pcdos "$pcdos" IDLE.COM "$m!"
    ours=$(measure "$pid" 3)%
    finish
    theirs="-"
    if command -v dosbox >/dev/null; then
        start_dosbox "IDLE.COM $m!"
        theirs=$(measure "$pid" 3)%
        finish
    fi
    printf '%-22s %10s %10s\n' "${way#*:}" "$ours" "$theirs"
done
