#!/usr/bin/env bash
# Soaks the running demo: on a virtual display, the demo built with
# AddressSanitizer, LeakSanitizer and UBSan runs for a number of frames
# (ZELK_FRAME_LIMIT) while seeded random input drives it: the camera keys
# F1, F2 and F9, keypad plus and minus, pointer moves, turn drags (right
# button) and slide drags (right and left buttons), ENTER for scr.pcx. The
# run must end by itself with status 0, the exit output right and no
# sanitizer report; resident memory is read at the start and at the end.
set -euo pipefail

usage() {
    cat <<'EOF'
usage: bash tools/soak.sh [--frames N] [--seed S] [--mode WxH] [--demo PATH] [--max-growth MB]
  --frames N       frames to run (default 20000)
  --seed S         seed of the random input (default 1)
  --mode WxH       320x200, 640x480 or 1024x768 (default 320x200)
  --demo PATH      the zelk-demo to soak; by default build-asan/zelk-demo is
                   built (Debug, ZELK_SANITIZE=ON) and soaked
  --max-growth MB  resident memory may grow by this much from the first
                   reading to the last (default 32)
Run from anywhere; the demo runs in a temporary folder that sees the
repository's models and bitmaps. Exit status: 0 soaked, 1 failed, 2 usage.
EOF
}

frames=20000 seed=1 mode=320x200 demo= max_growth=32
while [ $# -gt 0 ]; do
    case $1 in
    --help | -h) usage; exit 0 ;;
    --frames | --seed | --mode | --demo | --max-growth)
        [ $# -ge 2 ] || { echo "soak: $1 needs a value" >&2; usage >&2; exit 2; }
        case $1 in
        --frames) frames=$2 ;;
        --seed) seed=$2 ;;
        --mode) mode=$2 ;;
        --demo) demo=$2 ;;
        --max-growth) max_growth=$2 ;;
        esac
        shift 2 ;;
    *) echo "soak: unknown option '$1'" >&2; usage >&2; exit 2 ;;
    esac
done
[[ $frames =~ ^[1-9][0-9]{0,8}$ ]] || { echo "soak: --frames '$frames' is not a number of frames" >&2; exit 2; }
[[ $seed =~ ^[0-9]{1,9}$ ]] || { echo "soak: --seed '$seed' is not a whole number" >&2; exit 2; }
[[ $max_growth =~ ^[0-9]{1,6}$ ]] || { echo "soak: --max-growth '$max_growth' is not a number of megabytes" >&2; exit 2; }
case $mode in
320x200) downs=0 ;;
640x480) downs=1 ;;
1024x768) downs=2 ;;
*) echo "soak: --mode '$mode' is none of 320x200, 640x480, 1024x768" >&2; exit 2 ;;
esac

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tools/xvfb-driver.sh"
zelk_traps

if [ -z "$demo" ]; then
    zelk_step "building the sanitizer build (build-asan)"
    cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DZELK_SANITIZE=ON >/dev/null
    cmake --build "$root/build-asan" -j "$(nproc)" --target zelk-demo frame_check >/dev/null
    demo=$root/build-asan/zelk-demo
fi
demo=$(realpath "$demo")
ZELK_FRAME_CHECK="$(dirname "$demo")/frame_check"
# The suite's sanitizer settings, unless the caller gives others: any report
# ends the demo with a non-zero status. Freed memory waits in ASan's
# quarantine before it is reused, 256 MB of it by default, and the Allegro
# calls of a frame free some hundreds of kilobytes every frame (the engine
# and the demo allocate nothing per frame): a 16 MB quarantine (the
# caller's settings may still change it) lets resident memory show what the
# demo really holds.
export ASAN_OPTIONS="quarantine_size_mb=16:${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1}"
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

# rss: the demo's resident memory in kB (empty once it has ended).
rss() {
    awk '/^VmRSS:/ { print $2 }' "/proc/$ZELK_DEMO_PID/status" 2>/dev/null || true
}

