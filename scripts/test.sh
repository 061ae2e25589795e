#!/usr/bin/env bash
# Builds the package and runs every test. With --sanitize, the same in a build
# with AddressSanitizer and UndefinedBehaviorSanitizer.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

fv_install_packages

build="$FV_TOP/build/default"
opts=()
if [[ "${1:-}" == "--sanitize" ]]; then
  build="$FV_TOP/build/sanitize"
  opts+=(-DFV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi

fv_build "$build" "${opts[@]}"
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 300
