#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need,
# only when one of them is missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libcurl4-openssl-dev libexpat1-dev libssl-dev nlohmann-json3-dev libarchive-dev
  libgtest-dev libcpp-httplib-dev
  rclone openssl curl groff-base zsh strace git python3
  nginx libnginx-mod-http-dav-ext lighttpd lighttpd-mod-webdav apache2
  php-cli php-sabre-dav chezdav tinyproxy-bin
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}" >&2
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
