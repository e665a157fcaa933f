# Shared by the scripts: paths, package installation, the build.
# shellcheck shell=bash
ZENTARA_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export ZENTARA_ROOT

# Debian packages the project needs to build, test and run.
ZENTARA_PACKAGES=(
  build-essential cmake ninja-build pkg-config libgtest-dev clang
  qt6-base-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-tools gstreamer1.0-gl gstreamer1.0-x
  xvfb x11-xserver-utils xdotool x11-utils libgl1-mesa-dri xauth
  imagemagick
)

log() { printf '[zentara] %s\n' "$*" >&2; }

# Installs whatever of ZENTARA_PACKAGES (and any extra names given) is missing.
ensure_packages() {
  local missing=() p
  for p in "${ZENTARA_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# build DIR [cmake options...]: configures (once) and builds into DIR.
build() {
  local dir=$1; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$ZENTARA_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  fi
  cmake --build "$dir" -j"$(nproc)"
}
