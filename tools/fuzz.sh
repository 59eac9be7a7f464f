#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz/ with clang (libFuzzer, ASan, UBSan)
# into build-fuzz/ and runs each for ZELK_FUZZ_SECONDS seconds (50 by
# default) from its seed corpus in tests/fuzz/corpus/. Inputs that find new
# paths are kept in build-fuzz/corpus/ for the next run; an input that
# crashes a target is saved in build-fuzz/crashes/ and fails the run.
#
#   bash tools/fuzz.sh                        # every target
#   ZELK_FUZZ_SECONDS=300 bash tools/fuzz.sh pipeline   # one target, longer
#   (targets: load_model load_legacy_model pipeline image_file texture_file)
#   build-fuzz/fuzz_pipeline build-fuzz/crashes/pipeline-crash-...  # replay
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${ZELK_FUZZ_SECONDS:-50}
build=$root/build-fuzz

all_targets=(load_model load_legacy_model pipeline image_file texture_file)
default_targets=("${all_targets[@]}")
if [ $# -gt 0 ]; then
    targets=("$@")
else
    targets=("${default_targets[@]}")
fi
# Every name is checked before anything is built.
for t in "${targets[@]}"; do
    case $t in
    -h | --help)
        echo "usage: bash tools/fuzz.sh [TARGET...]   (TARGET: ${all_targets[*]}; default ${default_targets[*]})"
        echo "  each runs for ZELK_FUZZ_SECONDS seconds (default 50); see the head of this file"
        exit 0 ;;
    load_model | load_legacy_model | pipeline | image_file | texture_file) ;;
    *)
        echo "fuzz: unknown target '$t' (the targets: ${all_targets[*]})" >&2
        exit 1 ;;
    esac
done

cxx=${ZELK_FUZZ_CXX:-}
if [ -z "$cxx" ]; then
    for c in clang++ clang++-14; do
        if command -v "$c" >/dev/null 2>&1; then cxx=$c; break; fi
    done
fi
if [ -z "$cxx" ]; then
    echo "fuzz: no clang++ found; install clang and libclang-rt-14-dev (bash tools/install-deps.sh)" >&2
    exit 1
fi

echo "fuzz: building the targets with $cxx into build-fuzz/"
mkdir -p "$build"
if ! CXX=$cxx cmake -S tests/fuzz -B "$build" -DCMAKE_BUILD_TYPE=Debug >"$build/build.log" 2>&1 ||
    ! cmake --build "$build" -j "$(nproc)" >>"$build/build.log" 2>&1; then
    echo "fuzz: the build failed; its output:" >&2
    cat "$build/build.log" >&2
    exit 1
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
mkdir -p "$build/crashes" "$build/tmp"
# The targets' scratch files stay inside the build.
export TMPDIR=$build/tmp
status=0
summary=()
for t in "${targets[@]}"; do
    program=$build/fuzz_$t
    seeds=$root/tests/fuzz/corpus/$t
    if [ ! -x "$program" ] || [ ! -d "$seeds" ]; then
        echo "fuzz: unknown target '$t' (no $program or no $seeds)" >&2
        exit 1
    fi
    work=$build/corpus/$t
    mkdir -p "$work"
    log=$build/$t.log
    echo "fuzz: $t for $seconds s (log in build-fuzz/$t.log)"
    options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=3
             -print_final_stats=1 -artifact_prefix="$build/crashes/$t-")
    [ "$t" = pipeline ] && options+=(-max_len=4096)
    if "$program" "${options[@]}" "$work" "$seeds" >"$log" 2>&1; then
        result=ok
    else
        result=FAILED
        status=1
        echo "fuzz: $t FAILED; the report:" >&2
        grep -E -A25 "ERROR|runtime error|deadly signal|Test unit written" "$log" | head -60 >&2 || tail -30 "$log" >&2
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    cov=$(grep -E "^#[0-9]+.*cov: " "$log" | tail -n 1 | sed -E 's/.*cov: ([0-9]+).*/\1/')
    secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
    summary+=("$(printf '%-18s %-6s %10s runs %6s s  cov %s' "$t" "$result" "${runs:-?}" "${secs:-?}" "${cov:-?}")")
done
echo "fuzz: summary"
printf '  %s\n' "${summary[@]}"
exit $status
