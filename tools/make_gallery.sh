#!/usr/bin/env bash
# Regenerates docs/gallery.png: models from Debian's assimp-testmodels,
# converted to .mdl by zelk-convert with its defaults and drawn without a
# display through the depth path by zelk-render, each captioned with its
# file and triangle count, assembled by ImageMagick's montage.
#
# usage: tools/make_gallery.sh [BUILD_DIR]   (default build/, built if needed)
set -euo pipefail
cd "$(dirname "$0")/.."
case ${1:-} in
-h | --help) sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
-*) echo "make_gallery: unknown option $1 (usage: tools/make_gallery.sh [BUILD_DIR])" >&2; exit 1 ;;
esac
build=${1:-build}
models=/usr/share/assimp/models
out=docs/gallery.png

if [ ! -d "$models" ]; then
    echo "make_gallery: $models is missing (apt-get install assimp-testmodels)" >&2
    exit 2
fi
if [ ! -x "$build/zelk-convert" ] || [ ! -x "$build/zelk-render" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j2 --target zelk-convert zelk-render
fi

# file under $models | azimuth | elevation | zelk-convert options (the light
# put on the side the camera sees): smallest to largest.
gallery=(
    "STL/sphereWithHole.stl|30|20"
    "SMD/holy_grailref.smd|120|30"
    "OBJ/spider.obj|30|30"
    "MS3D/jeep1.ms3d|30|25"
    "Collada/teapots.DAE|30|25"
    "Collada/duck.dae|30|20"
    "PLY/Wuson.ply|30|15"
    "X/fromtruespace_bin32.x|30|20"
    "Collada/human.zae|210|10|--light -0.3,1,0.6"
    "IFC/AC14-FZK-Haus.ifc|30|25"
    "glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb|30|25"
    "BLEND/SuzanneSubdiv_252.blend|210|20|--light -0.3,1,0.6"
)

work=$(mktemp -d /tmp/zelk-gallery-XXXXXX)
trap 'rm -rf "$work"' EXIT
tiles=()
n=0
for entry in "${gallery[@]}"; do
    IFS='|' read -r file azimuth elevation convert_options <<<"$entry"
    n=$((n + 1))
    name=$(basename "$file")
    echo "make_gallery: $n of ${#gallery[@]}: $name" >&2
    # shellcheck disable=SC2086
    "$build/zelk-convert" $convert_options "$models/$file" "$work/$n.mdl"
    # The triangles of the converted model (a polygon of n corners is n - 2).
    triangles=$("$build/zelk-render" -v --size 16x16 "$work/$n.mdl" "$work/probe.png" |
        sed -n '1s/^.* polygons (\([0-9]*\) triangles).*/\1/p' | sed ':a;s/\B[0-9]\{3\}\>/,&/;ta')
    "$build/zelk-render" --path depth --size 400x300 --azimuth "$azimuth" \
        --elevation "$elevation" --caption "$name  $triangles triangles" \
        "$work/$n.mdl" "$work/$n.png"
    tiles+=("$work/$n.png")
done
montage "${tiles[@]}" -tile 4x -geometry +2+2 -background '#202020' "$out"
echo "make_gallery: wrote $out" >&2
