#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with.
# Idempotent: packages already present are skipped by apt-get.
set -euo pipefail

packages=(
  # toolchain
  build-essential g++ cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  # libraries
  libboost1.81-all-dev
  libavcodec-dev libavutil-dev libavformat-dev libswscale-dev
  libyuv-dev libpugixml-dev libcurl4-openssl-dev zlib1g-dev libssl-dev
  libx11-dev libxext-dev libxrandr-dev libxdamage-dev libxfixes-dev
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  python3 file unzip libplist-utils edid-decode tshark curl openssl python3-aiosmtpd libxml2-utils
  xvfb xauth x11-apps imagemagick ffmpeg adb usbmuxd
  avahi-daemon avahi-utils libavahi-compat-libdnssd1 dbus-daemon iproute2
  # the agent: tray host, window checks, CJK fonts for the pages
  trayer xdotool x11-utils fonts-noto-cjk
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
echo "tshark wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
