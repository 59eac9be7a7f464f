#!/usr/bin/env bash
# The benchmarks' own arguments: --help is status 0; a case index outside
# the tables or a count that is no number is refused with status 1 and a
# message naming what is wanted, at once, before any scene is built (an
# index was once taken as it stood and read past the table of sizes).
# Usage: bash tests/bench_usage.sh BUILD_DIR
set -euo pipefail
build=$1
failed=0

# program | arguments | status | words the message must hold
cases=(
    "zelk-frame-bench|--help|0|--one-case SIZE CAMERA FRAMES"
    "zelk-frame-bench|--one-case 3 0 1|1|a size 0-2, a camera 0-4"
    "zelk-frame-bench|--one-case -1 0 1|1|a size 0-2, a camera 0-4"
    "zelk-frame-bench|--one-case 0 5 1|1|a size 0-2, a camera 0-4"
    "zelk-frame-bench|--one-case 0 0 0|1|a count of frames from 1 up"
    "zelk-frame-bench|--one-case 0 0 ten|1|a count of frames from 1 up"
    "zelk-frame-bench|--no-such-option|1|usage: zelk-frame-bench"
    "zelk-drawing-bench|--case 3 0|1|a size 0-2 and a camera 0-4"
    "zelk-drawing-bench|--case 0 x|1|a size 0-2 and a camera 0-4"
    "zelk-depth-bench|--raster-knots 7|1|usage: zelk-depth-bench"
)
for c in "${cases[@]}"; do
    IFS='|' read -r program args want words <<<"$c"
    status=0
    # shellcheck disable=SC2086  # the arguments are split on purpose
    out=$(timeout 20 "$build/$program" $args 2>&1) || status=$?
    if [ "$status" != "$want" ]; then
        echo "bench_usage: $program $args: status $status, wanted $want" >&2
        failed=1
    elif [[ $out != *"$words"* ]]; then
        echo "bench_usage: $program $args: the output lacks '$words':" >&2
        printf '%s\n' "$out" >&2
        failed=1
    fi
done
exit $failed
