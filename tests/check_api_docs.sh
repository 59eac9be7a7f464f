#!/usr/bin/env bash
# The API reference builds from engine/zelk.h without a single Doxygen
# warning (the zelk-docs target's configuration, into a scratch folder), and
# documents every entry point.
set -euo pipefail
root=$(pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
version=$(sed -n 's/^#define ZELK_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\).*/\2/p' engine/zelk.h | paste -sd.)
sed -e "s|@PROJECT_VERSION@|$version|; s|@CMAKE_CURRENT_SOURCE_DIR@|$root|g" \
    -e "s|@CMAKE_CURRENT_BINARY_DIR@|$scratch|" docs/Doxyfile.in >"$scratch/Doxyfile"
if ! doxygen "$scratch/Doxyfile" >"$scratch/log" 2>&1; then
    cat "$scratch/log" >&2
    echo "check_api_docs: Doxygen warns about engine/zelk.h" >&2
    exit 1
fi
for name in Model render_buffer add_model_to_scene zelk_init zelk_check_bitmap load_model make_models_palette; do
    grep -Eq ">$name\(\)<|<b>$name</b>" "$scratch/docs/html/zelk_8h.html" ||
        { echo "check_api_docs: the reference does not list $name" >&2; exit 1; }
done
