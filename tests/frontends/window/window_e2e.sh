#!/bin/bash
# The window front end as a person meets it: picvu in a real window under
# Xvfb, keys typed with xdotool, the window's pixels compared with what the
# machine itself shows (its `shot`): the menu, a picture in mode 13h, Esc
# back to the menu, the keypad with and without Num Lock, a resized window
# (a whole-number scale, and filled at another size), the host keys
# (screenshot, speed, full screen), square pixels, closing the window, Pause, and the host key Ctrl-] ending
# the machine with its text screen left on standard output; a DOS program
# in mode 01h, 40 columns of 16-pixel cells.
#
# usage: window_e2e.sh BUILD_DIR      exit 0 passed, 1 failed, 77 skipped
set -u

build=$(cd "${1:?usage: window_e2e.sh BUILD_DIR}" && pwd) || exit 1
picvu=$build/bin/picvu
probe=$build/tests/window_probe

. "$(dirname "$0")/xvfb.sh"
have() { command -v "$1" >/dev/null 2>&1; }

[ -x "$picvu" ] || skip "$picvu is not built"
[ -x "$probe" ] || skip "$probe is not built"
have Xvfb && have xdotool && have import ||
    skip "needs xvfb, xdotool and imagemagick (scripts/setup --test installs them)"

