# zelk-view on a virtual display: opens a shipped model, orbits it with the
# left button held, switches to the bucket path and back, changes the sort
# mode and culling, saves a screenshot with S and ends with ESC. Its -v lines
# on standard output say what it did; the captured window must change under
# the orbit, and the screenshot must be a picture of the window's size.
# Then, in a narrow window, its text is broken into lines that fit.
# Before that, without a display: a missing model is named as such, and a
# good one gets a clear refusal; both end with status 2.
# Given the path of zelk-demo; zelk-view and frame_check sit next to it.
set -euo pipefail
bin=$(dirname "$(realpath "$1")")
tests=$(cd "$(dirname "$0")" && pwd)
source "$tests/../tools/xvfb-driver.sh"
ZELK_FRAME_CHECK="$bin/frame_check"
zelk_traps
dir=$(mktemp -d "$ZELK_TMP/view-XXXXXX")

rc=0
(unset DISPLAY; cd "$dir" && exec "$bin/zelk-view" "$dir/none.obj") 2>"$dir/err" || rc=$?
[ $rc -eq 2 ] && grep -q "none.obj: No such file" "$dir/err" ||
    { echo "zelk-view, missing model: status $rc, '$(cat "$dir/err")'" >&2; exit 1; }
rc=0
(unset DISPLAY; exec "$bin/zelk-view" "$tests/../models/walker.mdl") 2>"$dir/err" || rc=$?
[ $rc -eq 2 ] && grep -q "no display.*(DISPLAY is not set)" "$dir/err" ||
    { echo "zelk-view, no display: status $rc, '$(cat "$dir/err")'" >&2; exit 1; }
# A display named that does not exist is named in the message.
rc=0
(export DISPLAY=:4095; exec "$bin/zelk-view" "$tests/../models/walker.mdl") 2>"$dir/err" || rc=$?
[ $rc -eq 2 ] && grep -q "no display.*(DISPLAY is :4095, which cannot be opened)" "$dir/err" ||
    { echo "zelk-view, DISPLAY=:4095: status $rc, '$(cat "$dir/err")'" >&2; exit 1; }
# An unknown option last on the line is named as unknown, not as wanting a value.
rc=0
(unset DISPLAY; exec "$bin/zelk-view" "$tests/../models/walker.mdl" --frobnicate) 2>"$dir/err" || rc=$?
[ $rc -eq 1 ] && grep -q "unknown option --frobnicate" "$dir/err" ||
    { echo "zelk-view, unknown option: status $rc, '$(cat "$dir/err")'" >&2; exit 1; }
# --help names every kind of file it reads (it named .mdl and .dat alone).
"$bin/zelk-view" --help | grep -q "any file" ||
    { echo "zelk-view --help names only some of the files it reads" >&2; exit 1; }
# Empty names are usage errors, before any window opens.
empty_name() {
    local want=$1 rc=0
    shift
    (unset DISPLAY; exec "$bin/zelk-view" "$@") 2>"$dir/err" || rc=$?
    [ $rc -eq 1 ] && grep -qF -- "$want" "$dir/err" ||
        { echo "zelk-view $*, empty name: status $rc, '$(cat "$dir/err")'" >&2; exit 1; }
}
empty_name "the model file's name is empty" ""
empty_name "--shot takes a file name, not an empty one" --shot "" "$tests/../models/walker.mdl"

zelk_x_start || exit 1

fail() {
    echo "zelk-view: $*" >&2
    echo "standard output:" >&2
    cat "$dir/out" >&2
    echo "standard error:" >&2
    cat "$dir/err" >&2
    exit 1
}

# Waits up to 30 s for a line on standard output.
wait_line() {
    local end=$((SECONDS + 30))
    while [ $SECONDS -lt $end ]; do
        grep -qx "$1" "$dir/out" 2>/dev/null && return 0
        sleep 0.1
    done
    fail "never printed '$1'"
}

# open_view ARGS...: starts zelk-view -v ARGS in $dir and waits until its
# window shows something; a display that refuses the first connection on a
# loaded machine gets a second try.
open_view() {
    local try i
    for try in 1 2; do
        (cd "$dir" && exec "$bin/zelk-view" -v "$@" >"$dir/out" 2>"$dir/err") &
        ZELK_DEMO_PID=$!
        ZELK_WIN=
        for i in $(seq 300); do
            ZELK_WIN=$(xdotool search --name '^zelk-view$' 2>/dev/null | head -n 1 || true)
            ZELK_VIEW=$ZELK_WIN
            [ -n "$ZELK_WIN" ] && [ "$(zelk_lit)" -gt 1000 ] 2>/dev/null && break
            ZELK_WIN=
            kill -0 "$ZELK_DEMO_PID" 2>/dev/null || break
            sleep 0.1
        done
        [ -n "$ZELK_WIN" ] && return 0
        kill -0 "$ZELK_DEMO_PID" 2>/dev/null && fail "the window did not show the model"
        wait "$ZELK_DEMO_PID" 2>/dev/null || true
        sleep 1
    done
    fail "the window did not appear"
}

