#!/usr/bin/env bash
# Installs what is missing, builds every preset and runs every test: natively, under
# the sanitizers with a short fuzzing run, and the Windows build under Wine (GUI
# tests on a virtual X display). The 32-bit Windows build is compiled and linked only.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash tools/install.sh

jobs=$(nproc)
configure_and_build() {
  cmake --preset "$1" -DKOVRIN_WERROR=ON >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

echo "== linux"
configure_and_build linux
ctest --preset linux -j "$jobs"

echo "== fuzz (clang, ASan + UBSan)"
configure_and_build fuzz
ctest --preset fuzz -j "$jobs"
# KOVRIN_FUZZ_SECONDS is the fuzzing time in all, shared equally among the targets.
fuzzers=(build/fuzz/tests/fuzz/*_fuzz)
share=$(( ${KOVRIN_FUZZ_SECONDS:-30} / ${#fuzzers[@]} ))
(( share > 0 )) || share=1
for fuzzer in "${fuzzers[@]}"; do
  corpus="build/fuzz/corpus/$(basename "$fuzzer")"
  mkdir -p "$corpus"
  echo "$(basename "$fuzzer"): ${share} s"
  "$fuzzer" -max_total_time="$share" -artifact_prefix=build/fuzz/ "$corpus" 2>&1 | tail -n 2
done

echo "== win32 (compile and link only)"
configure_and_build win32

echo "== win64 (under Wine)"
configure_and_build win64
export WINEPREFIX="$root/build/win64/wineprefix"
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer prompts
export WINEDEBUG=-all
export WINEARCH=win64
mkdir -p "$WINEPREFIX"  # the wineserver needs the folder before wineboot fills it
# One X server and one persistent wineserver for all Windows test executables: a
# wine process then starts in a tenth of a second instead of several.
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  set -e
  trap "wineserver -k 2>/dev/null || true" EXIT
  wineserver -k 2>/dev/null || true
  wineserver -p
  wineboot -i >/dev/null 2>&1 || true
  bash tools/wine_prefix.sh "$WINEPREFIX" --unmanaged  # fonts; no window manager on Xvfb
  ctest --preset win64
'
echo "== all tests passed"
