# zelk-render with no display at all (DISPLAY unset, no virtual display):
# shipped models, the demo's scene and two models of Debian's
# assimp-testmodels (one converted by zelk-convert first, one read directly)
# through both paths, each picture
# compared byte for byte (SHA-256) with a reviewed reference in
# tests/render_refs/. The arithmetic is integer and the PNG writer stores
# the rows as they are, so the files are the same in every run of every
# build. Then the usage and input errors: their exit codes, a message
# naming the cause, and no picture left behind.
#
# References: ZELK_UPDATE_REFS=1 writes tests/render_refs/*.png from this
# run instead of comparing. Look at every new picture before committing it
# and say in the commit message what changed it.
# Given the path of zelk-demo; zelk-render and zelk-convert sit next to it.
set -u
bin=$(dirname "$(realpath "$1")")
root=$(cd "$(dirname "$0")/.." && pwd)
refs="$root/tests/render_refs"
dir=$(mktemp -d /tmp/zelk-render-XXXXXX)
trap 'rm -rf "$dir"' EXIT
unset DISPLAY
render() { "$bin/zelk-render" "$@"; }
fail=0
testmodels=/usr/share/assimp/models
"$bin/zelk-convert" "$testmodels/OBJ/spider.obj" "$dir/spider.mdl" || {
    echo "zelk-convert cannot convert the spider" >&2
    fail=1
}

# name, then the arguments before OUT.png (run from the repository root).
cases=(
    "walker_bucket|--size 240x180 --path bucket models/walker.mdl"
    "walker_depth|--size 240x180 --path depth models/walker.mdl"
    "wizard_tall_depth|--size 150x240 --azimuth -20 --elevation 10 models/legacy/wizard.dat"
    # The camera within the model's reach: the bucket path cuts it at the
    # near plane (once said to show no polygon facing the camera, and drawn
    # with its back faces).
    "walker_inside_bucket|--size 240x180 --path bucket --zoom 5 models/walker.mdl"
    "tentacle_close_bucket|--size 240x180 --path bucket --zoom 1.5 --azimuth 200 --cull off models/legacy/tentacle.dat"
    "scene_f1_bucket|--size 320x200 --path bucket --scene f1"
    "scene_f9_depth|--size 320x200 --path depth --scene f9"
    "spider_converted_depth|--size 240x180 --elevation 35 $dir/spider.mdl"
    "spider_converted_bucket|--size 240x180 --elevation 35 --path bucket $dir/spider.mdl"
    "duck_imported_depth|--size 200x200 --azimuth -40 $testmodels/Collada/duck.dae"
)
for c in "${cases[@]}"; do
    name=${c%%|*}
    read -ra args <<<"${c#*|}"
    out="$dir/$name.png"
    if ! (cd "$root" && render "${args[@]}" "$out") >"$dir/stdout" 2>"$dir/stderr"; then
        echo "$name: zelk-render failed: $(cat "$dir/stderr")" >&2
        fail=1
        continue
    fi
    if [ -s "$dir/stdout" ] || [ -s "$dir/stderr" ]; then
        echo "$name: printed on success: $(cat "$dir/stdout" "$dir/stderr")" >&2
        fail=1
    fi
    if [ "${ZELK_UPDATE_REFS:-0}" = 1 ]; then
        cp "$out" "$refs/$name.png"
        echo "$name: reference written"
    elif [ "$(sha256sum <"$out")" != "$(sha256sum <"$refs/$name.png" 2>/dev/null)" ]; then
        mkdir -p "$root/build-e2e-failures"
        cp "$out" "$root/build-e2e-failures/render_$name.png"
        echo "$name: differs from tests/render_refs/$name.png (kept in build-e2e-failures/)" >&2
        fail=1
    else
        echo "$name: matches"
    fi
done

# The pictures are PNG files other programs read, at the size asked for.
size=$(identify -format '%wx%h' "$dir/wizard_tall_depth.png" 2>&1)
[ "$size" = 150x240 ] || {
    echo "wizard_tall_depth.png reads as '$size', not a 150x240 PNG" >&2
    fail=1
}

