#!/usr/bin/env bash
# The main job: a scan with the virtual scanner, cleaned by the filter library.
# Until the driver lands it shows the platform layer at work.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

fv_install_packages
build="$FV_TOP/build/default"
fv_build "$build"
out="${1:-$FV_TOP/out}"
mkdir -p "$out"
export FV_ROOT="${FV_ROOT:-$out/root}"
"$build/bin/fv-demo" "$out"
