#!/usr/bin/env bash
# Installs what building and testing KOVRIN needs on Debian. Safe to run again:
# packages already present are skipped, and nothing is fetched when all are there.
set -euo pipefail

packages=(
  cmake make ninja-build g++ git ccache
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
  wine wine64 fonts-wine xvfb xauth imagemagick x11-utils xdotool
  libgtest-dev googletest
  libcli11-dev nlohmann-json3-dev libxxhash-dev libssl-dev
  clang libclang-rt-dev clang-format
  python3 shellcheck zsh
  ripgrep # what the console's benchmarks compare the scan with
  dpkg-dev lintian unzip
  msitools wixl # the Windows installer (tools/build_msi.sh)
  ansible-core python3-apt openssh-server openssh-client chromium
)

missing=()
for p in "${packages[@]}"; do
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