# close_view: ESC, and the viewer must end with status 0 and no message.
close_view() {
    local end rc=0
    zelk_press Escape
    end=$((SECONDS + 30))
    while kill -0 "$ZELK_DEMO_PID" 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 0.1; done
    kill -0 "$ZELK_DEMO_PID" 2>/dev/null && fail "ESC did not end the viewer"
    wait "$ZELK_DEMO_PID" || rc=$?
    ZELK_DEMO_PID=
    [ $rc -eq 0 ] || fail "ended with status $rc"
    [ -s "$dir/err" ] && fail "wrote to standard error"
    return 0
}

open_view --size 640x480 "$tests/../models/walker.mdl"
wait_line "path depth"
sleep 0.3
zelk_capture_ppm "$dir/before.ppm" || fail "cannot capture the window"

# Orbit: the left button held while the pointer moves. On a loaded machine
# a frame can come after the button is let go and miss the drag, so it is
# tried up to three times.
for try in 1 2 3; do
    xdotool mousemove --window "$ZELK_WIN" 320 240
    sleep 0.2
    xdotool mousedown 1
    for i in $(seq 12); do
        xdotool mousemove_relative -- 10 2
        sleep 0.05
    done
    xdotool mouseup 1
    sleep 0.5
    zelk_capture_ppm "$dir/after.ppm" || fail "cannot capture the window"
    # The text lines at the top change from frame to frame (frame time).
    differ=$("$ZELK_FRAME_CHECK" compare "$dir/before.ppm" "$dir/after.ppm" 0 0 640 48 |
        awk '{print $1}' || true)
    [ "${differ:-0}" -gt 2000 ] && break
done
echo "orbit: $differ pixels changed"
[ "${differ:-0}" -gt 2000 ] || fail "the orbit did not turn the model"

zelk_press p
wait_line "path bucket"
zelk_press o
wait_line "sort 2"
zelk_press b
wait_line "cull off"
sleep 0.3
[ "$(zelk_lit)" -gt 1000 ] || fail "the bucket path shows nothing"
zelk_press p
wait_line "path depth"
# The first free name: a link to a missing file holds its name (S wrote
# the picture through it, to wherever it pointed).
ln -s "$dir/elsewhere.png" "$dir/zelk-view-1.png"
zelk_press s
wait_line "saved zelk-view-2.png"
[ ! -e "$dir/elsewhere.png" ] || fail "S wrote through the link zelk-view-1.png"
size=$(identify -format '%wx%h' "$dir/zelk-view-2.png" 2>/dev/null || true)
[ "$size" = 640x480 ] || fail "the screenshot is '$size', not a 640x480 PNG"
lit=$(convert "$dir/zelk-view-2.png" -depth 8 ppm:- | "$ZELK_FRAME_CHECK" lit /dev/stdin || true)
[ "${lit:-0}" -gt 1000 ] || fail "the screenshot is black"

# CTRL+ALT+END and CTRL+ALT+DEL, which Allegro takes by default as the
# order to end the process at once, are keys like any other.
zelk_three_fingers
kill -0 "$ZELK_DEMO_PID" 2>/dev/null || fail "CTRL+ALT+END or CTRL+ALT+DEL ended the viewer"

close_view

# The text broken to the window's width: at 320 pixels the line that says
# why nothing shows (a triangle seen from its back) takes two lines; it ran
# off the window's edge, as the line for faces too thin did at 640.
printf 'v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n' >"$dir/sheet.obj"
open_view --size 320x200 "$dir/sheet.obj"
xdotool mousemove --window "$ZELK_WIN" 160 150
sleep 0.5
zelk_capture_ppm "$dir/sheet.ppm" || fail "cannot capture the window"
text="$("$ZELK_FRAME_CHECK" text "$dir/sheet.ppm" 4 44) $("$ZELK_FRAME_CHECK" text "$dir/sheet.ppm" 4 54)"
[ "$text" = "no polygon faces the camera: B shows the back faces" ] ||
    fail "the line for a sheet seen from its back reads '$text'"
close_view
echo "zelk-view: opened, orbited, switched paths, saved a screenshot, text kept in a narrow window"
exit 0
