#!/usr/bin/env bash
# What the terminal front end costs beside a full-screen animation: the bytes
# a second it sends, its own CPU, and tmux's CPU drawing them, for a DOS
# animation (bench/dos/termanim.com.asm) in a tmux window of 80x25 (TERM_COLS, TERM_ROWS).
#   bench/terminal_bench.sh [BUILD_DIR] [SECONDS]
# PC_TERMINAL_FPS and COLORTERM pass through, to compare settings.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
secs=${2:-10}
command -v tmux >/dev/null || { echo "terminal_bench: tmux is needed" >&2; exit 77; }
hz=$(getconf CLK_TCK)
work=$(mktemp -d)
sock="$work/tmux.sock"
cleanup() {
    tmux -S "$sock" kill-server 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
cp "$build/bench/dos/TERMANIM.COM" "$work/"
cpu_of() { awk '{print $14 + $15}' "/proc/$1/stat"; }
wchar_of() { awk '/^wchar/ {print $2}' "/proc/$1/io"; }

tmux -S "$sock" -f /dev/null new-session -d -x "${TERM_COLS:-80}" -y "${TERM_ROWS:-25}" -s bench \
    "cd '$work' && COLORTERM=${COLORTERM:-truecolor} PC_TERMINAL_FPS=${PC_TERMINAL_FPS:-} PC_DISPLAY=terminal '$build/bin/pcdos' TERMANIM.COM"
server=$(tmux -S "$sock" display-message -p '#{pid}')
pcdos=""
for _ in $(seq 50); do
    pcdos=$(pgrep -n -f "$build/bin/pcdos TERMANIM.COM" || true)
    [[ -n $pcdos ]] && break
    sleep 0.1
done
[[ -n $pcdos ]] || { echo "terminal_bench: pcdos did not start" >&2; exit 1; }
sleep 1
c0=$(cpu_of "$pcdos"); t0=$(cpu_of "$server"); w0=$(wchar_of "$pcdos")
sleep "$secs"
c1=$(cpu_of "$pcdos"); t1=$(cpu_of "$server"); w1=$(wchar_of "$pcdos")
tmux -S "$sock" send-keys -t bench Escape
awk -v b=$((w1 - w0)) -v s="$secs" -v c=$((c1 - c0)) -v t=$((t1 - t0)) -v hz="$hz" 'BEGIN {
    printf "terminal output  %8.1f KB/s\n", b / s / 1024
    printf "pcdos CPU        %8.2f%% of a core\n", 100 * c / hz / s
    printf "tmux CPU         %8.2f%% of a core\n", 100 * t / hz / s
}'
