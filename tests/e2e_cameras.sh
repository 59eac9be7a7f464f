# The first frames of the three preset cameras (F1 at start, F2, F9) at
# 320x200 on a virtual display, against reviewed references in tests/.
#
# The references show the board and the heads-up text alone: the demo runs
# in a folder without model files or pointer image (it warns and goes on),
# so the pictures depend on the engine and the demo only, not on the shipped
# models. The board's tones come from the unseeded rand() and every step is
# integer arithmetic, so these frames are the same in every run of every
# build. The mouse is left alone, so the cursor stays on square (0, 0). Two
# things still change from frame to frame and are left out of the
# comparison: the pulsing highlight (every pure red pixel of either image;
# the highlight is the only pure red on the board) and the frame-rate digits.
# Every other pixel must match exactly. A second run with the shipped models
# checks that they are drawn over the same board.
#
# References: ZELK_UPDATE_REFS=1 writes tests/ref_f1.png, ref_f2.png and
# ref_f9.png from this run instead of comparing. Look at each new picture
# before committing it (the chequered board seen from the camera, the text
# at the top left) and say in the commit message what changed them.
set -euo pipefail
demo=$(realpath "$1")
tests=$(cd "$(dirname "$0")" && pwd)
source "$tests/../tools/xvfb-driver.sh"
ZELK_FRAME_CHECK="$(dirname "$demo")/frame_check"
zelk_traps
zelk_x_start || exit 1

dir=$(mktemp -d "$ZELK_TMP/run-XXXXXX")
mkdir -p "$dir/models/legacy" "$dir/bitmaps"
zelk_demo_start "$demo" "$dir" || exit 1
zelk_press Return
zelk_wait_size 320x200 || exit 1

fail=0
check_camera() {
    local key=$1 y=$2 name=$3
    zelk_press "$key"
    zelk_wait_hud 2 "^$y\$" 60 || return 1
    sleep 0.3
    zelk_capture_ppm "$dir/$name.ppm" || return 1
    if [ "${ZELK_UPDATE_REFS:-0}" = 1 ]; then
        convert "$dir/$name.ppm" "$tests/ref_$name.png"
        echo "$name: reference written"
        return 0
    fi
    convert "$tests/ref_$name.png" -depth 8 "ppm:$dir/ref_$name.ppm" || return 1
    if ! "$ZELK_FRAME_CHECK" compare "$dir/$name.ppm" "$dir/ref_$name.ppm"; then
        mkdir -p "$tests/../build-e2e-failures"
        convert "$dir/$name.ppm" "$tests/../build-e2e-failures/$name.png"
        echo "$name: differs from tests/ref_$name.png (frame kept in build-e2e-failures/)" >&2
        return 1
    fi
    echo "$name: matches"
}

check_camera F1 20 f1 || fail=1
check_camera F2 6 f2 || fail=1
check_camera F9 150 f9 || fail=1
check_camera F1 20 f1 || fail=1  # back to F1: the same picture

zelk_press Escape
zelk_wait_exit 60 || exit 1
zelk_check_exit_output "$dir/out" || fail=1
grep -q "models/ghost.mdl: cannot open the file" "$dir/err" || {
    echo "no warning about the missing models: $(cat "$dir/err")" >&2
    fail=1
}

# With the shipped models: the same board, the models drawn over it.
if [ "${ZELK_UPDATE_REFS:-0}" != 1 ]; then
    full=$(zelk_workdir)
    zelk_demo_start "$demo" "$full" || exit 1
    zelk_press Return
    zelk_wait_size 320x200 || exit 1
    zelk_wait_hud 3 '^0$' 60 || exit 1
    sleep 0.3
    zelk_capture_ppm "$full/f1.ppm" || exit 1
    differ=$("$ZELK_FRAME_CHECK" compare "$full/f1.ppm" "$dir/ref_f1.ppm" | awk '{print $1}' || true)
    echo "with the models: $differ pixels differ from the board alone"
    [ "${differ:-0}" -gt 1000 ] || { echo "the models are not drawn" >&2; fail=1; }
    zelk_press Escape
    zelk_wait_exit 60 || fail=1
    rm -rf "$full"
fi
rm -rf "$dir"
exit $fail
