#!/usr/bin/env bash
# What Debian's DOSBox 0.74 takes for the planar benchmarks' probes, for the
# machine's figures to be read against: bench/dos/pfill.com.asm and
# bench/dos/lcopy.com.asm run headless (SDL_VIDEODRIVER=dummy) at
# cycles=max on the dynamic and the normal core, each with N and with 2N
# frames (N = 3000 fills, 30 000 page copies): the difference in wall and CPU
# time (user + system) is N frames' work once DOSBox's cycles=max has
# finished raising its cycles, which takes the first seconds of a run.
# Median of RUNS runs.
#   bench/vga_dosbox.sh [RUNS]         (default 3)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
for tool in nasm dosbox /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "vga_dosbox.sh: $tool missing (apt-get install nasm dosbox time)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
# DOS names have eight letters at most.
nasm -f bin -I "$top/bench/dos/" -o "$work/PFILL.COM" "$top/bench/dos/pfill.com.asm"
nasm -f bin -I "$top/bench/dos/" -o "$work/LCOPY.COM" "$top/bench/dos/lcopy.com.asm"

# One run: wall and CPU seconds of DOSBox running PROG ARG to its end.
run() { # core prog arg
    cat >"$work/dosbox.conf" <<CONF
[sdl]
output=surface
[dosbox]
machine=svga_s3
memsize=16
[render]
frameskip=0
aspect=false
scaler=none
[cpu]
core=$1
cputype=auto
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
[autoexec]
mount c $work
c:
$2 $3
exit
CONF
    env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy /usr/bin/time -f "%e %U %S" -o "$work/time" \
        dosbox -noconsole -conf "$work/dosbox.conf" >/dev/null 2>&1
    awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$work/time"
}
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

printf '%-10s %-8s %12s %12s %14s %14s\n' probe core "wall s" "cpu s" "MB/s wall" "MB/s cpu"
for probe in "PFILL:153600:3000" "LCOPY:19200:30000"; do
    IFS=: read -r prog per n <<<"$probe" # per: bytes the CPU stores into video memory a frame
    for core in dynamic normal; do
        walls=() cpus=()
        for _ in $(seq "$runs"); do
            read -r w0 c0 < <(run "$core" "$prog" "$n")
            read -r w1 c1 < <(run "$core" "$prog" "$((2 * n))")
            walls+=("$(awk -v a="$w0" -v b="$w1" 'BEGIN { print b - a }')")
            cpus+=("$(awk -v a="$c0" -v b="$c1" 'BEGIN { print b - a }')")
        done
        w=$(printf '%s\n' "${walls[@]}" | median)
        c=$(printf '%s\n' "${cpus[@]}" | median)
        awk -v p="$prog" -v core="$core" -v w="$w" -v c="$c" -v bytes="$((per * n))" 'BEGIN {
            printf "%-10s %-8s %12.2f %12.2f %14.1f %14.1f\n", p, core, w, c, bytes / w / 1e6, bytes / c / 1e6 }'
    done
done