# input: one input event; the demo may end at any frame, so a refused event
# is not a failure.
input() {
    xdotool "$@" >/dev/null 2>&1 || true
}

zelk_step "starting the virtual display"
zelk_x_start
work=$(zelk_workdir)
zelk_step "starting the demo for $frames frames"
ZELK_DEMO_ENV=("ZELK_FRAME_LIMIT=$frames")
zelk_demo_start "$demo" "$work"
zelk_step "choosing $mode"
for ((i = 0; i < downs; i++)); do
    zelk_press Down
    sleep 0.3
done
zelk_press Return
zelk_wait_size "$mode" 60
zelk_wait_hud 2 '^20$' 60
w=${mode%x*} h=${mode#*x}
start_rss=$(rss)
[ -n "$start_rss" ] || { zelk_error "the demo ended before the soak began (a $frames-frame limit may be reached while the mode is chosen: give more --frames)"; zelk_wait_exit 30; exit 1; }
echo "soak: $frames frames at $mode, seed $seed; resident memory at the start: $start_rss kB"

zelk_step "driving the demo with seeded random input"
RANDOM=$seed
keys=(F1 F2 F9 KP_Add KP_Subtract Return)
actions=0 enters=0 last_rss=$start_rss max_rss=$start_rss
trace=($start_rss)  # a reading every 10 s, to show where memory levels off
next_trace=$((SECONDS + 10))
allowed=$((300 + frames / 20))  # seconds: a demo that stalls fails the soak, never hangs it
deadline=$((SECONDS + allowed))
while kill -0 "$ZELK_DEMO_PID" 2>/dev/null; do
    if [ $SECONDS -gt $deadline ]; then
        zelk_error "the demo did not reach $frames frames within $allowed s"
        exit 1
    fi
    case $((RANDOM % 8)) in
    0 | 1)
        k=${keys[RANDOM % ${#keys[@]}]}
        [ "$k" != Return ] || enters=$((enters + 1))
        input keydown --window "$ZELK_WIN" "$k"
        sleep "0.0$((RANDOM % 5 + 1))"
        input keyup --window "$ZELK_WIN" "$k" ;;
    2 | 3 | 4)
        input mousemove --window "$ZELK_VIEW" $((RANDOM % w)) $((RANDOM % h)) ;;
    5 | 6)
        # A turn (right button) or a slide (right and left buttons).
        slide=$((RANDOM % 2))
        [ $slide = 0 ] || input mousedown --window "$ZELK_VIEW" 1
        input mousedown --window "$ZELK_VIEW" 3
        for ((j = RANDOM % 4 + 1; j > 0; j--)); do
            input mousemove_relative -- $((RANDOM % 21 - 10)) $((RANDOM % 21 - 10))
            sleep 0.02
        done
        input mouseup --window "$ZELK_VIEW" 3
        [ $slide = 0 ] || input mouseup --window "$ZELK_VIEW" 1 ;;
    7)
        sleep 0.05 ;;
    esac
    actions=$((actions + 1))
    r=$(rss)
    if [ -n "$r" ]; then
        last_rss=$r
        [ "$r" -le "$max_rss" ] || max_rss=$r
        if [ $SECONDS -ge $next_trace ]; then
            trace+=("$r")
            next_trace=$((SECONDS + 10))
        fi
    fi
done

zelk_step "checking the end of the run"
zelk_wait_exit 120
zelk_check_exit_output "$work/out"
if [ -s "$work/err" ]; then
    zelk_error "the demo reported:"
    cat "$work/err" >&2
    exit 1
fi
growth=$(((last_rss - start_rss) / 1024))
echo "soak: $frames frames, $actions input actions ($enters ENTER); resident memory at the start $start_rss kB, at the end $last_rss kB (highest $max_rss kB)"
echo "soak: resident memory every 10 s (kB): ${trace[*]} $last_rss"
if [ $growth -gt "$max_growth" ]; then
    zelk_error "resident memory grew by $growth MB, more than $max_growth MB"
    exit 1
fi
zelk_step "done"
