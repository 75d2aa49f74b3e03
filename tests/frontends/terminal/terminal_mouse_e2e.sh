#!/bin/bash
# The mouse in a terminal, as a person would use it: a DOS program showing
# the mouse (MOUSEVU.COM) under tmux, xterm's SGR reports typed into its
# pane as the terminal sends them, its first row read with capture-pane:
# motion, a press, a drag, the release, the cursor's cell inverted; the
# terminal's mouse modes on while it runs and off once it has ended, by Esc
# and by SIGTERM.
#
# usage: terminal_mouse_e2e.sh PCDOS PROBE_DIR
set -u

pcdos=$(realpath -m "$1")
probe=$(realpath -m "$2")/MOUSEVU.COM
if [ ! -x "$pcdos" ] || [ ! -f "$probe" ]; then
    echo "SKIP: $pcdos or $probe is not built yet"
    exit 77
fi
. "$(dirname "$0")/tmux.sh"
work=$(mktemp -d)
cleanup() {
    tm kill-server 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
cp "$probe" "$work/"

# The pane runs the probe through pcdos, then records its status and stays.
cat >"$work/run.sh" <<'SCRIPT'
cd "$(dirname "$0")"
export LANG=C.UTF-8 LC_ALL=C.UTF-8 PC_DISPLAY=terminal
unset DISPLAY WAYLAND_DISPLAY PC_SCRIPT COLORTERM
sh -c 'echo $$ >"$1.pid"; exec "$2" MOUSEVU.COM' sh "$1" "$PCDOS"
echo $? >"$1.status.tmp" && mv "$1.status.tmp" "$1.status"
exec sleep 600
SCRIPT

fail() {
    echo "FAIL: $*"
    echo "--- screen:"
    tm capture-pane -p -t "$pane" 2>/dev/null | head -5
    exit 1
}
shows() { [ "$(row 0)" = "$1" ]; }
flags() { tm display -p -t "$pane" '#{mouse_any_flag}#{mouse_sgr_flag}'; }
flags_are() { [ "$(flags)" = "$1" ]; }
# A report as the terminal sends it: Esc [ < code ; column ; row M (m: a release).
report() { tm send-keys -t "$pane" -l $'\e'"[<$1"; }
# A cell of row $1 is shown on a grey background, PC colour 7, the inverted
# blank under the cursor: in 16, 256 or 24-bit colours, whichever tmux's TERM
# gives.
grey_cell() {
    tm capture-pane -p -e -t "$pane" | sed -n "$(($1 + 1))p" |
        grep -qE $'\e''\[([0-9]+;)*(47|48;5;248|48;2;170;170;170)m'
}

tm new-session -d -s e2e -x 100 -y 30 -n idle "exec sleep 600" || fail "tmux does not start"
tm set-option -g default-size 100x30 >/dev/null

start() {
    tm new-window -d -t e2e -n "$1" "PCDOS='$pcdos' bash '$work/run.sh' '$1'"
    pane="e2e:$1"
}

# ---- Motion, a press, a drag, the release; Esc -----------------------------
start first
tm resize-window -t "$pane" -x 100 -y 30
wait_for "the probe in the middle" shows "x=00320 y=00096 b=00000 n=00000 l=00000"
flags_are 11 || fail "the terminal's any-motion SGR reports are not on: $(flags)"
wait_for "the cursor's cell in the middle inverted" grey_cell 12
echo "ok: reports on, the cursor drawn"

report "35;21;6M" # column 21, row 6 of the text screen: unit 164, 44, in its cell
wait_for "motion to a cell" shows "x=00160 y=00040 b=00000 n=00001 l=00000"
grey_cell 5 || fail "the cursor did not follow to row 5"
report "0;21;6M"
wait_for "the left button pressed" shows "x=00160 y=00040 b=00001 n=00002 l=00001"
report "32;41;13M"
wait_for "dragged to the middle" shows "x=00320 y=00096 b=00001 n=00003 l=00001"
report "0;41;13m"
wait_for "released" shows "x=00320 y=00096 b=00000 n=00004 l=00001"
report "2;80;25M" # moved there and pressed: two calls
report "2;80;25m"
wait_for "the right button at the last cell" shows "x=00632 y=00192 b=00000 n=00007 l=00001"
echo "ok: motion, presses, a drag and releases"

tm send-keys -t "$pane" Escape
wait_for "the probe ends" ended first
[ "$(cat "$work/first.status")" = 0 ] || fail "status $(cat "$work/first.status")"
[ "$(cat "$work/MOUSE.TXT" 2>/dev/null)" = "x=00632 y=00192 b=00000 n=00007 l=00001"$'\r' ] ||
    fail "MOUSE.TXT: $(cat -v "$work/MOUSE.TXT" 2>/dev/null)"
flags_are 00 || fail "the terminal's mouse reports stay on after the end: $(flags)"
echo "ok: Esc ends it, the reports off"

# ---- Ended by SIGTERM: the reports go off too -------------------------------
rm -f "$work/MOUSE.TXT"
start second
wait_for "the second run in the middle" shows "x=00320 y=00096 b=00000 n=00000 l=00000"
flags_are 11 || fail "second run: reports not on: $(flags)"
kill -TERM "$(cat "$work/second.pid")"
wait_for "SIGTERM ends it" ended second
flags_are 00 || fail "the terminal's mouse reports stay on after SIGTERM: $(flags)"
echo "ok: SIGTERM ends it, the reports off"
echo "PASS"
