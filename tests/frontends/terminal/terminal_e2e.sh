#!/bin/bash
# picvu in a terminal, as a person would use it: under tmux, keys sent with
# send-keys, the screen read with capture-pane. The menu, the selection
# moving, a picture in half blocks, back to the menu, the host keys'
# screenshot and speed, a terminal too small and large again (and one row
# short: the rows around the cursor), Esc to end, and the terminal back in its normal modes;
# then a second run ended by SIGTERM; snapr's text left on the terminal when
# it ends; the host key Ctrl-] ending a machine; Ctrl-S as Pause.
#
# usage: terminal_e2e.sh PICVU FIXTURE_WRITER
set -u

picvu=$(realpath -m "$1")
snapr=$(dirname "$picvu")/snapr
fixture=$(realpath -m "$2")
if [ ! -x "$picvu" ] || [ ! -x "$snapr" ]; then
    echo "SKIP: $picvu is not built yet"
    exit 77
fi
. "$(dirname "$0")/tmux.sh"
work=$(mktemp -d)
client_pid=
cleanup() {
    [ -n "$client_pid" ] && kill "$client_pid" 2>/dev/null
    tm kill-server 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

"$fixture" "$work" || { echo "FAIL: cannot write the fixture"; exit 1; }

# What runs in the pane: picvu (or $PROGRAM $ARG) between two records of the
# terminal's modes. $1: a tag for the files it leaves. The pane stays open
# afterwards.
cat >"$work/run.sh" <<'EOF'
cd "$(dirname "$0")"
export LANG=C.UTF-8 LC_ALL=C.UTF-8 COLORTERM=truecolor PC_DISPLAY=terminal
unset DISPLAY WAYLAND_DISPLAY PC_SCRIPT
# A pane as tmux makes it by default: TERM=screen, no COLORTERM.
if [ -n "${AS_TMUX_DEFAULT:-}" ]; then
    export TERM=screen
    unset COLORTERM
fi
stty -g >"$1.stty-before"
echo "BEFORE-PICVU $1"
sh -c 'echo $$ >"$1.pid"; shift; exec "$@"' sh "$1" "${PROGRAM:-$PICVU}" ${ARG:+"$ARG"}
echo $? >"$1.status.tmp" && mv "$1.status.tmp" "$1.status"
stty -g >"$1.stty-after"
echo "AFTER-PICVU $1"
exec sleep 600
EOF

fail() {
    echo "FAIL: $*"
    echo "--- screen:"
    tm capture-pane -p -t "$pane" 2>/dev/null
    echo "--- with colours:"
    tm capture-pane -p -e -t "$pane" 2>/dev/null | cat -v | head -5
    exit 1
}

row_colours() { tm capture-pane -p -e -t "$pane" | sed -n "$(($1 + 1))p"; }
row_starts() { case "$(row "$1")" in "$2"*) return 0 ;; esac; return 1; }
blue='48;2;0;0;170m'
# Entry on row $1 with text $2 is shown white on blue / not on blue.
selected() { row_colours "$1" | grep -q "$blue"$'\(\e\[[0-9;]*m\)*'"$2"; }
unselected() { row_colours "$1" | grep -q "$2" && ! row_colours "$1" | grep -q "$blue"; }
menu_shown() {
    row_starts 0 "Missing picture" && row_starts 1 "Gradient picture" && row_starts 2 "Hidden entry"
}
alternate() { [ "$(tm display -p -t "$pane" '#{alternate_on}')" = "$1" ]; }
half_block_rows() { tm capture-pane -p -t "$pane" | grep -c '▀'; }
picture_shown() { [ "$(half_block_rows)" -ge 20 ]; }
hint_shown() { tm capture-pane -p -t "$pane" | grep -q "smaller than the PC screen"; }
no_hint() { ! hint_shown; }