work=$(mktemp -d)
pics=$work/pics
xvfb_pid=
picvu_pid=
cleanup() {
    [ -n "$picvu_pid" ] && kill "$picvu_pid" 2>/dev/null && wait "$picvu_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# Fatal: the rest cannot run.
abort() {
    echo "FAIL: $*"
    [ -s "$work/picvu.err" ] && sed 's/^/  picvu stderr: /' "$work/picvu.err"
    exit 1
}

# ---- the display
start_xvfb || abort "Xvfb did not start: $(cat "$work/xvfb.log")"
unset WAYLAND_DISPLAY PC_ASPECT PC_SCRIPT

# ---- the fixture: a picture that stays until Esc, and a list of three entries
mkdir -p "$pics"
"$probe" picture "$pics/BARS.SCA" || abort "cannot write the fixture picture"
printf 'BARS     Test bars\nNONE1    Second entry\nNONE2    Third entry\n*\n' >"$pics/picvu.lst"

# Starts picvu in the window with the machine script on standard input of
# this function; sets picvu_pid and wid.
start_picvu() {
    cat >"$work/script"
    rm -f "$pics"/*.png "$pics"/go*
    (cd "$pics" && exec env PC_DISPLAY=window PC_SCRIPT="$work/script" "$@" "$picvu" \
        >"$work/picvu.out" 2>"$work/picvu.err") &
    picvu_pid=$!
    wid=$(timeout 15 xdotool search --sync --onlyvisible --name '^picvu$' | head -1)
    [ -n "$wid" ] || abort "no window named picvu appeared"
    timeout 5 xdotool windowfocus --sync "$wid" || abort "cannot focus the window"
}

# The window shows SHOT (at ASPECT, text cells CELL_WIDTH pixels wide, 8 if
# not given): screenshots are taken until one does, 5 seconds at most (the
# window follows the machine within a frame).
window_shows() {
    local shot=$1 aspect=$2 what=$3 cell_width=${4:-8} out=
    within 10 test -s "$pics/$shot" || {
        fail "$what: the machine wrote no $shot"
        return 1
    }
    local end=$((SECONDS + 5))
    while :; do
        if import -window "$wid" PNG24:"$work/window.png" 2>/dev/null; then
            out=$("$probe" compare "$work/window.png" "$pics/$shot" "$aspect" "$cell_width") && {
                echo "ok: $what: $out"
                return 0
            }
        fi
        if [ "$SECONDS" -ge "$end" ]; then
            fail "$what: ${out:-no screenshot}"
            cp "$work/window.png" "$build/window_e2e-$shot" 2>/dev/null
            return 1
        fi
        sleep 0.1
    done
}

# The window shows picture.png filled (the whole window at 4:3, sharp
# bilinear): screenshots are taken until it does, 5 seconds at most; OK and
# FAILED say what was seen.
window_filled() {
    local ok=$1 failed=$2 out= end=$((SECONDS + 5))
    while [ "$SECONDS" -lt "$end" ]; do
        import -window "$wid" PNG24:"$work/window.png" 2>/dev/null &&
            out=$("$probe" compare-filled "$work/window.png" "$pics/picture.png") && {
            echo "ok: $ok: $out"
            return 0
        }
        sleep 0.1
    done
    fail "$failed: ${out:-no screenshot}"
}

# Lets the machine's script go on past `waitfor file NAME`.
go() { touch "$pics/$1"; }

same_shot() { "$probe" same "$pics/$1" "$pics/$2" >/dev/null; }

# Ended (a zombie until waited for counts as ended).
picvu_gone() {
    local state
    state=$(awk '{print $3}' "/proc/$picvu_pid/stat" 2>/dev/null)
    [ -z "$state" ] || [ "$state" = Z ]
}

ends_cleanly() {
    local what=$1
    "$probe" close "$wid"
    if ! within 10 picvu_gone; then
        fail "$what: picvu still runs 10 s after its window was closed"
        return
    fi
    wait "$picvu_pid"
    local status=$?
    picvu_pid=
    [ "$status" = 0 ] && echo "ok: $what: closing the window ended picvu with status 0" ||
        fail "$what: picvu ended with status $status after its window was closed"
    [ -s "$work/picvu.err" ] && sed 's/^/  picvu stderr: /' "$work/picvu.err"
    # Nothing of the machine stays behind.
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/cwd" 2>/dev/null)" = "$pics" ] && fail "$what: process ${p#/proc/} left behind"
    done
    timeout 2 xdotool search --name '^picvu$' >/dev/null && fail "$what: the window is still there"
}

# ---- 4:3, the default: menu, picture, menu again, the keypad --------------
start_picvu <<'EOF'
waitfor text Test bars
wait 2
shot menu1.png
waitfor file go1
wait 4
shot menu2.png
waitfor file go2
waitfor mode 13
wait 6
shot picture.png
waitfor file go3
waitfor mode 3
waitfor text Test bars
wait 4
shot menu3.png
waitfor file go4
wait 4
shot menu4.png
waitfor file go5
wait 4
shot menu5.png
EOF

size=$(xdotool getwindowgeometry "$wid" | awk '/Geometry/ {print $2}')
[ "$size" = 1280x960 ] && echo "ok: the window opens at 1280x960 on a 1600x1200 screen" ||
    fail "the window opened at $size, not 1280x960"
window_shows menu1.png four_three "menu at scale 2"

xdotool windowsize --sync "$wid" 700 500
window_shows menu1.png four_three "menu in a 700x500 window (scale 1, black bars)"
xdotool windowsize --sync "$wid" 1280 960

xdotool key Down
go go1
window_shows menu2.png four_three "Down moved the selection"
same_shot menu1.png menu2.png && fail "Down changed nothing on the machine's screen"

xdotool key Up Return
go go2
window_shows picture.png four_three "the picture in mode 13h"

# A window of a size no whole number gives is filled at 4:3, sharp bilinear
# (moved to the corner, so that all of it is on the screen to grab).
xdotool windowmove --sync "$wid" 0 0
xdotool windowsize --sync "$wid" 1500 1125
window_filled "a 1500x1125 window is filled" 1500x1125
xdotool windowsize --sync "$wid" 1280 960
window_shows picture.png four_three "the picture at scale 2 again"

# Host keys: Ctrl-F5 writes the screen as the machine's shot has it, with
# its name in the title for a few seconds; Ctrl-F12 says the speed there;
# Alt-Enter and F11 (full screen) reach no program: the picture stays.
title() { xdotool getwindowname "$wid"; }
xdotool key ctrl+F5
within 5 test -s "$pics/pcshot-0001.png" && same_shot pcshot-0001.png picture.png &&
    echo "ok: Ctrl-F5 wrote pcshot-0001.png, the picture as the machine's shot has it" ||
    fail "Ctrl-F5 wrote no pcshot-0001.png like picture.png"
within 5 eval '[ "$(title)" = "picvu - screenshot pcshot-0001.png" ]' &&
    echo "ok: the screenshot's name in the title" || fail "the title says '$(title)'"
xdotool key ctrl+F5
within 5 test -s "$pics/pcshot-0002.png" || fail "a second Ctrl-F5 wrote no pcshot-0002.png"
xdotool key ctrl+F12
within 5 eval '[ "$(title)" = "picvu - PC speed: 30000 instructions/ms" ]' &&
    echo "ok: the speed in the title" || fail "after Ctrl-F12 the title says '$(title)'"
within 6 eval '[ "$(title)" = picvu ]' && echo "ok: the title back after a few seconds" ||
    fail "the title stays '$(title)'"
geometry() { xdotool getwindowgeometry "$wid" | awk '/Position/ {p=$2} /Geometry/ {print p, $2}'; }
before=$(geometry)
# Full screen: the whole display (here, with no window manager, the window
# covers it by hand), the picture filled at 4:3; the key reaches no program
# (Enter would have ended the picture). F11 brings the window back.
xdotool key alt+Return
within 5 eval '[ "$(geometry)" = "0,0 1600x1200" ]' && echo "ok: Alt-Enter: full screen" ||
    fail "after Alt-Enter the window is at $(geometry)"
window_filled "the picture fills the display" "full screen"
xdotool key F11
within 5 eval '[ "$(geometry)" = "$before" ]' && echo "ok: F11: the window back at $before" ||
    fail "after F11 the window is at $(geometry), not $before"
window_shows picture.png four_three "the picture after full screen and back"

xdotool key Escape
go go3
window_shows menu3.png four_three "Esc back to the menu"

# Host Num Lock off: keypad 2 is Down. (xdotool names the key by its
# unshifted keysym, KP_Down; naming it KP_2 would make xdotool hold Shift.)
xdotool key KP_Down
go go4
window_shows menu4.png four_three "keypad 2 without Num Lock"
same_shot menu3.png menu4.png && fail "keypad 2 without Num Lock did not move the selection"

# Host Num Lock on: the machine follows it, and keypad 2 is the digit 2,
# which the menu ignores.
xdotool key Num_Lock KP_Down
go go5
window_shows menu5.png four_three "keypad 2 with Num Lock"
same_shot menu4.png menu5.png || fail "keypad 2 with Num Lock moved the selection"
xdotool key Num_Lock

ends_cleanly "4:3"

# ---- square pixels, and a Num Lock already on when the window opens ----------
xdotool key Num_Lock
start_picvu PC_ASPECT=square <<'EOF'
waitfor text Test bars
wait 2
shot menu1.png
waitfor file go1
wait 4
shot menu2.png
EOF
window_shows menu1.png square "menu with square pixels"
xdotool key KP_Down
go go1
window_shows menu2.png square "keypad 2 with the host's Num Lock on from the start"
same_shot menu1.png menu2.png || fail "the machine did not follow the host's Num Lock: keypad 2 moved the selection"
ends_cleanly "square"
xdotool key Num_Lock

# ---- Pause swallows the next key; Ctrl-] ends the machine, its text stays ---
start_picvu <<'EOF'
waitfor text Test bars
wait 2
shot menu1.png
waitfor mode 13
wait 4
shot paused.png
waitfor mode 3
waitfor text Test bars
wait 2
shot menu2.png
EOF
window_shows menu1.png four_three "menu before Pause"
# Down only ends the pause: Enter shows the first entry's picture.
xdotool key Pause Down Return
window_shows paused.png four_three "the key after Pause swallowed"
xdotool key Escape
window_shows menu2.png four_three "menu before Ctrl-]"
xdotool key ctrl+bracketright
if within 10 picvu_gone; then
    wait "$picvu_pid"
    status=$?
    picvu_pid=
    [ "$status" = 130 ] && echo "ok: Ctrl-] ended picvu with status 130" ||
        fail "Ctrl-] ended picvu with status $status, not 130"
    if grep -q "^Test bars" "$work/picvu.out" && grep -q "^Third entry" "$work/picvu.out" &&
        [ "$(tail -1 "$work/picvu.out")" != "" ]; then
        echo "ok: the menu's rows are left on standard output"
    else
        fail "the text screen is not left on standard output: $(head -c 300 "$work/picvu.out")"
    fi
    timeout 2 xdotool search --name '^picvu$' >/dev/null && fail "Ctrl-]: the window is still there"
else
    fail "picvu still runs 10 s after Ctrl-]"
fi

# ---- mode 01h: a DOS program's 40 columns, each cell 16 pixels wide ------
pcdos=$build/bin/pcdos
show40=$build/tests/guest/probes/SHOW40.COM
if [ -x "$pcdos" ] && [ -f "$show40" ]; then
    cp "$show40" "$pics/SHOW40.COM"
    printf 'waitfor text Forty columns\nwait 2\nshot forty.png\n' >"$work/script"
    rm -f "$pics"/*.png
    (cd "$pics" && exec env PC_DISPLAY=window PC_SCRIPT="$work/script" "$pcdos" SHOW40.COM \
        >"$work/picvu.out" 2>"$work/picvu.err") &
    picvu_pid=$!
    wid=$(timeout 15 xdotool search --sync --onlyvisible --name '^pcdos$' | head -1)
    [ -n "$wid" ] || abort "no window named pcdos appeared"
    timeout 5 xdotool windowfocus --sync "$wid" || abort "cannot focus the pcdos window"
    window_shows forty.png four_three "mode 01h, 40 columns" 16
    xdotool key Return
    if within 10 picvu_gone; then
        wait "$picvu_pid"
        status=$?
        picvu_pid=
        [ "$status" = 0 ] && echo "ok: a key ended the mode 01h program with status 0" ||
            fail "the mode 01h program ended with status $status"
        # Its screen stays as 40-column rows: 39 W and a block, then the line.
        if [ "$(head -1 "$work/picvu.out")" = "$(printf 'W%.0s' $(seq 39))█" ] &&
            [ "$(sed -n 3p "$work/picvu.out")" = "Forty columns" ]; then
            echo "ok: the 40-column rows are left on standard output"
        else
            fail "the 40-column rows are not left on standard output: $(head -c 300 "$work/picvu.out")"
        fi
    else
        fail "the mode 01h program still runs 10 s after its key"
    fi
else
    echo "skipped: mode 01h ($pcdos or $show40 not built)"
fi

if [ "$failures" -gt 0 ]; then
    echo "window e2e: $failures failed"
    exit 1
fi
echo "window e2e: all passed"
