#!/usr/bin/env bash
# The scripts in tools/ answer --help with what they do, status 0, and
# refuse an argument they do not take with a message, before any work: no
# install, no build, no git command (tools/test.sh --help once ran the whole
# suite, differ.sh took --help for a commit). Each run is held to a few
# seconds, so a script that starts working instead fails here.
set -euo pipefail
failed=0

# script | arguments | status | words the output must hold
cases=(
    "demo.sh|--help|0|tours the demo"
    "demo.sh|--frames 10|1|no arguments are taken"
    "test.sh|--help|0|the whole test suite"
    "test.sh|-j2|1|no arguments are taken"
    "install-deps.sh|--help|0|Debian packages"
    "install-deps.sh|clang|1|no arguments are taken"
    "differ.sh|--help|0|usage: tools/differ.sh REV"
    "differ.sh||2|usage: tools/differ.sh REV"
    "differ.sh|--seeds 10|2|usage: tools/differ.sh REV"
    "fuzz.sh|--help|0|usage: bash tools/fuzz.sh"
    "fuzz.sh|pipline|1|unknown target 'pipline'"
    "make_gallery.sh|--help|0|usage: tools/make_gallery.sh"
    "make_gallery.sh|--big|1|unknown option --big"
    "render_previews.sh|--help|0|Usage: bash tools/render_previews.sh"
    "render_previews.sh|--big|1|unknown option --big"
    "soak.sh|--help|0|usage: bash tools/soak.sh"
    "sweep_models.sh|--help|0|sweep_models.sh"
)
for c in "${cases[@]}"; do
    IFS='|' read -r script args want words <<<"$c"
    status=0
    # shellcheck disable=SC2086  # the arguments are split on purpose
    out=$(timeout 10 bash "tools/$script" $args 2>&1 </dev/null) || status=$?
    if [ "$status" != "$want" ]; then
        echo "check_script_usage: $script $args: status $status, wanted $want" >&2
        failed=1
    elif [[ $out != *"$words"* ]]; then
        echo "check_script_usage: $script $args: the output lacks '$words':" >&2
        printf '%s\n' "$out" | head -5 >&2
        failed=1
    fi
done
exit $failed
