#!/usr/bin/env bash
# Builds the release packages into build/packages:
#   kovrin-VERSION-win64.zip, kovrin-VERSION-win32.zip  kovrin.exe, kovrin-cli.exe,
#                                                       README.txt, LICENSE.txt
#   kovrin-VERSION-win64.msi                            the win64 zip's files as a Windows
#                                                       installer (tools/build_msi.sh)
#   kovrin-cli_VERSION_ARCH.deb                         /usr/bin/kovrin-cli, its manual
#                                                       page, copyright, changelog
# Each comes from a release build of its preset in build/package/<preset>, without
# tests or benchmarks, or from a build given with --reuse; CPack packs it. The Linux build takes Debian's build flags
# (hardening) from dpkg-buildflags, as a Debian package's build does.
#   usage: tools/package.sh [--werror] [--reuse PRESET=FOLDER]...
#   --werror               warnings are errors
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
while (($# > 0)); do
  case $1 in
    --werror) werror=ON ;;
    --reuse)
      [[ ${2:-} == ?*=?* ]] || { echo "package: --reuse takes PRESET=FOLDER" >&2; exit 2; }
      reuse[${2%%=*}]=${2#*=}
      shift
      ;;
    *) echo "package: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

bash tools/install.sh >/dev/null
# shellcheck source=tools/debian_flags.sh
source tools/debian_flags.sh

rm -rf "$packages"
mkdir -p "$packages"
for preset in linux win64 win32; do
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

# The installer holds what the win64 zip holds, byte for byte.
version=$(sed -n 's/^project(kovrin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
echo "== package: kovrin-$version-win64.msi (from kovrin-$version-win64.zip)"
msi_files="$builds/msi"
rm -rf "$msi_files"
mkdir -p "$msi_files"
unzip -q "$packages/kovrin-$version-win64.zip" -d "$msi_files"
bash tools/build_msi.sh "$msi_files/kovrin-$version-win64" "$version" "$packages/kovrin-$version-win64.msi"

echo "== packages in $packages"
(cd "$packages" && ls -l -- *)
