# Shared by the README's commands: install what is missing, configure, build.
set -euo pipefail

FV_TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

fv_missing_packages() {
  local missing=()
  while read -r pkg; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done < "$FV_TOP/scripts/packages.txt"
  echo "${missing[@]:-}"
}

fv_install_packages() {
  local missing
  missing=$(fv_missing_packages)
  [[ -z "$missing" ]] && return 0
  if [[ $(id -u) -eq 0 ]]; then
    echo "Installing missing packages: $missing"
    apt-get update -qq
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
  elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    echo "Installing missing packages: $missing"
    sudo apt-get update -qq
    # shellcheck disable=SC2086
    sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
  else
    echo "These packages are missing; install them as root and run this again:" >&2
    echo "  apt-get install $missing" >&2
    exit 1
  fi
}

# fv_build <build-folder> [cmake options...]
fv_build() {
  local dir=$1
  shift
  cmake -S "$FV_TOP" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}

# fv_plug_virtual_scanner <build-folder> <log> [fv-virtual-scanner options...]
# Starts the virtual scanner in the background (its pid in fv_scanner, killed
# when the script ends) and waits until it is plugged in; its device path is
# then in fv_device.
fv_plug_virtual_scanner() {
  local build=$1 log=$2
  shift 2
  "$build/bin/fv-virtual-scanner" "$@" >"$log" 2>&1 &
  fv_scanner=$!
  trap 'kill "$fv_scanner" 2>/dev/null; wait "$fv_scanner" 2>/dev/null || true' EXIT
  fv_device=""
  for _ in $(seq 100); do
    fv_device=$(sed -n 's/^plugged in: //p' "$log")
    [[ -n "$fv_device" ]] && return 0
    if ! kill -0 "$fv_scanner" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "The virtual scanner did not start:" >&2
  cat "$log" >&2
  exit 1
}
