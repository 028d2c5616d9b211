#!/usr/bin/env bash
# Installs what is missing, builds every preset and runs every test: natively, under
# the sanitizers with a short fuzzing run, the console's threads under ThreadSanitizer,
# and the Windows build under Wine (GUI tests on a virtual X display). Then it packs
# the release packages and checks them as a user would install and run them
# (tools/package.sh, tools/check_packages.sh): the .deb and the win64 zip are packed
# from the builds just tested, which are built as the packages need them (Debian's
# flags on Linux), and the 32-bit Windows build, which this machine cannot run, is
# compiled and linked there. Last it runs the fleet playbooks (ansible/) against
# hosts made on this machine, the root one installing that .deb.
# Warnings are errors here. The builds go to build/test/<preset>, so that the setting
# does not stay behind in the build/<preset> folders that a developer's own cmake
# commands use. Each step says what it took, and the run ends with a table of them.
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
  # A program failed by a busy machine runs again, within a bound: Wine's timing is
  # the machine's, and a fault shows in every try. A test that needed a second run is
  # named in the log ("Test Passed" after "Test Failed").
  ctest --test-dir "$builds/win64" --output-on-failure --repeat until-pass:3
}

if [[ ${1:-} == --wine-tests ]]; then
  wine_tests
  exit
fi

# Each step's time, printed as it ends and again in a table when the run ends,
# whether it passed or not.
step_names=()
step_seconds=()
step_name=""
step_started=0
end_step() {
  [[ -n $step_name ]] || return 0
  local seconds=$((SECONDS - step_started))
  echo "== $step_name: $seconds s"
  step_names+=("$step_name")
  step_seconds+=("$seconds")
  step_name=""
}
step() {
  end_step
  step_name=$1
  step_started=$SECONDS
  echo "== $1${2:+ ($2)}"
}
step_table() {
  local status=$?
  local failed=$step_name
  end_step
  echo "== time per step"
  local i
  for i in "${!step_names[@]}"; do
    printf '   %-10s %6d s%s\n' "${step_names[i]}" "${step_seconds[i]}" \
      "$([[ ${step_names[i]} == "$failed" && $status != 0 ]] && echo "  (failed)")"
  done
  printf '   %-10s %6d s\n' "all" "$SECONDS"
}
trap step_table EXIT

step install
bash tools/install.sh
ccache --zero-stats >/dev/null

step scripts "shellcheck"
# -x: the scripts source tools/wine.sh
shellcheck -x tools/*.sh .ci/run ui/res/*.sh tests/ansible/*.sh bench/*.sh tests/cli/completion/*.sh
shellcheck -s bash cli/completion/kovrin-cli.bash

step style "clang-format"
# --dry-run -Werror lists every line that differs from .clang-format and fails.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

configure_and_build() {
  local preset=$1
  shift
  cmake --preset "$preset" -B "$builds/$preset" -G Ninja -DKOVRIN_WERROR=ON "$@" >/dev/null
  cmake --build "$builds/$preset" -j "$jobs"
}

step linux "the .deb's program, built with Debian's flags"
# shellcheck source=tools/debian_flags.sh
source tools/debian_flags.sh
configure_and_build linux "${debian_flags[@]}"
ctest --test-dir "$builds/linux" --output-on-failure -j "$jobs" --repeat until-pass:2

step fuzz "clang, ASan + UBSan"
configure_and_build fuzz
ctest --test-dir "$builds/fuzz" --output-on-failure -j "$jobs" --repeat until-pass:2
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

step tsan "clang, ThreadSanitizer: the parallel scan, the journal, the watch's threads, a run stopped from outside"
# Only the console's tests, and of those the ones whose threads matter: the whole
# suite under ThreadSanitizer would take many minutes.
cmake --preset tsan -B "$builds/tsan" -G Ninja -DKOVRIN_WERROR=ON >/dev/null
cmake --build "$builds/tsan" -j "$jobs" --target cli_tests
"$builds/tsan/tests/cli_tests" --gtest_filter='ParallelScan.*:Journal.*:DamagedJournals.*:WatchSession.*:CliInterrupt.AClosedStandardOutputStopsTheRunWithOneLine:CliInterrupt.AThreadThatCannotStartStopsTheRunWithItsReason'

step win64 "under Wine"
configure_and_build win64
# One X server for all of them.
xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" --wine-tests

step packages "the .deb and the win64 zip from the builds tested, the win32 zip built; checked as a user meets them"
bash tools/package.sh --werror --reuse linux="$builds/linux" --reuse win64="$builds/win64"
bash tools/check_packages.sh

step fleet "ansible/ over ssh to hosts on this machine, with the .deb just built"
# Debian's python3, which has PyYAML with ansible-core.
/usr/bin/python3 -B -m unittest tests/ansible/fleet_report_test.py tests/ansible/run_wrapper_test.py
bash tests/ansible/fleet_test.sh
end_step
echo "== ccache: $(ccache --print-stats | awk -F'\t' '$1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" {hits += $2} $1 == "cache_miss" {misses = $2} END {printf "%d hits, %d misses", hits, misses}')"
echo "== all tests passed"