# start TAG [PROGRAM [AS_TMUX_DEFAULT [ARGUMENT]]]
start() {
    tm new-window -d -t e2e -n "$1" "PICVU='$picvu' PROGRAM='${2:-}' AS_TMUX_DEFAULT='${3:-}' ARG='${4:-}' bash '$work/run.sh' '$1'"
    pane="e2e:$1"
}
# The lines of the pane between BEFORE-PICVU and AFTER-PICVU of a run.
between() { tm capture-pane -p -t "$pane" | sed -n "/^BEFORE-PICVU $1\$/,/^AFTER-PICVU $1\$/p" | sed '1d;$d'; }

tm new-session -d -s e2e -x 100 -y 30 -n idle "exec sleep 600" || fail "tmux does not start"
tm set-option -g default-size 100x30 >/dev/null

# ---- First run: the menu, a picture, Esc twice -------------------------------
start first
tm resize-window -t "$pane" -x 100 -y 30
wait_for "menu entries at their places" menu_shown
wait_for "first entry selected" selected 0 "Missing picture"
alternate 1 || fail "picvu is not on the alternate screen"
unselected 1 "Gradient picture" || fail "second entry highlighted at the start"

tm send-keys -t "$pane" Down
wait_for "selection moves down" selected 1 "Gradient picture"
wait_for "first entry plain again" unselected 0 "Missing picture"
tm send-keys -t "$pane" Up
wait_for "selection moves up" selected 0 "Missing picture"
tm send-keys -t "$pane" Down
wait_for "selection moves down again" selected 1 "Gradient picture"

# A terminal smaller than the PC screen: what fits, and a hint.
tm resize-window -t "$pane" -x 60 -y 20
wait_for "hint in a small terminal" hint_shown
tm capture-pane -p -t "$pane" | grep -q "Ctrl-] ends" || fail "the hint does not name the host key"
row_starts 0 "Missing picture" || fail "menu not shown in the small terminal"
tm resize-window -t "$pane" -x 100 -y 30
wait_for "hint gone at full size" no_hint
wait_for "menu back at full size" menu_shown

tm send-keys -t "$pane" Enter
wait_for "picture in half blocks" picture_shown
tm send-keys -t "$pane" Escape
wait_for "menu back after the picture" menu_shown
wait_for "selection kept" selected 1 "Gradient picture"

# Host keys: Ctrl-F5 writes the whole screen as a PNG (640x480, text mode
# too) in the current folder and says its name on the last row; the next
# takes the next name. Ctrl-F12 sets the CPU faster and says so. The notice
# goes after a few seconds; picvu sees none of these keys.
png_size() { od -An -tu1 -j16 -N8 "$1" | tr -s ' ' | sed 's/^ //'; }
last_row_says() { row 29 | grep -q "$1"; }
tm send-keys -t "$pane" C-F5
wait_for "the screenshot written" test -s "$work/pcshot-0001.png"
[ "$(png_size "$work/pcshot-0001.png")" = "0 0 2 128 0 0 1 224" ] || fail "the screenshot is not 640x480"
wait_for "its name on the last row" last_row_says "Screenshot pcshot-0001.png"
tm send-keys -t "$pane" C-F5
wait_for "a second screenshot beside the first" test -s "$work/pcshot-0002.png"
tm send-keys -t "$pane" C-F12
wait_for "the speed said on the last row" last_row_says "PC speed: 30000 instructions/ms"
wait_for "the notice gone after a few seconds" eval '! last_row_says "PC speed"'
selected 1 "Gradient picture" || fail "a host key reached picvu"

# Ctrl-S is Pause: the key after it only ends the pause. Up is swallowed,
# so Enter shows the picture of the entry still selected.
tm send-keys -t "$pane" C-s Up Enter
wait_for "Up after Ctrl-S swallowed: the picture of the selected entry" picture_shown
tm send-keys -t "$pane" Escape
wait_for "menu back after the paused keys" selected 1 "Gradient picture"

