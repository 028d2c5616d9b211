#!/usr/bin/env bash
# Builds the release packages into build/packages:
#   kovrin-VERSION-win64.zip, kovrin-VERSION-win32.zip  kovrin.exe, kovrin-cli.exe,
#                                                       README.txt, LICENSE.txt
#   kovrin-cli_VERSION_ARCH.deb                         /usr/bin/kovrin-cli, its manual
#                                                       page, copyright, changelog
# Each comes from a release build of its preset in build/package/<preset>, without
# tests or benchmarks; CPack packs it. The Linux build takes Debian's build flags
# (hardening) from dpkg-buildflags, as a Debian package's build does.
#   usage: tools/package.sh [--werror]    (--werror: warnings are errors)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
builds="$root/build/package"
packages="$root/build/packages"
werror=OFF
if [[ ${1:-} == --werror ]]; then werror=ON; fi

bash tools/install.sh >/dev/null

# Debian's flags: the C++ flags with the preprocessor's (fortified functions), and
# the linker's (read-only relocations, bound at start).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
debian_flags=(
  "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
  "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)"
)

rm -rf "$packages"
mkdir -p "$packages"
for preset in linux win64 win32; do
  echo "== package: $preset"
  build="$builds/$preset"
  flags=()
  if [[ $preset == linux ]]; then flags=("${debian_flags[@]}"); fi
  cmake --preset "$preset" -B "$build" -DKOVRIN_TESTS=OFF -DKOVRIN_BENCHMARKS=OFF \
    -DKOVRIN_WERROR="$werror" "${flags[@]}" >/dev/null
  cmake --build "$build" -j "$(nproc)"
  rm -rf "$build/cpack"
  (cd "$build" && cpack -B "$build/cpack" >/dev/null)
  find "$build/cpack" -maxdepth 1 -type f \( -name '*.zip' -o -name '*.deb' \) -exec cp {} "$packages/" \;
done

echo "== packages in $packages"
(cd "$packages" && ls -l -- *)
