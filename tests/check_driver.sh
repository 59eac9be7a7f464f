#!/usr/bin/env bash
# The virtual-display driver (tools/xvfb-driver.sh) under set -euo pipefail,
# with stand-ins for Xvfb, xdotool, import, frame_check and the demo on PATH,
# so that each awkward moment happens on cue: a window that comes late, a
# display that refuses the demo once or for good, a demo that dies while it
# is driven, an Xvfb that fails, a demo that ignores TERM while the script
# is interrupted. Each case checks the script's status, that its message
# names the cause and the step, and that nothing it started still runs and
# none of its temporary files remain.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
t=$(mktemp -d /tmp/zelk-check-driver-XXXXXX)
trap 'rm -rf "$t"' EXIT
mkdir "$t/bin"

# The stand-ins keep their state in $FAKE: pids of what was started, the
# window once the demo "shows" it, the keys pressed, the number of starts.
cat >"$t/bin/Xvfb" <<'EOF'
#!/usr/bin/env bash
echo $$ >>"$FAKE/pids"
if [ "${FAKE_XVFB:-ok}" = fails ]; then
    echo "Xvfb stand-in: cannot establish any listening sockets" >&2
    exit 1
fi
echo 77 >&3
exec sleep 300
EOF
cat >"$t/bin/xdotool" <<'EOF'
#!/usr/bin/env bash
case $1 in
getdisplaygeometry) echo "1280 1024" ;;
search) [ -s "$FAKE/window" ] || exit 1; cat "$FAKE/window" ;;
getwindowgeometry) [ -s "$FAKE/window" ] || exit 1; printf 'Window %s\n  Geometry: 320x200\n' "$2" ;;
keydown | keyup) echo "$1 $4" >>"$FAKE/keys"; [ "$1 $4" != "keyup Escape" ] || : >"$FAKE/escape" ;;
*) ;;
esac
EOF
cat >"$t/bin/import" <<'EOF'
#!/usr/bin/env bash
[ -s "$FAKE/window" ] || { echo "import stand-in: unable to read X window image" >&2; exit 1; }
out=${*: -1}
: >"${out#ppm:}"
EOF
cat >"$t/bin/frame_check" <<'EOF'
#!/usr/bin/env bash
case $1 in
lit) echo 5000 ;;
hud) y=20; [ "$FAKE_DEMO" != dies ] || y=6  # the dying demo never gets there
    printf 'CAM X     : 0\nCAM Y     : %s\nCAM Z     : 0\nCURS X    : 0\nCURS Y    : 0\nFPS       : 900\n' "$y" ;;
esac
EOF
cat >"$t/bin/zelk-demo" <<'EOF'
#!/usr/bin/env bash
echo $$ >>"$FAKE/pids"
echo x >>"$FAKE/starts"
show() { echo 4242 >"$FAKE/window"; }
case $FAKE_DEMO in
late) sleep 3; show ;;
refused-once)
    if [ "$(wc -l <"$FAKE/starts")" -eq 1 ]; then
        echo "zelk-demo: cannot start Allegro: no usable display or console" >&2
        exit 1
    fi
    show ;;
refused) echo "zelk-demo: cannot start Allegro: no usable display or console" >&2; exit 1 ;;
dies) show; sleep 1; rm -f "$FAKE/window"; echo "zelk-demo: stand-in failure" >&2; exit 3 ;;
deaf) show; trap '' TERM ;;
esac
while [ ! -e "$FAKE/escape" ]; do sleep 0.1; done
echo "exit output"
EOF
chmod +x "$t/bin/"*

# The script under test: the driver's usual sequence, step by step.
cat >"$t/drive.sh" <<EOF
set -euo pipefail
source "$root/tools/xvfb-driver.sh"
zelk_traps
echo "\$ZELK_TMP" >"\$FAKE/tmp"
ZELK_FRAME_CHECK=$t/bin/frame_check
zelk_step "starting the display"
zelk_x_start
zelk_step "starting the demo"
zelk_demo_start "$t/bin/zelk-demo" "\$FAKE"
zelk_step "reading the text"
zelk_wait_hud 2 '^20\$' 20
zelk_step "ending the run"
zelk_press Escape 0.01
zelk_wait_exit 10
echo "driven to the end"
EOF

