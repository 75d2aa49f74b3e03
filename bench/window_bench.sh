#!/bin/bash
# What the window front end costs the host, under Xvfb: CPU of picvu with the
# menu waiting and with a loop animation running, each in a window and with
# no display (the difference is the window's cost), and the time from a key
# to its effect in the window's pixels.
#
# usage: window_bench.sh BUILD_DIR [SECONDS]    (needs xvfb and xdotool)
set -u

build=$(cd "${1:?usage: window_bench.sh BUILD_DIR [SECONDS]}" && pwd) || exit 1
seconds=${2:-10}
picvu=$build/bin/picvu
mkdemo=$build/bin/mkdemo
probe=$build/tests/window_probe
for f in "$picvu" "$mkdemo" "$probe"; do
    [ -x "$f" ] || {
        echo "window_bench: $f is not built"
        exit 1
    }
done
for t in Xvfb xdotool; do
    command -v "$t" >/dev/null || {
        echo "window_bench: needs $t (apt-get install xvfb xdotool)"
        exit 1
    }
done

work=$(mktemp -d)
xvfb_pid=
picvu_pid=
stop_picvu() {
    [ -n "$picvu_pid" ] && kill "$picvu_pid" 2>/dev/null && wait "$picvu_pid" 2>/dev/null
    picvu_pid=
}
cleanup() {
    stop_picvu
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || {
    echo "window_bench: Xvfb did not start"
    exit 1
}
export DISPLAY=:$(cat "$work/display")
unset WAYLAND_DISPLAY PC_ASPECT

"$mkdemo" "$work/demo" >/dev/null || exit 1
hz=$(getconf CLK_TCK)

# CPU time (user + system, all threads) of a process, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# start DISPLAY_KIND SCRIPT_TEXT: picvu in the demo folder; waits until the
# machine's script has written ready.txt (the screen is where it should be).
start() {
    printf '%s\n' "$2" >"$work/script"
    rm -f "$work/demo/ready.txt"
    (cd "$work/demo" && exec env PC_DISPLAY="$1" PC_SCRIPT="$work/script" "$picvu" >/dev/null 2>"$work/err") &
    picvu_pid=$!
    for _ in $(seq 200); do
        [ -e "$work/demo/ready.txt" ] && break
        sleep 0.05
    done
    [ -e "$work/demo/ready.txt" ] || {
        echo "window_bench: picvu did not get ready: $(cat "$work/err")"
        exit 1
    }
    sleep 1 # past the first frames
}

# Percent of one core that picvu and Xvfb take over the measuring time.
measure() {
    local a x
    a=$(cpu_ticks "$picvu_pid")
    x=$(cpu_ticks "$xvfb_pid")
    sleep "$seconds"
    echo "$(($(cpu_ticks "$picvu_pid") - a)) $(($(cpu_ticks "$xvfb_pid") - x))"
}
percent() { awk -v t="$1" -v hz="$hz" -v s="$seconds" 'BEGIN {printf "%.2f%%", 100 * t / hz / s}'; }

# The list: ".", STILLS, WHEEL (a loop), BALL, PULSE. The long waits keep a
# machine without display from ending after its script.
menu_script=$'waitfor text Loop: colour wheel\ntext ready.txt\nwait 100000'
loop_script=$'waitfor text Loop: colour wheel\nkey Down Down Enter\nwaitfor mode 13\ntext ready.txt\nwait 100000'

report() {
    local what=$1 script=$2 none window
    start none "$script"
    read -r none _ <<<"$(measure)"
    stop_picvu
    start window "$script"
    read -r window xvfb <<<"$(measure)"
    stop_picvu
    echo "$what: picvu $(percent "$window") of a core in a window, $(percent "$none") without display;" \
        "the window's share $(percent $((window - none))) (Xvfb $(percent "$xvfb"))"
}

echo "window front end, ${seconds} s each, 1280x960 window (4:3, scale 2)"
report "menu waiting  " "$menu_script"
report "loop animation" "$loop_script"

start window "$menu_script"
wid=$(xdotool search --name '^picvu$' | head -1)
# The first text rows, where the selection moves (a small area is read fast).
echo "latency, Down and Up in the menu: $("$probe" latency "$wid" Down Up 40 0 0 640 160)"
stop_picvu
