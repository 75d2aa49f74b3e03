#!/usr/bin/env bash
# Makes the reference pictures: each probe NAME.com.asm beside this script is
# assembled, run in Debian's DOSBox 0.74 (package dosbox) on a virtual X
# server, and DOSBox's own screenshot (Ctrl-F5, the mode's picture before any
# scaling) is stored as NAME.png beside it.
#   make_refs.sh [NAME...]      the probes named (default: all of them)
# DOSBox runs machine=svga_s3 (MACHINE=vgaonly OUT=DIR to compare), the normal core at
# a fixed 20000 cycles, no aspect correction, no scaler (README.md says why).
# Needs: apt-get install dosbox xvfb xdotool nasm (imagemagick for the colour
# table that it prints at the end).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
settle=${SETTLE:-2}            # seconds a probe gets to draw before the first shot
out=${OUT:-$here}              # where the pictures go
mkdir -p "$out"

for tool in nasm dosbox Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "make_refs: $tool missing (apt-get install dosbox xvfb xdotool nasm)" >&2; exit 1; }
done

tmp=$(mktemp -d)
xvfb_pid=
dosbox_pid=
cleanup() {
    [[ -n "$dosbox_pid" ]] && kill "$dosbox_pid" 2>/dev/null || true
    [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf -- "$tmp"
}
trap cleanup EXIT

display=90
while [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$display ]] && break; sleep 0.1; done

if [[ $# -gt 0 ]]; then
    names=("$@")
else
    names=()
    for src in "$here"/*.com.asm; do names+=("$(basename "$src" .com.asm)"); done
fi

# A key to DOSBox's window, looked up afresh each time (SDL may make a new
# window when the mode changes), given the focus and pressed through the X
# test extension as a person's key would be. 0 once a press went through.
press() {
    local w
    for _ in $(seq 20); do
        w=$(xdotool search --pid "$dosbox_pid" 2>/dev/null | head -n 1 || true)
        [[ -n "$w" ]] && xdotool windowfocus --sync "$w" 2>/dev/null && xdotool key "$1" 2>/dev/null && return 0
        kill -0 "$dosbox_pid" 2>/dev/null || return 1
        sleep 0.3
    done
    return 1
}

# The newest PNG in a folder, or nothing.
newest() { ls -t "$1"/*.png 2>/dev/null | head -n 1 || true; }

for name in "${names[@]}"; do
    prog=${name^^}.COM
    [[ ${#name} -le 8 ]] || { echo "make_refs: $name: a DOS name has 8 letters at most" >&2; exit 1; }
    run="$tmp/$name"
    mkdir -p "$run/c" "$run/cap"
    nasm -f bin -I "$here/" -o "$run/c/$prog" "$here/$name.com.asm"
    cat >"$run/dosbox.conf" <<EOF
[sdl]
fullscreen=false
output=surface
autolock=false
[dosbox]
machine=${MACHINE:-svga_s3}
captures=$run/cap
memsize=16
[render]
frameskip=0
aspect=false
scaler=none
[cpu]
core=normal
cputype=auto
cycles=fixed 20000
[mixer]
nosound=true
[speaker]
pcspeaker=false
[autoexec]
mount c $run/c
c:
$prog
exit
EOF
    # DOSBox now and then comes up without a window on the new X server: try
    # again then.
    window=
    for _ in 1 2 3; do
        dosbox -conf "$run/dosbox.conf" >"$run/dosbox.log" 2>&1 &
        dosbox_pid=$!
        for _ in $(seq 100); do
            window=$(xdotool search --pid "$dosbox_pid" 2>/dev/null | head -n 1 || true)
            [[ -n "$window" ]] && break
            sleep 0.1
        done
        [[ -n "$window" ]] && break
        kill "$dosbox_pid" 2>/dev/null || true
        wait "$dosbox_pid" 2>/dev/null || true
    done
    [[ -n "$window" ]] || { echo "make_refs: $name: no DOSBox window" >&2; cat "$run/dosbox.log" >&2; exit 1; }
    sleep "$settle"
    # Shots a second apart until two in a row are the same: the probe has
    # finished drawing and waits for its key.
    last=
    for shot in $(seq 10); do
        press ctrl+F5 || { echo "make_refs: $name: DOSBox took no key" >&2; cat "$run/dosbox.log" >&2; exit 1; }
        png=
        for _ in $(seq 50); do
            png=$(newest "$run/cap")
            [[ -n "$png" && "$png" != "$last" ]] && break
            sleep 0.1
        done
        [[ -n "$png" && "$png" != "$last" ]] || { echo "make_refs: $name: no screenshot" >&2; exit 1; }
        sleep 0.2                  # the file is written in one go; let it close
        if [[ -n "$last" ]] && cmp -s "$png" "$last"; then break; fi
        [[ $shot -lt 10 ]] || { echo "make_refs: $name: the picture keeps changing" >&2; exit 1; }
        last=$png
        sleep 1
    done
    cp "$png" "$out/$name.png"
    press space || true            # DOSBox may close before the key's release
    for _ in $(seq 100); do kill -0 "$dosbox_pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$dosbox_pid" 2>/dev/null; then
        echo "make_refs: $name: did not end after its key" >&2
        kill "$dosbox_pid"
    fi
    wait "$dosbox_pid" 2>/dev/null || true
    dosbox_pid=
    size=$(file -b "$out/$name.png" | sed -n 's/.*, \([0-9]* x [0-9]*\),.*/\1/p')
    echo "$name.png: $size"
done

# The colours of each picture, for the README.
convert=/usr/bin/convert
if [[ -x $convert ]]; then
    for name in "${names[@]}"; do
        echo "== $name"
        "$convert" "$out/$name.png" -format %c histogram:info:- | sort -t: -k2
    done
fi
