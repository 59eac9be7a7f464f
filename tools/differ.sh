#!/bin/bash
# Differential check of the bucket path against an older build of the
# library: tools/differ.cpp is compiled once against REV's library (built in
# a scratch clone outside the repository) and once against this worktree's,
# both run over the same seeds, and their hash lines compared.
#
#   tools/differ.sh REV [SEEDS] [KIND]
#
# REV is any commit (5a294c0 is the library as it stood when the demo's
# golden frames were stored); SEEDS defaults to 3000 per case kind; KIND is
# model, scene, mpoly, clip3d, edge, depth or all (the default). Every differing
# line is printed as "KIND SEED old-hash new-hash"; the exit status is 1 when
# any line differs. Rerun one case with
#   $WORK/differ-old KIND SEED SEED   and   $WORK/differ-new KIND SEED SEED
# WORK is /tmp/zelk-differ-N (N a checksum of this tree's path) unless set. Each library is built Release with
# its own CMake settings (--target zelk only); the harness at -O2. When REV
# has the depth-buffered path, the kind depth (draw_model_depth with
# picking) is compared too: 8bd45f9 is that path as first complete. With
# LANES=0 (plain forms) or LANES=1 (AVX2 without AVX-512) in the
# environment, this worktree's library is made to take those forms instead
# of the widest the processor has. About 25 seconds for 3000 seeds of
# every kind on two busy cores, builds apart.
set -euo pipefail
usage="usage: tools/differ.sh REV [SEEDS] [KIND]   (KIND: model, scene, mpoly, clip3d, edge, depth or all)"
case ${1:-} in
-h | --help) echo "$usage"; echo "  see the head of this file"; exit 0 ;;
'' | -*) echo "$usage" >&2; exit 2 ;;
esac
rev=$1
seeds=${2:-3000}
kind=${3:-all}
root=$(cd "$(dirname "$0")/.." && pwd)
# One scratch folder a tree, so that two clones never share a build.
work=${WORK:-/tmp/zelk-differ-$(printf %s "$root" | cksum | cut -d" " -f1)}
mkdir -p "$work"

build_lib() {  # source dir, build dir
    cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$2" -j2 --target zelk >/dev/null
}
harness() {  # engine dir, library, output, extra flags
    g++ -std=c++20 -O2 -Wall -Wextra $4 -I"$1" "$root/tools/differ.cpp" "$2" \
        $(pkg-config --cflags --libs allegro) -lm -o "$3"
}

echo "differ: building $rev in $work/old" >&2
if [ ! -d "$work/old/.git" ]; then
    git clone -q "$root" "$work/old"
fi
git -C "$work/old" fetch -q "$root" "$rev" 2>/dev/null || true
git -C "$work/old" checkout -q --detach "$rev" 2>/dev/null || git -C "$work/old" checkout -q --detach FETCH_HEAD
build_lib "$work/old" "$work/old/build"
flags=""
if grep -q draw_model_depth "$work/old/engine/zelk.h"; then
    flags="-DDIFFER_DEPTH"
fi
harness "$work/old/engine" "$work/old/build/libzelk.a" "$work/differ-old" "$flags"

echo "differ: building this worktree in $work/new-build" >&2
build_lib "$root" "$work/new-build"
lanes=""
if [ -n "${LANES:-}" ]; then
    lanes="-DDIFFER_LANES=$LANES"
fi
harness "$root/engine" "$work/new-build/libzelk.a" "$work/differ-new" "$flags $lanes"

echo "differ: $seeds seeds of $kind" >&2
"$work/differ-old" "$kind" 1 "$seeds" >"$work/old.txt" &
old_pid=$!
"$work/differ-new" "$kind" 1 "$seeds" >"$work/new.txt"
wait "$old_pid"
if join -j 1 <(awk '{print $1":"$2, $3}' "$work/old.txt" | sort) \
              <(awk '{print $1":"$2, $3}' "$work/new.txt" | sort) |
   awk '$2 != $3 { sub(":", " ", $1); print; bad = 1 } END { exit bad }'; then
    echo "differ: $(wc -l <"$work/old.txt") cases, no difference" >&2
else
    echo "differ: the lines above differ" >&2
    exit 1
fi
if [ "$(wc -l <"$work/old.txt")" != "$(wc -l <"$work/new.txt")" ]; then
    echo "differ: the two runs printed different numbers of cases" >&2
    exit 1
fi
