#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (build/fuzz) and runs each
# for a bounded time, starting from its seed corpus.
#
#   bash scripts/fuzz.sh [--time SECONDS] [--runs N] [--jobs N] [TARGET...]
#
# --time bounds each target's run (default 30 s); --runs stops a target after
# N executions instead (with --time, whichever comes first). Targets run one
# after another, each on one core; --jobs N runs N targets at once. Inputs the
# fuzzer adds go to build/fuzz/corpus/<target>, never into the committed seed
# corpus; a finding is written to build/fuzz/findings/<target>/ and makes the
# script fail. Each target's figures are in build/fuzz/logs/<target>.log.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

seconds=30
runs=""
jobs=1
targets=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --time) seconds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done

fv_install_packages

cc=$(command -v clang-14 || command -v clang || true)
cxx=$(command -v clang++-14 || command -v clang++ || true)
if [[ -z "$cc" || -z "$cxx" ]]; then
  echo "clang is missing; install clang-14 and libfuzzer-14-dev (scripts/packages.txt)" >&2
  exit 1
fi

build="$FV_TOP/build/fuzz"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$FV_TOP" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" "${launcher[@]}" \
  -DFV_FUZZ=ON -DFV_BUILD_TESTS=OFF >/dev/null

manifest="$build/fuzz-targets.txt"
mapfile -t all < <(cut -f1 "$manifest")
if [[ ${#targets[@]} -eq 0 ]]; then
  targets=("${all[@]}")
fi
for t in "${targets[@]}"; do
  if ! grep -q "^$t	" "$manifest"; then
    echo "no fuzz target named $t; the targets are: ${all[*]}" >&2
    exit 2
  fi
done
cmake --build "$build" -j "${FV_FUZZ_BUILD_JOBS:-$(nproc)}" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build/logs" "$build/root"

run_one() {
  local t=$1 corpus dict
  corpus=$(grep "^$t	" "$manifest" | cut -f2)
  dict=$(grep "^$t	" "$manifest" | cut -f3)
  local work="$build/corpus/$t" findings="$build/findings/$t/"
  mkdir -p "$work" "$findings"
  local args=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -malloc_limit_mb=2048
              -print_final_stats=1 -artifact_prefix="$findings")
  [[ -n "$runs" ]] && args+=(-runs="$runs")
  [[ -n "$dict" ]] && args+=(-dict="$dict")
  # Each target gets its own FV_ROOT, so targets running at once share nothing.
  local root
  root=$(mktemp -d "$build/root/$t-XXXXXX")
  if FV_ROOT="$root" "$build/bin/$t" "${args[@]}" "$work" "$corpus" >"$build/logs/$t.log" 2>&1; then
    echo "$t: $(grep -E '^stat::number_of_executed_units' "$build/logs/$t.log" | awk '{print $2}') runs, no finding"
  else
    echo "$t: FINDING (see $build/logs/$t.log and $findings)" >&2
    rm -rf "$root"
    return 1
  fi
  rm -rf "$root"
}

failed=0
pids=()
for t in "${targets[@]}"; do
  run_one "$t" &
  pids+=($!)
  if [[ ${#pids[@]} -ge $jobs ]]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || failed=1; done
exit $failed