tm send-keys -t "$pane" Escape
wait_for "picvu ends on Esc" ended first
[ "$(cat "$work/first.status")" = 0 ] || fail "picvu ended with status $(cat "$work/first.status")"
wait_for "normal screen back" alternate 0
wait_for "shell output after picvu" eval 'tm capture-pane -p -t "$pane" | grep -q "AFTER-PICVU first"'
tm capture-pane -p -t "$pane" | grep -q "BEFORE-PICVU first" || fail "the normal screen's text is gone"
! tm capture-pane -p -t "$pane" | grep -q "Gradient picture" || fail "the menu stays on the normal screen"
cmp -s "$work/first.stty-before" "$work/first.stty-after" || fail "terminal modes not restored after Esc"

# ---- Second run: SIGTERM ends it, the terminal comes back --------------------
start second
tm resize-window -t "$pane" -x 100 -y 30
wait_for "second run shows the menu" menu_shown
kill -TERM "$(cat "$work/second.pid")"
wait_for "picvu ends on SIGTERM" ended second
[ "$(cat "$work/second.status")" = 143 ] || fail "SIGTERM gave status $(cat "$work/second.status"), not 143"
wait_for "normal screen back after SIGTERM" alternate 0
cmp -s "$work/second.stty-before" "$work/second.stty-after" || fail "terminal modes not restored after SIGTERM"
between second | grep -q "^Gradient picture" || fail "the menu is not left behind after SIGTERM"
[ "$(between second | tail -1)" = "pc: ended by SIGTERM" ] || fail "the reason is not shown after SIGTERM"

# ---- snapr: what the command printed stays on the terminal ------------------
start third "$snapr"
tm resize-window -t "$pane" -x 100 -y 30
wait_for "snapr's prompt" row_starts 0 "Command>"
tm send-keys -t "$pane" -l "echo LEFT-BEHIND; nosuchcommand-xyz"
tm send-keys -t "$pane" Enter
wait_for "snapr ends after its command" ended third
[ "$(cat "$work/third.status")" = 0 ] || fail "snapr ended with status $(cat "$work/third.status")"
wait_for "normal screen back after snapr" alternate 0
wait_for "shell output after snapr" eval 'tm capture-pane -p -t "$pane" | grep -q "AFTER-PICVU third"'
left=$(between third)
# The Enter that ends the line is echoed as a carriage return, so the
# command's output stands over the prompt's row, as on the PC screen.
[ "$(echo "$left" | head -1)" = "LEFT-BEHINDho LEFT-BEHIND; nosuchcommand-xyz" ] ||
    fail "the command's output over the prompt is not left behind"
echo "$left" | grep -q "nosuchcommand-xyz.*not found" || fail "the command's error is not left behind"
[ "$(echo "$left" | tail -1)" != "" ] || fail "blank rows below the text are left behind"

# ---- The host key Ctrl-] ends a machine whose program reads no keys ---------
start fourth "$snapr"
tm resize-window -t "$pane" -x 100 -y 30
wait_for "snapr's prompt again" row_starts 0 "Command>"
tm send-keys -t "$pane" -l "sleep 600"
# Keys come one after another (each key's release waits a tick), so the line
# is there before Enter.
wait_for "the command typed" row_starts 0 "Command> sleep 600"
tm send-keys -t "$pane" Enter
tm send-keys -t "$pane" C-]
wait_for "Ctrl-] ends the machine" ended fourth
[ "$(cat "$work/fourth.status")" = 130 ] || fail "Ctrl-] gave status $(cat "$work/fourth.status"), not 130"
wait_for "normal screen back after Ctrl-]" alternate 0
cmp -s "$work/fourth.stty-before" "$work/fourth.stty-after" || fail "terminal modes not restored after Ctrl-]"
between fourth | grep -q "^Command> sleep 600$" || fail "the text screen is not left behind after Ctrl-]"

