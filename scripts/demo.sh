#!/usr/bin/env bash
# The main job: the virtual scanner plugged in with a batch of three duplex
# sheets (the second with a colour area), scanned by fv-scan as a scanning
# host does: through the in-process HAL and the HAL service, which COM
# activation starts, to the driver library and the scanner; every side is
# written as an image file into ./out (or $1).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

fv_install_packages
build="$FV_TOP/build/default"
fv_build "$build"
out="${1:-$FV_TOP/out}"
mkdir -p "$out"
export FV_ROOT="${FV_ROOT:-$out/root}"
rm -f "$out"/sheet-*.png "$out"/sheet-*.jpg

log="$out/virtual-scanner.log"
"$build/bin/fv-virtual-scanner" \
  --rule "sheet front=text back=text" \
  --rule "sheet front=colour back=text" \
  --rule "sheet front=text back=text" >"$log" 2>&1 &
scanner=$!
trap 'kill "$scanner" 2>/dev/null; wait "$scanner" 2>/dev/null || true' EXIT

device=""
for _ in $(seq 100); do
  device=$(sed -n 's/^plugged in: //p' "$log")
  [[ -n "$device" ]] && break
  if ! kill -0 "$scanner" 2>/dev/null; then break; fi
  sleep 0.1
done
if [[ -z "$device" ]]; then
  echo "The virtual scanner did not start:" >&2
  cat "$log" >&2
  exit 1
fi
echo "Virtual scanner plugged in: $device"

# What the installation does for a scanner: the HAL service's per-device copy
# registered, the shared buffers and the in-process HAL registered.
"$build/bin/fv-scan-setup" --device "$device"
"$build/bin/fv-scan" --device "$device" --duplex --mode color --dpi 300 "$out"
echo "Not cleaned yet: the image filter library's steps are not built, so the pages are as scanned."
echo "Written to $out:"
ls -l "$out"/sheet-*
