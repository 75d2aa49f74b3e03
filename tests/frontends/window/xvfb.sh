# Sourced by the window front end's end-to-end scripts: skipping, polling,
# and the X display they run on.

skip() {
    echo "SKIP: $*"
    exit 77
}

# until COMMAND succeeds, SECONDS at most
within() {
    local limit=$1
    shift
    local end=$((SECONDS + limit))
    until "$@"; do
        [ "$SECONDS" -ge "$end" ] && return 1
        sleep 0.05
    done
}

# Xvfb on a free number, large enough for a 1280x960 window; -noreset keeps
# the lock keys as they are while no client is connected. Sets xvfb_pid and
# DISPLAY; fails when it does not start (its log: $work/xvfb.log).
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    within 10 test -s "$work/display" || return 1
    export DISPLAY=:$(cat "$work/display")
}
