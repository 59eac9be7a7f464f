#!/usr/bin/env bash
# Installs what is missing, builds the demo and runs it from the repository
# root, where its models and bitmaps are. With a display it simply opens the
# demo. Without one it tours the demo on a virtual display, saves a PNG of
# each stage in shots/ (or $ZELK_SHOTS) and prints the demo's exit output.
# The tour writes only its own pictures (01-chooser.png to
# 14-mode-1024x768.png, replacing those of an earlier tour) and keeps the
# demo's screenshot and logs in a temporary folder that it removes.
set -euo pipefail
# It takes no arguments: --help prints the lines above, anything else is
# refused before any work starts.
case ${1:-} in
-h | --help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
'') ;;
*) echo "demo: no arguments are taken, not '$1' (--help says what it does)" >&2; exit 1 ;;
esac
cd "$(dirname "$0")/.."
root=$(pwd)

source tools/xvfb-driver.sh
zelk_traps

zelk_step "installing the packages"
bash tools/install-deps.sh
zelk_step "building the demo"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target zelk-demo frame_check >/dev/null

if [ -n "${DISPLAY:-}" ] && xdotool getdisplaygeometry >/dev/null 2>&1; then
    zelk_cleanup
    trap - EXIT
    exec build/zelk-demo
fi

shots=${ZELK_SHOTS:-$root/shots}
zelk_step "making the picture folder $shots"
mkdir -p "$shots"
echo "zelk: no display here; touring the demo on a virtual display, pictures in $shots" >&2

ZELK_FRAME_CHECK=$root/build/frame_check
demo=$root/build/zelk-demo
zelk_step "starting the virtual display"
zelk_x_start

step() {
    zelk_step "$1"
    echo "zelk: $1" >&2
}
shot() {
    sleep 0.4
    zelk_capture "$shots/$1.png"
}

# start_mode DOWNS SIZE [SHOTS]: starts the demo in a fresh working folder,
# chooses the entry DOWNS steps below the first (with SHOTS, pictures of the
# chooser before and after) and waits for the F1 view, which must be at its
# preset and show the board. The ENTER that chose must not write a screenshot.
start_mode() {
    work=$(zelk_workdir)
    zelk_demo_start "$demo" "$work"
    zelk_xdo mousemove 640 512  # where a fresh display has the pointer
    [ -z "${3:-}" ] || shot 01-chooser
    for ((i = 0; i < $1; i++)); do
        zelk_press Down
        sleep 0.3
    done
    [ -z "${3:-}" ] || shot 02-chooser-$2
    zelk_press Return
    zelk_wait_size "$2" 60
    zelk_wait_hud 2 '^20$' 60
    zelk_wait_hud 1 '^0$' 10
    zelk_wait_hud 3 '^0$' 10
    zelk_board_in_view >&2
    if [ -e "$work/scr.pcx" ]; then
        zelk_error "the ENTER that chose the mode also wrote scr.pcx"
        return 1
    fi
}

# end_run: ESC, and the exit output checked line by line.
end_run() {
    zelk_press Escape
    zelk_wait_exit 60
    zelk_check_exit_output "$work/out"
    if [ -s "$work/err" ]; then
        echo "zelk: the demo reported:" >&2
        cat "$work/err" >&2
    fi
}

step "the resolution chooser, 640x480"
start_mode 1 640x480 shots
shot 03-camera-f1

step "the three preset cameras: F1, F2, F9"
zelk_press F2
zelk_wait_hud 2 '^6$' 30
shot 04-camera-f2
zelk_press F9
zelk_wait_hud 2 '^150$' 30
shot 05-camera-f9
zelk_press F1
zelk_wait_hud 2 '^20$' 30

step "the pointer moving the board cursor"
n=6
for p in "320 330" "420 300" "520 400"; do
    zelk_point $p
    echo "zelk: the pointer at ($p): cursor square ($(zelk_hud_value 4), $(zelk_hud_value 5))" >&2
    shot "$(printf %02d $n)-cursor"
    n=$((n + 1))
done

step "turning with the right button"
zelk_xdo mousedown --window "$ZELK_VIEW" 3
sleep 0.3
for i in 1 2 3 4 5 6 7 8 9 10; do
    zelk_xdo mousemove_relative -- -6 -1
    sleep 0.15
done
zelk_xdo mouseup --window "$ZELK_VIEW" 3
shot 09-turn

step "sliding with the right and left buttons"
zelk_xdo mousedown --window "$ZELK_VIEW" 1
zelk_xdo mousedown --window "$ZELK_VIEW" 3
sleep 0.3
for i in 1 2 3 4 5 6; do
    zelk_xdo mousemove_relative -- 4 -2
    sleep 0.15
done
zelk_xdo mouseup --window "$ZELK_VIEW" 3
zelk_xdo mouseup --window "$ZELK_VIEW" 1
shot 10-slide

step "the board moved with keypad plus"
zelk_press KP_Add 0.01  # the board moves 0.25 a frame: a short press moves it a square or two
shot 11-board-moved

step "ENTER saves scr.pcx"
zelk_press Return
for i in $(seq 50); do
    [ -s "$work/scr.pcx" ] && break
    sleep 0.1
done
if [ ! -s "$work/scr.pcx" ]; then
    zelk_error "ENTER wrote no scr.pcx"
    exit 1
fi
sleep 0.3  # let a frame still holding ENTER finish its file
convert "$work/scr.pcx" "$shots/12-scr-pcx.png"

step "ESC ends the run"
end_run
main_out=$(cat "$work/out")

step "320x200: the first view"
start_mode 0 320x200
shot 13-mode-320x200
end_run

step "1024x768 (full screen): the first view"
start_mode 2 1024x768
shot 14-mode-1024x768
end_run

zelk_step "done"
echo "$main_out"
echo "zelk: pictures saved in $shots" >&2
