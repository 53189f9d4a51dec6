#!/usr/bin/env bash
# Installs what building, testing and running need. Idempotent: when every
# package is already present it changes nothing and needs no network.
# Usage: scripts/install-deps.sh [arm]
set -euo pipefail

packages=(
  g++ lld cmake ninja-build ccache pkg-config make python3 clang-format valgrind clang time
  libfftw3-dev libcrypto++-dev libsodium-dev zlib1g-dev librist-dev portaudio19-dev
  libfreetype-dev nlohmann-json3-dev libx11-dev libxfixes-dev libxpm-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-dejavu-core fonts-open-sans fonts-dseg python3-fonttools libxtst-dev openbox
  ffmpeg libavcodec-dev libavutil-dev espeak-ng xvfb x11-xkb-utils zenity socat netcat-openbsd sox
  libshout3 libsndfile1 libvorbisenc2 libmp3lame0 libjack-jackd2-0 libjack-jackd2-dev jackd2
  curl chromium nodejs
  icecast2 linuxptp iproute2 util-linux rist-tools
  # Recordings of the sound tests' real programme (tests/sound/make_programme.sh)
  wesnoth-1.16-music frozen-bubble-data fretsonfire-songs-muldjord asterisk-core-sounds-en-g722
)

# The armhf cross build: compiler, emulator and the same libraries for armhf.
arm_packages=(
  crossbuild-essential-armhf qemu-user
  libfftw3-dev:armhf libcrypto++-dev:armhf libsodium-dev:armhf zlib1g-dev:armhf librist-dev:armhf
  portaudio19-dev:armhf libfreetype-dev:armhf libx11-dev:armhf libxfixes-dev:armhf
  libxpm-dev:armhf libxtst-dev:armhf libgtest-dev:armhf libgmock-dev:armhf libjack-jackd2-dev:armhf
  libbenchmark-dev:armhf libavcodec-dev:armhf libavutil-dev:armhf
)

# One run at a time: CI's two lanes both start through make targets that call
# this script, and two package managers at once fail on dpkg's lock.
exec 9>"${TMPDIR:-/tmp}/quillon-install-deps.lock"
flock 9

want=("${packages[@]}")
if [ "${1:-}" = arm ]; then
  if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    dpkg --add-architecture armhf
    need_update=1
  fi
  want+=("${arm_packages[@]}")
fi

# installed NAME[:ARCH]: the package is installed for that architecture, or
# without one for this machine's own (or for all). Once armhf is added, a
# plain name matches both architectures' entries of a library, so each entry
# is checked with its own architecture.
native=$(dpkg --print-architecture)
installed() {
  local name=${1%%:*} arch=${1#*:}
  [ "$arch" != "$1" ] || arch="($native|all)"
  dpkg-query -W -f='${Status} ${Architecture}\n' "$name" 2>/dev/null |
    grep -qxE "install ok installed $arch"
}
missing=()
for p in "${want[@]}"; do
  installed "$p" || missing+=("$p")
done

# npm: Debian's package, unless a Node.js build that brings its own npm (and
# conflicts with that package) is installed.
command -v npm >/dev/null || missing+=(npm)

# The icon faces the GUI embeds come inside an R package: the build unpacks
# the package file (dpkg-deb -x), so it is downloaded, never installed.
deb_dir=/var/cache/quillon
fetch_debs=()
for p in r-cran-fontawesome; do
  compgen -G "$deb_dir/${p}_*.deb" >/dev/null || fetch_debs+=("$p")
done

if [ ${#missing[@]} -eq 0 ] && [ ${#fetch_debs[@]} -eq 0 ] && [ -z "${need_update:-}" ]; then
  exit 0
fi

SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
[ ${#missing[@]} -eq 0 ] || $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
if [ ${#fetch_debs[@]} -gt 0 ]; then
  $SUDO mkdir -p "$deb_dir"
  (cd "$deb_dir" && $SUDO apt-get download -qq "${fetch_debs[@]}")
fi
