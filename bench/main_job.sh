#!/usr/bin/env bash
# The main job as the README runs it, timed: the virtual scanner program
# plugged in with a batch of duplex colour sheets, the road set up by
# fv-scan-setup, and fv-scan writing every side at 300 dpi; on the HAL road
# and the driver road, with the default cleanup and without.
#
#   bench/main_job.sh [BUILD-FOLDER] [SHEETS] [ROADS] [CLEANINGS]
#
# ROADS is a comma list of hal and direct, CLEANINGS of default and none
# (both by default). Prints a line per case: sheets per minute of fv-scan's
# wall time, and fv-scan's peak resident memory in MB (the HAL service's is
# printed beside it on the HAL road).
#
# FV_ROOT is a new folder under TMPDIR (/tmp by default: on disk, as the
# README's demo keeps it); the images are written under OUT_DIR when it is
# set (e.g. /dev/shm, to leave the disk's own speed out), else beside it.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$top/build/default}
sheets=${2:-20}
roads=${3:-hal,direct}
cleanings=${4:-default,none}
bin="$build/bin"

work=$(mktemp -d "${TMPDIR:-/tmp}/fv-main-job-XXXXXX")
scanner=""
cleanup() {
  if [[ -n "$scanner" ]]; then kill "$scanner" 2>/dev/null || true; wait "$scanner" 2>/dev/null || true; fi
  rm -rf "$work" "${OUT_DIR:-$work}"/fv-main-job-$$-*
}
trap cleanup EXIT
export FV_ROOT="$work/root"

rules=()
for ((i = 0; i < sheets; ++i)); do rules+=(--rule "sheet front=colour back=text"); done

# One scanner per case: its feeder holds the batch.
plug_in() {
  "$bin/fv-virtual-scanner" "${rules[@]}" >"$work/scanner.log" 2>&1 &
  scanner=$!
  device=""
  for _ in $(seq 100); do
    device=$(sed -n 's/^plugged in: //p' "$work/scanner.log")
    [[ -n "$device" ]] && return 0
    kill -0 "$scanner" 2>/dev/null || break
    sleep 0.1
  done
  echo "the virtual scanner did not start:" >&2
  cat "$work/scanner.log" >&2
  exit 1
}

unplug() {
  kill "$scanner" 2>/dev/null || true
  wait "$scanner" 2>/dev/null || true
  scanner=""
}

service_peak() {
  # The HAL service's peak resident memory, while it still runs.
  local pid
  for pid in $(pgrep -x FV7310HS 2>/dev/null || true); do
    [[ "$(tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | sed -n 's/^FV_ROOT=//p')" == "$FV_ROOT" ]] || continue
    awk '/^VmHWM/ { printf "%.0f", $2 / 1024 }' "/proc/$pid/status"
    return
  done
}

echo "main job: $sheets duplex colour sheets at 300 dpi; $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"
for road in ${roads//,/ }; do
  for clean in ${cleanings//,/ }; do
    plug_in
    "$bin/fv-scan-setup" --device "$device" >/dev/null
    out="${OUT_DIR:-$work}/fv-main-job-$$-$road-$clean"
    start=$(date +%s.%N)
    /usr/bin/time -f "%M" -o "$work/peak" "$bin/fv-scan" --device "$device" --"$road" --duplex --mode color \
      --dpi 300 --clean "$clean" "$out" >"$work/fv-scan.log" 2>&1 || {
      echo "fv-scan failed ($road, $clean):" >&2
      cat "$work/fv-scan.log" >&2
      exit 1
    }
    end=$(date +%s.%N)
    service=""
    [[ "$road" == hal ]] && service=$(service_peak)
    awk -v s="$sheets" -v a="$start" -v b="$end" -v road="$road" -v clean="$clean" -v kb="$(cat "$work/peak")" \
      -v svc="$service" 'BEGIN {
        printf "%-6s road, cleanup %-7s  %6.1f sheets/min  %5.2f s  fv-scan peak %4.0f MB", road, clean,
          s * 60 / (b - a), b - a, kb / 1024
        if (svc != "") printf "  service peak %s MB", svc
        printf "\n" }'
    unplug
    rm -rf "$out"
  done
done
