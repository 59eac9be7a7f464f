# Drives the demo on a virtual display, for the end-to-end tests, the soak
# and the tour: starts Xvfb on a free display, starts zelk-demo in a working
# folder, presses keys, moves and clicks the mouse, captures and reads
# frames. Sourced by tests/e2e_*.sh, tools/demo.sh and tools/soak.sh; needs
# Xvfb, xdotool and ImageMagick's import.
#
# Callers run under `set -euo pipefail`. A command that fails while things
# settle (a window search before the window exists, a capture during a mode
# switch) is retried where it runs; a real failure names its cause and the
# caller's step (zelk_step) on standard error and returns non-zero. After
# zelk_traps, the end of the script, however it comes, stops the demo and
# the display and removes the temporary files the driver made, and nothing
# else.

zelk_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ZELK_XVFB_PID=  # the virtual display this script started
ZELK_DEMO_PID=  # the demo this script started, while it runs
ZELK_DEMO_LOG=  # folder of the running demo's standard output (out) and error (err)
ZELK_WIN=       # the demo's own window; keys are sent to it
ZELK_VIEW=      # the window showing the frames: ZELK_WIN, or the full-screen window
ZELK_STEP=start
# Every temporary file and folder the driver makes lives in this folder,
# removed at the end (kept with ZELK_KEEP_TEMP=1, to look into a failure).
ZELK_TMP=$(mktemp -d /tmp/zelk-XXXXXX)
ZELK_HOLD=${ZELK_HOLD:-0.3}  # seconds a key is held: long enough for a slow frame

# zelk_step NAME: what the script does now, named by every failure message.
zelk_step() {
    ZELK_STEP=$1
}

# zelk_error MESSAGE: prints the message with the current step.
zelk_error() {
    echo "zelk: $1 (step: $ZELK_STEP)" >&2
}

# Makes every end of the script (success, failure, set -e, a signal) go
# through zelk_on_exit.
zelk_traps() {
    trap zelk_on_exit EXIT
    trap 'ZELK_SIGNAL=HUP; exit 129' HUP
    trap 'ZELK_SIGNAL=INT; exit 130' INT
    trap 'ZELK_SIGNAL=TERM; exit 143' TERM
}

# The exit trap: names the step a failed script stopped in, then cleans up.
# Nothing in it can fail the trap itself, and a second interruption cannot
# cut the clean-up short.
zelk_on_exit() {
    local rc=$? cmd=$BASH_COMMAND
    set +e
    trap '' HUP INT TERM
    if [ -n "${ZELK_SIGNAL:-}" ]; then
        echo "zelk: interrupted (SIG$ZELK_SIGNAL) in step: $ZELK_STEP" >&2
    elif [ "$rc" -ne 0 ]; then
        case $cmd in
        exit* | return* | zelk_*) echo "zelk: stopped with status $rc in step: $ZELK_STEP" >&2 ;;
        *) echo "zelk: '$cmd' failed with status $rc in step: $ZELK_STEP" >&2 ;;
        esac
    fi
    zelk_cleanup
    exit "$rc"
}

