# Sourced by the bench scripts that run a DOS program under pcdos and under
# DOSBox and measure the host CPU it takes: a work folder ($work) and the
# process being measured ($pid), both gone on exit; starting either machine
# in $work; the measuring; the median of the runs.
work=$(mktemp -d)
pid=
cleanup() {
    [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# start_pcdos [VAR=VALUE...] PCDOS PROGRAM [ARGUMENT...]: with no display and
# no script (the machine's script thread would be measured too); sets $pid.
start_pcdos() {
    (cd "$work" && exec env -u PC_SCRIPT PC_DISPLAY=none "$@") &
    pid=$!
}

# start_dosbox COMMAND [OPTION...]: DOSBox headless, drive C: the work
# folder, running COMMAND; sets $pid.
start_dosbox() {
    local command=$1
    shift
    (cd "$work" && exec env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy dosbox -noconsole "$@" \
        -c "mount c $work" -c "c:" -c "$command" >/dev/null 2>&1) &
    pid=$!
}

# Ends the process being measured.
finish() {
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
}

cpu_of() { # PID: ns on a CPU of the process's threads
    cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ n += $1 } END { print n }'
}

measure() { # PID DECIMALS: share of a core in percent over $secs seconds, after a second to settle
    local p=$1 a b
    sleep 1
    a=$(cpu_of "$p")
    sleep "$secs"
    b=$(cpu_of "$p")
    awk -v a="$a" -v b="$b" -v s="$secs" -v d="$2" 'BEGIN { printf "%." d "f", (b - a) * 100 / 1e9 / s }'
}

median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR ? v[int((NR + 1) / 2)] : "-") }'; }
