#!/usr/bin/env bash
# Installs what is missing, builds every preset and runs every test: natively, under
# the sanitizers with a short fuzzing run, the console's threads under ThreadSanitizer,
# and the Windows build under Wine (GUI
# tests on a virtual X display). The 32-bit Windows build is compiled and linked only.
# Then it builds the release packages and checks them as a user would install and run
# them (tools/package.sh, tools/check_packages.sh); last it runs the fleet playbooks
# (ansible/) against hosts made on this machine, the root one installing that .deb.
# Warnings are errors here. The builds go to build/test/<preset>, so that the setting
# does not stay behind in the build/<preset> folders that a developer's own cmake
# commands use.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
builds="$root/build/test"
jobs=$(nproc)

# The Windows tests, run on the virtual display by xvfb-run (see the end).
wine_tests() {
  # shellcheck source=tools/wine.sh
  source tools/wine.sh
  wine_environment "$builds/win64/wineprefix"
  trap wine_server_stop EXIT
  wine_prefix --unmanaged # fonts; no window manager on Xvfb
  wine_server_start       # for all Windows test executables
  ctest --test-dir "$builds/win64" --output-on-failure
}

if [[ ${1:-} == --wine-tests ]]; then
  wine_tests
  exit
fi

bash tools/install.sh

echo "== scripts (shellcheck)"
# -x: the scripts source tools/wine.sh
shellcheck -x tools/*.sh .ci/run ui/res/*.sh tests/ansible/*.sh bench/*.sh tests/cli/completion/*.sh
shellcheck -s bash cli/completion/kovrin-cli.bash

echo "== source style (clang-format)"
# --dry-run -Werror lists every line that differs from .clang-format and fails.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

configure_and_build() {
  cmake --preset "$1" -B "$builds/$1" -DKOVRIN_WERROR=ON >/dev/null
  cmake --build "$builds/$1" -j "$jobs"
}

echo "== linux"
configure_and_build linux
ctest --test-dir "$builds/linux" --output-on-failure -j "$jobs"

echo "== fuzz (clang, ASan + UBSan)"
configure_and_build fuzz
ctest --test-dir "$builds/fuzz" --output-on-failure -j "$jobs"
# KOVRIN_FUZZ_SECONDS is the fuzzing time in all, shared equally among the targets.
fuzzers=("$builds"/fuzz/tests/fuzz/*_fuzz)
share=$(( ${KOVRIN_FUZZ_SECONDS:-40} / ${#fuzzers[@]} ))
(( share > 0 )) || share=1
for fuzzer in "${fuzzers[@]}"; do
  corpus="$builds/fuzz/corpus/$(basename "$fuzzer")"
  mkdir -p "$corpus"
  echo "$(basename "$fuzzer"): ${share} s"
  "$fuzzer" -max_total_time="$share" -artifact_prefix="$builds/fuzz/" "$corpus" 2>&1 | tail -n 2
done

echo "== tsan (clang, ThreadSanitizer: the parallel scan, the journal, a run stopped from outside)"
# Only the console's tests, and of those the ones whose threads matter: the whole
# suite under ThreadSanitizer would take many minutes.
cmake --preset tsan -B "$builds/tsan" -DKOVRIN_WERROR=ON >/dev/null
cmake --build "$builds/tsan" -j "$jobs" --target cli_tests
"$builds/tsan/tests/cli_tests" --gtest_filter='ParallelScan.*:Journal.*:DamagedJournals.*:CliInterrupt.AClosedStandardOutputStopsTheRunWithOneLine:CliInterrupt.AThreadThatCannotStartStopsTheRunWithItsReason'

echo "== win32 (compile and link only)"
configure_and_build win32

echo "== win64 (under Wine)"
configure_and_build win64
# One X server for all of them.
xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" --wine-tests

echo "== packages (release builds in build/package, checked as a user meets them)"
bash tools/package.sh --werror
bash tools/check_packages.sh

echo "== fleet (ansible/ over ssh to hosts on this machine, with the .deb just built)"
# Debian's python3, which has PyYAML with ansible-core.
/usr/bin/python3 -B -m unittest tests/ansible/fleet_report_test.py tests/ansible/run_wrapper_test.py
bash tests/ansible/fleet_test.sh
echo "== all tests passed"
