# Sourced by the terminal front end's end-to-end scripts, which keep their
# files in $work and say fail: skipped without tmux; a tmux server of their
# own, its socket in $work so nothing is left; waiting on its panes.

if ! command -v tmux >/dev/null; then
    echo "SKIP: tmux is not installed (scripts/test installs it)"
    exit 77
fi

tm() { tmux -S "$work/tmux.sock" -f /dev/null "$@"; }

# Polls until the command succeeds: 10 s at most.
wait_for() {
    local what=$1
    shift
    local i
    for i in $(seq 200); do
        "$@" && return 0
        sleep 0.05
    done
    fail "$what"
}

# Row $1 (from 0) of the pane $pane.
row() { tm capture-pane -p -t "$pane" | sed -n "$(($1 + 1))p"; }
# The run tagged $1 has ended: its pane wrote $1.status.
ended() { [ -f "$work/$1.status" ]; }
