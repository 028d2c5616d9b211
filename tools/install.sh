#!/usr/bin/env bash
# Installs from Debian what building and testing KOVRIN needs. Safe to run again:
# packages already present are skipped, and nothing is fetched when all are there.
#   usage: tools/install.sh [WHAT...]
#   WHAT   all (the default: everything the tests and every package need), or only
#          what one release package needs to be built: deb, zip, collection
set -euo pipefail

# What each release package is built with.
deb=(cmake ninja-build g++ ccache libcli11-dev nlohmann-json3-dev libxxhash-dev libssl-dev dpkg-dev file gzip)
zip=(cmake ninja-build ccache libcli11-dev nlohmann-json3-dev libxxhash-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
  unzip msitools wixl) # the installer is made from the win64 zip (tools/build_msi.sh)
collection=(ansible-core python3)
# Everything else the tests use.
tests=(
  make git libgtest-dev googletest
  wine wine64 fonts-wine xvfb xauth imagemagick x11-utils xdotool
  clang libclang-rt-dev clang-format
  python3 shellcheck zsh
  ripgrep # what the console's benchmarks compare the scan with
  liburing-dev fio # the cold scan's benchmark: the io_uring reading floor, the device's own pace
  lintian unzip systemd # systemd-analyze verify checks the units
  python3-apt openssh-server openssh-client chromium
)

packages=()
(($# > 0)) || set -- all
for what in "$@"; do
  case $what in
    deb) packages+=("${deb[@]}") ;;
    zip) packages+=("${zip[@]}") ;;
    collection) packages+=("${collection[@]}") ;;
    all) packages+=("${deb[@]}" "${zip[@]}" "${collection[@]}" "${tests[@]}") ;;
    *) echo "install: unknown package kind $what (deb, zip, collection or all)" >&2; exit 2 ;;
  esac
done

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "install: everything is present"
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
echo "install: installing ${missing[*]}"
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
