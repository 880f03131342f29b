#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, only when one
# of them is missing.
#
#   scripts/deps.sh        everything scripts/test.sh needs
#   scripts/deps.sh demo   only what scripts/demo.sh needs: the build of jt
#                          and the WebDAV server it serves on loopback (no
#                          web server that would start a service, no clang)
set -euo pipefail

# Building jt itself.
build=(
  g++ cmake ninja-build pkg-config
  libcurl4-openssl-dev libexpat1-dev libssl-dev nlohmann-json3-dev libarchive-dev libgit2-dev
)
# scripts/demo.sh: its server, and curl to see that the server is up.
demo=(rclone curl)
# The test suite: GoogleTest, the fake and real servers it starts, the shells
# and tools it drives, the package checks, ccache for repeated builds, and
# clang for the sanitizer and fuzzing build.
test=(
  libgtest-dev libcpp-httplib-dev
  openssl groff-base zsh strace git python3
  nginx libnginx-mod-http-dav-ext lighttpd lighttpd-mod-webdav apache2
  php-cli php-sabre-dav chezdav tinyproxy-bin
  lintian devscripts ccache
  clang libclang-rt-14-dev
)

case ${1:-test} in
  demo) packages=("${build[@]}" "${demo[@]}") ;;
  test) packages=("${build[@]}" "${demo[@]}" "${test[@]}") ;;
  *) echo "usage: scripts/deps.sh [demo|test]" >&2; exit 2 ;;
esac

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