# --help names every kind of file it reads (it named .mdl and .dat alone).
render --help | grep -q "any file" || {
    echo "zelk-render --help names only some of the files it reads" >&2
    fail=1
}

# expect STATUS REGEX ARGS...: the exit status, standard error matching
# REGEX, and no picture at $dir/bad.png.
expect() {
    local want=$1 pattern=$2 rc=0
    shift 2
    rm -f "$dir/bad.png"
    (cd "$dir" && render "$@") >/dev/null 2>"$dir/stderr" || rc=$?
    if [ $rc -ne "$want" ]; then
        echo "zelk-render $*: status $rc, not $want" >&2
        fail=1
    elif ! grep -Eq -- "$pattern" "$dir/stderr"; then
        echo "zelk-render $*: message '$(cat "$dir/stderr")' does not match /$pattern/" >&2
        fail=1
    elif [ -e "$dir/bad.png" ] || ls "$dir"/*.part "$dir"/*.tmp?????? >/dev/null 2>&1; then
        echo "zelk-render $*: left a picture behind" >&2
        fail=1
    fi
}
printf 'ZELK' >"$dir/short.mdl"
expect 1 "give a model file" bad.png
expect 1 "--size takes" --size 10x10 "$root/models/walker.mdl" bad.png
expect 1 "--size takes" --size 4294967936x480 "$root/models/walker.mdl" bad.png
expect 1 "--path takes" --path both "$root/models/walker.mdl" bad.png
expect 1 "unknown option --frobnicate" --frobnicate 1 "$root/models/walker.mdl" bad.png
expect 1 "unknown option --frobnicate" "$root/models/walker.mdl" bad.png --frobnicate
expect 1 "--zoom needs a value" "$root/models/walker.mdl" bad.png --zoom
expect 1 "--zoom steers the camera" --scene f1 --zoom 2 bad.png
# An empty name, for the model or the picture: a usage error, not a file
# that cannot be opened.
expect 1 "a file name is empty" "" bad.png
expect 1 "a file name is empty" "$root/models/walker.mdl" ""
expect 1 "a file name is empty" --scene f1 ""
expect 2 "nothing.mdl" "$dir/nothing.mdl" bad.png
expect 2 "short.mdl" "$dir/short.mdl" bad.png
expect 2 "could not be read" --scene f1 bad.png
# Each model the scene lacks is named by zelk-render, not by the demo.
expect 2 "^zelk-render: models/walker.mdl: cannot open the file" --scene f1 bad.png
if grep -q "^zelk-demo" "$dir/stderr"; then
    echo "zelk-render --scene f1: a message names zelk-demo: $(cat "$dir/stderr")" >&2
    fail=1
fi
expect 2 "cannot write" "$root/models/walker.mdl" "$dir/no/such/folder/bad.png"
# A picture past the file size limit (ulimit -f, here 2 KB): refused with
# the cause, status 2, nothing left (before, SIGXFSZ ended zelk-render in
# the middle of the write, its temporary file left behind).
rc=0
(cd "$dir" && ulimit -f 2 && exec "$bin/zelk-render" "$root/models/walker.mdl" bad.png) 2>"$dir/stderr" || rc=$?
if [ $rc -ne 2 ] || ! grep -q "bad.png: cannot write: File too large" "$dir/stderr"; then
    echo "zelk-render past the file size limit: status $rc, '$(cat "$dir/stderr")'" >&2
    fail=1
elif [ -e "$dir/bad.png" ] || ls "$dir"/*.tmp?????? >/dev/null 2>&1; then
    echo "zelk-render past the file size limit: left a picture behind" >&2
    fail=1
fi
# The output named as the model file itself (by another path too): refused,
# the model kept.
cp "$root/models/walker.mdl" "$dir/kept.mdl"
expect 1 "is the model file" "$dir/kept.mdl" "$dir/./kept.mdl"
cmp -s "$root/models/walker.mdl" "$dir/kept.mdl" || {
    echo "zelk-render wrote over its model file" >&2
    fail=1
}
# An output that is a pipe or a link keeps what it is (a file used to be
# renamed over it, and over a device such as /dev/full with status 0): a
# pipe no program reads is refused at once, one that is read gets the
# picture, a link's target gets it.
mkfifo "$dir/pipe.png"
expect 2 "pipe.png: cannot write: a pipe no program reads from" "$root/models/walker.mdl" "$dir/pipe.png"
cat "$dir/pipe.png" >"$dir/piped.png" &
reader=$!
# The reader may not have opened the pipe yet: until it has, the picture
# is refused as above.
for _ in $(seq 50); do
    (cd "$root" && render --size 240x180 --path depth models/walker.mdl "$dir/pipe.png") 2>/dev/null && break
    sleep 0.1
done
wait $reader
ln -s walker_depth.png "$dir/link.png"
(cd "$root" && render --size 240x180 --path depth models/walker.mdl "$dir/link.png")
if [ ! -p "$dir/pipe.png" ] || [ ! -L "$dir/link.png" ]; then
    echo "zelk-render put a file in place of a pipe or a link" >&2
    fail=1
fi
for got in piped link; do
    cmp -s "$dir/$got.png" "$refs/walker_depth.png" || {
        echo "zelk-render through a $got: not the walker's picture" >&2
        fail=1
    }
done
# A model drawn with nothing to show for it says why, and its picture is
# written (status 0): one whose materials are black on the black
# background (Debian's 3DS/cube_with_specular_texture.3DS), and one whose
# only face is too thin to cover a pixel centre on the depth path (as in
# OBJ/number_formats.obj). Before, both gave a black picture and no word.
# A white solid inside a black one (a lamp's lit parts in a black housing,
# as in a furniture collection's park light) shows only black on the depth
# path: the black in front is named, not thin faces, as it was before.
printf 'newmtl black\nKd 0 0 0\nnewmtl white\nKd 1 1 1\n' >"$dir/black.mtl"
printf 'mtllib black.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nusemtl black\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n' >"$dir/black.obj"
{
    printf 'mtllib black.mtl\nv 0 0 0\nv 4 0 0\nv 0 4 0\nv 0 0 4\n'
    printf 'v 0.8 0.8 0.8\nv 1.4 0.8 0.8\nv 0.8 1.4 0.8\nv 0.8 0.8 1.4\n'
    printf 'usemtl black\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n'
    printf 'usemtl white\nf 5 7 6\nf 5 6 8\nf 5 8 7\nf 6 7 8\n'
} >"$dir/housed.obj"
printf 'v 0 0 0\nv 1 2 3\nv -1 -2 -3\nf 1 2 3\n' >"$dir/thin.obj"
for c in "black.obj|depth|every polygon is black" "black.obj|bucket|every polygon is black" \
    "housed.obj|depth|the polygons in front are black" \
    "thin.obj|depth|the polygons drawn cover no pixel centre"; do
    IFS='|' read -r model path cause <<<"$c"
    rm -f "$dir/shown.png"
    rc=0
    render --size 160x120 --path "$path" "$dir/$model" "$dir/shown.png" 2>"$dir/stderr" || rc=$?
    if [ $rc -ne 0 ] || [ ! -s "$dir/shown.png" ]; then
        echo "$model on the $path path: status $rc or no picture: $(cat "$dir/stderr")" >&2
        fail=1
    elif ! grep -q "$model: nothing shows: $cause" "$dir/stderr"; then
        echo "$model on the $path path: no word of why nothing shows: '$(cat "$dir/stderr")'" >&2
        fail=1
    fi
done

# Zoomed in from straight above into the walker's body, the camera sees
# only faces turned away: the picture is empty, and the cause is where the
# camera stands, not thin faces (as it read before).
for path in depth bucket; do
    rm -f "$dir/shown.png"
    render --size 160x120 --path "$path" --elevation 89 --zoom 300 "$root/models/walker.mdl" \
        "$dir/shown.png" 2>"$dir/stderr"
    grep -q "walker.mdl: nothing shows: the camera stands inside the sphere round the model" "$dir/stderr" || {
        echo "walker.mdl zoomed into on the $path path: '$(cat "$dir/stderr")'" >&2
        fail=1
    }
done

"$bin/zelk-render" --help | grep -q "^usage: zelk-render" || {
    echo "zelk-render --help prints no usage" >&2
    fail=1
}
exit $fail
