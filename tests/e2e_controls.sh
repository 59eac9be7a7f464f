# The running demo's controls on a virtual display at 320x200, driven with
# xdotool: the pointer moves the board cursor, ENTER writes scr.pcx holding
# the board and the text but no models, a right-button drag moves the camera,
# both buttons slide it, keypad plus held moves the board, ESC ends the run
# with the exit output.
set -euo pipefail
demo=$(realpath "$1")
tests=$(cd "$(dirname "$0")" && pwd)
source "$tests/../tools/xvfb-driver.sh"
ZELK_FRAME_CHECK="$(dirname "$demo")/frame_check"
zelk_traps
zelk_x_start || exit 1

dir=$(zelk_workdir)
zelk_demo_start "$demo" "$dir" || exit 1
zelk_press Return
zelk_wait_size 320x200 || exit 1
zelk_wait_hud 2 '^20$' 60 || exit 1
fail=0
say() { echo "$*"; }
bad() { echo "FAIL: $*" >&2; fail=1; }

# The pointer over two squares of the F1 view: the cursor follows it.
zelk_point 160 150
x1=$(zelk_hud_value 4) y1=$(zelk_hud_value 5)
zelk_point 250 130
x2=$(zelk_hud_value 4) y2=$(zelk_hud_value 5)
say "cursor at ($x1, $y1), then ($x2, $y2)"
[ "$x1,$y1" = "7,9" ] || bad "pointer at (160, 150): cursor ($x1, $y1), not (7, 9)"
[ "$x2,$y2" != "$x1,$y1" ] || bad "the cursor did not follow the pointer"
# Out over the sky: no square there, the cursor stays.
zelk_point 300 40
[ "$(zelk_hud_value 4),$(zelk_hud_value 5)" = "$x2,$y2" ] || bad "the cursor moved over the sky: $(zelk_hud_value 4),$(zelk_hud_value 5)"

# ENTER: the frame so far, board and text without models or pointer.
rm -f "$dir/scr.pcx"
zelk_press Return
for i in $(seq 50); do [ -s "$dir/scr.pcx" ] && break; sleep 0.1; done
if [ -s "$dir/scr.pcx" ]; then
    sleep 0.3  # let a frame still holding ENTER finish its file
    counts=$("$ZELK_FRAME_CHECK" pixels "$dir/scr.pcx")
    hud=$("$ZELK_FRAME_CHECK" hud "$dir/scr.pcx")
    say "scr.pcx: $counts"
    board=$(echo "$counts" | awk '{print $2}')
    models=$(echo "$counts" | awk '{print $4}')
    [ "$models" = 0 ] || bad "scr.pcx holds $models pixels in model colours"
    [ "$board" -gt 10000 ] || bad "scr.pcx holds only $board board pixels"
    echo "$hud" | grep -q "^CAM Y     : 20$" || bad "scr.pcx lacks the text: $hud"
    echo "$hud" | grep -q "^CURS X    : $x2$" || bad "scr.pcx shows another cursor: $hud"
else
    bad "ENTER wrote no scr.pcx"
fi

# drag LINE DX DY BUTTON...: holds the buttons while the pointer moves six
# times by (DX, DY), then prints heads-up line LINE's value. On a loaded
# machine a frame can see one button before the other, or come after they
# are let go, and spend the moves on another steering mode; so the drag is
# tried up to three times, each followed by up to 3 s for the value to
# change.
drag() {
    local line=$1 dx=$2 dy=$3 before after try i b
    shift 3
    before=$(zelk_hud_value "$line")
    for try in 1 2 3; do
        if [ $try -gt 1 ]; then
            # A try no frame saw may have left the pointer outside.
            xdotool mousemove --window "$ZELK_WIN" 160 150
            sleep 1
        fi
        for b in "$@"; do xdotool mousedown --window "$ZELK_WIN" "$b"; done
        sleep 0.3
        for i in 1 2 3 4 5 6; do
            xdotool mousemove_relative -- "$dx" "$dy"
            sleep 0.15
        done
        for b in "$@"; do xdotool mouseup --window "$ZELK_WIN" "$b"; done
        for i in $(seq 15); do
            sleep 0.2
            after=$(zelk_hud_value "$line")
            if [ -n "$after" ] && [ "$after" != "$before" ]; then
                sleep 0.3
                zelk_hud_value "$line"
                return 0
            fi
        done
    done
    echo "$after"
}

# The drags start from the middle of the window: from near its edge the
# pointer would leave it before a slow frame puts it back, and moves outside
# the window reach the demo no more. While the camera is steered the demo
# keeps the pointer where the drag began.
zelk_point 160 150
sleep 0.5

# Right button alone, mouse pushed away: the camera moves forward.
z0=$(zelk_hud_value 3)
z1=$(drag 3 0 -6 3)
say "CAM Z $z0 -> $z1 after a right-button drag"
[ -n "$z1" ] && [ "$z1" -gt "$z0" ] || bad "a right-button drag left CAM Z at $z1"

# Both buttons, mouse to the right: the camera slides sideways.
cx0=$(zelk_hud_value 1)
cx1=$(drag 1 6 0 1 3)
say "CAM X $cx0 -> $cx1 after a slide"
[ -n "$cx1" ] && [ "$cx1" -lt "$cx0" ] || bad "a slide to the right left CAM X at $cx1"

# Keypad plus held: only the board moves, the camera stays.
zelk_capture_ppm "$dir/before.ppm"
zelk_press KP_Add 1
sleep 0.3
zelk_capture_ppm "$dir/after.ppm"
if "$ZELK_FRAME_CHECK" compare "$dir/before.ppm" "$dir/after.ppm" >/dev/null; then
    bad "keypad plus did not move the board"
fi
[ "$(zelk_hud_value 3)" = "$z1" ] || bad "keypad plus moved the camera"

zelk_press Escape
zelk_wait_exit 60 || fail=1
zelk_check_exit_output "$dir/out" || fail=1
[ $fail = 0 ] && rm -rf "$dir"
exit $fail
