#!/usr/bin/env bash
# Runs each given test program under valgrind's memcheck. Valgrind offers
# the processor's AVX2 but not its AVX-512, so this is also where the
# engine's AVX2 forms run on a machine that has both: every instruction
# they use must be one valgrind knows (the frame benchmark's instruction
# counts run under it too), and none may read or write outside its arrays.
set -euo pipefail
if ! command -v valgrind >/dev/null; then
    echo "memcheck: valgrind is not installed (tools/install-deps.sh installs it)" >&2
    exit 1
fi
status=0
for program in "$@"; do
    log=$(mktemp)
    if ! valgrind -q --error-exitcode=3 "$program" >"$log" 2>&1; then
        tail -40 "$log" >&2
        echo "memcheck: $(basename "$program") failed under valgrind (its output above)" >&2
        status=1
    fi
    rm -f "$log"
done
exit $status
