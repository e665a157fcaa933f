# Shared by the scripts: paths, package installation, the build.
# shellcheck shell=bash
ZENTARA_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export ZENTARA_ROOT

# Debian packages the project needs to build, test, run and package.
ZENTARA_PACKAGES=(
  build-essential cmake ninja-build pkg-config libgtest-dev clang dpkg-dev
  qt6-base-dev libxcb1-dev libxcb-shm0-dev libyuv-dev libxfixes-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-tools gstreamer1.0-gl gstreamer1.0-x
  gstreamer1.0-plugins-base-apps
  xvfb x11-xserver-utils xdotool x11-utils libgl1-mesa-dri xauth dbus at-spi2-core
  imagemagick desktop-file-utils
  dbus-daemon dbus-bin shared-mime-info
  iproute2 vde-switch vde-wirefilter
  pulseaudio pulseaudio-utils
  gdb systemd
  openbox
  ffmpeg
)

log() { printf '[zentara] %s\n' "$*" >&2; }
die() { log "$*"; exit 1; }

# The number of cores, and the parallel jobs for builds (ZENTARA_BUILD_JOBS,
# or one per core). Not named jobs: that is the shell's own builtin.
core_count() { nproc 2>/dev/null || echo 2; }
build_jobs() { echo "${ZENTARA_BUILD_JOBS:-$(core_count)}"; }

# ensure_packages [NAME...]: installs whatever of ZENTARA_PACKAGES (and any
# extra names given) is missing. One dpkg-query for all of them, so that it is
# quick when nothing is missing.
ensure_packages() {
  local wanted=("${ZENTARA_PACKAGES[@]}" "$@") installed missing=() p
  installed=$(dpkg-query -W -f='${binary:Package} ${db:Status-Status}\n' 2>/dev/null |
              awk '$2 == "installed" { sub(/:.*/, "", $1); print $1 }')
  for p in "${wanted[@]}"; do
    grep -qxF "$p" <<<"$installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || die "need root (or sudo) to install: ${missing[*]}"
    sudo=(sudo)
  fi
  "${sudo[@]}" apt-get update -qq
  # A log of this run's own: a fixed name in /tmp could be another user's file.
  local apt_log
  apt_log=$(mktemp "${TMPDIR:-/tmp}/zentara-apt.XXXXXX") || die "cannot make a log file"
  if ! DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >"$apt_log" 2>&1; then
    cat "$apt_log" >&2
    rm -f "$apt_log"
    die "package installation failed"
  fi
  rm -f "$apt_log"
}

# build DIR [cmake options...]: configures DIR (once, or again when options are
# given) and builds every target into it.
build() {
  local dir=$1; shift
  configure "$dir" "$@"
  log "building $dir"
  cmake --build "$dir" -j"$(build_jobs)"
}

# configure DIR [cmake options...]: the configure step of build().
configure() {
  local dir=$1; shift
  if [ ! -f "$dir/build.ninja" ] || [ $# -gt 0 ]; then
    mkdir -p "$dir"
    cmake -S "$ZENTARA_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir/configure.log" 2>&1 ||
      { cat "$dir/configure.log" >&2; die "configuring $dir failed"; }
  fi
}

# samples DIR: generates the sample videos into DIR (quick when they exist).
samples() {
  "$ZENTARA_ROOT/scripts/make-samples" "$1"
}
