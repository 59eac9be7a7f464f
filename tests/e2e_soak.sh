# A short soak of the running demo (tools/soak.sh): seeded random input on a
# virtual display until the demo ends by its frame limit, then the exit
# output, no sanitizer report, and resident memory that stays flat. The
# frame limit counts from the demo's first frame, while the soak is still
# choosing the mode and waiting for the heads-up text (a second or two), so
# each build gets frames for some seconds of driving after that: the
# sanitizer build draws some 700 frames a second at 320x200, so 6,000; the
# Release build some thousand, so 20,000. The long soak is
# `bash tools/soak.sh --frames 20000` (see the README).
set -euo pipefail
demo=$(realpath "$1")
libs=$(ldd "$demo" 2>/dev/null || true)
if [[ $libs == *libasan* ]]; then
    frames=6000
else
    frames=20000
fi
exec bash "$(dirname "$0")/../tools/soak.sh" --demo "$demo" --frames "$frames" --seed 7
