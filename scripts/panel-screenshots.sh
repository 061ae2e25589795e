#!/usr/bin/env bash
# Screenshots of the configuration panel for a person to look at: the virtual
# scanner plugged in and set up as the installation does, then every page of
# the property sheet (sheet-<page>.png) and every tab of the Qt host's window
# (host.png: configuration, host-1.png: document, host-2.png: image settings)
# drawn offscreen, in English and, below de/, in German; into ./out/panel (or
# $1).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

fv_install_packages
build="$FV_TOP/build/default"
fv_build "$build"
out="${1:-$FV_TOP/out/panel}"
mkdir -p "$out"
out=$(cd "$out" && pwd)
export FV_ROOT="${FV_ROOT:-$out/root}"
export QT_QPA_PLATFORM=offscreen

fv_plug_virtual_scanner "$build" "$out/virtual-scanner.log"
device=$fv_device
"$build/bin/fv-scan-setup" --device "$device" >/dev/null

# shoot <folder> [locale]
shoot() {
  local folder=$1 locale=(${2:+LC_ALL=$2 LANG=$2})
  mkdir -p "$folder"
  env "${locale[@]}" "$build/bin/fv-property-sheet" --device "$device" --screenshot "$folder" \
    >/dev/null 2>"$folder/sheet.log"
  env "${locale[@]}" "$build/bin/fv-panel-host" --device "$device" --screenshot "$folder/host.png" \
    >/dev/null 2>"$folder/host.log"
}
shoot "$out"
shoot "$out/de" de_DE.UTF-8
echo "Screenshots of the panel in $out:"
ls "$out"/*.png "$out"/de/*.png
