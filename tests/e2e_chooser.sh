# The resolution chooser driven with keys on a virtual display: ENTER alone
# gives 320x200, DOWN then ENTER 640x480, DOWN twice then ENTER the 1024x768
# full-screen mode, UP on the first entry and DOWN on the last stay there;
# the bar is checked line by line after every key. Every mode starts with
# the F1 camera at its preset and the board in view, and the ENTER that
# chose writes no screenshot. Each run ends with ESC and the exit output is
# checked line by line.
set -euo pipefail
demo=$(realpath "$1")
source "$(dirname "$0")/../tools/xvfb-driver.sh"
ZELK_FRAME_CHECK="$(dirname "$demo")/frame_check"
zelk_traps
zelk_x_start || exit 1

# check_menu NAME BAR_Y: the menu as shown: the bar's 13 lines from BAR_Y
# down, red fading while blue rises (colours 193, 197, ... 241 of the menu's
# palette, entry 192 + i being (64 - i, 0, i)), across the whole window, and
# black lines just above and below it.
check_menu_once() {
    local name=$1 bar=$2 ppm j want x
    ppm=$(zelk_temp menu)
    zelk_capture_ppm "$ppm" || { rm -f "$ppm"; return 1; }
    # Lines bar - 1 to bar + 13 as "x,j: (r,g,b) ...", j counted from bar - 1.
    local seen
    seen=$(convert "$ppm" -crop "320x15+0+$((bar - 1))" +repage -depth 8 txt:- | awk '{print $1, $2}')
    rm -f "$ppm"
    local bad=0
    for j in -1 0 1 2 3 4 5 6 7 8 9 10 11 12 13; do
        if [ "$j" -lt 0 ] || [ "$j" -gt 12 ]; then
            want="(0,0,0)"
        else
            local r=$((63 - 4 * j)) b=$((1 + 4 * j))
            want="($(((r << 2) | (r >> 4))),0,$(((b << 2) | (b >> 4))))"
        fi
        for x in 0 5 319; do
            if ! grep -qxF "$x,$((j + 1)): $want" <<<"$seen"; then
                echo "$name: menu line $((bar + j)) at x $x is not $want:" \
                    "$(grep "^$x,$((j + 1)):" <<<"$seen")" >&2
                bad=1
            fi
        done
    done
    return $bad
}

# check_menu NAME BAR_Y: as check_menu_once, given up to 3 s to show the
# bar there: on a loaded machine the frame after a key can come late.
check_menu() {
    local i
    for i in $(seq 10); do
        check_menu_once "$@" 2>/dev/null && return 0
        sleep 0.3
    done
    check_menu_once "$@"
}

fail=0
run_case() {
    local name=$1 size=$2
    shift 2
    zelk_step "$name"
    local dir
    dir=$(zelk_workdir)
    zelk_demo_start "$demo" "$dir" || return 1
    [ "$(zelk_window_size)" = "320x200" ] || { echo "$name: menu window is $(zelk_window_size)" >&2; return 1; }
    local k bar=48
    # The pointer where a fresh display has it, the middle of the screen:
    # from there the switch to the full-screen mode moves it.
    zelk_xdo mousemove 640 512 || return 1
    sleep 0.3
    check_menu "$name" $bar || return 1
    for k in "$@"; do
        zelk_press "$k"
        sleep 0.3
        case $k in
        Up) [ $bar -gt 48 ] && bar=$((bar - 50)) ;;
        Down) [ $bar -lt 148 ] && bar=$((bar + 50)) ;;
        esac
        if [ "$k" != Return ]; then
            check_menu "$name" $bar || return 1
        fi
    done
    zelk_wait_size "$size" 30 || { echo "$name: wrong mode" >&2; return 1; }
    zelk_wait_hud 2 '^20$' 60 || return 1
    zelk_wait_hud 1 '^0$' 10 || return 1
    zelk_wait_hud 3 '^0$' 10 || return 1
    zelk_board_in_view || return 1
    if [ -e "$dir/scr.pcx" ]; then
        echo "$name: the ENTER that chose the mode also wrote scr.pcx" >&2
        return 1
    fi
    zelk_press Escape
    zelk_wait_exit 60 || return 1
    zelk_check_exit_output "$dir/out" || { echo "$name: exit output" >&2; cat "$dir/out" >&2; return 1; }
    echo "$name: ok"
    rm -rf "$dir"
}

run_case "ENTER alone" 320x200 Return || fail=1
run_case "DOWN, ENTER" 640x480 Down Return || fail=1
run_case "DOWN, DOWN, ENTER" 1024x768 Down Down Return || fail=1
run_case "UP on the first entry, ENTER" 320x200 Up Return || fail=1
run_case "DOWN past the last entry, UP, ENTER" 640x480 Down Down Down Up Return || fail=1
exit $fail
