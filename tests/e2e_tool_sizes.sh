# The model tools at the sizes a model can take: what zelk-convert writes,
# zelk-render draws through both paths, with no display. A cube converted
# some thousands of units high was drawn black with status 0 by the bucket
# path (its depth table holds only what lies nearer than 1,250 units), and
# one a few ten-thousandths of a unit high was framed at a tenth of its size
# by both; one too large to frame is refused by the converter, never
# written for the other tools to refuse; --zoom takes decimal numbers only;
# a model whose every face is turned away is drawn with its back faces.
# Given the path of zelk-demo; zelk-render and zelk-convert sit next to it.
set -u
bin=$(dirname "$(realpath "$1")")
dir=$(mktemp -d /tmp/zelk-sizes-XXXXXX)
trap 'rm -rf "$dir"' EXIT
unset DISPLAY
fail=0
printf 'v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n%s\n' \
    'f 1 4 3 2
f 5 6 7 8
f 1 2 6 5
f 4 8 7 3
f 1 5 8 4
f 2 3 7 6' >"$dir/cube.obj"

# The share of the picture's pixels that are lit, in hundredths.
lit() {
    convert "$1" -fill white +opaque black -format '%[fx:int(100*mean)]' info:
}

for height in 0.0003 1 12 300 2000 9013; do
    before=$fail
    if ! "$bin/zelk-convert" --height "$height" "$dir/cube.obj" "$dir/cube.mdl" 2>"$dir/err"; then
        echo "--height $height: not converted: $(cat "$dir/err")" >&2
        fail=1
        continue
    fi
    for path in depth bucket; do
        out="$dir/cube-$height-$path.png"
        if ! "$bin/zelk-render" --size 160x120 --path "$path" "$dir/cube.mdl" "$out" 2>"$dir/err"; then
            echo "--height $height, $path path: not drawn: $(cat "$dir/err")" >&2
            fail=1
        elif [ "$(lit "$out")" -lt 10 ]; then
            echo "--height $height, $path path: $(lit "$out")% of the picture lit" >&2
            fail=1
        fi
    done
    # Both paths frame the cube alike: their lit shares differ by little.
    d=$(lit "$dir/cube-$height-depth.png") b=$(lit "$dir/cube-$height-bucket.png")
    if [ $((d - b)) -gt 1 ] || [ $((b - d)) -gt 1 ]; then
        echo "--height $height: depth path $d% lit, bucket path $b%" >&2
        fail=1
    fi
    [ $fail = "$before" ] && echo "--height $height: drawn by both paths"
done

rm -f "$dir/cube.mdl"
if "$bin/zelk-convert" --height 16000 "$dir/cube.obj" "$dir/cube.mdl" 2>"$dir/err"; then
    echo "--height 16000 was converted" >&2
    fail=1
elif ! grep -q "for this model --height takes at most 9013" "$dir/err" || [ -e "$dir/cube.mdl" ]; then
    echo "--height 16000: '$(cat "$dir/err")', or a file left behind" >&2
    fail=1
fi

"$bin/zelk-convert" "$dir/cube.obj" "$dir/cube.mdl" || fail=1
for zoom in 0x2 " 2" inf 1e999 ""; do
    rc=0
    "$bin/zelk-render" --zoom "$zoom" "$dir/cube.mdl" "$dir/bad.png" 2>"$dir/err" || rc=$?
    if [ $rc -ne 1 ] || ! grep -q -- "--zoom takes a factor" "$dir/err" || [ -e "$dir/bad.png" ]; then
        echo "--zoom '$zoom': status $rc, '$(cat "$dir/err")'" >&2
        fail=1
    fi
done
# Zoomed out past the range, a large model is refused naming the least zoom.
"$bin/zelk-convert" --height 3000 "$dir/cube.obj" "$dir/large.mdl" || fail=1
rc=0
"$bin/zelk-render" --zoom 0.01 "$dir/large.mdl" "$dir/bad.png" 2>"$dir/err" || rc=$?
if [ $rc -ne 2 ] || ! grep -q "for this model --zoom takes at least 0.283" "$dir/err" || [ -e "$dir/bad.png" ]; then
    echo "--zoom 0.01 of a large model: status $rc, '$(cat "$dir/err")'" >&2
    fail=1
fi
"$bin/zelk-render" --zoom 0.283 "$dir/large.mdl" "$dir/far.png" || fail=1

# One triangle turned away from the tools' first view: drawn with its back
# face and said so (a black picture with status 0 before), unless culling
# is asked for.
printf 'v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n' >"$dir/sheet.obj"
"$bin/zelk-convert" "$dir/sheet.obj" "$dir/sheet.mdl" || fail=1
for path in depth bucket; do
    out="$dir/sheet-$path.png"
    if ! "$bin/zelk-render" --path "$path" "$dir/sheet.mdl" "$out" 2>"$dir/err" ||
        ! grep -q "no polygon faces the camera from this view" "$dir/err" || [ "$(lit "$out")" -lt 5 ]; then
        echo "a sheet seen from its back, $path path: '$(cat "$dir/err")', $(lit "$out")% lit" >&2
        fail=1
    fi
    "$bin/zelk-render" --cull on --path "$path" "$dir/sheet.mdl" "$out" 2>"$dir/err" || fail=1
    if [ -s "$dir/err" ] || [ "$(lit "$out")" -ne 0 ]; then
        echo "a sheet seen from its back, --cull on, $path path: '$(cat "$dir/err")', $(lit "$out")% lit" >&2
        fail=1
    fi
done
exit $fail
