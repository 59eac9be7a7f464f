#!/usr/bin/env bash
# Installs the Debian packages ZELK needs to build, test and show the demo,
# skipping those already present. Uses apt-get as root, sudo otherwise.
set -euo pipefail
# It takes no arguments: --help prints the lines above, anything else is
# refused before any work starts.
case ${1:-} in
-h | --help) sed -n '2,3p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
'') ;;
*) echo "install-deps: no arguments are taken, not '$1' (--help says what it does)" >&2; exit 1 ;;
esac

packages=(
    g++ cmake make pkg-config
    liballegro4-dev
    libgtest-dev libbenchmark-dev
    libassimp-dev libmeshoptimizer-dev libpng-dev libjpeg-dev assimp-testmodels
    xvfb xauth xdotool imagemagick
    python3 doxygen
    clang libclang-rt-14-dev
    valgrind  # the frame benchmark's instruction counts (--callgrind)
    time      # tools/sweep_models.sh: each run's processor seconds and peak memory
)

missing=()
for p in "${packages[@]}"; do
    # The status is read whole first: grep -q stopping early would break the
    # pipe under pipefail and count an installed package as missing.
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    if [ "$status" != "install ok installed" ]; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "zelk: installing ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then
    run=()
elif command -v sudo >/dev/null 2>&1; then
    run=(sudo)
else
    echo "zelk: these packages are missing: ${missing[*]}" >&2
    echo "zelk: install them as root (apt-get install ${missing[*]}); neither root nor sudo is available here" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${run[@]}" apt-get update -q >/dev/null
"${run[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
