#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need (as root, or via sudo).
set -euo pipefail

packages=(
    cmake g++ make pkg-config
    qt6-base-dev libcurl4-openssl-dev libpcre2-dev
    libreoffice-dev libreoffice-calc-nogui fonts-wqy-zenhei
    libgtest-dev libgmock-dev libcpp-httplib-dev python3 python3-xlrd
    libboost-regex-dev
    xvfb xauth xdotool x11-utils imagemagick
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
