#!/usr/bin/env bash
# Builds the release packages into build/packages:
#   kovrin-VERSION-win64.zip, kovrin-VERSION-win32.zip  kovrin.exe, kovrin-cli.exe,
#                                                       README.txt, LICENSE.txt
#   kovrin-VERSION-win64.msi                            the win64 zip's files as a Windows
#                                                       installer (tools/build_msi.sh)
#   kovrin-cli_VERSION_ARCH.deb                         /usr/bin/kovrin-cli, its manual
#                                                       page, units, README, copyright,
#                                                       changelog, shell completion
#   kovrin-fleet-VERSION.tar.gz                         the Ansible collection kovrin.fleet:
#                                                       the role and the playbooks of ansible/
# Each program package comes from a release build of its preset in build/package/<preset>,
# without tests or benchmarks, or from a build given with --reuse; CPack packs it. The
# Linux build takes Debian's build flags (hardening) from dpkg-buildflags, as a Debian
# package's build does. The collection is built by ansible-galaxy.
#   usage: tools/package.sh [--werror] [--only deb|zip|collection]... [--reuse PRESET=FOLDER]...
#   --werror               warnings are errors
#   --only KIND            build only these packages (once per kind; default: all), and
#                          install only what they need: the .deb needs no Wine,
#                          mingw-w64 or Ansible, the collection no compiler
#   --reuse PRESET=FOLDER  pack PRESET from FOLDER, a release build of it already made
#                          with the same flags (tools/test.sh passes its tested builds,
#                          so that what it tested is what it packs); tests and
#                          benchmarks in it are not packed
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
builds="$root/build/package"
packages="$root/build/packages"
werror=OFF
declare -A reuse=()
only=()
while (($# > 0)); do
  case $1 in
    --werror) werror=ON ;;
    --only)
      [[ ${2:-} =~ ^(deb|zip|collection)$ ]] || { echo "package: --only takes deb, zip or collection" >&2; exit 2; }
      only+=("$2")
      shift
      ;;
    --reuse)
      [[ ${2:-} == ?*=?* ]] || { echo "package: --reuse takes PRESET=FOLDER" >&2; exit 2; }
      reuse[${2%%=*}]=${2#*=}
      shift
      ;;
    *) echo "package: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

((${#only[@]} > 0)) || only=(deb zip collection)
bash tools/install.sh "${only[@]}" >/dev/null
# shellcheck source=tools/debian_flags.sh
source tools/debian_flags.sh
presets=()
for kind in "${only[@]}"; do
  case $kind in
    deb) presets+=(linux) ;;
    zip) presets+=(win64 win32) ;;
  esac
done

rm -rf "$packages"
mkdir -p "$packages"
for preset in "${presets[@]}"; do
  build=${reuse[$preset]:-}
  if [[ -n $build ]]; then
    echo "== package: $preset (packed from $build)"
    [[ -f $build/CPackConfig.cmake ]] || { echo "package: $build holds no build to pack" >&2; exit 2; }
    cmake --build "$build" -j "$(nproc)"  # up to date: nothing to do but check
  else
    echo "== package: $preset"
    build="$builds/$preset"
    flags=()
    if [[ $preset == linux ]]; then flags=("${debian_flags[@]}"); fi
    cmake --preset "$preset" -B "$build" -DKOVRIN_TESTS=OFF -DKOVRIN_BENCHMARKS=OFF \
      -DKOVRIN_WERROR="$werror" "${flags[@]}" >/dev/null
    cmake --build "$build" -j "$(nproc)"
  fi
  rm -rf "$build/cpack"
  (cd "$build" && cpack -B "$build/cpack" >/dev/null)
  find "$build/cpack" -maxdepth 1 -type f \( -name '*.zip' -o -name '*.deb' \) -exec cp {} "$packages/" \;
done

if [[ " ${only[*]} " == *" zip "* ]]; then
  # The installer holds what the win64 zip holds, byte for byte.
  version=$(sed -n 's/^project(kovrin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  echo "== package: kovrin-$version-win64.msi (from kovrin-$version-win64.zip)"
  msi_files="$builds/msi"
  rm -rf "$msi_files"
  mkdir -p "$msi_files"
  unzip -q "$packages/kovrin-$version-win64.zip" -d "$msi_files"
  bash tools/build_msi.sh "$msi_files/kovrin-$version-win64" "$version" "$packages/kovrin-$version-win64.msi"
fi
if [[ " ${only[*]} " == *" collection "* ]]; then
  echo "== package: collection"
  bash tools/collection.sh "$builds/collection" "$packages"
fi

echo "== packages in $packages"
(cd "$packages" && ls -l -- *)
