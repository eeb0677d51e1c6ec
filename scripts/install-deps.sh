#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Lanternfold needs.
# Does nothing when all of them are already present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-websockets-dev qt6-qpa-plugins libqt6svg6
  libgl-dev libfontconfig-dev
  libsqlite3-dev libplist-dev libicu-dev
  libssh2-1-dev libssl-dev openssl
  libminizip-dev libzip-dev zlib1g-dev zip unzip
  mariadb-server-core mariadb-client
  libavahi-client-dev avahi-daemon avahi-utils dbus-daemon dbus-bin
  libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev
  openssh-server openssh-client
  apache2
  ruby xvfb xauth xdotool
  xdg-utils libglib2.0-bin
  policykit-1 nftables
  fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
