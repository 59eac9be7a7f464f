# A short soak of the running demo (tools/soak.sh): seeded random input on a
# virtual display until the demo ends by its frame limit, then the exit
# output, no sanitizer report, and resident memory that stays flat. A few
# hundred frames in the sanitizer build (about 150 frames a second there);
# the Release build runs some thousand frames a second, so it gets 20,000
# to be driven for as many seconds. The long soak is
# `bash tools/soak.sh --frames 20000` (see the README).
set -euo pipefail
demo=$(realpath "$1")
libs=$(ldd "$demo" 2>/dev/null || true)
if [[ $libs == *libasan* ]]; then
    frames=600
else
    frames=20000
fi
exec bash "$(dirname "$0")/../tools/soak.sh" --demo "$demo" --frames "$frames" --seed 7
