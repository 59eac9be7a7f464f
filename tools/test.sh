#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite twice:
# in the Release build, and in a build with AddressSanitizer, LeakSanitizer
# and UndefinedBehaviorSanitizer, where any report fails the run; then runs
# each default fuzz target for ZELK_FUZZ_SECONDS seconds (tools/fuzz.sh).
set -euo pipefail
# It takes no arguments: --help prints the lines above, anything else is
# refused before any work starts.
case ${1:-} in
-h | --help) sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
'') ;;
*) echo "test: no arguments are taken, not '$1' (--help says what it does)" >&2; exit 1 ;;
esac
cd "$(dirname "$0")/.."
root=$(pwd)

bash tools/install-deps.sh
jobs=$(nproc)

echo "== Release build =="
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== Sanitizer build (ASan, LSan, UBSan) =="
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DZELK_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== Fuzzing (libFuzzer, ${ZELK_FUZZ_SECONDS:-50} s a target) =="
bash tools/fuzz.sh