# ---- An 80x24 terminal, one row short: the rows around the cursor ----------
# The hint stands on the last row for a few seconds only; the command's
# output scrolls the PC screen and the terminal shows its last 24 rows,
# cursor row included.
start eighth "$snapr"
tm resize-window -t "$pane" -x 80 -y 24
wait_for "snapr's prompt at 80x24" row_starts 0 "Command>"
wait_for "the hint at first" hint_shown
wait_for "the hint gone after a few seconds" no_hint
tm send-keys -t "$pane" -l "seq 1 40; sleep 600"
wait_for "the command typed at 80x24" row_starts 0 "Command> seq 1 40; sleep 600"
tm send-keys -t "$pane" Enter
wait_for "the last line above the cursor's row" eval '[ "$(row 22)" = 40 ] && [ "$(row 21)" = 39 ]'
[ -z "$(row 23 | tr -d ' ')" ] || fail "the cursor's row is not the terminal's last"
tm send-keys -t "$pane" C-]
wait_for "Ctrl-] ends the machine at 80x24" ended eighth

# ---- A DOS program that reads Esc on port 60h: one press in tmux ends it ----
# The terminal sends a key's press and release together; the release waits
# until the program has had the press for a tick.
pcdos=$(dirname "$picvu")/pcdos
colours=$(dirname "$picvu")/../dos/COLOURS.COM
[ -x "$pcdos" ] && [ -f "$colours" ] || fail "pcdos or the demo's COLOURS.COM is not built"
cp "$colours" "$work/COLOURS.COM"
start seventh "$pcdos" "" COLOURS
tm resize-window -t "$pane" -x 100 -y 30
wait_for "COLOURS in half blocks" picture_shown
tm send-keys -t "$pane" Escape
wait_for "one Esc ends COLOURS" ended seventh
[ "$(cat "$work/seventh.status")" = 0 ] || fail "COLOURS ended with status $(cat "$work/seventh.status")"

# ---- Colours in a pane as tmux makes it (TERM=screen, no COLORTERM) --------
# Without a terminal that tmux knows to take 24-bit colour: 16 colours.
sgr_of_picture() { tm capture-pane -p -e -t "$pane" | grep '▀' | grep -o $'\e\[[0-9;]*m' | sort -u; }
only_basic_colours() {
    local codes
    codes=$(sgr_of_picture)
    [ -n "$codes" ] && ! echo "$codes" | grep -q '[34]8;[25];'
}
has_rgb_colours() { sgr_of_picture | grep -q '[34]8;2;'; }
start fifth "$picvu" yes
tm resize-window -t "$pane" -x 100 -y 30
wait_for "menu in a pane with TERM=screen" menu_shown
tm send-keys -t "$pane" Down Enter
wait_for "picture with TERM=screen" picture_shown
wait_for "16 colours with TERM=screen and no client" only_basic_colours
tm send-keys -t "$pane" Escape Escape
wait_for "picvu ends in the TERM=screen pane" ended fifth

# A client whose terminal tmux knows to take RGB: 24-bit colour, though TERM
# is still screen and COLORTERM unset.
tm set-option -g terminal-features ',xterm*:RGB' >/dev/null
TERM=xterm-256color script -qfec "tmux -S '$work/tmux.sock' -f /dev/null attach -t e2e" /dev/null \
    </dev/null >/dev/null 2>&1 &
client_pid=$!
wait_for "a client attached" eval '[ -n "$(tm list-clients)" ]'
start sixth "$picvu" yes
tm resize-window -t "$pane" -x 100 -y 30
wait_for "menu in a pane with an RGB client" menu_shown
tm send-keys -t "$pane" Down Enter
wait_for "picture with an RGB client" picture_shown
wait_for "24-bit colour through tmux" has_rgb_colours
tm send-keys -t "$pane" Escape Escape
wait_for "picvu ends in the RGB client's pane" ended sixth

echo "PASS"
