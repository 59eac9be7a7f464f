# The demo on a virtual display in a working folder full of bad input: model
# paths that are a directory, a FIFO (which would block an open for good),
# an empty, a cut and a missing file, a 28-byte header announcing 35,000,000
# vertices in front of a 2 GiB sparse file, a pointer image whose header
# announces 20,000 by 20,000 pixels, and a screenshot that cannot be
# written. The demo must start at once, name every bad file and its cause
# on standard error, draw the rest, and end on ESC with the usual output.
# Then, in a folder of the shipped files, a screenshot past the file size
# limit (ulimit -f) must be told with its cause, the demo going on, and
# leave no file behind.
set -euo pipefail
demo=$(realpath "$1")
tools=$(cd "$(dirname "$0")/../tools" && pwd)
root=$(cd "$tools/.." && pwd)
source "$tools/xvfb-driver.sh"
ZELK_FRAME_CHECK="$(dirname "$demo")/frame_check"
dir=$(mktemp -d /tmp/zelk-run-XXXXXX)
logs=
limited=
# The working folder is made unwritable below, so it is cleaned here rather
# than with the driver's own temporary files.
cleanup() {
    local rc=$?
    set +e
    zelk_cleanup
    chmod -R u+w "$dir" 2>/dev/null
    rm -rf "$dir" ${logs:+"$logs"} ${limited:+"$limited"}
    exit $rc
}
trap cleanup EXIT
fail=0
bad() { echo "FAIL: $*" >&2; fail=1; }

mkdir -p "$dir/models/legacy" "$dir/bitmaps"
mkdir "$dir/models/legacy/face.dat"
mkfifo "$dir/models/legacy/ghost.dat" "$dir/models/mask.mdl"
: >"$dir/models/legacy/vampire.dat"
head -c 10 "$root/models/legacy/swamp.dat" >"$dir/models/legacy/swamp.dat"
cp "$root/models/legacy/tentacle.dat" "$root/models/ghost.mdl" "$dir/models/" 2>/dev/null
mv "$dir/models/tentacle.dat" "$dir/models/legacy/"
# Header: two unused words, 35,000,000 vertices, 1 polygon, capacity 3.
printf '\0\0\0\0\0\0\0\0\xc0\x0e\x16\x02\1\0\0\0\3\0\0\0\0\0\0\0\4\0\0\0' >"$dir/models/walker.mdl"
truncate -s 2G "$dir/models/walker.mdl"
# The shipped pointer with its window's far corner moved to (19999, 19999).
cp "$root/bitmaps/mouse.pcx" "$dir/bitmaps/mouse.pcx"
printf '\x1f\x4e\x1f\x4e' | dd of="$dir/bitmaps/mouse.pcx" bs=1 seek=8 conv=notrunc status=none
# No file can be made in the working folder. The superuser ignores
# permissions, so for it a directory stands in scr.pcx's place instead.
chmod a-w "$dir"
if touch "$dir/probe" 2>/dev/null; then
    rm -f "$dir/probe"
    chmod u+w "$dir"
    mkdir "$dir/scr.pcx"
    chmod a-w "$dir"
fi

logs=$(mktemp -d /tmp/zelk-logs-XXXXXX)
zelk_x_start || exit 1
# Runs the demo program $1 in the folder $2: the first mode, then ENTER for
# a screenshot whose write fails, then ESC; $3 names the run in failures.
screenshot_run() {
    zelk_demo_start "$1" "$2" "$logs" || exit 1
    zelk_press Return
    zelk_wait_hud 2 '^20$' 30 || bad "the frame loop did not start within 30 s$3"
    zelk_press Return  # the screenshot
    # Up to 10 s for a frame to see the key and report the write that failed.
    for i in $(seq 50); do
        grep -qF "cannot write the screenshot" "$logs/err" 2>/dev/null && break
        sleep 0.2
    done
    zelk_press Escape
    zelk_wait_exit 60 || bad "ESC did not end the run$3"
    zelk_check_exit_output "$logs/out" || bad "exit output$3"
}
screenshot_run "$demo" "$dir" ""

expect_err() {
    grep -qF "$1" "$logs/err" || bad "no message '$1'"
}
expect_err "models/legacy/face.dat: not a regular file"
expect_err "models/legacy/ghost.dat: not a regular file"
expect_err "models/mask.mdl: not a regular file"
expect_err "models/legacy/vampire.dat: not a legacy model file: the file is empty"
expect_err "models/legacy/swamp.dat: not a legacy model file: the file ends inside"
expect_err "zelk-demo: models/legacy/wizard.dat: cannot open the file"
expect_err "models/walker.mdl: not a model file: polygon 0 has 0 corners"
expect_err "cannot load the pointer image bitmaps/mouse.pcx: 20000 by 20000 pixels"
expect_err "zelk-demo: cannot write the screenshot scr.pcx: "
for ok in models/ghost.mdl models/legacy/tentacle.dat; do
    ! grep -qF "$ok" "$logs/err" || bad "a sound file was refused: $(grep -F "$ok" "$logs/err")"
done
[ ! -f "$dir/scr.pcx" ] || bad "a screenshot was written"

# The screenshot past the file size limit: before, the system's SIGXFSZ
# ended the demo in the middle of the write. The demo is started by a
# script that sets the limit (in the shell's blocks of 512 or 1024 bytes),
# far below a screenshot and above the demo's own output.
limited=$(mktemp -d /tmp/zelk-run-XXXXXX)
cp -r "$root/models" "$root/bitmaps" "$limited/"
printf '#!/bin/sh\nulimit -f 16\nexec "%s"\n' "$demo" >"$logs/limited-demo"
chmod +x "$logs/limited-demo"
screenshot_run "$logs/limited-demo" "$limited" " (size limit)"
grep -qF "zelk-demo: cannot write the screenshot scr.pcx: File too large" "$logs/err" ||
    bad "no message 'cannot write the screenshot scr.pcx: File too large'"
left=$(cd "$limited" && ls -A | grep -v -x -e models -e bitmaps || true)
[ -z "$left" ] || bad "a screenshot past the size limit left: $left"
[ $fail = 0 ] || { echo "standard error was:" >&2; cat "$logs/err" >&2; }
[ $fail = 0 ] && echo "ok"
exit $fail
