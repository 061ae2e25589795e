#!/usr/bin/env bash
# The main job: the virtual scanner plugged in with a batch of duplex sheets,
# scanned by fv-scan as a scanning host does: through the in-process HAL and
# the HAL service, which COM activation starts, to the driver library and the
# scanner; every side is cleaned by the image filter library and written as
# an image file into ./out (or $1). The batch shows the cleanup: a sheet
# lying skewed on the dark backing with a blank back, a colour page with a
# black-and-white back scanned in colour, a sheet with punch holes, a
# control sheet, and a letter fed upside down and a landscape page fed
# sideways, which come out upright with a line saying how each was turned.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

fv_install_packages
build="$FV_TOP/build/default"
fv_build "$build"
out="${1:-$FV_TOP/out}"
mkdir -p "$out"
export FV_ROOT="${FV_ROOT:-$out/root}"
rm -f "$out"/sheet-*.png "$out"/sheet-*.jpg
pages="$out/pages"
mkdir -p "$pages"
"$build/bin/fv-demo-pages" "$pages"

fv_plug_virtual_scanner "$build" "$out/virtual-scanner.log" \
  --rule "sheet front=file:$pages/skewed.png back=blank" \
  --rule "sheet front=file:$pages/colour.png back=text" \
  --rule "sheet front=file:$pages/holes.png back=text" \
  --rule "sheet front=file:$pages/control.png back=blank" \
  --rule "sheet front=file:$pages/upside-down.png back=blank" \
  --rule "sheet front=file:$pages/sideways.png back=blank"
device=$fv_device
echo "Virtual scanner plugged in: $device"

# The machine's own part (its Windows folders, RegSvr32 and the driver
# store's library, the scanning platform's shared buffers), then the package
# installed from its payload by the installer program, as the setup would run
# it: the driver package, the HAL service's copy for the scanner, the
# in-process HAL, the help files and the shared support library.
"$build/bin/fv-scan-setup" --machine
payload="$build/payload"
inf="Z:${payload//\//\\}\\FV7310.inf"
status=0
"$payload/KPXInstallDriverX" -i "$inf" || status=$?
if [[ $status -gt 1 ]]; then
  echo "The installer failed with exit code $status (see C:\\Log\\DifXActions.log under $FV_ROOT)" >&2
  exit 1
fi
echo "Package installed by the installer program (exit code $status)"
"$build/bin/fv-scan" --device "$device" --duplex --mode color --dpi 300 \
  --clean deskew,border,holes,blank,colour,orient "$out"
echo "Written to $out:"
ls -l "$out"/sheet-*
