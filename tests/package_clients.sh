#!/usr/bin/env bash
# ZELK as client programs take it, given the build folder: installs that
# build into a scratch prefix and checks that the install holds zelk.h alone,
# the package files, zelk.pc and the data; runs the README's install
# commands in a copy of the sources; builds the examples out of tree with
# find_package(zelk); builds one example, a client including <memory.h> and
# the screen misuse checks with pkg-config, and links that client into a
# shared library; runs a client that checks what zelk.h promises of each
# call; compiles the installed header alone in C++11 to C++20 with g++ and
# clang; builds a client that takes ZELK in with add_subdirectory
# under -Wpedantic -Werror and runs its tests; and runs every example on a
# virtual display from a folder of its own, checking the picture it shows.
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(pwd)
export ZELK_FRAME_CHECK="$build/frame_check"
source "$root/tools/xvfb-driver.sh"

scratch=$(mktemp -d /tmp/zelk-package-XXXXXX)
finish() {
    zelk_cleanup
    # ZELK_EXAMPLE_SHOTS=DIR keeps the pictures the examples showed.
    if [ -n "${ZELK_EXAMPLE_SHOTS:-}" ]; then
        mkdir -p "$ZELK_EXAMPLE_SHOTS"
        cp "$scratch"/*.png "$ZELK_EXAMPLE_SHOTS"/ 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap finish EXIT
fail() {
    echo "package_clients: $*" >&2
    exit 1
}
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" || { cat "$scratch/install.log" >&2; fail "install failed"; }

# The install: the one header, the package files, the data.
headers=$(cd "$prefix/include" && find . -type f | sort | tr '\n' ' ')
[ "$headers" = "./zelk.h " ] || fail "include/ holds '$headers', not zelk.h alone"
for f in lib/libzelk.a lib/cmake/zelk/zelkConfig.cmake lib/cmake/zelk/zelkConfigVersion.cmake \
         lib/pkgconfig/zelk.pc share/zelk/models/walker.mdl share/zelk/models/legacy/wizard.dat \
         share/zelk/bitmaps/bricks.pcx share/doc/zelk/LICENSE \
         bin/zelk-convert bin/zelk-render bin/zelk-view; do
    [ -f "$prefix/$f" ] || fail "the install has no $f"
done
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
version=$(sed -n 's/^#define ZELK_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\).*/\2/p' "$root/engine/zelk.h" | paste -sd.)
[ "$(pkg-config --modversion zelk)" = "$version" ] || fail "zelk.pc says $(pkg-config --modversion zelk), zelk.h $version"
[ "$(pkg-config --variable=datadir zelk)" -ef "$prefix/share/zelk" ] || fail "zelk.pc's datadir is not the installed data"

# The README's install commands as a client copies them, run in a copy of
# the sources with HOME in the scratch folder: the library alone is built,
# and installing it must give the header, the archive, the package files and
# the data without the tools it did not build.
readme_install=$(awk '
    /^and bitmaps, under a prefix of your choice:$/ { found = 1; next }
    found && /^```sh$/ { inside = 1; next }
    inside && /^```$/ { exit }
    inside { print }' "$root/README.md")
[ -n "$readme_install" ] || fail "README.md shows no install commands"
mkdir "$scratch/readme" "$scratch/readme/home"
tar -C "$root" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$scratch/readme" -xf -
(cd "$scratch/readme" && HOME="$scratch/readme/home" bash -euo pipefail -c "$readme_install") \
    >"$scratch/readme.log" 2>&1 || { cat "$scratch/readme.log" >&2; fail "the README's install commands fail"; }
for f in include/zelk.h lib/libzelk.a lib/cmake/zelk/zelkConfig.cmake lib/pkgconfig/zelk.pc \
         share/zelk/models/walker.mdl; do
    [ -f "$scratch/readme/home/zelk/$f" ] || fail "the README's install commands give no $f"
done
rm -rf "$scratch/readme"

# The examples out of tree, found through find_package(zelk).
cmake -S "$root/examples" -B "$scratch/examples" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_BUILD_TYPE=Release >"$scratch/examples.log" 2>&1 &&
    cmake --build "$scratch/examples" -j2 >>"$scratch/examples.log" 2>&1 ||
    { cat "$scratch/examples.log" >&2; fail "the examples do not build against the installed package"; }
grep -q "warning" "$scratch/examples.log" && { cat "$scratch/examples.log" >&2; fail "the examples build with warnings"; }

# pkg-config: the README's command line.
mkdir "$scratch/pc"
for src in examples/spinning_cube.cpp tests/clients/system_headers.cpp tests/clients/screen_misuse.cpp; do
    name=$(basename "$src" .cpp)
    g++ -std=c++20 -Wall -Wextra -Werror "$root/$src" $(pkg-config --cflags --libs zelk) -o "$scratch/pc/$name" ||
        fail "$src does not build with pkg-config --cflags --libs zelk"
done
[ "$("$scratch/pc/system_headers")" = "$version" ] || fail "the <memory.h> client did not run"
# What zelk.h promises of each call, checked by a client without a display.
mkdir "$scratch/promises"
g++ -std=c++20 -Wall -Wextra -Werror "$root/tests/clients/promises.cpp" $(pkg-config --cflags --libs zelk) \
    -o "$scratch/pc/promises" || fail "tests/clients/promises.cpp does not build with pkg-config"
"$scratch/pc/promises" "$(pkg-config --variable=datadir zelk)" "$scratch/promises" >"$scratch/promises.out" 2>&1 ||
    { grep '^promises' "$scratch/promises.out" >&2; fail "a call does not do what zelk.h says of it"; }
# The installed header alone, by plain -I, in every C++ standard from 11
# under both compilers, in a unit that uses the names common code uses.
cat >"$scratch/header.cpp" <<'END'
#include "zelk.h"
#include <algorithm>
#include <string>
static int min(int a, int b) { return std::min(a, b); }
static int max(int a, int b) { return std::max(a, b); }
int main() { std::string s("x"); return min(ZELK_OK, max(0, static_cast<int>(s.size()) - 1)); }
END
for cxx in g++ clang++; do
    for std in 11 14 17 20; do
        $cxx -std=c++$std -Wall -Wextra -Wpedantic -Werror -I"$prefix/include" $(pkg-config --cflags allegro) \
            -c "$scratch/header.cpp" -o "$scratch/header.o" || fail "zelk.h does not compile alone under $cxx -std=c++$std"
    done
done
# The archive is position-independent: it links into a shared library.
g++ -std=c++20 -shared -fPIC "$root/tests/clients/system_headers.cpp" $(pkg-config --cflags --libs zelk) \
    -o "$scratch/pc/libclient.so" || fail "libzelk.a does not link into a shared library"

# add_subdirectory: the client's default target and its tests, none of ZELK's.
# The client's own warning flags reach the library's sources too.
cmake -S "$root/tests/clients/subdir" -B "$scratch/subdir" -DZELK_CHECKOUT="$root" \
      -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror" \
      >"$scratch/subdir.log" 2>&1 &&
    cmake --build "$scratch/subdir" -j2 >>"$scratch/subdir.log" 2>&1 ||
    { cat "$scratch/subdir.log" >&2; fail "the add_subdirectory client does not build"; }
grep -q "warning" "$scratch/subdir.log" && { cat "$scratch/subdir.log" >&2; fail "the add_subdirectory client builds with warnings"; }
grep -Eq '^(GTest|benchmark)_DIR:' "$scratch/subdir/CMakeCache.txt" && fail "the add_subdirectory client looked for GoogleTest or Google Benchmark"
built=$(cd "$scratch/subdir" && find . -type f -perm -u+x ! -name '*.sh' | grep -v CMakeFiles | sort | tr '\n' ' ')
[ "$built" = "./client " ] || fail "the add_subdirectory client's default target built '$built'"
[ -f "$scratch/subdir/zelk/libzelk.a" ] || fail "the add_subdirectory client did not build libzelk.a"
tests=$(ctest --test-dir "$scratch/subdir" -N | sed -n 's/^ *Test *#[0-9]*: //p' | tr '\n' ' ')
[ "$tests" = "client_builds_a_cube " ] || fail "the add_subdirectory client's ctest lists '$tests'"
ctest --test-dir "$scratch/subdir" --output-on-failure >/dev/null || fail "the add_subdirectory client's test failed"

# On the virtual display: each example from an empty folder elsewhere.
zelk_x_start
mkdir "$scratch/run"

# start_client NAME BINARY: starts a client in the empty folder, its output
# in $scratch/NAME/, and waits up to 60 s for its window, titled NAME, to
# show something; a client that a fresh display refuses is started again,
# as the driver starts the demo.
start_client() {
    mkdir -p "$scratch/$1"
    ZELK_WINDOW_NAME=$1 zelk_demo_start "$2" "$scratch/run" "$scratch/$1" || fail "$1 showed no window"
    sleep 0.2
}
# still_runs NAME: CTRL+ALT+END and CTRL+ALT+DEL, which Allegro takes by
# default as the order to end the process at once, leave the client running.
still_runs() {
    zelk_three_fingers
    kill -0 "$ZELK_DEMO_PID" 2>/dev/null || fail "CTRL+ALT+END or CTRL+ALT+DEL ended $1"
}
# stop_client NAME [close]: ESC, or the window's close button, then the
# client must end with status 0.
stop_client() {
    local how=ESC
    if [ "${2:-}" = close ]; then
        how="the close button"
        python3 "$root/tools/window-close.py" "$ZELK_WIN" || fail "cannot send $1 the close request"
    else
        zelk_press Escape
    fi
    zelk_wait_exit 30 || { cat "$scratch/$1/err" >&2; fail "$1 did not end cleanly on $how"; }
}
colours() { convert "$1" -format %k info:; }

start_client spinning_cube "$scratch/examples/spinning_cube"
# The cube starts face on, one face showing; on a loaded machine the first
# frames come slowly, so it is given up to 10 s to turn a second face in.
for i in $(seq 20); do
    zelk_capture "$scratch/cube1.png"
    [ "$(colours "$scratch/cube1.png")" -ge 3 ] && break
    sleep 0.5
done
sleep 0.5
zelk_capture "$scratch/cube2.png"
still_runs spinning_cube
stop_client spinning_cube
# Grey behind, at least two faces in colours of their own, and turning.
[ "$(colours "$scratch/cube1.png")" -ge 3 ] || fail "spinning_cube shows $(colours "$scratch/cube1.png") colours"
[ "$(convert "$scratch/cube1.png" -format '%[pixel:p{320,240}]' info:)" != \
  "$(convert "$scratch/cube1.png" -format '%[pixel:p{5,5}]' info:)" ] || fail "spinning_cube shows no cube in the middle"
cmp -s "$scratch/cube1.png" "$scratch/cube2.png" && fail "spinning_cube does not turn"

start_client spinning_cube "$scratch/pc/spinning_cube"
stop_client spinning_cube close

start_client model_scene "$scratch/examples/model_scene"
xdotool mousemove --window "$ZELK_WIN" 80 300
sleep 0.5
zelk_capture "$scratch/scene1.png"
xdotool mousemove --window "$ZELK_WIN" 400 120
# Frames come slowly on a loaded machine: up to 5 s for the view to follow.
for i in $(seq 10); do
    sleep 0.5
    zelk_capture "$scratch/scene2.png"
    [ "$(compare -metric AE "$scratch/scene1.png" "$scratch/scene2.png" null: 2>&1 || true)" -gt 5000 ] && break
done
still_runs model_scene
stop_client model_scene
[ "$(colours "$scratch/scene1.png")" -ge 30 ] || fail "model_scene shows $(colours "$scratch/scene1.png") colours"
[ "$(compare -metric AE "$scratch/scene1.png" "$scratch/scene2.png" null: 2>&1 || true)" -gt 5000 ] ||
    fail "model_scene's view did not follow the mouse"

start_client texture "$scratch/examples/texture"
zelk_capture "$scratch/texture.png"
still_runs texture
stop_client texture
# The middle is the picture four times as large, pixel for pixel (the
# window turns 6-bit components into 8 with its own rounding).
convert "$scratch/texture.png" -crop 256x256+192+112 +repage "$scratch/texture-middle.png"
convert "$root/bitmaps/bricks.pcx" -scale 400% "$scratch/texture-ref.png"
diff=$(compare -metric AE -fuzz 1% "$scratch/texture-middle.png" "$scratch/texture-ref.png" null: 2>&1 || true)
[ "$diff" = "0" ] || fail "texture's middle differs from bricks.pcx in $diff pixels"

# yellow FILE: how many pixels show the picked triangle's bright yellow.
yellow() {
    convert "$1" -fuzz 8% -transparent 'rgb(243,243,0)' -alpha extract -negate \
            -format '%[fx:round(mean*w*h)]' info:
}
start_client depth_picking "$scratch/examples/depth_picking"
# The rings turn under the pointer: down the middle, the first place where a
# ring is picked shows its triangle in yellow.
picked=0
for y in 240 255 270 285 300 225 210; do
    xdotool mousemove --window "$ZELK_WIN" 320 "$y"
    sleep 0.4
    zelk_capture "$scratch/depth1.png"
    if [ "$(yellow "$scratch/depth1.png")" -gt 0 ]; then
        picked=1
        break
    fi
done
xdotool mousemove --window "$ZELK_WIN" 620 40
for i in $(seq 10); do
    sleep 0.4
    zelk_capture "$scratch/depth2.png"
    [ "$(yellow "$scratch/depth2.png")" -eq 0 ] && break
done
still_runs depth_picking
stop_client depth_picking close
[ $picked -eq 1 ] || fail "depth_picking lit no triangle under the pointer"
[ "$(yellow "$scratch/depth2.png")" -eq 0 ] || fail "depth_picking lit a triangle with the pointer on the background"
[ "$(colours "$scratch/depth1.png")" -ge 20 ] || fail "depth_picking shows $(colours "$scratch/depth1.png") colours"

# A data folder that is not there is named.
(cd "$scratch/run" && ! "$scratch/examples/model_scene" /nowhere 2>"$scratch/missing.err") ||
    fail "model_scene ran without its models"
grep -q "/nowhere/models/walker.mdl: cannot open" "$scratch/missing.err" || { cat "$scratch/missing.err" >&2; fail "model_scene did not name the missing file"; }
(cd "$scratch/run" && ! "$scratch/examples/texture" /nowhere 2>"$scratch/missing.err") ||
    fail "texture ran without its picture"
grep -q "cannot load /nowhere/bitmaps/bricks.pcx" "$scratch/missing.err" || { cat "$scratch/missing.err" >&2; fail "texture did not name the missing file"; }

# Without a display each example says so, and why, rather than ending
# silently.
for name in spinning_cube model_scene texture depth_picking; do
    rc=0
    (cd "$scratch/run" && DISPLAY=:4095 "$scratch/examples/$name" 2>"$scratch/nodisplay.err") || rc=$?
    [ $rc -eq 1 ] || fail "$name without a display ended with status $rc"
    grep -qx "$name: cannot start Allegro: no usable display or console" "$scratch/nodisplay.err" ||
        { cat "$scratch/nodisplay.err" >&2; fail "$name did not say it found no display"; }
done

# The misuse cases in a real window.
(cd "$scratch/run" && "$scratch/pc/screen_misuse" >"$scratch/misuse.out" 2>"$scratch/misuse.err") ||
    { cat "$scratch/misuse.out" "$scratch/misuse.err" >&2; fail "screen_misuse: a drawing call gave another result than documented"; }

echo "package_clients: install, find_package, pkg-config, add_subdirectory and $(ls "$scratch/examples" | grep -vc '[.A-Z]') examples checked"
