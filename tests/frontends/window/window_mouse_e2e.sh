#!/bin/bash
# The mouse in a window, as a person meets it: a DOS program showing the
# mouse (MOUSEVU.COM) in a real window under Xvfb, the pointer moved and
# clicked with xdotool. Motion before a click is the host's; a click
# captures the pointer (and is not the PC's), the title says how to let it
# go; then motion and a click reach the program; Ctrl-F10 lets it go, and
# motion is the host's again. The machine's script waits for each state on
# the PC's screen and writes a file when it is there.
#
# usage: window_mouse_e2e.sh BUILD_DIR      exit 0 passed, 1 failed, 77 skipped
set -u

build=$(cd "${1:?usage: window_mouse_e2e.sh BUILD_DIR}" && pwd) || exit 1
pcdos=$build/bin/pcdos
probe=$build/tests/guest/probes/MOUSEVU.COM

. "$(dirname "$0")/xvfb.sh"
[ -x "$pcdos" ] || skip "$pcdos is not built"
[ -f "$probe" ] || skip "$probe is not built"
command -v Xvfb >/dev/null && command -v xdotool >/dev/null ||
    skip "needs xvfb and xdotool (scripts/setup --test installs them)"

work=$(mktemp -d)
xvfb_pid=
pcdos_pid=
cleanup() {
    [ -n "$pcdos_pid" ] && kill "$pcdos_pid" 2>/dev/null && wait "$pcdos_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    [ -s "$work/pcdos.err" ] && sed 's/^/  pcdos stderr: /' "$work/pcdos.err"
    exit 1
}

start_xvfb || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
unset WAYLAND_DISPLAY PC_ASPECT

cp "$probe" "$work/"
# Each state of the probe's first row, then a file saying it is there.
cat >"$work/script" <<'SCRIPT'
waitfor text x=00320 y=00096 b=00000 n=00000 l=00000
text ready.txt
waitfor text x=00336 y=00104 b=00000 n=00001 l=00000
text moved.txt
waitfor text x=00336 y=00104 b=00000 n=00003 l=00001
text clicked.txt
SCRIPT
(cd "$work" && exec env PC_DISPLAY=window PC_SCRIPT="$work/script" "$pcdos" MOUSEVU.COM \
    >"$work/pcdos.out" 2>"$work/pcdos.err") &
pcdos_pid=$!
wid=$(timeout 15 xdotool search --sync --onlyvisible --name '^pcdos$' | head -1)
[ -n "$wid" ] || fail "no window named pcdos appeared"
timeout 5 xdotool windowfocus --sync "$wid" || fail "cannot focus the window"
within 10 test -s "$work/ready.txt" || fail "the probe did not start"
titled() { [ "$(xdotool getwindowname "$wid")" = "$1" ]; }

# The window shows the picture at 1280x960: a host pixel is half a mickey.
xdotool mousemove --window "$wid" 640 480
xdotool mousemove_relative -- 100 0 # the host's own: the pointer is not captured
xdotool click 1                     # captures
within 5 titled "pcdos - Ctrl-F10 releases the mouse" || fail "a click did not capture the pointer"
echo "ok: a click captures the pointer"
xdotool mousemove_relative -- 32 16 # 16 and 8 mickeys: 16 units right, 4 down
within 12 test -s "$work/moved.txt" || fail "captured motion did not reach the program (or more did)"
echo "ok: captured motion reaches the program, the motion before it did not"
xdotool click 1
within 12 test -s "$work/clicked.txt" || fail "a captured click did not reach the program"
echo "ok: a captured click reaches the program"

xdotool key ctrl+F10
within 5 titled "pcdos" || fail "Ctrl-F10 did not let the pointer go"
xdotool mousemove_relative -- 100 100 # the host's own again
xdotool click 1                       # captures again, not the program's
within 5 titled "pcdos - Ctrl-F10 releases the mouse" || fail "a second click did not capture"
xdotool key Escape
within 10 test -s "$work/MOUSE.TXT" || fail "the probe did not end on Esc"
wait "$pcdos_pid"
status=$?
pcdos_pid=
[ "$status" = 0 ] || fail "pcdos ended with status $status"
[ "$(cat "$work/MOUSE.TXT")" = "x=00336 y=00104 b=00000 n=00003 l=00001"$'\r' ] ||
    fail "motion or clicks after Ctrl-F10 reached the program: $(cat -v "$work/MOUSE.TXT")"
echo "ok: Ctrl-F10 lets the pointer go; its motion and the capturing click are the host's"
echo "window mouse e2e: all passed"