# zelk_stop PID: ends a process this script started (TERM, then KILL after
# five seconds) and collects it. Never fails.
zelk_stop() {
    local pid=$1 i
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2>/dev/null || true
    for i in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

# Stops the demo (if it still runs) and the virtual display, and removes the
# driver's temporary files. Never fails.
zelk_cleanup() {
    zelk_demo_stop
    zelk_stop "$ZELK_XVFB_PID"
    ZELK_XVFB_PID=
    if [ "${ZELK_KEEP_TEMP:-0}" = 1 ]; then
        echo "zelk: temporary files kept in $ZELK_TMP" >&2
    elif [ -n "$ZELK_TMP" ]; then
        rm -rf -- "$ZELK_TMP" || true
    fi
    ZELK_TMP=
    return 0
}

# zelk_temp NAME: the path of a new temporary file.
zelk_temp() {
    mktemp "$ZELK_TMP/$1-XXXXXX"
}

# Starts Xvfb on a display of its own choosing (it takes the first free
# one under its lock, so parallel runs never share one) and exports DISPLAY
# once the server answers.
zelk_x_start() {
    local f log n i rc end program
    for program in Xvfb xdotool import; do
        if ! command -v "$program" >/dev/null; then
            zelk_error "$program is not installed (bash tools/install-deps.sh installs it)"
            return 1
        fi
    done
    f=$(zelk_temp display)
    log=$(zelk_temp xvfb-log)
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$f" >"$log" 2>&1 &
    ZELK_XVFB_PID=$!
    end=$((SECONDS + 30))
    while [ $SECONDS -lt $end ]; do
        n=$(tr -dc 0-9 <"$f" || true)
        if [ -n "$n" ]; then
            export DISPLAY=":$n"
            for i in $(seq 100); do
                xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
                sleep 0.1
            done
            zelk_error "the virtual display $DISPLAY does not answer"
            return 1
        fi
        if ! kill -0 "$ZELK_XVFB_PID" 2>/dev/null; then
            rc=0
            wait "$ZELK_XVFB_PID" || rc=$?
            ZELK_XVFB_PID=
            zelk_error "Xvfb ended with status $rc before it gave a display: $(tail -n 3 "$log")"
            return 1
        fi
        sleep 0.1
    done
    zelk_error "Xvfb gave no display within 30 s"
    return 1
}

# A working folder that sees the repository's models and bitmaps, so that
# screenshots land there and not in the repository. Removed at the end.
zelk_workdir() {
    local d
    d=$(mktemp -d "$ZELK_TMP/run-XXXXXX")
    ln -s "$zelk_root/models" "$d/models"
    ln -s "$zelk_root/bitmaps" "$d/bitmaps"
    echo "$d"
}

# Prints what the demo wrote on standard error, if anything.
zelk_show_err() {
    if [ -n "$ZELK_DEMO_LOG" ] && [ -s "$ZELK_DEMO_LOG/err" ]; then
        echo "zelk: the demo reported:" >&2
        sed 's/^/    /' "$ZELK_DEMO_LOG/err" >&2 || true
    fi
}

# zelk_demo_stop: stops the demo if it still runs. Never fails.
zelk_demo_stop() {
    zelk_stop "$ZELK_DEMO_PID"
    ZELK_DEMO_PID=
}

# zelk_demo_check: succeeds while the demo runs; once it has ended, collects
# it, says so with its status and its messages, and fails.
zelk_demo_check() {
    local rc=0
    [ -n "$ZELK_DEMO_PID" ] && kill -0 "$ZELK_DEMO_PID" 2>/dev/null && return 0
    if [ -n "$ZELK_DEMO_PID" ]; then
        wait "$ZELK_DEMO_PID" 2>/dev/null || rc=$?
    fi
    ZELK_DEMO_PID=
    zelk_error "the demo is no longer running (it ended with status $rc)"
    zelk_show_err
    return 1
}

# zelk_demo_start BINARY WORKDIR [LOGDIR]: starts the demo in WORKDIR, with
# standard output in LOGDIR/out and standard error in LOGDIR/err (LOGDIR is
# WORKDIR unless given), and waits up to 60 s for its window to show the
# chooser. Extra environment for the demo goes in ZELK_DEMO_ENV (an array of
# NAME=VALUE). On a loaded machine a fresh virtual display can refuse the
# demo's first connection: a demo that ends because Allegro found no usable
# display ("cannot start Allegro" on standard error) is started again, twice
# at most. A demo started earlier that still runs (a failed check left it)
# is stopped first. Another program driven the same way (an example built
# on the library) names its window's title in ZELK_WINDOW_NAME; the demo's
# is zelk-demo.
zelk_demo_start() {
    local bin=$1 dir=$2 log=${3:-$2} try rc end
    local -a env=()
    zelk_demo_stop
    if [ -n "${ZELK_DEMO_ENV+set}" ]; then
        env=("${ZELK_DEMO_ENV[@]}")
    fi
    ZELK_DEMO_LOG=$log
    for try in 1 2 3; do
        (cd "$dir" && exec env ${env[@]+"${env[@]}"} "$bin" >"$log/out" 2>"$log/err") &
        ZELK_DEMO_PID=$!
        ZELK_WIN=
        ZELK_VIEW=
        end=$((SECONDS + 60))
        while [ $SECONDS -lt $end ]; do
            ZELK_WIN=$(xdotool search --name "^${ZELK_WINDOW_NAME:-zelk-demo}\$" 2>/dev/null | head -n 1 || true)
            if [ -n "$ZELK_WIN" ]; then
                ZELK_VIEW=$ZELK_WIN
                if [ "$(zelk_lit)" -gt 0 ]; then
                    sleep 0.3  # the menu is drawn; let the demo reach its key wait
                    return 0
                fi
            fi
            kill -0 "$ZELK_DEMO_PID" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$ZELK_DEMO_PID" 2>/dev/null; then
            zelk_error "the demo's window did not show the chooser within 60 s"
            zelk_show_err
            return 1
        fi
        rc=0
        wait "$ZELK_DEMO_PID" 2>/dev/null || rc=$?
        ZELK_DEMO_PID=
        if [ $try -lt 3 ] && grep -q "cannot start Allegro" "$log/err" 2>/dev/null; then
            echo "zelk: the demo found no usable display (try $try of 3); starting it again" >&2
            sleep 1
            continue
        fi
        zelk_error "the demo ended with status $rc before its window appeared"
        zelk_show_err
        return 1
    done
}

# zelk_lit: how many pixels of the view are not black (0 if it cannot be read).
zelk_lit() {
    local tmp n= view=${ZELK_VIEW:-$ZELK_WIN}
    # import without a window waits for a click on one: never call it so.
    if [ -z "$view" ]; then
        echo 0
        return 0
    fi
    tmp=$(zelk_temp lit)
    if import -window "$view" -depth 8 "ppm:$tmp" 2>/dev/null; then
        n=$("$ZELK_FRAME_CHECK" lit "$tmp" 2>/dev/null || true)
    fi
    rm -f "$tmp"
    [[ $n =~ ^[0-9]+$ ]] || n=0
    echo "$n"
}

# zelk_xdo ARGS...: runs xdotool; a failure is named with its message.
zelk_xdo() {
    local msg
    if ! msg=$(xdotool "$@" 2>&1); then
        zelk_error "xdotool $* failed: $msg"
        return 1
    fi
}

# zelk_press KEY [SECONDS]: holds a key down for a while, then lets it go.
# A key tapped faster than a frame could be missed, as with a real keyboard.
zelk_press() {
    # The window may be gone by the time ESC is let go.
    xdotool keydown --window "$ZELK_WIN" "$1" 2>/dev/null || true
    sleep "${2:-$ZELK_HOLD}"
    xdotool keyup --window "$ZELK_WIN" "$1" 2>/dev/null || true
}

# zelk_three_fingers: CTRL+ALT+END, then CTRL+ALT+DEL, typed as a person
# types them, to the focused window. Allegro's default ends the process at
# once on either, by a signal; the caller checks that its program still
# runs. Never fails.
zelk_three_fingers() {
    local k
    timeout 10 xdotool windowfocus --sync "$ZELK_WIN" 2>/dev/null || true
    for k in End Delete; do
        xdotool keydown ctrl alt "$k" 2>/dev/null || true
        sleep 0.3
        xdotool keyup "$k" alt ctrl 2>/dev/null || true
    done
    sleep 1
}

# zelk_capture FILE [IMPORT OPTIONS...]: the view's content, in the format
# FILE's name gives. A capture during a mode switch can fail for a moment,
# so it is tried five times.
zelk_capture() {
    local out=$1 i msg= view=${ZELK_VIEW:-$ZELK_WIN}
    shift
    if [ -z "$view" ]; then
        zelk_error "no window to capture into $out"
        return 1
    fi
    for i in 1 2 3 4 5; do
        zelk_demo_check || return 1
        if msg=$(import -window "$view" "$@" "$out" 2>&1); then
            return 0
        fi
        sleep 0.2
    done
    zelk_error "cannot capture the demo's window into $out: $msg"
    return 1
}

# zelk_capture_ppm FILE.ppm: the view's content as an 8-bit binary PPM.
zelk_capture_ppm() {
    zelk_capture "ppm:$1" -depth 8
}

# zelk_hud: the six heads-up lines of the current frame, read back.
zelk_hud() {
    local tmp rc=0
    tmp=$(zelk_temp hud)
    zelk_capture_ppm "$tmp" && "$ZELK_FRAME_CHECK" hud "$tmp" || rc=$?
    rm -f "$tmp"
    return $rc
}

# zelk_hud_value LINE: the value shown on heads-up line LINE (1 CAM X,
# 2 CAM Y, 3 CAM Z, 4 CURS X, 5 CURS Y, 6 FPS). Read by line rather than by
# label, since the pointer may cover the labels.
zelk_hud_value() {
    local text
    text=$(zelk_hud) || return 1
    sed -n "$1{s/^.*: *//;p}" <<<"$text"
}

# zelk_wait_hud LINE REGEX [SECONDS]: waits until heads-up line LINE's value
# matches REGEX.
zelk_wait_hud() {
    local end=$((SECONDS + ${3:-30})) value
    while [ $SECONDS -lt $end ]; do
        zelk_demo_check || return 1
        value=$(zelk_hud_value "$1" 2>/dev/null || true)
        [[ $value =~ $2 ]] && return 0
        sleep 0.2
    done
    zelk_error "heads-up line $1 never showed /$2/; the text reads: $(zelk_hud 2>&1 | tr '\n' '|' || true)"
    return 1
}

# zelk_board_in_view [MIN_PERCENT]: succeeds when the board's greys cover at
# least MIN_PERCENT (default 20) of the frame below the text, and prints
# the share.
zelk_board_in_view() {
    local tmp rc=0 out
    tmp=$(zelk_temp board)
    zelk_capture_ppm "$tmp" || { rm -f "$tmp"; return 1; }
    out=$("$ZELK_FRAME_CHECK" board "$tmp" "${1:-20}") || rc=$?
    rm -f "$tmp"
    echo "$out"
    [ $rc -eq 0 ] || zelk_error "the board is not in view: $out"
    return $rc
}

# zelk_point X Y: puts the pointer at (X, Y) in the view. The demo follows
# pointer motion, so the pointer is first brought in at the top-left corner
# (where the demo put it) and then moved; a last one-pixel nudge makes the
# demo pick the square under the pointer once it is drawn there.
zelk_point() {
    zelk_xdo mousemove --window "$ZELK_VIEW" 0 0 || return 1
    sleep 0.2
    zelk_xdo mousemove --window "$ZELK_VIEW" "$(($1 + 1))" "$2" || return 1
    sleep 0.3
    zelk_xdo mousemove --window "$ZELK_VIEW" "$1" "$2" || return 1
    sleep 0.3
}

# zelk_geometry WINDOW: WIDTHxHEIGHT of a window (empty if it is gone).
zelk_geometry() {
    xdotool getwindowgeometry "$1" 2>/dev/null | sed -n 's/.*Geometry: *//p' || true
}

# zelk_window_size: WIDTHxHEIGHT of the view.
zelk_window_size() {
    zelk_geometry "$ZELK_VIEW"
}

# zelk_wait_size WxH [SECONDS]: waits until the demo shows its frames in a
# window of that size and makes it the view: its own window in the windowed
# modes, a window of the screen's size in the full-screen mode.
zelk_wait_size() {
    local end=$((SECONDS + ${2:-30})) w
    while [ $SECONDS -lt $end ]; do
        zelk_demo_check || return 1
        if [ "$(zelk_geometry "$ZELK_WIN")" = "$1" ]; then
            ZELK_VIEW=$ZELK_WIN
            return 0
        fi
        for w in $(xdotool search --onlyvisible --name '' 2>/dev/null || true); do
            if [ "$(zelk_geometry "$w")" = "$1" ]; then
                ZELK_VIEW=$w
                return 0
            fi
        done
        sleep 0.2
    done
    zelk_error "the demo shows no ${1} window (its window is $(zelk_geometry "$ZELK_WIN"))"
    return 1
}

# zelk_wait_exit [SECONDS]: waits for the demo to end; fails if it does not
# or ends with a non-zero status.
zelk_wait_exit() {
    local end=$((SECONDS + ${1:-30})) rc
    if [ -z "$ZELK_DEMO_PID" ]; then
        zelk_error "no demo is running"
        return 1
    fi
    while [ $SECONDS -lt $end ]; do
        if ! kill -0 "$ZELK_DEMO_PID" 2>/dev/null; then
            rc=0
            wait "$ZELK_DEMO_PID" 2>/dev/null || rc=$?
            ZELK_DEMO_PID=
            [ $rc -eq 0 ] && return 0
            zelk_error "the demo ended with status $rc"
            zelk_show_err
            return 1
        fi
        sleep 0.2
    done
    zelk_error "the demo did not end within ${1:-30} s"
    return 1
}

# zelk_check_exit_output FILE: the banner and the frame-rate lines, line by line.
zelk_check_exit_output() {
    local file=$1 n=0 line ok=0
    local want=(
        "ZELK - a software 3D engine in 256 colours and 16.16 fixed point"
        "Board, cameras and models drawn in software by the ZELK team"
        "" "" ""
        "Please e-mail all comments to zelk@users.noreply.zelk-engine.org"
        $'\t . . . and watch for the ZELK library (coming soon)'
        "" ""
    )
    while IFS= read -r line || [ -n "$line" ]; do
        if [ $n -lt ${#want[@]} ]; then
            if [ "$line" != "${want[$n]}" ]; then
                zelk_error "exit output line $((n + 1)) is '$line', not '${want[$n]}'"
                ok=1
            fi
        elif [ $n -eq ${#want[@]} ]; then
            if ! [[ $line =~ ^At\ exit\ :\ [0-9]+\ fps$ ]]; then
                zelk_error "exit output line $((n + 1)) is '$line', not the At exit rate"
                ok=1
            fi
        elif [ $n -eq $((${#want[@]} + 1)) ]; then
            if ! [[ $line =~ ^Average\ :\ [0-9]+\ fps$ ]]; then
                zelk_error "exit output line $((n + 1)) is '$line', not the Average rate"
                ok=1
            fi
        else
            zelk_error "exit output has an extra line '$line'"
            ok=1
        fi
        n=$((n + 1))
    done <"$file"
    if [ $n -le ${#want[@]} ]; then
        zelk_error "exit output ends after $n lines"
        ok=1
    fi
    return $ok
}
