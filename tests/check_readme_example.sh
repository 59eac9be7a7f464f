#!/usr/bin/env bash
# The README shows examples/spinning_cube.cpp as it is, byte for byte (the
# code block after the line naming it), and the version zelk.h gives.
set -euo pipefail
example=examples/spinning_cube.cpp
shown=$(awk -v name="\`$example\`" '
    index($0, "This is " name) { found = 1; next }
    found && /^```cpp$/ { inside = 1; next }
    inside && /^```$/ { exit }
    inside { print }' README.md)
if [ -z "$shown" ]; then
    echo "check_readme_example: README.md shows no code block for $example" >&2
    exit 1
fi
if ! diff -u <(printf '%s\n' "$shown") "$example" >&2; then
    echo "check_readme_example: README.md's example differs from $example (above: README, then the file)" >&2
    exit 1
fi
version=$(sed -n 's/^#define ZELK_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\).*/\2/p' engine/zelk.h | paste -sd.)
if ! grep -q "^Version $version, " README.md; then
    echo "check_readme_example: README.md does not give version $version, the version in zelk.h" >&2
    exit 1
fi