fail=0
bad() {
    echo "FAIL: $case_name: $*" >&2
    fail=1
}

# after_run: nothing the script started runs on, its temporary folder is gone.
after_run() {
    local pid
    for pid in $(cat "$FAKE/pids" 2>/dev/null || true); do
        if kill -0 "$pid" 2>/dev/null; then
            bad "process $pid ($(ps -o args= -p "$pid" || true)) still runs"
            kill -KILL "$pid" 2>/dev/null || true
        fi
    done
    if [ -s "$FAKE/tmp" ] && [ -e "$(cat "$FAKE/tmp")" ]; then
        bad "the temporary folder $(cat "$FAKE/tmp") remains"
    fi
}

# name | Xvfb | demo | status 0 or not | starts of the demo | text that stderr must hold (;-separated)
cases=(
    "window late|ok|late|0|1|"
    "display refused once|ok|refused-once|0|2|no usable display (try 1 of 3); starting it again"
    "display refused for good|ok|refused|1|3|ended with status 1 before its window appeared (step: starting the demo);cannot start Allegro"
    "demo dies while driven|ok|dies|1|1|the demo is no longer running (it ended with status 3) (step: reading the text);stand-in failure;stopped with status 1 in step: reading the text"
    "Xvfb fails|fails|ok|1|0|Xvfb ended with status 1 before it gave a display;cannot establish any listening sockets;(step: starting the display)"
)
for c in "${cases[@]}"; do
    IFS='|' read -r case_name xvfb demo want_rc want_starts want_err <<<"$c"
    export FAKE="$t/$case_name"
    mkdir "$FAKE"
    rc=0
    FAKE_XVFB=$xvfb FAKE_DEMO=$demo PATH="$t/bin:$PATH" timeout 120 bash "$t/drive.sh" \
        >"$FAKE/stdout" 2>"$FAKE/stderr" || rc=$?
    if [ "$want_rc" = 0 ]; then
        [ $rc -eq 0 ] || bad "status $rc, not 0"
        grep -qx "driven to the end" "$FAKE/stdout" || bad "the script did not reach its end"
    else
        [ $rc -ne 0 ] && [ $rc -ne 124 ] || bad "status $rc, not a failure of its own"
        ! grep -q "driven to the end" "$FAKE/stdout" || bad "the script went on after the failure"
    fi
    starts=$(wc -l 2>/dev/null <"$FAKE/starts" || echo 0)
    [ "$starts" -eq "$want_starts" ] || bad "the demo was started $starts times, not $want_starts"
    IFS=';' read -r -a texts <<<"$want_err"
    for text in ${texts[@]+"${texts[@]}"}; do
        grep -qF "$text" "$FAKE/stderr" || bad "standard error lacks '$text'"
    done
    after_run
    [ $fail = 0 ] || { echo "--- standard error of '$case_name':" >&2; cat "$FAKE/stderr" >&2; }
done

# Interrupted (TERM) while it waits, with a demo that ignores TERM: the exit
# trap still stops the demo and the display.
case_name="interrupted, demo deaf to TERM"
export FAKE="$t/interrupted"
mkdir "$FAKE"
# The script marks the wait it is held in, so that the TERM lands in that
# step however slowly a loaded machine brings it there.
sed -i 's/^zelk_wait_hud 2 .*/: >"$FAKE\/waiting"; while :; do sleep 0.2; done/' "$t/drive.sh"
FAKE_DEMO=deaf PATH="$t/bin:$PATH" bash "$t/drive.sh" >"$FAKE/stdout" 2>"$FAKE/stderr" &
script=$!
for i in $(seq 600); do
    [ -e "$FAKE/waiting" ] && break
    sleep 0.1
done
[ -e "$FAKE/waiting" ] || bad "the script never reached its wait in 60 s"
kill -TERM "$script"
rc=0
wait "$script" || rc=$?
[ $rc -eq 143 ] || bad "status $rc, not 143"
grep -qF "interrupted (SIGTERM) in step: reading the text" "$FAKE/stderr" || bad "no word of the interruption"
after_run

[ $fail = 0 ] && echo "ok: the driver handles a late window, a refused display, a dying demo, a failing Xvfb and an interruption"
exit $fail
