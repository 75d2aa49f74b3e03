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

work=$(mktemp -d)
pid=
cleanup() {
    [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
cp "$probe" "$work/SPIN.COM"
cpu_of() { # ns on a CPU of a process's threads
    cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ n += $1 } END { print n }'
}

measure() { # PID: share of a core over the stretch, after a second to settle
    local p=$1 a b
    sleep 1
    a=$(cpu_of "$p")
    sleep "$secs"
    b=$(cpu_of "$p")
    awk -v a="$a" -v b="$b" -v s="$secs" 'BEGIN { printf "%.1f%%", (b - a) * 100 / 1e9 / s }'
}

printf '%-28s %10s %10s\n' "busy by" pcdos dosbox
for way in "j:jmp \$" "r:registers" "l:loads" "s:stores into data" "m:stores into its code page" \
           "p:code patching itself"; do
    m=${way%%:*}
    (cd "$work" && exec env -u PC_SCRIPT PC_DISPLAY=none "$pcdos" SPIN.COM "$m") &
    pid=$!
    ours=$(measure "$pid")
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
    theirs="-"
    if command -v dosbox >/dev/null; then
        (cd "$work" && exec env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy dosbox -noconsole \
            -c "mount c $work" -c "c:" -c "SPIN.COM $m" >/dev/null 2>&1) &
        pid=$!
        theirs=$(measure "$pid")
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        pid=
    fi
    printf '%-28s %10s %10s\n' "${way#*:}" "$ours" "$theirs"
done
